// RecipientInfo, EncryptedContentInfo, EnvelopedData and
// SignedAndEnvelopedData writers and readers.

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
using p7::kVersion0;
using p7::kVersion1;
using p7::oid_is;
using p7::table;
using p7::X509Ptr;

// SM4, 1.2.156.10197.1.104, and DES-EDE3-CBC, 1.2.840.113549.3.7.
const unsigned char kSm4Oid[] = {0x06, 0x07, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x68};
const unsigned char kDes3CbcOid[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};
// The names the readers report for them.
const char kSm4Name[] = "SM4-ECB";
// The readers hand out a pointer to this array or to the one above, not a copy. It has static
// storage, so the caller may keep the name but must not free it.
const char kDes3CbcName[] = "DES-EDE3-CBC";

// One DES block. check_iv holds writers to this length, read_content_alg holds readers to it, and
// build() takes the IV's length from here rather than from its caller.
constexpr int kDes3IvLen = 8;
// Longest SM_ENC of a symmetric key the GM recipient accepts.
constexpr int kMaxGmEncKeyLen = 124;

// The content cipher the structure is labelled with.
int check_cipher_name(bool gm, const char *name) {
    // Two spellings pass for each kind, all capitals or all small letters; a mixed one such as
    // "Sm4-Ecb" gives MORVANE_ERR_SYMM_FLAG. The capital form is also what the readers report, so
    // a name read from one envelope can be passed back in to write another.
    const bool ok = gm ? (std::strcmp(name, "SM4-ECB") == 0 || std::strcmp(name, "sm4-ecb") == 0)
                       : (std::strcmp(name, "DES-EDE3-CBC") == 0 ||
                          std::strcmp(name, "des-ede3-cbc") == 0);
    // The name is only checked here. The identifier that goes into the structure is chosen from
    // the gm flag in EncryptedContentNodes::build, so this test is what keeps the caller's label
    // and the written cipher in step.
    return ok ? MORVANE_OK : MORVANE_ERR_SYMM_FLAG;
}

// Encodes one RecipientInfo: version 0, issuerAndSerial, key encryption algorithm, then the
// encrypted key as an OCTET STRING. The caller has already checked that the pointers are not null
// and that encKeyLen is above 0, which the cast to size_t further down relies on.
int recipient_info(bool gm, const X509 *cert, const unsigned char *encKey, int encKeyLen,
                   Buf *out) {
    // The kind comes first because gm then picks both the length limit and the algorithm
    // identifier, and the RSA branch asks the certificate for a modulus.
    int rc = cert::check_kind(cert, gm);
    if (rc != MORVANE_OK) return rc;
    Buf issuer, serial;
    if ((rc = cert::issuer_der(cert, &issuer)) != MORVANE_OK) return rc;
    if ((rc = cert::serial_der(cert, &serial)) != MORVANE_OK) return rc;
    if (gm) {
        // The limit itself is allowed: 124 bytes pass and 125 fail.
        if (encKeyLen > kMaxGmEncKeyLen) return MORVANE_ERR_ASYM_LEN_FLAG;
    } else {
        // An RSA ciphertext is no longer than the modulus. With a 2048-bit key the modulus is 256
        // bytes, so an encKeyLen of 256 passes and 257 gives MORVANE_ERR_ASYM_LEN_FLAG.
        int modulus = 0;
        if ((rc = cert::rsa_modulus_bytes(cert, &modulus)) != MORVANE_OK) return rc;
        if (encKeyLen > modulus) return MORVANE_ERR_ASYM_LEN_FLAG;
    }
    // Parents are given the addresses of their children, so each node is a named local that lives
    // until der::encode has run. The issuer and serial buffers must stay alive as long.
    const Node version = table(kVersion0);
    const Node issuerName = Node::raw(issuer), serialNumber = Node::raw(serial);
    const Node issuerAndSerial = Node::tlv(DER_SEQUENCE, {&issuerName, &serialNumber});
    const Node keyAlg = gm ? table(CP7Dispose::szSM2_Envelope) : table(CP7Dispose::szRSA);
    const Node key = Node::raw(encKey, static_cast<size_t>(encKeyLen));
    const Node encryptedKey = Node::tlv(DER_OCTET_STRING, {&key});
    const Node ri =
        Node::tlv(DER_SEQUENCE, {&version, &issuerAndSerial, &keyAlg, &encryptedKey});
    return der::encode(ri, out);
}

// Called for RSA only, since the GM structure carries no IV. A missing IV and one of the wrong
// length give different codes: null gives MORVANE_ERR_SYMM_IV_NULL, 7 or 16 bytes give
// MORVANE_ERR_SYMM_IV_LEN_WRONG.
int check_iv(const unsigned char *iv, int ivLen) {
    if (!iv) return MORVANE_ERR_SYMM_IV_NULL;
    return ivLen == kDes3IvLen ? MORVANE_OK : MORVANE_ERR_SYMM_IV_LEN_WRONG;
}

