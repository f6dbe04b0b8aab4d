#ifndef CAMSEC_MORVANEEX_ERROR_CODES_H
#define CAMSEC_MORVANEEX_ERROR_CODES_H

// Result codes of the PKCS#7 and cryptography service. 0 is success; every
// failure is a 32-bit code written here in hexadecimal (0xA2A00001 is the
// int value -1566572543). CVOQMorvaneExErrorMessage::GetErrorcodeMessage
// turns each of them into its text.

#include <cstdint>

namespace morvane_detail {
constexpr int code(uint32_t v) { return static_cast<int>(v); }
}  // namespace morvane_detail

#define MORVANE_CODE(v) (morvane_detail::code(v##U))

// Arguments, flags, limits and formats.
constexpr int MORVANE_OK = 0;
constexpr int MORVANE_ERR_FLAG = MORVANE_CODE(0xA2A00001);
constexpr int MORVANE_ERR_MALLOC = MORVANE_CODE(0xA2A00002);
constexpr int MORVANE_ERR_NO_INDEX = MORVANE_CODE(0xA2A00003);
constexpr int MORVANE_ERR_DATA_NULL = MORVANE_CODE(0xA2A00004);
constexpr int MORVANE_ERR_DATA_LEN = MORVANE_CODE(0xA2A00006);
constexpr int MORVANE_ERR_DATA_TOO_LONG = MORVANE_CODE(0xA2A00007);
constexpr int MORVANE_ERR_OUT_NULL = MORVANE_CODE(0xA2A00009);
constexpr int MORVANE_ERR_OUT_LEN_NULL = MORVANE_CODE(0xA2A0000A);
constexpr int MORVANE_ERR_PRIVKEY_NULL = MORVANE_CODE(0xA2A0000B);
constexpr int MORVANE_ERR_PRIVKEY_LEN = MORVANE_CODE(0xA2A0000C);
constexpr int MORVANE_ERR_CERT_NULL = MORVANE_CODE(0xA2A0000D);
constexpr int MORVANE_ERR_CERT_LEN = MORVANE_CODE(0xA2A0000E);
constexpr int MORVANE_ERR_CERT_DATA = MORVANE_CODE(0xA2A0000F);
constexpr int MORVANE_ERR_ENC_CERT_NULL = MORVANE_CODE(0xA2A00010);
constexpr int MORVANE_ERR_ENC_CERT_LEN = MORVANE_CODE(0xA2A00011);
constexpr int MORVANE_ERR_SIGN_CERT_NULL = MORVANE_CODE(0xA2A00012);
constexpr int MORVANE_ERR_SIGN_CERT_LEN = MORVANE_CODE(0xA2A00013);
constexpr int MORVANE_ERR_P1_NULL = MORVANE_CODE(0xA2A00014);
constexpr int MORVANE_ERR_P1_LEN = MORVANE_CODE(0xA2A00015);
constexpr int MORVANE_ERR_P1_LEN_NULL = MORVANE_CODE(0xA2A00016);
constexpr int MORVANE_ERR_P7_NULL = MORVANE_CODE(0xA2A00017);
constexpr int MORVANE_ERR_P7_LEN = MORVANE_CODE(0xA2A00018);
constexpr int MORVANE_ERR_P7_TOO_LONG = MORVANE_CODE(0xA2A00019);
constexpr int MORVANE_ERR_ALG_NAME = MORVANE_CODE(0xA2A0001A);
constexpr int MORVANE_ERR_ALG_OID = MORVANE_CODE(0xA2A0001B);
constexpr int MORVANE_ERR_DIGEST_NAME = MORVANE_CODE(0xA2A0001C);
constexpr int MORVANE_ERR_DIGEST_NAME_NULL = MORVANE_CODE(0xA2A0001D);
constexpr int MORVANE_ERR_DIGEST_FLAG = MORVANE_CODE(0xA2A0001E);
constexpr int MORVANE_ERR_SYMM_NAME_NULL = MORVANE_CODE(0xA2A0001F);
constexpr int MORVANE_ERR_SYMM_NAME = MORVANE_CODE(0xA2A00020);
constexpr int MORVANE_ERR_SYMM_KEY_NULL = MORVANE_CODE(0xA2A00021);
constexpr int MORVANE_ERR_SYMM_KEY_LEN = MORVANE_CODE(0xA2A00022);
constexpr int MORVANE_ERR_SYMM_IV_NULL = MORVANE_CODE(0xA2A00023);
constexpr int MORVANE_ERR_SYMM_IV_LEN = MORVANE_CODE(0xA2A00024);
constexpr int MORVANE_ERR_SYMM_DATA_NULL = MORVANE_CODE(0xA2A00025);
constexpr int MORVANE_ERR_SYMM_DATA_LEN = MORVANE_CODE(0xA2A00026);
constexpr int MORVANE_ERR_SYMM_DATA_TOO_LONG = MORVANE_CODE(0xA2A00027);
constexpr int MORVANE_ERR_SYMM_DATA_LEN_NULL = MORVANE_CODE(0xA2A00028);
constexpr int MORVANE_ERR_SYMM_IV_LEN_NULL = MORVANE_CODE(0xA2A00029);
constexpr int MORVANE_ERR_SYMM_KEY_LEN_WRONG = MORVANE_CODE(0xA2A0002A);
constexpr int MORVANE_ERR_SYMM_IV_LEN_WRONG = MORVANE_CODE(0xA2A0002B);
constexpr int MORVANE_ERR_SYMM_FLAG = MORVANE_CODE(0xA2A0002C);
constexpr int MORVANE_ERR_ASYM_DATA_NULL = MORVANE_CODE(0xA2A0002D);
constexpr int MORVANE_ERR_ASYM_DATA_LEN = MORVANE_CODE(0xA2A0002E);
constexpr int MORVANE_ERR_ASYM_DATA_LEN_NULL = MORVANE_CODE(0xA2A0002F);
constexpr int MORVANE_ERR_ASYM_LEN_FLAG = MORVANE_CODE(0xA2A00030);
constexpr int MORVANE_ERR_CERT_FLAG = MORVANE_CODE(0xA2A00031);
constexpr int MORVANE_ERR_RAND_LEN = MORVANE_CODE(0xA2A00032);
constexpr int MORVANE_ERR_RAND_TOO_LONG = MORVANE_CODE(0xA2A00033);
constexpr int MORVANE_ERR_RAND_BYTES = MORVANE_CODE(0xA2A00034);
constexpr int MORVANE_ERR_P7_TYPE_FLAG = MORVANE_CODE(0xA2A00035);
constexpr int MORVANE_ERR_X509_NULL = MORVANE_CODE(0xA2A00036);
constexpr int MORVANE_ERR_P1_SIGN_LEN_FLAG = MORVANE_CODE(0xA2A00037);
constexpr int MORVANE_ERR_P7_TYPE = MORVANE_CODE(0xA2A00038);
constexpr int MORVANE_ERR_P7_NOT_SIGNED = MORVANE_CODE(0xA2A00039);
constexpr int MORVANE_ERR_P7_NOT_ENVELOPED = MORVANE_CODE(0xA2A0003A);
constexpr int MORVANE_ERR_DER_TAG = MORVANE_CODE(0xA2A0003B);
constexpr int MORVANE_ERR_DER_LEN = MORVANE_CODE(0xA2A0003C);
constexpr int MORVANE_ERR_DER_DATA = MORVANE_CODE(0xA2A0003D);
constexpr int MORVANE_ERR_BASE64_INCOMPLETE = MORVANE_CODE(0xA2A0003E);
constexpr int MORVANE_ERR_SM2_CTX_NEW = MORVANE_CODE(0xA2A0003F);
constexpr int MORVANE_ERR_P7_NOT_SIGNED_ENVELOPED = MORVANE_CODE(0xA2A00040);
constexpr int MORVANE_ERR_NOT_INIT = MORVANE_CODE(0xA2A00041);
constexpr int MORVANE_ERR_P1_LEN_CERT = MORVANE_CODE(0xA2A00042);
constexpr int MORVANE_ERR_DIGEST_CERT = MORVANE_CODE(0xA2A00043);
constexpr int MORVANE_ERR_SYMM_DATA_LEN_WRONG = MORVANE_CODE(0xA2A00044);
constexpr int MORVANE_ERR_ORIG_LEN_NULL = MORVANE_CODE(0xA2A00048);

