#ifndef CAMSEC_CP7DISPOSE_H
#define CAMSEC_CP7DISPOSE_H

// DER writing and reading of the service library: the TLV writer and reader
// every structure is built on, the fixed object-identifier encodings, and the
// PKCS#1 signature, PKCS#7 SignedData, EnvelopedData and
// SignedAndEnvelopedData writers and readers with GM (1.2.156.10197.6.1.4.2.x,
// SM2, SM3, SM4) or RSA (1.2.840.113549.1.7.x, rsaEncryption) identifiers.
// The class has no state: make one on the stack and call its members.
// Buffers handed out are malloc'd and freed by the caller with free();
// certificates handed out are freed with X509_free(). On failure every
// buffer output is NULL and every length 0.
//
// A certificate is GM when its subject key is SM2 and RSA when it is RSA;
// a certificate with another key is refused (MORVANE_ERR_CERT_FLAG), as is
// one whose kind differs from the `gm` argument.

#include <openssl/x509.h>

#include "MorvaneExErrorCodes.h"
#include "camsec_export.h"

namespace MorvaneEx {

// DER identifier octets written and expected by the TLV functions.
enum tag_VOQ_ASN1_DER_TYPE {
    DER_INTEGER = 0x02,
    DER_BIT_STRING = 0x03,
    DER_OCTET_STRING = 0x04,
    DER_NULL = 0x05,
    DER_OBJECT_IDENTIFIER = 0x06,
    DER_PRINTABLE_STRING = 0x13,
    DER_SEQUENCE = 0x30,
    DER_SET = 0x31,
    DER_CONTEXT_0 = 0x80,              // [0] primitive
    DER_CONTEXT_0_CONSTRUCTED = 0xA0,  // [0] constructed
};

class CAMSEC_EXPORT CP7Dispose {
public:
    CP7Dispose();
    ~CP7Dispose();

    // Writes the DER length octets of `length` (shortest form) into `out`,
    // which has room for 5 bytes, and returns how many it wrote (1 to 5).
    // A negative length or a NULL `out` writes nothing and returns 0.
    int setLength2DERLength(int length, unsigned char *out);

    // tag || length octets || content in a new buffer of outLen bytes.
    // With content NULL the buffer holds the header alone while outLen still
    // counts the `length` content bytes the caller will place behind it.
    // DER_NULL always gives 05 00, whatever content and length are.
    // A negative length, or one whose element would not fit an int, is
    // MORVANE_ERR_DER_LEN; out NULL is MORVANE_ERR_OUT_NULL. On failure *out
    // is NULL and outLen 0.
    int PackBufferToDER(const unsigned char *content, int length, tag_VOQ_ASN1_DER_TYPE tag,
                        unsigned char **out, int &outLen);

    // Checks and decodes the header of the element at `data` (identifier
    // `tag`). contentLen gets the declared content length, headerLen the
    // header's, restLen dataLen - headerLen, and *rest (when rest is given) a
    // copy of everything behind the header: the content followed by every
    // sibling behind it, or NULL when that is empty. Unless `partial` is set
    // the content must lie within dataLen. A length byte of 0x80 reads as
    // length 0.
    // Failures: data NULL, dataLen below 2, a header cut short or 5 length
    // octets or more MORVANE_ERR_DER_LEN; another identifier
    // MORVANE_ERR_DER_TAG; content beyond the data or a length above INT_MAX
    // (also in partial mode) MORVANE_ERR_DER_DATA; the copy
    // MORVANE_ERR_MALLOC. On failure *rest is NULL and the lengths are 0.
    int BackOutDerToBuffer(const unsigned char *data, int dataLen, tag_VOQ_ASN1_DER_TYPE tag,
                           unsigned char **rest, int &restLen, int &contentLen, int &headerLen,
                           bool partial);