// The nodes of an EncryptedContentInfo, kept in the caller's frame so that
// an enclosing structure writes the ciphertext once.
struct EncryptedContentNodes {
    // build() links these members to each other by address. The object must therefore stay where
    // it is, neither copied nor destroyed, until the enclosing structure has been encoded. For GM,
    // ivBytes and ivOctets stay unset and nothing points at them.
    Node type, algOid, ivBytes, ivOctets, alg, cipherBytes, encryptedContent, eci;

    // Checked arguments: cipher and cipherLen > 0; iv of 8 bytes for RSA.
    const Node &build(bool gm, const unsigned char *cipher, int cipherLen,
                      const unsigned char *iv) {
        // The type of the content inside the encryption, plain data. The enveloped type is written
        // further out, by the PackageP7 methods.
        type = gm ? table(CP7Dispose::szGMData) : table(CP7Dispose::szRSAData);
        if (gm) {
            algOid = table(kSm4Oid);
            alg = Node::tlv(DER_SEQUENCE, {&algOid});
        } else {
            // The IV travels as the parameter of the algorithm identifier, in an OCTET STRING
            // behind the OID; read_content_alg looks for it in the same place.
            algOid = table(kDes3CbcOid);
            ivBytes = Node::raw(iv, kDes3IvLen);
            ivOctets = Node::tlv(DER_OCTET_STRING, {&ivBytes});
            alg = Node::tlv(DER_SEQUENCE, {&algOid, &ivOctets});
        }
        cipherBytes = Node::raw(cipher, static_cast<size_t>(cipherLen));
        // The ciphertext sits directly under the primitive [0] tag, with no OCTET STRING of its
        // own inside. This is implicit tagging, unlike the constructed [0] that the PackageP7
        // methods wrap around a whole SEQUENCE.
        encryptedContent = Node::tlv(DER_CONTEXT_0, {&cipherBytes});
        eci = Node::tlv(DER_SEQUENCE, {&type, &alg, &encryptedContent});
        return eci;
    }
};

// A structure over a ciphertext too long for an int says so.
int encode_envelope(const Node &root, Buf *out) {
    // Only the too-long code is translated, so that the caller is pointed at the symmetric data;
    // other results pass through unchanged.
    const int rc = der::encode(root, out);
    return rc == MORVANE_ERR_DATA_TOO_LONG ? MORVANE_ERR_SYMM_DATA_TOO_LONG : rc;
}

// Walks one RecipientInfo and gives back a view of the encrypted key. data is taken by value, so
// the caller's cursor does not move, and *key is written only when the whole walk has succeeded.
int read_recipient_info(Cursor data, Cursor *key) {
    Cursor ri, value;
    int rc = der::read_element(&data, DER_SEQUENCE, &ri);
    // A null output steps over an element after its tag has been matched; the version, the issuer
    // and the key algorithm are not handed back. Once a read fails, rc keeps the later ones from
    // running and the first error is returned.
    if (rc == MORVANE_OK) rc = der::read_element(&ri, DER_INTEGER, nullptr);   // version
    if (rc == MORVANE_OK) rc = der::read_element(&ri, DER_SEQUENCE, nullptr);  // issuerAndSerial
    if (rc == MORVANE_OK) rc = der::read_element(&ri, DER_SEQUENCE, nullptr);  // keyEncryptionAlg
    if (rc == MORVANE_OK) rc = der::read_element(&ri, DER_OCTET_STRING, &value);
    if (rc != MORVANE_OK) return rc;
    // The key ends the RecipientInfo.
    if (!ri.empty()) return MORVANE_ERR_DER_DATA;
    *key = value;
    return MORVANE_OK;
}

// The recipientInfos SET at the front of *body and its one RecipientInfo's
// key; *body moves behind the SET.
int read_recipients(Cursor *body, Cursor *key) {
    // The cursor over the SET's content is passed on by value, while body itself has moved.
    // BackOutP7Envelope and BackOutP7SignEnvelope rely on that to go on with the next field.
    Cursor recipientInfos;
    const int rc = der::read_element(body, DER_SET, &recipientInfos);
    return rc == MORVANE_OK ? read_recipient_info(recipientInfos, key) : rc;
}

