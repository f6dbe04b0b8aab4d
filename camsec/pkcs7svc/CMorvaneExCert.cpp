// Certificate utilities of the service object: issuer signatures, hex text,
// CRL look-ups, validity periods, certificate bundles and the searches over
// certificate sets, a new SM2 key pair with its PKCS#10 request, and writing
// a buffer to a file.

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "CMorvaneEx.h"
#include "CP7Dispose.h"
#include "cert_info.h"
#include "der_writer.h"

namespace MorvaneEx {

namespace {

struct Free {
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(X509_CRL *p) const { X509_CRL_free(p); }
    void operator()(PKCS7 *p) const { PKCS7_free(p); }
    void operator()(unsigned char *p) const { std::free(p); }
};
template <typename T>
using Own = std::unique_ptr<T, Free>;

// Decodes `in` as DER with d2i, or else as Base64 of DER. Base64Decode's
// code when the text does not decode, parseFailure when neither form is a
// structure of that type.
template <typename T, typename D2i>
int parse_der_or_base64(CMorvaneEx &svc, const unsigned char *in, int len, D2i d2i, int parseFailure,
                        Own<T> *out) {
    const unsigned char *p = in;
    Own<T> v(d2i(nullptr, &p, len));
    if (!v) {
        unsigned char *dec = nullptr;
        int decLen = 0;
        const int rc = svc.Base64Decode(in, len, &dec, decLen);
        Own<unsigned char> decoded(dec);
        if (rc != MORVANE_OK) return rc;
        p = dec;
        v.reset(d2i(nullptr, &p, decLen));
        if (!v) return parseFailure;
    }
    *out = std::move(v);
    return MORVANE_OK;
}

// A certificate in any form the service reads.
int read_cert(CMorvaneEx &svc, const unsigned char *cert, int certLen, Own<X509> *out) {
    X509 *x = nullptr;
    const int rc = svc.GetX509FromPublicKeyCert(cert, certLen, &x);
    out->reset(x);
    return rc;
}

bool equal_ignoring_case(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The look-up behind both GetSerNumsFromCRL forms. With `issuer` given, a
// CRL of another issuer is MORVANE_ERR_CRL_CERT: serial numbers are unique
// per issuer only, so such a CRL says nothing about the certificate.
int crl_lookup(CMorvaneEx &svc, const unsigned char *crlIn, int crlLen, const std::string &serialHex,
               const X509_NAME *issuer) {
    Own<X509_CRL> crl;
    int rc = parse_der_or_base64(svc, crlIn, crlLen, d2i_X509_CRL, MORVANE_ERR_CRL_PARSE, &crl);
    if (rc != MORVANE_OK) return rc;
    if (issuer && X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), issuer) != 0) return MORVANE_ERR_CRL_CERT;
    const STACK_OF(X509_REVOKED) *revoked = X509_CRL_get_REVOKED(crl.get());
    std::string hex;
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        const X509_REVOKED *r = sk_X509_REVOKED_value(revoked, i);
        if (!r) return MORVANE_ERR_CRL_SLOT;
        const ASN1_INTEGER *serial = X509_REVOKED_get0_serialNumber(r);
        if (!serial || svc.ByteToHexStr(serial->data, serial->length, hex) != MORVANE_OK) continue;
        if (equal_ignoring_case(hex, serialHex)) return MORVANE_CRL_REVOKED;
    }
    return MORVANE_OK;
}

// Whether `a` has `name` as its subject.
bool named(const X509 *a, const X509_NAME *name) { return X509_NAME_cmp(X509_get_subject_name(a), name) == 0; }

// *issued: a certificate of the set (another one than `cert`, with
// othersOnly) has cert's subject as its issuer. emptySlot on a NULL slot.
int issued_any(const STACK_OF(X509) *certs, const X509 *cert, bool othersOnly, int emptySlot, bool *issued) {
    const X509_NAME *subject = X509_get_subject_name(cert);
    bool any = false;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        const X509 *c = sk_X509_value(certs, i);
        if (!c) return emptySlot;
        if ((!othersOnly || X509_cmp(c, cert) != 0) &&
            X509_NAME_cmp(X509_get_issuer_name(c), subject) == 0)
            any = true;
    }
    *issued = any;
    return MORVANE_OK;
}

// A certificate's DER into a new buffer; any failure of the encoder is
// reported as the bundle's code.
int bundle_cert_der(const X509 *x, der::Buf *out) {
    const int rc = cert::cert_der(x, out);
    return rc == MORVANE_OK || rc == MORVANE_ERR_MALLOC ? rc : MORVANE_ERR_D2I_PKCS7;
}

}  // namespace

