// Reading a certificate's signed part, signature algorithm and signature.

#include <cstring>

#include "CP7Dispose.h"
#include "der_cursor.h"
#include "der_writer.h"

namespace MorvaneEx {

namespace {

struct SignAlg {
    const unsigned char *oid;
    size_t len;
    const char *digest;
};

// In the order the lookup tries them.
const SignAlg kSignAlgs[] = {
    {CP7Dispose::szSha1RSA, sizeof CP7Dispose::szSha1RSA, "SHA1"},
    {CP7Dispose::szSM3SM2, sizeof CP7Dispose::szSM3SM2, "SM3"},
    {CP7Dispose::szMd5RSA, sizeof CP7Dispose::szMd5RSA, "MD5"},
    {CP7Dispose::szMd2RSA, sizeof CP7Dispose::szMd2RSA, "MD2"},
    {CP7Dispose::szSha256RSA, sizeof CP7Dispose::szSha256RSA, "SHA256"},
    {CP7Dispose::szSha384RSA, sizeof CP7Dispose::szSha384RSA, "SHA384"},
    {CP7Dispose::szSha512RSA, sizeof CP7Dispose::szSha512RSA, "SHA512"},
};

}  // namespace

int CP7Dispose::GetHashAlgNameBySignAlgorithms(const unsigned char *oid, int oidLen, const char **name) {
    if (!name) return MORVANE_ERR_OUT_NULL;
    if (!oid || oidLen <= 0) return MORVANE_ERR_ALG_OID;
    // Equal lengths first: a prefix of an entry, or an identifier longer than
    // it, names another algorithm.
    for (const SignAlg &a : kSignAlgs) {
        if (a.len == static_cast<size_t>(oidLen) && std::memcmp(a.oid, oid, a.len) == 0) {
            *name = a.digest;
            return MORVANE_OK;
        }
    }
    return MORVANE_ERR_ALG_OID;
}

int CP7Dispose::GetSignInfoFromPublicCert(const unsigned char *cert, int certLen, unsigned char **tbs,
                                          int &tbsLen, const char **digestName, unsigned char **sig,
                                          int &sigLen) {
    if (tbs) *tbs = nullptr;
    if (sig) *sig = nullptr;
    tbsLen = 0;
    sigLen = 0;
    if (!cert || certLen <= 0 || !tbs || !digestName || !sig) return MORVANE_ERR_SIGN_INFO_PARAM;

    // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm,
    // signatureValue BIT STRING } (RFC 5280 4.1), and nothing behind it.
    der::Cursor c(cert, static_cast<size_t>(certLen)), outer, tbsBody, alg, oid, bits;
    der::Header tbsHeader;
    int rc = der::read_element(&c, DER_SEQUENCE, &outer);
    if (rc != MORVANE_OK) return rc;
    if (!c.empty()) return MORVANE_ERR_DER_DATA;
    const unsigned char *tbsStart = outer.data();
    rc = der::read_element(&outer, DER_SEQUENCE, &tbsBody, &tbsHeader);
    if (rc == MORVANE_OK) rc = der::read_element(&outer, DER_SEQUENCE, &alg);
    if (rc == MORVANE_OK) rc = der::read_element(&alg, DER_OBJECT_IDENTIFIER, &oid);
    if (rc == MORVANE_OK) rc = der::read_element(&outer, DER_BIT_STRING, &bits);
    if (rc != MORVANE_OK) return rc;
    if (!outer.empty()) return MORVANE_ERR_DER_DATA;
    // A signature is whole octets: the unused-bits count must be 0 (X.690
    // 8.6.2.2) and something must follow it.
    unsigned char unused = 0xFF;
    if (!bits.take_u8(&unused) || unused != 0 || bits.empty()) return MORVANE_ERR_DER_DATA;

    const char *digest = nullptr;
    rc = GetHashAlgNameBySignAlgorithms(oid.data(), static_cast<int>(oid.size()), &digest);
    if (rc != MORVANE_OK) return rc;

    der::Buf tbsOut, sigOut;
    rc = der::copy_to(tbsStart, tbsHeader.headerLen + tbsHeader.contentLen, &tbsOut);
    if (rc == MORVANE_OK) rc = der::copy_to(bits.data(), bits.size(), &sigOut);
    if (rc != MORVANE_OK) return rc;
    tbsOut.release_to(tbs, tbsLen);
    sigOut.release_to(sig, sigLen);
    *digestName = digest;
    return MORVANE_OK;
}

}  // namespace MorvaneEx