// The content of the contentEncryptionAlgorithm: SM4 (GM) or DES-EDE3-CBC
// with its 8-byte IV (RSA).
int read_content_alg(bool gm, Cursor alg, Cursor *iv) {
    // For GM, ivValue is never filled, so *iv becomes an empty cursor. The callers do not copy it
    // in that case.
    Cursor oid, ivValue;
    int rc = der::read_element(&alg, DER_OBJECT_IDENTIFIER, &oid);
    if (rc != MORVANE_OK) return rc;
    // The cipher the reported name stands for, and nothing else: another
    // algorithm's ciphertext would decrypt to garbage.
    if (!(gm ? oid_is(oid, kSm4Oid) : oid_is(oid, kDes3CbcOid))) return MORVANE_ERR_SYMM_NAME;
    if (!gm) {
        // The identifier has been matched by now, so a missing IV comes back as the DER error of
        // this read, and an IV of another length as MORVANE_ERR_SYMM_IV_LEN_WRONG.
        rc = der::read_element(&alg, DER_OCTET_STRING, &ivValue);
        if (rc != MORVANE_OK) return rc;
        if (ivValue.size() != kDes3IvLen) return MORVANE_ERR_SYMM_IV_LEN_WRONG;
    }
    *iv = ivValue;
    return MORVANE_OK;
}

// Reads the SEQUENCE at the front of data and gives back views of the ciphertext and the IV. They
// point into the caller's input and hold only while that buffer does, which is why the public
// readers copy them. data is a copy of the caller's cursor, so a caller with more fields to read
// must step over this element itself.
int read_encrypted_content_info(bool gm, Cursor data, Cursor *cipher, Cursor *iv) {
    Cursor eci, alg, ivValue, value;
    int rc = der::read_element(&data, DER_SEQUENCE, &eci);
    if (rc == MORVANE_OK) rc = der::read_element(&eci, DER_OBJECT_IDENTIFIER, nullptr);
    if (rc == MORVANE_OK) rc = der::read_element(&eci, DER_SEQUENCE, &alg);
    // The algorithm is settled before the ciphertext is looked at, so an unexpected cipher is
    // reported as MORVANE_ERR_SYMM_NAME even when the ciphertext behind it is malformed.
    if (rc == MORVANE_OK) rc = read_content_alg(gm, alg, &ivValue);
    if (rc != MORVANE_OK) return rc;
    rc = der::read_element(&eci, DER_CONTEXT_0, &value);
    if (rc != MORVANE_OK) return rc;
    // The ciphertext ends the EncryptedContentInfo.
    if (!eci.empty()) return MORVANE_ERR_DER_DATA;
    *cipher = value;
    *iv = ivValue;
    return MORVANE_OK;
}

// Copies of the key, ciphertext and IV views, handed out together.
struct EnvelopeCopies {
    // Making and releasing are separate steps so that whatever can fail happens before the first
    // caller's pointer is set. If the second or third copy fails, the outputs are still as the
    // reader cleared them.
    Buf key, cipher, iv;

    // withKey is false for a bare EncryptedContentInfo, which has no key, and withIv is false for
    // GM. A copy that is not asked for leaves its Buf empty.
    int make(const Cursor &k, const Cursor &c, const Cursor &i, bool withKey, bool withIv) {
        int rc = MORVANE_OK;
        if (withKey) rc = der::copy_to(k.data(), k.size(), &key);
        if (rc == MORVANE_OK) rc = der::copy_to(c.data(), c.size(), &cipher);
        if (rc == MORVANE_OK && withIv) rc = der::copy_to(i.data(), i.size(), &iv);
        return rc;
    }

    // Hands the copies out (the IV for RSA only) with the cipher's name.
    void release(bool gm, const char **cipherName, unsigned char **encKey, int &encKeyLen,
                 unsigned char **cipherOut, int &cipherLen, unsigned char **ivOut, int &ivLen) {
        // Call only after make() has returned MORVANE_OK with matching flags: encKey is null where
        // withKey was false, and gm is the opposite of withIv. For GM, ivOut is not touched and
        // may be null.
        if (encKey) key.release_to(encKey, encKeyLen);
        cipher.release_to(cipherOut, cipherLen);
        if (!gm) iv.release_to(ivOut, ivLen);
        *cipherName = gm ? kSm4Name : kDes3CbcName;
    }
};

// The kind of an envelope, which says whether an IV output is needed.
int envelope_kind(const Cursor &c, const unsigned char *const *iv, bool *gm) {
    // The kind has to be read from the data before the IV pointer can be judged: a GM envelope is
    // accepted with a null iv, an RSA one is refused with MORVANE_ERR_SYMM_IV_NULL.
    const int rc = p7::read_kind(c, gm);
    if (rc != MORVANE_OK) return rc;
    return !*gm && !iv ? MORVANE_ERR_SYMM_IV_NULL : MORVANE_OK;
}