    // Algorithm name to its AlgorithmIdentifier (OID only, no parameters) in
    // a zeroed 20-byte buffer: "SHA1"/"sha1", "SM3"/"sm3", "RSA", "SM2-SIGN",
    // "SM2-EVP", "MD5"/"md5", "SHA256"/"sha256". Another name or NULL is
    // MORVANE_ERR_ALG_NAME, out NULL MORVANE_ERR_OUT_NULL; on failure *out is
    // NULL and outLen 0.
    int GetAlgOIDBuffer(const char *name, unsigned char **out, int &outLen);

    // PKCS#7 content-type name to its OBJECT IDENTIFIER element in a zeroed
    // 20-byte buffer: "GM-DATA", "GM-SIGNDATA", "GM-SIGNEVP", "RSA-DATA",
    // "RSA-SIGNDATA", "RSA-SIGNEVP". Another name or NULL is
    // MORVANE_ERR_P7_TYPE, out NULL MORVANE_ERR_OUT_NULL; on failure *out is
    // NULL and outLen 0.
    int GetP7TypeOIDBuffer(const char *name, unsigned char **out, int &outLen);

    // OID content octets to the digest or key algorithm's name (a static
    // string): "SM3", "SM2-SIGN", "SM2-EVP", "RSA", "SHA1", "SHA256", "MD5",
    // "MD2". With name NULL it does nothing and returns 0. No match, a NULL
    // oid or a length no entry has is MORVANE_ERR_ALG_OID.
    int GetAlgNameByOIDBuf(const unsigned char *oid, int oidLen, const char **name);

    // 1 for "sm3" or "SM3", else 0 (also for NULL).
    int IsGM(const char *digestName);

    // ---- PKCS#1 and SignedData -------------------------------------------

    // The signature as an OCTET STRING (`gm` is not used). sig NULL
    // MORVANE_ERR_P1_NULL, sigLen <= 0 MORVANE_ERR_P1_LEN, out NULL
    // MORVANE_ERR_OUT_NULL.
    int PackageP1Sign(bool gm, const unsigned char *sig, int sigLen, unsigned char **out,
                      int &outLen);

    // A complete SignedData: one certificate, one SignerInfo without
    // attributes, the data in the contentInfo unless `detached` (then data
    // may be NULL). Checks in this order: data NULL and not detached
    // MORVANE_ERR_DATA_NULL, dataLen <= 0 and not detached
    // MORVANE_ERR_DATA_LEN, sig NULL MORVANE_ERR_P1_NULL, sigLen <= 0
    // MORVANE_ERR_P1_LEN, dataLen above 0xA00000 MORVANE_ERR_DATA_TOO_LONG;
    // then those of packageP7Sign.
    int PackageP7Sign(bool gm, bool detached, const unsigned char *data, int dataLen, X509 *cert,
                      const char *digestName, const unsigned char *sig, int sigLen,
                      unsigned char **out, int &outLen);

    // The streaming form: the head (everything before the data, or before
    // the certificates when detached) and the tail (certificates and
    // SignerInfo with a zeroed signature area) of a SignedData over dataLen
    // bytes still to come; head || data || tail is totalLen bytes. A GM tail
    // ends with a 79-byte area (OCTET STRING header 04 48, 72 zero bytes, 5
    // zero bytes) that the signer fills once the signature is known; an RSA
    // tail ends with the OCTET STRING of the modulus size. dataLen <= 0 and
    // not detached MORVANE_ERR_DATA_LEN, tail NULL MORVANE_ERR_OUT_NULL, a
    // structure above INT_MAX bytes MORVANE_ERR_DATA_TOO_LONG; then those of
    // packageP7Sign.
    int PackageP7Sign(bool gm, bool detached, int dataLen, X509 *cert, const char *digestName,
                      unsigned char **head, int &headLen, unsigned char **tail, int &tailLen,
                      int &totalLen);

