// PKCS#1 signature, SignedData and SignerInfo writers and readers, and the
// content-type test.

#include <climits>
#include <cstring>
#include <memory>

#include "CP7Dispose.h"
#include "cert_info.h"
#include "p7_internal.h"

namespace MorvaneEx {

namespace {

using der::Buf;
using der::Cursor;
using der::Node;
using p7::clear;
using p7::kVersion1;
using p7::oid_is;
using p7::table;
using p7::X509Ptr;

// The one-shot form takes at most 10 MiB of data.
constexpr int kMaxOneShotData = 0xA00000;

}  // namespace

namespace p7 {

int digest_alg_id(const char *digestName, Buf *out) {
    CP7Dispose p7;
    unsigned char *alg = nullptr;
    int algLen = 0;
    const int rc = p7.GetAlgOIDBuffer(digestName, &alg, algLen);
    if (rc != MORVANE_OK) return rc;
    out->ptr.reset(alg);
    out->len = static_cast<size_t>(algLen);
    return MORVANE_OK;
}

int signer_info(bool gm, const X509 *cert, const char *digestName, const unsigned char *sig,
                int sigLen, Buf *out) {
    int rc = cert::check_kind(cert, gm);
    if (rc != MORVANE_OK) return rc;
    const bool placeholder = !sig || sigLen <= 0;
    int areaLen = kGmPlaceholderSigLen;
    if (gm) {
        if (!placeholder && (sigLen < kGmMinSigLen || sigLen > kGmPlaceholderSigLen))
            return MORVANE_ERR_P1_SIGN_LEN_FLAG;
    } else {
        rc = cert::rsa_modulus_bytes(cert, &areaLen);
        if (rc != MORVANE_OK) return rc;
        if (!placeholder && sigLen != areaLen) return MORVANE_ERR_P1_SIGN_LEN_FLAG;
    }
    if (!placeholder) areaLen = sigLen;

    Buf issuer, serial, alg;
    if ((rc = cert::issuer_der(cert, &issuer)) != MORVANE_OK) return rc;
    if ((rc = cert::serial_der(cert, &serial)) != MORVANE_OK) return rc;
    if ((rc = digest_alg_id(digestName, &alg)) != MORVANE_OK) return rc;

    const Node version = table(kVersion1);
    const Node issuerName = Node::raw(issuer), serialNumber = Node::raw(serial);
    const Node issuerAndSerial = Node::tlv(DER_SEQUENCE, {&issuerName, &serialNumber});
    const Node digestAlg = Node::raw(alg);
    const Node sigAlg = gm ? table(CP7Dispose::szSM2_Sign) : table(CP7Dispose::szRSA);
    const size_t n = static_cast<size_t>(areaLen);
    const Node sigBytes = placeholder ? Node::zeros(n) : Node::raw(sig, n);
    const Node encryptedDigest = Node::tlv(DER_OCTET_STRING, {&sigBytes});
    // A GM placeholder reserves the whole area the signer fills later.
    const Node reserve = Node::zeros(
        gm && placeholder ? static_cast<size_t>(kGmSignAreaLen) - static_cast<size_t>(encryptedDigest.size())
                          : 0);
    const Node si = Node::tlv(DER_SEQUENCE, {&version, &issuerAndSerial, &digestAlg, &sigAlg,
                                             &encryptedDigest, &reserve});
    return der::encode(si, out);
}

int patch_gm_signature_area(unsigned char *tail, int tailLen, const unsigned char *sig,
                            int sigLen) {
    static const unsigned char kFill70[] = {0xA1, 0x05, 0x04, 0x03, 0x01, 0x02, 0x03};
    static const unsigned char kFill71[] = {0xA1, 0x04, 0x04, 0x02, 0x01, 0x02};
    static const unsigned char kFill72[] = {0xA1, 0x03, 0x04, 0x01, 0x01};
    static const struct {
        const unsigned char *bytes;
        size_t len;
    } kFill[] = {{kFill70, sizeof kFill70}, {kFill71, sizeof kFill71}, {kFill72, sizeof kFill72}};

    if (!tail) return MORVANE_ERR_OUT_NULL;
    if (!sig) return MORVANE_ERR_P1_NULL;
    if (sigLen < kGmMinSigLen || sigLen > kGmPlaceholderSigLen) return MORVANE_ERR_P1_SIGN_LEN_FLAG;
    if (tailLen < kGmSignAreaLen) return MORVANE_ERR_DER_DATA;
    unsigned char *area = tail + (tailLen - kGmSignAreaLen);
    // The placeholder, or an area filled before.
    if (area[0] != DER_OCTET_STRING || area[1] < kGmMinSigLen || area[1] > kGmPlaceholderSigLen)
        return MORVANE_ERR_DER_DATA;
    const auto &fill = kFill[sigLen - kGmMinSigLen];
    area[0] = DER_OCTET_STRING;
    area[1] = static_cast<unsigned char>(sigLen);
    std::memcpy(area + 2, sig, static_cast<size_t>(sigLen));
    std::memcpy(area + 2 + sigLen, fill.bytes, fill.len);
    return MORVANE_OK;
}

namespace {

// The type and kind of a content type OID; false for another OID.
bool identify(const Cursor &oid, ContentType *type, bool *gm) {
    const struct {
        bool match;
        ContentType type;
        bool gm;
    } rows[] = {
        {oid_is(oid, CP7Dispose::szGMSignData), TYPE_SIGNED, true},
        {oid_is(oid, CP7Dispose::szGMEvp), TYPE_ENVELOPED, true},
        {oid_is(oid, CP7Dispose::szGMSignEvp), TYPE_SIGNED_ENVELOPED, true},
        {oid_is(oid, CP7Dispose::szRSASignData), TYPE_SIGNED, false},
        {oid_is(oid, CP7Dispose::szRSAEvp), TYPE_ENVELOPED, false},
        {oid_is(oid, CP7Dispose::szRSASignEvp), TYPE_SIGNED_ENVELOPED, false},
    };
    for (const auto &r : rows) {
        if (r.match) {
            *type = r.type;
            *gm = r.gm;
            return true;
        }
    }
    return false;
}

// The digest name of an AlgorithmIdentifier's content.
int alg_digest_name(Cursor alg, const char **name) {
    Cursor oid;
    const int rc = der::read_element(&alg, DER_OBJECT_IDENTIFIER, &oid);
    if (rc != MORVANE_OK) return rc;
    CP7Dispose p7;
    return p7.GetAlgNameByOIDBuf(oid.data(), static_cast<int>(oid.size()), name);
}

}  // namespace

int set_digest_name(Cursor set, const char **name) {
    Cursor alg;
    const int rc = der::read_element(&set, DER_SEQUENCE, &alg);
    return rc == MORVANE_OK ? alg_digest_name(alg, name) : rc;
}

int read_kind(Cursor c, bool *gm) {
    Cursor outer, oid;
    int rc = der::read_element(&c, DER_SEQUENCE, &outer);
    if (rc == MORVANE_OK) rc = der::read_element(&outer, DER_OBJECT_IDENTIFIER, &oid);
    if (rc != MORVANE_OK) return rc;
    ContentType type;
    return identify(oid, &type, gm) ? MORVANE_OK : MORVANE_ERR_P7_TYPE;
}

int type_kind(const Cursor &oid, ContentType want, int otherType, bool *gm) {
    ContentType type;
    bool isGm = false;
    if (!identify(oid, &type, &isGm)) return MORVANE_ERR_P7_TYPE;
    if (type != want) return otherType;
    *gm = isGm;
    return MORVANE_OK;
}

int read_partial_head(der::Partial top, ContentType want, int otherType, bool *gm, der::Partial *body) {
    der::Partial outer, explicitContent;
    Cursor oid;
    int rc = top.enter(DER_SEQUENCE, &outer);
    if (rc == MORVANE_OK) rc = outer.whole(DER_OBJECT_IDENTIFIER, &oid);
    if (rc == MORVANE_OK) rc = type_kind(oid, want, otherType, gm);
    if (rc == MORVANE_OK) rc = outer.enter(DER_CONTEXT_0_CONSTRUCTED, &explicitContent);
    if (rc == MORVANE_OK) rc = p7::ends(outer);
    if (rc == MORVANE_OK) rc = explicitContent.enter(DER_SEQUENCE, body);
    if (rc == MORVANE_OK) rc = p7::ends(explicitContent);
    if (rc == MORVANE_OK) rc = body->whole(DER_INTEGER, nullptr);  // version
    return rc;
}

int read_content_body(Cursor c, Cursor *body) {
    Cursor outer, explicitContent, inner;
    int rc = der::read_element(&c, DER_SEQUENCE, &outer);
    if (rc == MORVANE_OK) rc = der::read_element(&outer, DER_OBJECT_IDENTIFIER, nullptr);
    if (rc == MORVANE_OK) rc = der::read_element(&outer, DER_CONTEXT_0_CONSTRUCTED, &explicitContent);
    if (rc == MORVANE_OK) rc = der::read_element(&explicitContent, DER_SEQUENCE, &inner);
    if (rc == MORVANE_OK) rc = der::read_element(&inner, DER_INTEGER, nullptr);  // version
    if (rc == MORVANE_OK) *body = inner;
    return rc;
}

int read_signer_info(Cursor data, const char **digestName, Cursor *sig) {
    Cursor si, alg, value;
    const char *name = nullptr;
    int rc = der::read_element(&data, DER_SEQUENCE, &si);
    if (rc == MORVANE_OK) rc = der::read_element(&si, DER_INTEGER, nullptr);   // version
    if (rc == MORVANE_OK) rc = der::read_element(&si, DER_SEQUENCE, nullptr);  // issuerAndSerial
    if (rc == MORVANE_OK) rc = der::read_element(&si, DER_SEQUENCE, &alg);     // digestAlgorithm
    if (rc == MORVANE_OK) rc = alg_digest_name(alg, &name);
    if (rc != MORVANE_OK) return rc;
    // Authenticated attributes ([0]) would stand here: refused.
    rc = der::read_element(&si, DER_SEQUENCE, nullptr);  // digestEncryptionAlgorithm
    if (rc == MORVANE_OK) rc = der::read_element(&si, DER_OCTET_STRING, &value);
    if (rc != MORVANE_OK) return rc;
    // What follows (unauthenticated attributes, the streaming filler) is
    // not read.
    *digestName = name;
    *sig = value;
    return MORVANE_OK;
}

int read_first_cert(Cursor certs, X509 **cert) {
    const unsigned char *p = certs.data();
    X509 *x = p ? d2i_X509(nullptr, &p, static_cast<long>(certs.size())) : nullptr;
    if (!x) return MORVANE_ERR_D2I_X509;
    *cert = x;
    return MORVANE_OK;
}

}  // namespace p7

int CP7Dispose::PackageP1Sign(bool /*gm*/, const unsigned char *sig, int sigLen,
                              unsigned char **out, int &outLen) {
    clear(out, outLen);
    if (!sig) return MORVANE_ERR_P1_NULL;
    if (sigLen <= 0) return MORVANE_ERR_P1_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    const Node value = Node::raw(sig, static_cast<size_t>(sigLen));
    const Node octets = Node::tlv(DER_OCTET_STRING, {&value});
    Buf b;
    const int rc = der::encode(octets, &b);
    if (rc != MORVANE_OK) return rc;
    b.release_to(out, outLen);
    return MORVANE_OK;
}

int CP7Dispose::PackageP7Sign(bool gm, bool detached, const unsigned char *data, int dataLen,
                              X509 *cert, const char *digestName, const unsigned char *sig,
                              int sigLen, unsigned char **out, int &outLen) {
    clear(out, outLen);
    if (!data && !detached) return MORVANE_ERR_DATA_NULL;
    if (dataLen <= 0 && !detached) return MORVANE_ERR_DATA_LEN;
    if (!sig) return MORVANE_ERR_P1_NULL;
    if (sigLen <= 0) return MORVANE_ERR_P1_LEN;
    if (dataLen > kMaxOneShotData) return MORVANE_ERR_DATA_TOO_LONG;
    int tailLen = 0, totalLen = 0;
    return packageP7Sign(gm, detached, data, dataLen, cert, digestName, sig, sigLen, out, outLen,
                         nullptr, tailLen, totalLen);
}

int CP7Dispose::PackageP7Sign(bool gm, bool detached, int dataLen, X509 *cert,
                              const char *digestName, unsigned char **head, int &headLen,
                              unsigned char **tail, int &tailLen, int &totalLen) {
    clear(head, headLen);
    clear(tail, tailLen);
    totalLen = 0;
    if (dataLen <= 0 && !detached) return MORVANE_ERR_DATA_LEN;
    if (!tail) return MORVANE_ERR_OUT_NULL;
    return packageP7Sign(gm, detached, nullptr, dataLen, cert, digestName, nullptr, 0, head,
                         headLen, tail, tailLen, totalLen);
}

int CP7Dispose::packageP7Sign(bool gm, bool detached, const unsigned char *data, int dataLen,
                              X509 *cert, const char *digestName, const unsigned char *sig,
                              int sigLen, unsigned char **out, int &outLen, unsigned char **tail,
                              int &tailLen, int &totalLen) {
    clear(out, outLen);
    clear(tail, tailLen);
    totalLen = 0;
    if (!cert) return MORVANE_ERR_X509_NULL;
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    if (!out) return MORVANE_ERR_OUT_NULL;
    if (!detached && dataLen < 0) return MORVANE_ERR_DATA_LEN;

    Buf signer, certDer, alg;
    int rc = p7::signer_info(gm, cert, digestName, sig, sigLen, &signer);
    if (rc == MORVANE_OK) rc = cert::cert_der(cert, &certDer);
    if (rc == MORVANE_OK) rc = p7::digest_alg_id(digestName, &alg);
    if (rc != MORVANE_OK) return rc;

    // certificates || signerInfos: the tail.
    const Node certBytes = Node::raw(certDer), signerBytes = Node::raw(signer);
    const Node certificates = Node::tlv(DER_CONTEXT_0_CONSTRUCTED, {&certBytes});
    const Node signerInfos = Node::tlv(DER_SET, {&signerBytes});
    const Node tailNode = Node::group({&certificates, &signerInfos});

    // contentInfo: the data inline, absent (detached), or still to come.
    const Node dataType = gm ? table(szGMData) : table(szRSAData);
    const size_t n = detached ? 0 : static_cast<size_t>(dataLen);
    const Node content = data ? Node::raw(data, n) : Node::gap(n);
    const Node octets = Node::tlv(DER_OCTET_STRING, {&content});
    const Node explicitContent = Node::tlv(DER_CONTEXT_0_CONSTRUCTED, {&octets});
    const Node contentInfo = detached ? Node::tlv(DER_SEQUENCE, {&dataType})
                                      : Node::tlv(DER_SEQUENCE, {&dataType, &explicitContent});

    const Node version = table(kVersion1), digestAlg = Node::raw(alg);
    const Node digestAlgorithms = Node::tlv(DER_SET, {&digestAlg});
    const Node signedData =
        Node::tlv(DER_SEQUENCE, {&version, &digestAlgorithms, &contentInfo, &tailNode});
    const Node explicitSigned = Node::tlv(DER_CONTEXT_0_CONSTRUCTED, {&signedData});
    const Node type = gm ? table(szGMSignData) : table(szRSASignData);
    const Node contentType = Node::tlv(DER_SEQUENCE, {&type, &explicitSigned});

    Buf all;
    rc = der::encode(contentType, &all);
    if (rc != MORVANE_OK) return rc;
    // The tail closes the structure, and streamed data (left out of `all`)
    // comes right before it.
    const size_t tailBytes = static_cast<size_t>(tailNode.size());
    const size_t headBytes = all.len - tailBytes;
    const bool headOnly = !data && (!detached || !sig || sigLen <= 0);
    Buf tailCopy, headCopy;
    if (tail && (rc = der::copy_to(all.data() + headBytes, tailBytes, &tailCopy)) != MORVANE_OK)
        return rc;
    if (headOnly && (rc = der::copy_to(all.data(), headBytes, &headCopy)) != MORVANE_OK) return rc;

    totalLen = static_cast<int>(contentType.size());
    if (tail) tailCopy.release_to(tail, tailLen);
    (headOnly ? headCopy : all).release_to(out, outLen);
    return MORVANE_OK;
}

int CP7Dispose::PackageSignerInfo(bool gm, X509 *cert, const char *digestName,
                                  const unsigned char *sig, int sigLen, unsigned char **out,
                                  int &outLen) {
    clear(out, outLen);
    if (!cert) return MORVANE_ERR_X509_NULL;
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    if (!out) return MORVANE_ERR_OUT_NULL;
    Buf b;
    const int rc = p7::signer_info(gm, cert, digestName, sig, sigLen, &b);
    if (rc != MORVANE_OK) return rc;
    b.release_to(out, outLen);
    return MORVANE_OK;
}

int CP7Dispose::BackOutP7Sign(const unsigned char *p7, int p7Len, bool &detached,
                              unsigned char **content, int &contentLen, X509 **cert,
                              const char **digestName, unsigned char **sig, int &sigLen) {
    detached = false;
    clear(content, contentLen);
    clear(sig, sigLen);
    if (cert) *cert = nullptr;
    if (digestName) *digestName = nullptr;
    if (!p7) return MORVANE_ERR_P7_NULL;
    if (p7Len <= 0) return MORVANE_ERR_P7_LEN;
    if (!content) return MORVANE_ERR_DATA_NULL;
    if (!cert) return MORVANE_ERR_X509_NULL;
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    if (!sig) return MORVANE_ERR_P1_NULL;

    Cursor sd, contentInfo, explicitContent, data, certs, signerInfos;
    bool isDetached = false;
    int rc = p7::read_content_body(Cursor(p7, static_cast<size_t>(p7Len)), &sd);
    if (rc == MORVANE_OK) rc = der::read_element(&sd, DER_SET, nullptr);  // digestAlgorithms
    if (rc == MORVANE_OK) rc = der::read_element(&sd, DER_SEQUENCE, &contentInfo);
    if (rc == MORVANE_OK) rc = der::read_element(&contentInfo, DER_OBJECT_IDENTIFIER, nullptr);
    if (rc == MORVANE_OK) {
        // A contentInfo holding only its type: the data travels apart.
        isDetached = contentInfo.empty();
        if (!isDetached) {
            rc = der::read_element(&contentInfo, DER_CONTEXT_0_CONSTRUCTED, &explicitContent);
            if (rc == MORVANE_OK) rc = der::read_element(&explicitContent, DER_OCTET_STRING, &data);
        }
    }
    if (rc == MORVANE_OK) rc = der::read_element(&sd, DER_CONTEXT_0_CONSTRUCTED, &certs);
    if (rc == MORVANE_OK) rc = der::read_element(&sd, DER_SET, &signerInfos);
    const char *name = nullptr;
    Cursor signature;
    if (rc == MORVANE_OK) rc = p7::read_signer_info(signerInfos, &name, &signature);
    X509 *x = nullptr;
    if (rc == MORVANE_OK) rc = p7::read_first_cert(certs, &x);
    if (rc != MORVANE_OK) return rc;
    X509Ptr certOut(x);

    Buf contentCopy, sigCopy;
    if (!isDetached && (rc = der::copy_to(data.data(), data.size(), &contentCopy)) != MORVANE_OK)
        return rc;
    if ((rc = der::copy_to(signature.data(), signature.size(), &sigCopy)) != MORVANE_OK) return rc;

    detached = isDetached;
    if (!isDetached) contentCopy.release_to(content, contentLen);
    sigCopy.release_to(sig, sigLen);
    *cert = certOut.release();
    *digestName = name;
    return MORVANE_OK;
}

int CP7Dispose::BackOutSignerInfo(const unsigned char *data, int dataLen, const char **digestName,
                                  unsigned char **sig, int &sigLen) {
    clear(sig, sigLen);
    if (digestName) *digestName = nullptr;
    if (!data) return MORVANE_ERR_P7_NULL;
    if (dataLen <= 0) return MORVANE_ERR_P7_LEN;
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    if (!sig) return MORVANE_ERR_P1_NULL;
    const char *name = nullptr;
    Cursor signature;
    int rc = p7::read_signer_info(Cursor(data, static_cast<size_t>(dataLen)), &name, &signature);
    Buf sigCopy;
    if (rc == MORVANE_OK) rc = der::copy_to(signature.data(), signature.size(), &sigCopy);
    if (rc != MORVANE_OK) return rc;
    sigCopy.release_to(sig, sigLen);
    *digestName = name;
    return MORVANE_OK;
}

int CP7Dispose::BackOutAttachSignHead(const unsigned char *p7, int p7Len, bool &gm, const char **digestName,
                                      int &headLen, int &contentLen, int &tailLen, int &needLen) {
    gm = false;
    headLen = contentLen = tailLen = needLen = 0;
    if (digestName) *digestName = nullptr;
    if (!p7) return MORVANE_ERR_P7_NULL;
    if (p7Len <= 0) return MORVANE_ERR_P7_LEN;
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;

    size_t need = 0;
    der::Partial sd, contentInfo, explicitContent, octets;
    Cursor algs;
    const char *name = nullptr;
    bool isGm = false;
    size_t tail = 0;
    int rc = p7::read_partial_head(der::Partial(p7, static_cast<size_t>(p7Len), &need), p7::TYPE_SIGNED,
                                   MORVANE_ERR_P7_NOT_SIGNED, &isGm, &sd);
    if (rc == MORVANE_OK) rc = sd.whole(DER_SET, &algs);  // digestAlgorithms
    if (rc == MORVANE_OK) rc = p7::set_digest_name(algs, &name);
    if (rc == MORVANE_OK) rc = sd.enter(DER_SEQUENCE, &contentInfo);
    if (rc == MORVANE_OK) {
        // Certificates and signerInfos: everything of the SignedData behind
        // the contentInfo.
        tail = sd.left();
        rc = contentInfo.whole(DER_OBJECT_IDENTIFIER, nullptr);
    }
    // A contentInfo holding only its type: the content travels apart.
    if (rc == MORVANE_OK && contentInfo.at_end()) rc = MORVANE_ERR_P7_TYPE_FLAG;
    if (rc == MORVANE_OK) rc = contentInfo.enter(DER_CONTEXT_0_CONSTRUCTED, &explicitContent);
    if (rc == MORVANE_OK) rc = p7::ends(contentInfo);
    if (rc == MORVANE_OK) rc = explicitContent.enter(DER_OCTET_STRING, &octets);
    if (rc == MORVANE_OK) rc = p7::ends(explicitContent);
    if (rc == der::kNeedMore) {
        needLen = need > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(need);
        return MORVANE_OK;
    }
    if (rc != MORVANE_OK) return rc;
    gm = isGm;
    *digestName = name;
    headLen = static_cast<int>(octets.pos());
    contentLen = static_cast<int>(octets.left());
    tailLen = static_cast<int>(tail);
    return MORVANE_OK;
}

int CP7Dispose::BackOutCertsAndSignerInfos(const unsigned char *tail, int tailLen, X509 **cert,
                                           const char **digestName, unsigned char **sig, int &sigLen) {
    clear(sig, sigLen);
    if (cert) *cert = nullptr;
    if (digestName) *digestName = nullptr;
    if (!tail) return MORVANE_ERR_P7_NULL;
    if (tailLen <= 0) return MORVANE_ERR_P7_LEN;
    if (!cert) return MORVANE_ERR_X509_NULL;
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    if (!sig) return MORVANE_ERR_P1_NULL;
    Cursor c(tail, static_cast<size_t>(tailLen)), certs, signerInfos, signature;
    const char *name = nullptr;
    int rc = der::read_element(&c, DER_CONTEXT_0_CONSTRUCTED, &certs);
    if (rc == MORVANE_OK) rc = der::read_element(&c, DER_SET, &signerInfos);
    if (rc == MORVANE_OK && !c.empty()) rc = MORVANE_ERR_DER_DATA;  // the tail ends the structure
    if (rc == MORVANE_OK) rc = p7::read_signer_info(signerInfos, &name, &signature);
    X509 *x = nullptr;
    if (rc == MORVANE_OK) rc = p7::read_first_cert(certs, &x);
    if (rc != MORVANE_OK) return rc;
    X509Ptr certOut(x);
    Buf sigCopy;
    if ((rc = der::copy_to(signature.data(), signature.size(), &sigCopy)) != MORVANE_OK) return rc;
    sigCopy.release_to(sig, sigLen);
    *cert = certOut.release();
    *digestName = name;
    return MORVANE_OK;
}

int CP7Dispose::GetHashAlgNameByDigestAlgorithms(const unsigned char *set, int setLen, const char **name) {
    if (name) *name = nullptr;
    if (!set) return MORVANE_ERR_P7_NULL;
    if (setLen <= 0) return MORVANE_ERR_P7_LEN;
    if (!name) return MORVANE_ERR_DIGEST_NAME_NULL;
    Cursor c(set, static_cast<size_t>(setLen)), content;
    const char *found = nullptr;
    int rc = der::read_element(&c, DER_SET, &content);
    if (rc == MORVANE_OK && !c.empty()) rc = MORVANE_ERR_DER_DATA;
    if (rc == MORVANE_OK) rc = p7::set_digest_name(content, &found);
    if (rc != MORVANE_OK) return rc;
    *name = found;
    return MORVANE_OK;
}

int CP7Dispose::IsGMP7(const unsigned char *p7, int p7Len, bool &gm) {
    gm = false;
    if (!p7) return MORVANE_ERR_P7_NULL;
    if (p7Len <= 0) return MORVANE_ERR_P7_LEN;
    bool isGm = false;
    const int rc = p7::read_kind(Cursor(p7, static_cast<size_t>(p7Len)), &isGm);
    if (rc != MORVANE_OK) return rc;
    gm = isGm;
    return MORVANE_OK;
}

}  // namespace MorvaneEx