// The key outputs of the envelope readers: emptied first, so a failure
// hands out nothing (cipher NULL: a reader without a ciphertext output).
void clear_key_outputs(const char **cipherName, unsigned char **encKey, int &encKeyLen, unsigned char **cipher,
                       int &cipherLen, unsigned char **iv, int &ivLen) {
    // Runs before any argument check, so each pointer here may still be null. With a null cipher,
    // cipherLen is left alone too, and the reader has to set it itself.
    if (cipherName) *cipherName = nullptr;
    clear(encKey, encKeyLen);
    if (cipher) clear(cipher, cipherLen);
    clear(iv, ivLen);
}

// The key outputs' checks, after each reader's own: name, key, then (when
// the reader hands one out) the ciphertext.
int check_key_outputs(const char **cipherName, unsigned char **encKey, bool wantCipher, unsigned char **cipher) {
    // The order decides which error is reported when several outputs are missing. The iv pointer
    // is not judged here, since it matters only for RSA and the kind is not known yet.
    if (!cipherName) return MORVANE_ERR_SYMM_NAME_NULL;
    if (!encKey) return MORVANE_ERR_ASYM_DATA_NULL;
    if (wantCipher && !cipher) return MORVANE_ERR_SYMM_DATA_NULL;
    return MORVANE_OK;
}

}  // namespace

namespace p7 {

// Finds the first recipient's issuer and serial number as complete DER elements, tag and length
// included, the form in which recipient_info wrote them. Both outputs are views into the data
// behind c and are set only on success.
int read_recipient_id(Cursor c, Cursor *issuer, Cursor *serial) {
    Cursor body, recipientInfos, ri, ias;
    int rc = read_content_body(c, &body);
    if (rc == MORVANE_OK) rc = der::read_element(&body, DER_SET, &recipientInfos);
    if (rc == MORVANE_OK) rc = der::read_element(&recipientInfos, DER_SEQUENCE, &ri);
    if (rc == MORVANE_OK) rc = der::read_element(&ri, DER_INTEGER, nullptr);  // version
    if (rc == MORVANE_OK) rc = der::read_element(&ri, DER_SEQUENCE, &ias);
    // Each element whole: from where it starts to where the cursor stops.
    const Cursor name = ias;
    if (rc == MORVANE_OK) rc = der::read_element(&ias, DER_SEQUENCE, nullptr);
    // Each length is the difference between what was left before an element and what is left after
    // it. With a 30-byte issuer and a 5-byte serial, name has 35 bytes, number 5 and ias 0, so the
    // issuer is 35 - 5 = 30 bytes and the serial 5 - 0 = 5. After a failed read the copies mean
    // nothing, but rc is tested before they are used.
    const Cursor number = ias;
    if (rc == MORVANE_OK) rc = der::read_element(&ias, DER_INTEGER, nullptr);
    if (rc != MORVANE_OK) return rc;
    *issuer = Cursor(name.data(), name.size() - number.size());
    *serial = Cursor(number.data(), number.size() - ias.size());
    return MORVANE_OK;
}

}  // namespace p7

// Writes a single RecipientInfo on its own. BackOutRecipientInfo takes it apart again.
int CP7Dispose::PackageRecipientInfo(bool gm, X509 *recipientCert, const unsigned char *encKey,
                                     int encKeyLen, unsigned char **out, int &outLen) {
    clear(out, outLen);
    if (!recipientCert) return MORVANE_ERR_X509_NULL;
    if (!encKey) return MORVANE_ERR_ASYM_DATA_NULL;
    if (encKeyLen <= 0) return MORVANE_ERR_ASYM_DATA_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    Buf b;
    const int rc = recipient_info(gm, recipientCert, encKey, encKeyLen, &b);
    if (rc != MORVANE_OK) return rc;
    b.release_to(out, outLen);
    return MORVANE_OK;
}

// Writes a bare EncryptedContentInfo around data that is already encrypted; nothing is encrypted
// here.
int CP7Dispose::PackageEncryptContentInfo(bool gm, const unsigned char *cipher, int cipherLen,
                                          const unsigned char *iv, int ivLen, unsigned char **out,
                                          int &outLen) {
    clear(out, outLen);
    if (!cipher) return MORVANE_ERR_SYMM_DATA_NULL;
    if (cipherLen < 1) return MORVANE_ERR_SYMM_DATA_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    // For GM neither iv nor ivLen is looked at, so a caller may pass null and 0.
    int rc = gm ? MORVANE_OK : check_iv(iv, ivLen);
    if (rc != MORVANE_OK) return rc;
    EncryptedContentNodes nodes;
    Buf b;
    // nodes is a named local because build() returns a reference to one of its members, which has
    // to live until the encoder returns.
    rc = encode_envelope(nodes.build(gm, cipher, cipherLen, iv), &b);
    if (rc != MORVANE_OK) return rc;
    b.release_to(out, outLen);
    return MORVANE_OK;
}