int CMorvaneEx::VerifyRootCert(const unsigned char *cert, int certLen, const unsigned char *issuerCert,
                               int issuerCertLen) {
    if (!cert || certLen <= 0 || !issuerCert || issuerCertLen <= 0) return MORVANE_ERR_VERIFY_ROOT_PARAM;
    Own<X509> x;
    int rc = read_cert(*this, cert, certLen, &x);
    if (rc != MORVANE_OK) return rc;
    der::Buf der;
    rc = cert::cert_der(x.get(), &der);
    if (rc != MORVANE_OK) return rc;
    CP7Dispose p7;
    unsigned char *tbs = nullptr, *sig = nullptr;
    int tbsLen = 0, sigLen = 0;
    const char *digest = nullptr;
    rc = p7.GetSignInfoFromPublicCert(der.data(), static_cast<int>(der.len), &tbs, tbsLen, &digest, &sig,
                                      sigLen);
    if (rc != MORVANE_OK) return rc;
    Own<unsigned char> tbsOwn(tbs), sigOwn(sig);
    // The signature algorithm says how the issuer signed: SM2 with SM3 is
    // the GM verification, whatever key the certificate itself carries.
    const int flags = p7.IsGM(digest) ? FLAG_GM : 0;
    return P1VerifySign(issuerCert, issuerCertLen, digest, tbs, tbsLen, sig, sigLen, flags);
}

int CMorvaneEx::GetSerNumsFromCRL(const unsigned char *crl, int crlLen, const unsigned char *cert, int certLen) {
    if (!crl || crlLen <= 0 || !cert || certLen <= 0) return MORVANE_ERR_CRL_CERT;
    Own<X509> x;
    int rc = read_cert(*this, cert, certLen, &x);
    if (rc != MORVANE_OK) return rc;
    const ASN1_INTEGER *serial = X509_get0_serialNumber(x.get());
    std::string hex;
    rc = ByteToHexStr(serial->data, serial->length, hex);
    if (rc != MORVANE_OK) return rc;
    return crl_lookup(*this, crl, crlLen, hex, X509_get_issuer_name(x.get()));
}

int CMorvaneEx::ValidateCertValidity(const unsigned char *cert, int certLen) {
    if (!cert || certLen <= 0) return MORVANE_ERR_VALIDITY_PARAM;
    Own<X509> x;
    const int rc = read_cert(*this, cert, certLen, &x);
    if (rc != MORVANE_OK) return rc;
    // X509_cmp_current_time: -1 in the past (or now), 1 in the future, 0 when
    // the field cannot be compared, which fails its test.
    if (X509_cmp_current_time(X509_get0_notBefore(x.get())) != -1) return MORVANE_ERR_CERT_NOT_YET_VALID;
    if (X509_cmp_current_time(X509_get0_notAfter(x.get())) != 1) return MORVANE_ERR_CERT_EXPIRED;
    return MORVANE_OK;
}

int CMorvaneEx::ByteToHexStr(const unsigned char *data, int dataLen, std::string &hex) {
    hex.clear();
    if (!data || dataLen <= 0) return MORVANE_ERR_HEX_PARAM;
    static const char kDigits[] = "0123456789ABCDEF";
    try {
        hex.reserve(2 * static_cast<size_t>(dataLen));
    } catch (const std::exception &) {
        return MORVANE_ERR_MALLOC;
    }
    for (int i = 0; i < dataLen; ++i) {
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 0x0F];
    }
    return MORVANE_OK;
}

int CMorvaneEx::GetSerNumsFromCRL(const unsigned char *crl, int crlLen, std::string serialHex) {
    if (!crl || crlLen <= 0 || serialHex.empty()) return MORVANE_ERR_CRL_SERIAL_PARAM;
    return crl_lookup(*this, crl, crlLen, serialHex, nullptr);
}

int CMorvaneEx::FindSingleCertFromCerts(STACK_OF(X509) *certs, X509 *cert, bool &single) {
    if (!certs || !cert) return MORVANE_ERR_FIND_SINGLE_PARAM;
    bool issued = false;
    const int rc = issued_any(certs, cert, false, MORVANE_ERR_FIND_SINGLE_SLOT, &issued);
    if (rc == MORVANE_OK) single = !issued;
    return rc;
}

int CMorvaneEx::FindRootCertFromCerts(STACK_OF(X509) *certs, X509 *cert, bool &found) {
    if (!certs || !cert) return MORVANE_ERR_FIND_ROOT_PARAM;
    bool issued = false;
    const int rc = issued_any(certs, cert, true, MORVANE_ERR_FIND_ROOT_SLOT, &issued);
    if (rc == MORVANE_OK) found = issued;
    return rc;
}

int CMorvaneEx::GetRootCertFromUserCert(STACK_OF(X509) *certs, X509 *cert, bool &found, int &index) {
    if (!certs || !cert) return MORVANE_ERR_GET_ROOT_PARAM;
    const X509_NAME *issuer = X509_get_issuer_name(cert);
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        const X509 *c = sk_X509_value(certs, i);
        if (!c) return MORVANE_ERR_GET_ROOT_SLOT;
        if (X509_cmp(c, cert) != 0 && named(c, issuer)) {
            found = true;
            index = i;
            return MORVANE_OK;
        }
    }
    found = false;
    index = -1;
    return MORVANE_OK;
}