// Codes of P7Envelope_Init outside the 0xA2A0xxxx range, kept as the
// positive numbers callers compare with.
constexpr int MORVANE_ERR_ENVELOPE_ARG = 7015;       // certificate or cipher name missing or of length <= 0
constexpr int MORVANE_ERR_ENVELOPE_KEY_WRAP = 7099;  // the content key does not wrap for the RSA recipient

// Making a stream handle from the clock (gettimeofday).
constexpr int MORVANE_ERR_CLOCK = MORVANE_CODE(0xA2A00101);

// OpenSSL EVP and Base64 calls.
constexpr int MORVANE_ERR_EVP_ENCODE_BLOCK = MORVANE_CODE(0xA2A00200);
constexpr int MORVANE_ERR_EVP_DECODE_UPDATE = MORVANE_CODE(0xA2A00201);
constexpr int MORVANE_ERR_EVP_DECODE_FINAL = MORVANE_CODE(0xA2A00202);
constexpr int MORVANE_ERR_EVP_DECODE_BLOCK = MORVANE_CODE(0xA2A00203);
constexpr int MORVANE_ERR_EVP_DIGEST_INIT = MORVANE_CODE(0xA2A00204);
constexpr int MORVANE_ERR_EVP_DIGEST_UPDATE = MORVANE_CODE(0xA2A00205);
constexpr int MORVANE_ERR_EVP_DIGEST_FINAL = MORVANE_CODE(0xA2A00206);
constexpr int MORVANE_ERR_EVP_DIGEST = MORVANE_CODE(0xA2A00207);
constexpr int MORVANE_ERR_EVP_ENCRYPT_INIT = MORVANE_CODE(0xA2A00208);
constexpr int MORVANE_ERR_EVP_ENCRYPT_UPDATE = MORVANE_CODE(0xA2A00209);
constexpr int MORVANE_ERR_EVP_ENCRYPT_FINAL = MORVANE_CODE(0xA2A0020A);
constexpr int MORVANE_ERR_EVP_DECRYPT_INIT = MORVANE_CODE(0xA2A0020B);
constexpr int MORVANE_ERR_EVP_DECRYPT_UPDATE = MORVANE_CODE(0xA2A0020C);
constexpr int MORVANE_ERR_EVP_DECRYPT_FINAL = MORVANE_CODE(0xA2A0020D);
constexpr int MORVANE_ERR_EVP_SIGN_INIT = MORVANE_CODE(0xA2A0020E);
constexpr int MORVANE_ERR_EVP_SIGN_UPDATE = MORVANE_CODE(0xA2A0020F);
constexpr int MORVANE_ERR_EVP_SIGN_FINAL = MORVANE_CODE(0xA2A00210);
constexpr int MORVANE_ERR_EVP_VERIFY_INIT = MORVANE_CODE(0xA2A00211);
constexpr int MORVANE_ERR_EVP_VERIFY_UPDATE = MORVANE_CODE(0xA2A00212);
constexpr int MORVANE_ERR_EVP_VERIFY_FINAL = MORVANE_CODE(0xA2A00213);