// Nests, from the outside in: a ContentInfo SEQUENCE with the type and an explicit [0], the
// EnvelopedData with version 0, a SET of one RecipientInfo, and the EncryptedContentInfo. The
// arguments are checked first, so a missing one is reported before the certificate is examined.
int CP7Dispose::PackageP7Envelope(bool gm, X509 *recipientCert, const char *cipherName,
                                  const unsigned char *encKey, int encKeyLen,
                                  const unsigned char *cipher, int cipherLen,
                                  const unsigned char *iv, int ivLen, unsigned char **out,
                                  int &outLen) {
    clear(out, outLen);
    if (!recipientCert) return MORVANE_ERR_X509_NULL;
    if (!cipherName) return MORVANE_ERR_SYMM_NAME_NULL;
    if (!encKey) return MORVANE_ERR_ASYM_DATA_NULL;
    if (encKeyLen <= 0) return MORVANE_ERR_ASYM_DATA_LEN;
    if (!cipher) return MORVANE_ERR_SYMM_DATA_NULL;
    if (cipherLen < 1) return MORVANE_ERR_SYMM_DATA_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    int rc = gm ? MORVANE_OK : check_iv(iv, ivLen);
    if (rc == MORVANE_OK) rc = check_cipher_name(gm, cipherName);
    Buf recipient;
    // The RecipientInfo is encoded into its own buffer first and then put into the SET as ready
    // bytes. recipient must outlive the encode_envelope call below.
    if (rc == MORVANE_OK) rc = recipient_info(gm, recipientCert, encKey, encKeyLen, &recipient);
    if (rc != MORVANE_OK) return rc;

    // eci lives in this frame, so the nodes keep pointing at the caller's ciphertext and it is not
    // encoded into a buffer of its own first.
    EncryptedContentNodes eci;
    const Node version = table(kVersion0), recipientBytes = Node::raw(recipient);
    const Node recipientInfos = Node::tlv(DER_SET, {&recipientBytes});
    const Node envelopedData =
        Node::tlv(DER_SEQUENCE, {&version, &recipientInfos, &eci.build(gm, cipher, cipherLen, iv)});
    const Node explicitEnveloped = Node::tlv(DER_CONTEXT_0_CONSTRUCTED, {&envelopedData});
    const Node type = gm ? table(szGMEvp) : table(szRSAEvp);
    const Node contentType = Node::tlv(DER_SEQUENCE, {&type, &explicitEnveloped});
    Buf b;
    rc = encode_envelope(contentType, &b);
    if (rc != MORVANE_OK) return rc;
    b.release_to(out, outLen);
    return MORVANE_OK;
}