    // The writer behind both forms. `out` gets the complete structure, or
    // the head alone while data is still to come (data NULL and not
    // detached, or detached without a signature); `tail`, when given, a copy
    // of the tail; totalLen the complete length. sig NULL or sigLen <= 0
    // writes the placeholder signature. cert NULL MORVANE_ERR_X509_NULL,
    // digestName NULL MORVANE_ERR_DIGEST_NAME_NULL, out NULL
    // MORVANE_ERR_OUT_NULL, dataLen < 0 and not detached
    // MORVANE_ERR_DATA_LEN; then those of PackageSignerInfo,
    // MORVANE_ERR_I2D_X509, a structure above INT_MAX bytes
    // MORVANE_ERR_DATA_TOO_LONG.
    int packageP7Sign(bool gm, bool detached, const unsigned char *data, int dataLen, X509 *cert,
                      const char *digestName, const unsigned char *sig, int sigLen,
                      unsigned char **out, int &outLen, unsigned char **tail, int &tailLen,
                      int &totalLen);

    // SignerInfo {1, issuerAndSerialNumber, digestAlgorithm,
    // SM2-sign or rsaEncryption, encryptedDigest}. A given signature is 70
    // to 72 bytes (GM) or the modulus size (RSA), else
    // MORVANE_ERR_P1_SIGN_LEN_FLAG; sig NULL writes the placeholder. cert
    // NULL MORVANE_ERR_X509_NULL, digestName NULL
    // MORVANE_ERR_DIGEST_NAME_NULL, out NULL MORVANE_ERR_OUT_NULL, kind
    // MORVANE_ERR_CERT_FLAG, issuer MORVANE_ERR_X509_ISSUER, serial
    // MORVANE_ERR_X509_SERIAL, a digest name GetAlgOIDBuffer does not know
    // MORVANE_ERR_ALG_NAME.
    int PackageSignerInfo(bool gm, X509 *cert, const char *digestName, const unsigned char *sig,
                          int sigLen, unsigned char **out, int &outLen);

    // Takes a SignedData apart: detached (content NULL, contentLen 0) or the
    // content, the first certificate, the digest name (a static string) and
    // the signature. p7 NULL MORVANE_ERR_P7_NULL, p7Len <= 0
    // MORVANE_ERR_P7_LEN, content NULL MORVANE_ERR_DATA_NULL, cert NULL
    // MORVANE_ERR_X509_NULL, digestName NULL MORVANE_ERR_DIGEST_NAME_NULL,
    // sig NULL MORVANE_ERR_P1_NULL; layout faults MORVANE_ERR_DER_TAG,
    // _DER_LEN, _DER_DATA; a certificate OpenSSL cannot decode
    // MORVANE_ERR_D2I_X509. Content types and versions are not checked.
    int BackOutP7Sign(const unsigned char *p7, int p7Len, bool &detached, unsigned char **content,
                      int &contentLen, X509 **cert, const char **digestName, unsigned char **sig,
                      int &sigLen);

    // Reads a SignerInfo element: the digest name and the signature.
    // Authenticated attributes are refused (MORVANE_ERR_DER_TAG); an unknown
    // digest is MORVANE_ERR_ALG_OID. Anything behind the encryptedDigest
    // (unauthenticated attributes, the signing stream's filler) is skipped.
    int BackOutSignerInfo(const unsigned char *data, int dataLen, const char **digestName,
                          unsigned char **sig, int &sigLen);

    // ---- heads and tails of streamed SignedData ----------------------------
    //
    // The head of an attached SignedData from its first p7Len bytes (the
    // rest may still be to come): everything up to the first content byte,
    // nested without slack (each element ends where its parent does, the
    // content OCTET STRING ends the contentInfo), so the content is followed
    // only by the tail (certificates and signerInfos) that ends the
    // structure. While the head is incomplete the result is 0 with headLen
    // 0 and needLen the input length it needs before it can read further;
    // malformed input fails at once (MORVANE_ERR_DER_TAG, _DER_LEN,
    // _DER_DATA). Complete: gm, the digest name of digestAlgorithms (a static
    // string), headLen (offset of the first content byte), contentLen (the
    // declared content length) and tailLen (the bytes behind the content);
    // the piece's content starts at p7 + headLen and its tail bytes at
    // p7 + headLen + contentLen, as far as they have arrived. A detached
    // SignedData is MORVANE_ERR_P7_TYPE_FLAG, another PKCS#7 type
    // MORVANE_ERR_P7_NOT_SIGNED, anything else MORVANE_ERR_P7_TYPE. p7 NULL
    // MORVANE_ERR_P7_NULL, p7Len <= 0 MORVANE_ERR_P7_LEN, digestName NULL
    // MORVANE_ERR_DIGEST_NAME_NULL; an unknown digest MORVANE_ERR_ALG_OID.
    int BackOutAttachSignHead(const unsigned char *p7, int p7Len, bool &gm, const char **digestName,
                              int &headLen, int &contentLen, int &tailLen, int &needLen);