// OpenSSL memory BIO calls.
constexpr int MORVANE_ERR_BIO_WRITE = MORVANE_CODE(0xA2A00300);
constexpr int MORVANE_ERR_BIO_READ = MORVANE_CODE(0xA2A00301);
constexpr int MORVANE_ERR_BIO_NEW_MEM_BUF = MORVANE_CODE(0xA2A00302);
constexpr int MORVANE_ERR_BIO_GET_MEM_DATA = MORVANE_CODE(0xA2A00303);

// OpenSSL PKCS#7 calls.
constexpr int MORVANE_ERR_PKCS7_ADD_RECIPIENT = MORVANE_CODE(0xA2A00400);
constexpr int MORVANE_ERR_PKCS7_SET_CIPHER = MORVANE_CODE(0xA2A00401);
constexpr int MORVANE_ERR_PKCS7_NEW = MORVANE_CODE(0xA2A00402);
constexpr int MORVANE_ERR_PKCS7_SET_TYPE = MORVANE_CODE(0xA2A00403);
constexpr int MORVANE_ERR_PKCS7_CONTENT_NEW = MORVANE_CODE(0xA2A00404);
constexpr int MORVANE_ERR_PKCS7_SET_DETACHED = MORVANE_CODE(0xA2A00405);
constexpr int MORVANE_ERR_PKCS7_ADD_SIGNATURE = MORVANE_CODE(0xA2A00406);
constexpr int MORVANE_ERR_PKCS7_ADD_CERTIFICATE = MORVANE_CODE(0xA2A00407);
constexpr int MORVANE_ERR_PKCS7_DATA_INIT = MORVANE_CODE(0xA2A00408);
constexpr int MORVANE_ERR_PKCS7_DATA_FINAL = MORVANE_CODE(0xA2A00409);
constexpr int MORVANE_ERR_PKCS7_DATA_DECODE = MORVANE_CODE(0xA2A0040A);
constexpr int MORVANE_ERR_PKCS7_GET_SIGNER_INFO = MORVANE_CODE(0xA2A0040B);
constexpr int MORVANE_ERR_PKCS7_NO_SIGNER = MORVANE_CODE(0xA2A0040C);
constexpr int MORVANE_ERR_PKCS7_SIGNER_VALUE = MORVANE_CODE(0xA2A0040D);
constexpr int MORVANE_ERR_PKCS7_CERT_FROM_SIGNER = MORVANE_CODE(0xA2A0040E);
constexpr int MORVANE_ERR_PKCS7_SIGNATURE_VERIFY = MORVANE_CODE(0xA2A0040F);
constexpr int MORVANE_ERR_I2D_PKCS7 = MORVANE_CODE(0xA2A00410);
constexpr int MORVANE_ERR_D2I_PKCS7 = MORVANE_CODE(0xA2A00411);