// Combines a signature and an envelope in one structure. signCert supplies the signer information
// and the embedded certificate, encCert only the recipient's issuer, serial and key limits. The
// signature and both ciphertexts arrive finished and are just packed.
int CP7Dispose::PackageP7SignEnvelope(bool gm, X509 *signCert, const char *digestName,
                                      const unsigned char *sig, int sigLen, X509 *encCert,
                                      const char *cipherName, const unsigned char *encKey,
                                      int encKeyLen, const unsigned char *cipher, int cipherLen,
                                      const unsigned char *iv, int ivLen, unsigned char **out,
                                      int &outLen) {
    clear(out, outLen);
    if (!signCert || !encCert) return MORVANE_ERR_X509_NULL;
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    if (!sig) return MORVANE_ERR_P1_NULL;
    if (sigLen <= 0) return MORVANE_ERR_P1_LEN;
    if (!cipherName) return MORVANE_ERR_SYMM_NAME_NULL;
    if (!encKey) return MORVANE_ERR_ASYM_DATA_NULL;
    if (encKeyLen <= 0) return MORVANE_ERR_ASYM_DATA_LEN;
    if (!cipher) return MORVANE_ERR_SYMM_DATA_NULL;
    if (cipherLen < 1) return MORVANE_ERR_SYMM_DATA_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    int rc = MORVANE_OK;
    if (!gm) {
        // Here an empty IV has its own code: ivLen 0 gives MORVANE_ERR_SYMM_IV_LEN, while 7 passes
        // this test and gets MORVANE_ERR_SYMM_IV_LEN_WRONG from check_iv.
        if (!iv) return MORVANE_ERR_SYMM_IV_NULL;
        if (ivLen < 1) return MORVANE_ERR_SYMM_IV_LEN;
        rc = check_iv(iv, ivLen);
    }
    if (rc == MORVANE_OK) rc = check_cipher_name(gm, cipherName);
    if (rc == MORVANE_OK) rc = cert::check_kind(signCert, gm);
    // recipient_info checks encCert again later. Testing it here reports a certificate of the
    // wrong kind before any signer data is built.
    if (rc == MORVANE_OK) rc = cert::check_kind(encCert, gm);
    Buf signer, certDer, alg, recipient;
    if (rc == MORVANE_OK) rc = p7::signer_info(gm, signCert, digestName, sig, sigLen, &signer);
    if (rc == MORVANE_OK) rc = cert::cert_der(signCert, &certDer);
    // The same digestName goes into the signer information above and into the digestAlgorithms
    // SET, so the two name the same digest.
    if (rc == MORVANE_OK) rc = p7::digest_alg_id(digestName, &alg);
    if (rc == MORVANE_OK) rc = recipient_info(gm, encCert, encKey, encKeyLen, &recipient);
    if (rc != MORVANE_OK) return rc;

    EncryptedContentNodes eci;
    const Node version = table(kVersion1), recipientBytes = Node::raw(recipient);
    const Node recipientInfos = Node::tlv(DER_SET, {&recipientBytes});
    const Node digestAlg = Node::raw(alg);
    const Node digestAlgorithms = Node::tlv(DER_SET, {&digestAlg});
    const Node certBytes = Node::raw(certDer), signerBytes = Node::raw(signer);
    // Only the signer's certificate is embedded. The recipient is named by issuer and serial
    // alone.
    const Node certificates = Node::tlv(DER_CONTEXT_0_CONSTRUCTED, {&certBytes});
    const Node signerInfos = Node::tlv(DER_SET, {&signerBytes});
    // The order of the fields is fixed by PKCS #7, and BackOutP7SignEnvelope reads them back one
    // after the other in this order. Moving one breaks the reader.
    const Node signedAndEnveloped =
        Node::tlv(DER_SEQUENCE, {&version, &recipientInfos, &digestAlgorithms,
                                 &eci.build(gm, cipher, cipherLen, iv), &certificates,
                                 &signerInfos});
    const Node explicitContent = Node::tlv(DER_CONTEXT_0_CONSTRUCTED, {&signedAndEnveloped});
    const Node type = gm ? table(szGMSignEvp) : table(szRSASignEvp);
    const Node contentType = Node::tlv(DER_SEQUENCE, {&type, &explicitContent});
    Buf b;
    rc = encode_envelope(contentType, &b);
    if (rc != MORVANE_OK) return rc;
    b.release_to(out, outLen);
    return MORVANE_OK;
}

// The reverse of PackageRecipientInfo for the key alone. The key is found as a view and copied, so
// the result does not depend on the input buffer afterwards.
int CP7Dispose::BackOutRecipientInfo(const unsigned char *data, int dataLen,
                                     unsigned char **encKey, int &encKeyLen) {
    clear(encKey, encKeyLen);
    if (!data) return MORVANE_ERR_P7_NULL;
    if (dataLen <= 0) return MORVANE_ERR_P7_LEN;
    if (!encKey) return MORVANE_ERR_ASYM_DATA_NULL;
    Cursor key;
    int rc = read_recipient_info(Cursor(data, static_cast<size_t>(dataLen)), &key);
    Buf copy;
    if (rc == MORVANE_OK) rc = der::copy_to(key.data(), key.size(), &copy);
    if (rc != MORVANE_OK) return rc;
    copy.release_to(encKey, encKeyLen);
    return MORVANE_OK;
}

// gm comes from the caller, because a bare EncryptedContentInfo has no outer type to read the kind
// from. Given the wrong flag, the cipher identifier does not match and the call ends with
// MORVANE_ERR_SYMM_NAME.
int CP7Dispose::BackOutPackageEncryptContentInfo(bool gm, const unsigned char *data, int dataLen,
                                                 const char **cipherName, unsigned char **cipher,
                                                 int &cipherLen, unsigned char **iv, int &ivLen) {
    if (cipherName) *cipherName = nullptr;
    clear(cipher, cipherLen);
    clear(iv, ivLen);
    if (!data) return MORVANE_ERR_P7_NULL;
    if (dataLen <= 0) return MORVANE_ERR_P7_LEN;
    if (!cipherName) return MORVANE_ERR_SYMM_NAME_NULL;
    if (!cipher) return MORVANE_ERR_SYMM_DATA_NULL;
    if (!gm && !iv) return MORVANE_ERR_SYMM_IV_NULL;
    Cursor c, i;
    int rc = read_encrypted_content_info(gm, Cursor(data, static_cast<size_t>(dataLen)), &c, &i);
    EnvelopeCopies copies;
    if (rc == MORVANE_OK) rc = copies.make(Cursor(), c, i, false, !gm);
    if (rc != MORVANE_OK) return rc;
    // release() takes the key length by reference, so it needs a variable to bind to; with a null
    // encKey it is never written.
    int noKeyLen = 0;
    copies.release(gm, cipherName, nullptr, noKeyLen, cipher, cipherLen, iv, ivLen);
    return MORVANE_OK;
}