    // The tail of a SignedData (certificates, then signerInfos, and nothing
    // behind them, else MORVANE_ERR_DER_DATA): the first certificate
    // (freed with X509_free), the first SignerInfo's digest name and
    // signature. tail NULL MORVANE_ERR_P7_NULL, tailLen <= 0
    // MORVANE_ERR_P7_LEN, cert NULL MORVANE_ERR_X509_NULL, digestName NULL
    // MORVANE_ERR_DIGEST_NAME_NULL, sig NULL MORVANE_ERR_P1_NULL; then those
    // of BackOutSignerInfo and MORVANE_ERR_D2I_X509.
    int BackOutCertsAndSignerInfos(const unsigned char *tail, int tailLen, X509 **cert,
                                   const char **digestName, unsigned char **sig, int &sigLen);

    // The digest name (a static string) of the first AlgorithmIdentifier of
    // a digestAlgorithms SET element, which must span setLen bytes. set NULL
    // MORVANE_ERR_P7_NULL, setLen <= 0 MORVANE_ERR_P7_LEN, name NULL
    // MORVANE_ERR_DIGEST_NAME_NULL; layout faults the DER codes, an unknown
    // digest MORVANE_ERR_ALG_OID.
    int GetHashAlgNameByDigestAlgorithms(const unsigned char *set, int setLen, const char **name);

    // GM or RSA by the outer content type: GM or PKCS#7 signedData,
    // envelopedData or signedAndEnvelopedData; anything else
    // MORVANE_ERR_P7_TYPE. p7 NULL MORVANE_ERR_P7_NULL, p7Len <= 0
    // MORVANE_ERR_P7_LEN.
    int IsGMP7(const unsigned char *p7, int p7Len, bool &gm);

    // ---- certificates ----------------------------------------------------

    // Takes a DER Certificate apart for checking its signature: *tbs gets
    // the TBSCertificate element, header included (the bytes that were
    // signed), digestName the digest of the signatureAlgorithm (a static
    // string, see GetHashAlgNameBySignAlgorithms), *sig the signatureValue
    // BIT STRING's content without its unused-bits byte. A NULL argument or
    // certLen <= 0 is MORVANE_ERR_SIGN_INFO_PARAM; layout faults
    // MORVANE_ERR_DER_TAG, _DER_LEN, _DER_DATA (also bytes behind the
    // certificate or its three fields, a BIT STRING with unused bits or
    // nothing in it); an unknown signature algorithm MORVANE_ERR_ALG_OID;
    // MORVANE_ERR_MALLOC. On failure *tbs and *sig are NULL and the lengths
    // 0.
    int GetSignInfoFromPublicCert(const unsigned char *cert, int certLen, unsigned char **tbs,
                                  int &tbsLen, const char **digestName, unsigned char **sig,
                                  int &sigLen);

    // Signature-algorithm OID content octets to the digest's name, checked in
    // this order: szSha1RSA "SHA1", szSM3SM2 "SM3", szMd5RSA "MD5", szMd2RSA
    // "MD2", szSha256RSA "SHA256", szSha384RSA "SHA384", szSha512RSA
    // "SHA512". An entry matches only in its whole length. No match or a
    // NULL oid MORVANE_ERR_ALG_OID, name NULL MORVANE_ERR_OUT_NULL.
    int GetHashAlgNameBySignAlgorithms(const unsigned char *oid, int oidLen, const char **name);