// OpenSSL X.509 and private-key calls.
constexpr int MORVANE_ERR_X509_GET_PUBKEY = MORVANE_CODE(0xA2A00500);
constexpr int MORVANE_ERR_D2I_X509 = MORVANE_CODE(0xA2A00501);
constexpr int MORVANE_ERR_X509_ISSUER = MORVANE_CODE(0xA2A00502);
constexpr int MORVANE_ERR_X509_SERIAL = MORVANE_CODE(0xA2A00503);
constexpr int MORVANE_ERR_I2D_X509 = MORVANE_CODE(0xA2A00504);
constexpr int MORVANE_ERR_D2I_PRIVATEKEY = MORVANE_CODE(0xA2A00505);

// Certificate, chain and CRL functions of CMorvaneEx and
// CP7Dispose::GetSignInfoFromPublicCert: fixed positive numbers, which have
// no text. MORVANE_CRL_REVOKED is an answer, not a failure.
constexpr int MORVANE_ERR_SIGN_INFO_PARAM = 2851;     // GetSignInfoFromPublicCert arguments
constexpr int MORVANE_ERR_VERIFY_ROOT_PARAM = 7317;   // VerifyRootCert arguments
constexpr int MORVANE_ERR_CRL_SERIAL_PARAM = 7375;    // GetSerNumsFromCRL (serial) arguments
constexpr int MORVANE_ERR_CRL_PARSE = 7393;           // CRL neither DER nor Base64 of DER
constexpr int MORVANE_ERR_CRL_SLOT = 7412;            // empty slot in the revoked list
constexpr int MORVANE_CRL_REVOKED = 7425;             // the serial is in the CRL
constexpr int MORVANE_ERR_HEX_PARAM = 7449;           // ByteToHexStr arguments
constexpr int MORVANE_ERR_PKCS10_PARAM = 7492;        // GMCreatePKCS10 arguments
constexpr int MORVANE_ERR_VALIDITY_PARAM = 7554;      // ValidateCertValidity arguments
constexpr int MORVANE_ERR_CERT_NOT_YET_VALID = 7567;  // notBefore not in the past
constexpr int MORVANE_ERR_CERT_EXPIRED = 7573;        // notAfter not in the future
constexpr int MORVANE_ERR_P7B_PARAM = 7596;           // GetPubCertAndRootCertFromP7B arguments
constexpr int MORVANE_ERR_P7B_NO_CERTS = 7631;        // bundle without a certificate list
constexpr int MORVANE_ERR_P7B_EMPTY = 7638;           // bundle with an empty certificate list
constexpr int MORVANE_ERR_P7B_USER_CERT = 7670;       // not exactly one user certificate
constexpr int MORVANE_ERR_P7B_SLOT = 7699;            // issuer slot empty
constexpr int MORVANE_ERR_FIND_ROOT_PARAM = 7740;     // FindRootCertFromCerts arguments
constexpr int MORVANE_ERR_FIND_ROOT_SLOT = 7749;      // FindRootCertFromCerts empty slot
constexpr int MORVANE_ERR_FIND_SINGLE_PARAM = 7780;   // FindSingleCertFromCerts arguments
constexpr int MORVANE_ERR_FIND_SINGLE_SLOT = 7789;    // FindSingleCertFromCerts empty slot
constexpr int MORVANE_ERR_GET_ROOT_PARAM = 7819;      // GetRootCertFromUserCert arguments
constexpr int MORVANE_ERR_GET_ROOT_SLOT = 7828;       // GetRootCertFromUserCert empty slot
constexpr int MORVANE_ERR_CRL_CERT = 7859;            // GetSerNumsFromCRL (certificate)
                                                      // arguments, or a CRL of another issuer

// A GM-layer failure g (a small negative number) is returned as
// MORVANE_ERR_GM_BASE + |g|: -1 becomes 0xA2A0F001, -202 0xA2A0F0CA.
constexpr int MORVANE_ERR_GM_BASE = MORVANE_CODE(0xA2A0F000);

#undef MORVANE_CODE

// The same rule for any value, in 32-bit arithmetic (no overflow for
// INT_MIN): minus g plus the base, modulo 2^32.
constexpr int MorvaneGmErrorCode(int gmResult) {
    return morvane_detail::code(0U - static_cast<uint32_t>(gmResult) +
                                static_cast<uint32_t>(MORVANE_ERR_GM_BASE));
}

#endif