// Reads an envelope that is wholly in memory and hands out copies of the key, the ciphertext and,
// for RSA, the IV. The overload below reads just the front and leaves the ciphertext with the
// caller.
int CP7Dispose::BackOutP7Envelope(const unsigned char *p7, int p7Len, const char **cipherName,
                                  unsigned char **encKey, int &encKeyLen, unsigned char **cipher,
                                  int &cipherLen, unsigned char **iv, int &ivLen) {
    clear_key_outputs(cipherName, encKey, encKeyLen, cipher, cipherLen, iv, ivLen);
    if (!p7) return MORVANE_ERR_P7_NULL;
    if (p7Len <= 0) return MORVANE_ERR_P7_LEN;
    int rc = check_key_outputs(cipherName, encKey, true, cipher);
    if (rc != MORVANE_OK) return rc;
    const Cursor c(p7, static_cast<size_t>(p7Len));
    bool gm = false;
    Cursor ed, key, ciphertext, ivValue;
    // The kind must be known first: it decides which cipher identifier is accepted and whether
    // there is an IV to read and copy.
    rc = envelope_kind(c, iv, &gm);
    if (rc == MORVANE_OK) rc = p7::read_content_body(c, &ed);
    if (rc == MORVANE_OK) rc = read_recipients(&ed, &key);
    // The EncryptedContentInfo and whatever follows it.
    if (rc == MORVANE_OK) rc = read_encrypted_content_info(gm, ed, &ciphertext, &ivValue);
    EnvelopeCopies copies;
    if (rc == MORVANE_OK) rc = copies.make(key, ciphertext, ivValue, true, !gm);
    if (rc != MORVANE_OK) return rc;

    copies.release(gm, cipherName, encKey, encKeyLen, cipher, cipherLen, iv, ivLen);
    return MORVANE_OK;
}

// Reads the head of an envelope that may not have arrived in full. MORVANE_OK has two meanings,
// told apart by needLen: above 0 it asks for more input and no other output is set; at 0 the key,
// name and IV are filled, headLen says where the ciphertext starts and cipherLen how long it is.
int CP7Dispose::BackOutP7Envelope(const unsigned char *p7, int p7Len, int &headLen, int &needLen,
                                  const char **cipherName, unsigned char **encKey, int &encKeyLen,
                                  int &cipherLen, unsigned char **iv, int &ivLen) {
    // cipherLen has to be zeroed here, because clear_key_outputs is called with a null cipher and
    // then skips it.
    headLen = needLen = cipherLen = 0;
    clear_key_outputs(cipherName, encKey, encKeyLen, nullptr, cipherLen, iv, ivLen);
    if (!p7) return MORVANE_ERR_P7_NULL;
    if (p7Len <= 0) return MORVANE_ERR_P7_LEN;
    // This form of test takes MORVANE_OK to be zero, so any other value is an error to return.
    if (const int bad = check_key_outputs(cipherName, encKey, false, nullptr)) return bad;

    size_t need = 0;
    der::Partial ed, eci, content;
    Cursor recipientInfos, key, alg, ivValue;
    bool gm = false;
    int rc = p7::read_partial_head(der::Partial(p7, static_cast<size_t>(p7Len), &need), p7::TYPE_ENVELOPED,
                                   MORVANE_ERR_P7_NOT_ENVELOPED, &gm, &ed);
    // Whether an IV output is required depends on gm, which is known only once the head has been
    // read.
    if (rc == MORVANE_OK && !gm && !iv) rc = MORVANE_ERR_SYMM_IV_NULL;
    if (rc == MORVANE_OK) rc = ed.whole(DER_SET, &recipientInfos);
    if (rc == MORVANE_OK) rc = read_recipient_info(recipientInfos, &key);
    // The key and the algorithm are read whole, but this SEQUENCE is only entered: it contains the
    // ciphertext, which need not have arrived.
    if (rc == MORVANE_OK) rc = ed.enter(DER_SEQUENCE, &eci);
    if (rc == MORVANE_OK) rc = p7::ends(ed);
    if (rc == MORVANE_OK) rc = eci.whole(DER_OBJECT_IDENTIFIER, nullptr);
    if (rc == MORVANE_OK) rc = eci.whole(DER_SEQUENCE, &alg);
    if (rc == MORVANE_OK) rc = read_content_alg(gm, alg, &ivValue);
    // The ciphertext ends the EncryptedContentInfo, and so the structure.
    if (rc == MORVANE_OK) rc = eci.enter(DER_CONTEXT_0, &content);
    if (rc == MORVANE_OK) rc = p7::ends(eci);
    // Tested before the other results because running short of input is not a failure here. The
    // caller comes back with a longer front part and parsing starts again from the beginning;
    // nothing is kept between calls.
    if (rc == der::kNeedMore) {
        // A size beyond int is capped, not wrapped: a need of 3,000,000,000 is reported as INT_MAX
        // and never as a negative number.
        needLen = need > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(need);
        return MORVANE_OK;
    }
    // Both copies are finished before either is released, so a failed IV copy does not leave the
    // caller with a key alone.
    Buf keyCopy, ivCopy;
    if (rc == MORVANE_OK) rc = der::copy_to(key.data(), key.size(), &keyCopy);
    if (rc == MORVANE_OK && !gm) rc = der::copy_to(ivValue.data(), ivValue.size(), &ivCopy);
    if (rc != MORVANE_OK) return rc;
    headLen = static_cast<int>(content.pos());
    cipherLen = static_cast<int>(content.left());
    keyCopy.release_to(encKey, encKeyLen);
    if (!gm) ivCopy.release_to(iv, ivLen);
    *cipherName = gm ? kSm4Name : kDes3CbcName;
    return MORVANE_OK;
}