    // ---- EnvelopedData and SignedAndEnvelopedData --------------------------

    // RecipientInfo {0, issuerAndSerialNumber, SM2-encrypt or rsaEncryption,
    // encryptedKey}. cert NULL MORVANE_ERR_X509_NULL, encKey NULL
    // MORVANE_ERR_ASYM_DATA_NULL, encKeyLen <= 0 MORVANE_ERR_ASYM_DATA_LEN,
    // out NULL MORVANE_ERR_OUT_NULL, kind MORVANE_ERR_CERT_FLAG; a GM key
    // over 124 bytes or an RSA key longer than the modulus
    // MORVANE_ERR_ASYM_LEN_FLAG.
    int PackageRecipientInfo(bool gm, X509 *recipientCert, const unsigned char *encKey,
                             int encKeyLen, unsigned char **out, int &outLen);

    // EncryptedContentInfo {data type, SM4 (GM, no IV) or DES-EDE3-CBC with
    // its 8-byte IV (RSA), [0] ciphertext}. cipher NULL
    // MORVANE_ERR_SYMM_DATA_NULL, cipherLen < 1 MORVANE_ERR_SYMM_DATA_LEN,
    // out NULL MORVANE_ERR_OUT_NULL; RSA: iv NULL MORVANE_ERR_SYMM_IV_NULL,
    // ivLen other than 8 MORVANE_ERR_SYMM_IV_LEN_WRONG.
    int PackageEncryptContentInfo(bool gm, const unsigned char *cipher, int cipherLen,
                                  const unsigned char *iv, int ivLen, unsigned char **out,
                                  int &outLen);

    // EnvelopedData for one recipient. Checks in this order: cert NULL
    // MORVANE_ERR_X509_NULL, cipherName NULL MORVANE_ERR_SYMM_NAME_NULL,
    // encKey NULL MORVANE_ERR_ASYM_DATA_NULL, encKeyLen <= 0
    // MORVANE_ERR_ASYM_DATA_LEN, cipher NULL MORVANE_ERR_SYMM_DATA_NULL,
    // cipherLen < 1 MORVANE_ERR_SYMM_DATA_LEN, out NULL MORVANE_ERR_OUT_NULL;
    // RSA: iv NULL MORVANE_ERR_SYMM_IV_NULL, ivLen other than 8
    // MORVANE_ERR_SYMM_IV_LEN_WRONG; a cipherName other than "SM4-ECB" /
    // "sm4-ecb" (GM) or "DES-EDE3-CBC" / "des-ede3-cbc" (RSA)
    // MORVANE_ERR_SYMM_FLAG; then those of PackageRecipientInfo.
    int PackageP7Envelope(bool gm, X509 *recipientCert, const char *cipherName,
                          const unsigned char *encKey, int encKeyLen, const unsigned char *cipher,
                          int cipherLen, const unsigned char *iv, int ivLen, unsigned char **out,
                          int &outLen);