int CMorvaneEx::GetPubCertAndRootCertFromP7B(const unsigned char *p7b, int p7bLen, unsigned char **userCert,
                                             int &userCertLen, unsigned char **issuerCertOut,
                                             int &issuerCertOutLen) {
    // Outputs that hold a buffer on entry are the caller's: refused, not
    // overwritten.
    if (!p7b || p7bLen <= 0 || !userCert || !issuerCertOut || *userCert || *issuerCertOut)
        return MORVANE_ERR_P7B_PARAM;
    userCertLen = 0;
    issuerCertOutLen = 0;

    Own<PKCS7> p7;
    int rc = parse_der_or_base64(*this, p7b, p7bLen, d2i_PKCS7, MORVANE_ERR_D2I_PKCS7, &p7);
    if (rc != MORVANE_OK) return rc;
    if (!PKCS7_type_is_signed(p7.get())) return MORVANE_ERR_P7_NOT_SIGNED;
    // The content is optional, and with it the certificate list.
    STACK_OF(X509) *certs = p7->d.sign ? p7->d.sign->cert : nullptr;
    if (!certs) return MORVANE_ERR_P7B_NO_CERTS;
    if (sk_X509_num(certs) == 0) return MORVANE_ERR_P7B_EMPTY;

    X509 *user = nullptr;
    int singles = 0;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509 *c = sk_X509_value(certs, i);
        bool single = false;
        rc = FindSingleCertFromCerts(certs, c, single);
        if (rc != MORVANE_OK) return rc;
        if (single) {
            ++singles;
            user = c;
        }
    }
    if (singles != 1) return MORVANE_ERR_P7B_USER_CERT;

    bool found = false;
    int index = -1;
    rc = GetRootCertFromUserCert(certs, user, found, index);
    if (rc != MORVANE_OK) return rc;
    der::Buf issuerDer, userDer;
    if (found) {
        const X509 *issuer = sk_X509_value(certs, index);
        if (!issuer) return MORVANE_ERR_P7B_SLOT;
        rc = bundle_cert_der(issuer, &issuerDer);
        if (rc != MORVANE_OK) return rc;
    }
    rc = bundle_cert_der(user, &userDer);
    if (rc != MORVANE_OK) return rc;
    userDer.release_to(userCert, userCertLen);
    if (found) issuerDer.release_to(issuerCertOut, issuerCertOutLen);
    return MORVANE_OK;
}

int CMorvaneEx::GMCreatePKCS10(const unsigned char *commonName, int commonNameLen, char **privateKey,
                               int &privateKeyLen, unsigned char **request, int &requestLen) {
    // Outputs that hold a buffer on entry are the caller's: refused, not
    // overwritten.
    if (!privateKey || !request || !commonName || commonNameLen <= 0 || *privateKey || *request)
        return MORVANE_ERR_PKCS10_PARAM;
    privateKeyLen = 0;
    requestLen = 0;

    unsigned char *key = nullptr;
    int keyLen = 0;
    int g = EVP_SM2GenKey(&key, &keyLen);
    if (g != 0) return MorvaneGmErrorCode(g);
    // The key pair is the caller's from here on, also when a later step fails.
    *privateKey = reinterpret_cast<char *>(key);
    privateKeyLen = keyLen;

    unsigned char *pub = nullptr, *priv = nullptr;
    int pubLen = 0, privLen = 0;
    g = EVP_SM2GetKeyFromPrivKey(key, keyLen, &pub, &pubLen, &priv, &privLen);
    if (priv) {
        // Only the public half is needed here.
        OPENSSL_cleanse(priv, static_cast<size_t>(privLen));
        std::free(priv);
    }
    Own<unsigned char> pubOwn(pub);
    if (g != 0) return MorvaneGmErrorCode(g);

    CP7Dispose p7;
    unsigned char *info = nullptr;
    int infoLen = 0;
    int rc = p7.PackageCertificationRequestInfo(commonName, commonNameLen, pub, pubLen, &info, infoLen, true);
    Own<unsigned char> infoOwn(info);
    if (rc != MORVANE_OK) return rc;
    unsigned char sig[1024];
    int sigLen = sizeof sig;
    rc = GMP1Sign(key, keyLen, info, infoLen, sig, sigLen);
    if (rc != MORVANE_OK) return rc;
    unsigned char *der = nullptr;
    int derLen = 0;
    rc = p7.PackagePKCS10(commonName, commonNameLen, pub, pubLen, sig, sigLen, &der, derLen, true);
    Own<unsigned char> derOwn(der);
    if (rc != MORVANE_OK) return rc;
    unsigned char *text = nullptr;
    int textLen = 0;
    rc = Base64Encode(der, derLen, &text, textLen);
    if (rc != MORVANE_OK) return rc;
    *request = text;
    requestLen = textLen;
    return MORVANE_OK;
}

int CMorvaneEx::Save2File(const char *path, const char *data, int dataLen) {
    if (dataLen <= 0) return 0;
    if (!path) return -1;
    if (!data) return -2;
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    size_t done = 0;
    const size_t total = static_cast<size_t>(dataLen);
    while (done < total) {
        const ssize_t n = write(fd, data + done, total - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return -2;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0 ? 0 : -2;
}

}  // namespace MorvaneEx