// Takes a signed envelope apart without verifying the signature or decrypting anything; the caller
// gets the pieces to do so. On success it owns the certificate and the copied buffers, while the
// two names are plain pointers.
int CP7Dispose::BackOutP7SignEnvelope(const unsigned char *p7, int p7Len, X509 **signCert,
                                      unsigned char **sig, int &sigLen, const char **digestName,
                                      const char **cipherName, unsigned char **encKey,
                                      int &encKeyLen, unsigned char **cipher, int &cipherLen,
                                      unsigned char **iv, int &ivLen) {
    if (signCert) *signCert = nullptr;
    clear(sig, sigLen);
    if (digestName) *digestName = nullptr;
    clear_key_outputs(cipherName, encKey, encKeyLen, cipher, cipherLen, iv, ivLen);
    if (!p7) return MORVANE_ERR_P7_NULL;
    if (p7Len <= 0) return MORVANE_ERR_P7_LEN;
    if (!signCert) return MORVANE_ERR_X509_NULL;
    if (!sig) return MORVANE_ERR_P1_NULL;
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    if (const int bad = check_key_outputs(cipherName, encKey, true, cipher)) return bad;
    const Cursor c(p7, static_cast<size_t>(p7Len));
    bool gm = false;
    Cursor sed, certs, signerInfos, key, ciphertext, ivValue, signature;
    int rc = envelope_kind(c, iv, &gm);
    if (rc == MORVANE_OK) rc = p7::read_content_body(c, &sed);
    if (rc == MORVANE_OK) rc = read_recipients(&sed, &key);
    // Stepped over, since the digest name that is reported comes from the signer information
    // further down.
    if (rc == MORVANE_OK) rc = der::read_element(&sed, DER_SET, nullptr);  // digestAlgorithms
    // The EncryptedContentInfo, read as one element, then stepped over.
    if (rc == MORVANE_OK) rc = read_encrypted_content_info(gm, sed, &ciphertext, &ivValue);
    if (rc == MORVANE_OK) rc = der::read_element(&sed, DER_SEQUENCE, nullptr);
    // The certificates are required: when the [0] element is absent, this read fails and so does
    // the call.
    if (rc == MORVANE_OK) rc = der::read_element(&sed, DER_CONTEXT_0_CONSTRUCTED, &certs);
    if (rc == MORVANE_OK) rc = der::read_element(&sed, DER_SET, &signerInfos);
    const char *name = nullptr;
    if (rc == MORVANE_OK) rc = p7::read_signer_info(signerInfos, &name, &signature);
    X509 *x = nullptr;
    // Read last in the chain, so that no later parsing step can fail while x is still a bare
    // pointer. certOut takes it over right after the check.
    if (rc == MORVANE_OK) rc = p7::read_first_cert(certs, &x);
    if (rc != MORVANE_OK) return rc;
    X509Ptr certOut(x);

    EnvelopeCopies copies;
    Buf sigCopy;
    // From here to the last copy a failure returns with the outputs still cleared, and certOut
    // frees the certificate.
    rc = copies.make(key, ciphertext, ivValue, true, !gm);
    if (rc == MORVANE_OK) rc = der::copy_to(signature.data(), signature.size(), &sigCopy);
    if (rc != MORVANE_OK) return rc;

    *signCert = certOut.release();
    // Nothing below can return an error, so the caller gets either every piece or none.
    sigCopy.release_to(sig, sigLen);
    *digestName = name;
    copies.release(gm, cipherName, encKey, encKeyLen, cipher, cipherLen, iv, ivLen);
    return MORVANE_OK;
}

}  // namespace MorvaneEx