    // SignedAndEnvelopedData {1, recipientInfos, digestAlgorithms,
    // encryptedContentInfo, certificates, signerInfos} with the signature
    // over the plain data. Checks in this order: either certificate NULL
    // MORVANE_ERR_X509_NULL, digestName NULL MORVANE_ERR_DIGEST_NAME_NULL,
    // sig NULL MORVANE_ERR_P1_NULL, sigLen <= 0 MORVANE_ERR_P1_LEN,
    // cipherName NULL MORVANE_ERR_SYMM_NAME_NULL, encKey NULL
    // MORVANE_ERR_ASYM_DATA_NULL, encKeyLen <= 0 MORVANE_ERR_ASYM_DATA_LEN,
    // cipher NULL MORVANE_ERR_SYMM_DATA_NULL, cipherLen < 1
    // MORVANE_ERR_SYMM_DATA_LEN, out NULL MORVANE_ERR_OUT_NULL; RSA: iv NULL
    // MORVANE_ERR_SYMM_IV_NULL, ivLen < 1 MORVANE_ERR_SYMM_IV_LEN, other than
    // 8 MORVANE_ERR_SYMM_IV_LEN_WRONG; the cipher name as PackageP7Envelope;
    // either certificate's kind MORVANE_ERR_CERT_FLAG; then those of
    // PackageSignerInfo and PackageRecipientInfo.
    int PackageP7SignEnvelope(bool gm, X509 *signCert, const char *digestName,
                              const unsigned char *sig, int sigLen, X509 *encCert,
                              const char *cipherName, const unsigned char *encKey, int encKeyLen,
                              const unsigned char *cipher, int cipherLen, const unsigned char *iv,
                              int ivLen, unsigned char **out, int &outLen);

    // Reads a RecipientInfo element: the encrypted key, which must end the
    // element (MORVANE_ERR_DER_DATA otherwise). data NULL
    // MORVANE_ERR_P7_NULL, dataLen <= 0 MORVANE_ERR_P7_LEN, encKey NULL
    // MORVANE_ERR_ASYM_DATA_NULL.
    int BackOutRecipientInfo(const unsigned char *data, int dataLen, unsigned char **encKey,
                             int &encKeyLen);

    // Reads an EncryptedContentInfo element. The algorithm must be SM4 (GM)
    // or DES-EDE3-CBC (RSA), else MORVANE_ERR_SYMM_NAME; the RSA IV 8 bytes,
    // else MORVANE_ERR_SYMM_IV_LEN_WRONG; the [0] ciphertext must end the
    // element (MORVANE_ERR_DER_DATA). cipherName gets "SM4-ECB" or
    // "DES-EDE3-CBC"; a GM structure gives iv NULL and ivLen 0. data NULL
    // MORVANE_ERR_P7_NULL, dataLen <= 0 MORVANE_ERR_P7_LEN, cipherName NULL
    // MORVANE_ERR_SYMM_NAME_NULL, cipher NULL MORVANE_ERR_SYMM_DATA_NULL,
    // RSA with iv NULL MORVANE_ERR_SYMM_IV_NULL.
    int BackOutPackageEncryptContentInfo(bool gm, const unsigned char *data, int dataLen,
                                         const char **cipherName, unsigned char **cipher,
                                         int &cipherLen, unsigned char **iv, int &ivLen);

    // Takes an EnvelopedData apart; GM or RSA by IsGMP7. p7 NULL
    // MORVANE_ERR_P7_NULL, p7Len <= 0 MORVANE_ERR_P7_LEN, cipherName NULL
    // MORVANE_ERR_SYMM_NAME_NULL, encKey NULL MORVANE_ERR_ASYM_DATA_NULL,
    // cipher NULL MORVANE_ERR_SYMM_DATA_NULL, an RSA structure with iv NULL
    // MORVANE_ERR_SYMM_IV_NULL; then those of IsGMP7, BackOutRecipientInfo
    // and BackOutPackageEncryptContentInfo.
    int BackOutP7Envelope(const unsigned char *p7, int p7Len, const char **cipherName,
                          unsigned char **encKey, int &encKeyLen, unsigned char **cipher,
                          int &cipherLen, unsigned char **iv, int &ivLen);

    // The streaming form: the head of an EnvelopedData from its first p7Len
    // bytes (the ciphertext may still be to come), nested without slack so
    // that the ciphertext ends the structure. While the head is incomplete
    // the result is 0 with headLen 0 and needLen the input length it needs
    // before it can read further; malformed input fails at once.
    // Complete: headLen (offset of the first ciphertext byte), cipherLen
    // (the declared ciphertext length; headLen + cipherLen is the whole
    // structure), and the cipher name, encrypted key and IV (RSA) as the
    // form above. Another PKCS#7 type MORVANE_ERR_P7_NOT_ENVELOPED, anything
    // else MORVANE_ERR_P7_TYPE; the argument checks of the form above.
    int BackOutP7Envelope(const unsigned char *p7, int p7Len, int &headLen, int &needLen,
                          const char **cipherName, unsigned char **encKey, int &encKeyLen,
                          int &cipherLen, unsigned char **iv, int &ivLen);

    // Takes a SignedAndEnvelopedData apart. p7 NULL MORVANE_ERR_P7_NULL,
    // p7Len <= 0 MORVANE_ERR_P7_LEN, signCert NULL MORVANE_ERR_X509_NULL,
    // sig NULL MORVANE_ERR_P1_NULL, digestName NULL
    // MORVANE_ERR_DIGEST_NAME_NULL, cipherName NULL MORVANE_ERR_SYMM_NAME_NULL,
    // encKey NULL MORVANE_ERR_ASYM_DATA_NULL, cipher NULL
    // MORVANE_ERR_SYMM_DATA_NULL, an RSA structure with iv NULL
    // MORVANE_ERR_SYMM_IV_NULL; then those of the element readers and
    // MORVANE_ERR_D2I_X509.
    int BackOutP7SignEnvelope(const unsigned char *p7, int p7Len, X509 **signCert,
                              unsigned char **sig, int &sigLen, const char **digestName,
                              const char **cipherName, unsigned char **encKey, int &encKeyLen,
                              unsigned char **cipher, int &cipherLen, unsigned char **iv,
                              int &ivLen);

    // ---- PKCS#10 -------------------------------------------------------------

    // PKCS#10 with a subject Name of the common name alone: SEQUENCE { SET {
    // SEQUENCE { commonName, PrintableString cn } } }. The request info is
    // SEQUENCE { INTEGER 0, Name, SubjectPublicKeyInfo } without attributes;
    // sm2 true: ecPublicKey on the SM2 curve and SM2-with-SM3, false:
    // rsaEncryption and sha1WithRSAEncryption. Key and signature are written
    // as given (BIT STRINGs with no unused bits). A missing or empty argument
    // (out included) gives 3173, 2983 and 3090 respectively; allocation
    // MORVANE_ERR_MALLOC.
    int PackagePKCS10SubjectName(const unsigned char *cn, int cnLen, unsigned char **out, int &outLen);
    int PackageCertificationRequestInfo(const unsigned char *cn, int cnLen, const unsigned char *pubKey,
                                        int pubKeyLen, unsigned char **out, int &outLen, bool sm2);
    int PackagePKCS10(const unsigned char *cn, int cnLen, const unsigned char *pubKey, int pubKeyLen,
                      const unsigned char *sig, int sigLen, unsigned char **out, int &outLen, bool sm2);

    // AlgorithmIdentifier SEQUENCEs holding the OID alone.
    static unsigned char szMD2[12];
    static unsigned char szMD5[12];
    static unsigned char szSM3[12];
    static unsigned char szSHA1[9];
    static unsigned char szSHA256[13];
    static unsigned char szRSA[13];
    static unsigned char szSM2_Sign[13];
    static unsigned char szSM2_Envelope[13];
    // OBJECT IDENTIFIER elements of the PKCS#7 content types.
    static unsigned char szGMData[12];
    static unsigned char szGMSignData[12];
    static unsigned char szGMEvp[12];
    static unsigned char szGMSignEvp[12];
    static unsigned char szRSAData[11];
    static unsigned char szRSASignData[11];
    static unsigned char szRSAEvp[11];
    static unsigned char szRSASignEvp[11];
    // OID content octets of the signature algorithms.
    static unsigned char szSha1RSA[9];
    static unsigned char szMd2RSA[9];
    static unsigned char szMd5RSA[9];
    static unsigned char szSha256RSA[9];
    static unsigned char szSha384RSA[9];
    static unsigned char szSha512RSA[9];
    static unsigned char szSM3SM2[8];
};

}  // namespace MorvaneEx

#endif
