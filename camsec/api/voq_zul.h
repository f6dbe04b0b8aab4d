#ifndef CAMSEC_VOQ_ZUL_H
#define CAMSEC_VOQ_ZUL_H

/*
 * Camera security API (zul_*).
 *
 * Results: every int-returning function gives 0 on success, one of the
 * API's own codes below, or a result code of the security device library
 * (SAR_*, 0x0A000001 to 0x0A000032), passed through unchanged.
 *
 * Ownership: buffers that a function hands out through an unsigned char**
 * or char** parameter are allocated by the library; release them with
 * zul_free.
 */

#include "camsec_export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum zul_result {
    Load_SO = -1001,         /* the SKF library could not be loaded, or the configuration is unusable */
    Load_Func = -1002,       /* a required SKF function is missing from the library */
    RIGHT_KEY_FILE = -1003,  /* a device certificate file has read rights the user may not use */
    MALLOC_CERT = -1005,     /* a certificate buffer could not be allocated */
    GET_CERT_PUBKEY = -1006, /* the public key could not be taken from a certificate */
    MALLOC_HASH = -1008,     /* an allocation failed (digest copy, key blob, certificate object) */
    BASE64_ENCODE = -1010,   /* Base64 text came out shorter than the input */
    SIG_TO_BIGNUM = -1012,   /* r or s of a signature record could not be made a big number */
    SIG_DER_DECODE = -1013,  /* a DER signature could not be decoded, or no 70-to-72-byte one was made */
    NOT_INIT = -1015,        /* zul_init has not completed */
    NO_APPLICATION = -1016,  /* there is no application handle */
    PARAM_ERROR = -1019      /* a required argument is missing or out of range */
};

/*
 * Device bring-up. Loads the SKF library named by SKF_SO_PATH, connects the
 * first device it lists, authenticates to it (DEV_AUTH_KEY), opens the
 * application "app" and its container "con" (creating them on an empty
 * device with ADMIN_PIN and USER_PIN), logs the user in and reads the
 * container's signing public key (a device without one yet is no error).
 * Returns 0, or:
 *   Load_SO    the configuration is unusable (nothing is touched), or the
 *              library cannot be loaded;
 *   Load_Func  a required SKF function is missing;
 *   SAR_DEVICE_REMOVED  the library lists no device;
 *   the first failing device result (e.g. SAR_PIN_INCORRECT, SAR_PIN_LOCKED,
 *   SAR_FAIL for a wrong device-authentication key).
 * A failure leaves nothing open and the library not ready (functions that
 * need it return NOT_INIT). Called again while ready, it closes the earlier
 * session first. Not thread-safe: the firmware serialises all zul_* calls.
 */
CAMSEC_EXPORT int zul_init(void);

/* Closes container, application and device and unloads the SKF library.
 * 0, or NOT_INIT when zul_init has not completed. */
CAMSEC_EXPORT int zul_uninit(void);

/*
 * The functions below need a completed zul_init: before it they return
 * NOT_INIT without touching the device. A NULL output pointer, a negative
 * length or NULL data with a non-zero length gives PARAM_ERROR. The hDev
 * argument is not used: the device opened by zul_init is.
 */

/*
 * SM3 digest of len bytes made by the device, in a new buffer of *outLen
 * (32) bytes at *out. alg 1: the device first hashes the Z value of the
 * container's signing key with the default identity "1234567812345678", so
 * the digest is the one SM2 signs; any other alg: plain SM3. *out is NULL
 * on failure; MALLOC_HASH when the copy cannot be allocated.
 */
CAMSEC_EXPORT int zul_hash(void *hDev, int alg, char *data, int len, unsigned char **out,
                           unsigned int *outLen);

/* Software SM3 of ilen bytes into the 32 bytes at out; needs no device.
 * 0, or PARAM_ERROR. */
CAMSEC_EXPORT int zul_hashEx(unsigned char *input, int ilen, unsigned char *out);

/*
 * SM2 signature of len bytes with the container's signing key (SM3 with Z
 * and the default identity), as DER SEQUENCE { INTEGER r, INTEGER s } of 70
 * to 72 bytes in a new buffer at *der (zul_free). Signs again while the DER
 * comes out shorter; after 32 such rounds: SIG_DER_DECODE. *der is NULL on
 * failure. Device results (e.g. SAR_PIN_INCORRECT) are returned unchanged.
 */
CAMSEC_EXPORT int zul_p1Sign(void *hDev, char *data, int len, unsigned char **der,
                             unsigned int *derLen);
/* The same as zul_p1Sign. */
CAMSEC_EXPORT int zul_p1SignTokenSC(void *hDev, char *data, int len, unsigned char **der,
                                    unsigned int *derLen);

/* A new signing key pair in the container (the old one is replaced); its
 * public key becomes the one zul_hash and zul_p1Sign use. */
CAMSEC_EXPORT int zul_genKey(void);

/* The container's signing public key as 64 bytes X || Y at out (which holds
 * 64 bytes); *outLen = 64. */
CAMSEC_EXPORT int zul_exportPubKey(unsigned char *out, unsigned int *outLen);

/* Reads the container's encryption public key and writes it to the log. */
CAMSEC_EXPORT int zul_exportEncPubKey(void);

/*
 * n (0 to 512) random bytes from the device as standard Base64 text, no line
 * breaks, NUL-terminated, at b64, which holds 4 * ((n + 2) / 3) + 1 bytes;
 * *b64Len = text length. PARAM_ERROR for n above 512.
 */
CAMSEC_EXPORT int zul_random(void *hDev, unsigned int n, char *b64, int *b64Len);

/*
 * Certificates. The camera's own signing (bSign non-zero) and encryption
 * certificates live in the container; peer certificates (the SIP server's,
 * the NVR's) live as files of the application, named by the caller with 1
 * to 31 characters (else PARAM_ERROR). The SIP server's signing certificate
 * is the file named by SIP_SIGN_CERT_FILE_NAME ("sipsigncer" by default).
 * Reading a peer file needs read rights 0xFF or the user bit 0x10, else
 * RIGHT_KEY_FILE. Device results (e.g. SAR_FILE_NOT_EXIST,
 * SAR_CERTNOTFOUNTERR) are returned unchanged.
 */

/* The own certificate's DER in a new buffer at *der (zul_free), *len its
 * length. */
CAMSEC_EXPORT int zul_exportCert(void *hDev, int bSign, unsigned char **der, unsigned int *len);
/* Stores the own certificate in the container. */
CAMSEC_EXPORT int zul_importCert(void *hDev, int bSign, unsigned char *der, unsigned int len);

/* The peer certificate file's contents in a new buffer at *der (zul_free). */
CAMSEC_EXPORT int zul_exportSipCert(void *hDev, char *fileName, unsigned char **der, int *len);
/*
 * Stores a peer certificate as the named file, replacing one of that name.
 * New files get read rights 0xFF and write rights 0x10 (the user: the
 * library logs in first), so a stored trust anchor cannot be replaced
 * without the PIN. NO_APPLICATION when no application is open. When the
 * peer-key cache holds the key of that file name, it is replaced by the new
 * certificate's key (or emptied when that is not an SM2 key).
 */
CAMSEC_EXPORT int zul_importSipCert(void *hDev, char *fileName, unsigned char *der, int len);

/*
 * Stores an NVR certificate as a new file (read and write rights 0x10) and
 * makes its SM2 key the peer-key cache's entry under fileName. The
 * certificate is parsed first: GET_CERT_PUBKEY when it has no 65-byte SM2
 * key (nothing is stored). PARAM_ERROR for the SIP server's file name; an
 * existing file gives the device's "exists" code (SAR_FILE_ALREADY_EXIST or
 * 0x6A92). NO_APPLICATION when no application is open.
 */
CAMSEC_EXPORT int zul_SetNVR_Cert(char *fileName, unsigned char *der, int len);

/*
 * Imports an NVR certificate bundle: a PKCS#7 SignedData (DER) whose content
 * is 5 decimal digits n1, the NVR's signing certificate (n1 bytes), 5 digits
 * n2 and its encryption certificate (n2 bytes). The bundle is accepted only
 * from the SIP server: its signer certificate must carry the key of the
 * stored SIP server certificate (import that first with zul_importSipCert).
 * The two certificates are stored with zul_SetNVR_Cert as "<CN>" and
 * "<CN>e", CN the signing certificate's subject commonName (1 to 30 of
 * A-Z a-z 0-9 . _ -, neither name the SIP server's file). Results: the
 * service's code when the SignedData does not verify; the device's result
 * of reading the SIP certificate (e.g. SAR_FILE_NOT_EXIST when there is
 * none); GET_CERT_PUBKEY when a certificate does not parse; PARAM_ERROR for
 * another signer, bad lengths or names; zul_SetNVR_Cert's results. On
 * failure nothing is stored (a first file stored before the second failed
 * is deleted again).
 */
CAMSEC_EXPORT int zul_verify_import_NVR_P7(char *p7, int p7Len);

/*
 * Verifies an SM2 signature (DER, at most 72 bytes, SM3 with Z of the
 * default identity) of len bytes with the key of the peer certificate file
 * certFile. The key of the last file read or stored is cached with its name;
 * certFile NULL uses the cached key (PARAM_ERROR when there is none).
 * 0 when valid; SAR_FAIL for an invalid signature; SIG_DER_DECODE when the
 * signature is not strict DER; GET_CERT_PUBKEY when the file holds no SM2
 * certificate.
 */
CAMSEC_EXPORT int zul_verifyUseSIPCert(void *hDev, unsigned char *data, int len, unsigned char *sig,
                                       int sigLen, char *certFile);

/*
 * The certificate ID of the own certificate, 19 bytes at out: BCD of the
 * subject's stateOrProvinceName and of its first two localityName values
 * (each two decimal digits), then the serial number's content octets (1 to
 * 16; the rest zero). PARAM_ERROR when the subject or serial does not fit;
 * MALLOC_HASH when the certificate does not parse.
 */
CAMSEC_EXPORT int zul_getCertOID(void *hDev, int bSign, unsigned char *out);
/* The same ID as upper-case hex text, NUL-terminated, at out (39 bytes). */
CAMSEC_EXPORT int zul_getCertOIDStr(void *hDev, int bSign, char *out);

/*
 * SIP signalling digest: SM3(method || from || to || callID || date || VKEK
 * || msg), where VKEK is the video key-encryption key that vkekEnc (DER
 * SM2 ciphertext SEQUENCE { x, y, hash(32), cipher(at most 129 bytes) },
 * encrypted to the container's encryption key) carries. The VKEK is
 * unwrapped into a device session key and fed into the digest inside the
 * device; it never leaves it. digest holds 32 bytes; *digestLen gets the
 * length. PARAM_ERROR for NULL fields, zero lengths (dateLen and msgLen may
 * be 0), negative lengths or a vkekEnc that is not such a record (nothing
 * is sent to the device then).
 */
CAMSEC_EXPORT int zul_signallingHash(void *hDev, char *method, int methodLen, char *from, int fromLen,
                                     char *to, int toLen, char *callID, int callIDLen, char *date,
                                     int dateLen, char *vkekEnc, int vkekEncLen, char *msg, int msgLen,
                                     char *digest, unsigned int *digestLen);

/*
 * A PKCS#10 certification request for the container's signing key, subject
 * C=c, O=o, CN=cn (NUL-terminated, each written as PrintableString), signed
 * in the device (SM2 with SM3 and Z), as Base64 text without line breaks in
 * a new buffer at *out (zul_free), *outLen its length. A missing or empty
 * subject value gives 3137.
 */
CAMSEC_EXPORT int zul_genPKCS10(void *hDev, unsigned char *cn, unsigned char *o, unsigned char *c,
                                unsigned char **out, unsigned int *outLen);

/* Releases a buffer handed out by the library; NULL is ignored. */
CAMSEC_EXPORT void zul_free(void *p);

/* The library version, "1.0.11"; callable at any time. */
CAMSEC_EXPORT const char *zul_getVersion(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include "CP7Dispose.h"

/*
 * Helpers with C++ linkage. The signature record is GM/T 0016's
 * ECCSIGNATUREBLOB (r and s, 64 bytes each, right-aligned).
 */
struct Struct_ECCSIGNATUREBLOB;

// Record -> DER SEQUENCE { INTEGER r, INTEGER s } in a new malloc buffer
// (zul_free). 0, SIG_TO_BIGNUM (-1012), MALLOC_HASH (-1008) or PARAM_ERROR.
CAMSEC_EXPORT int i2d_ECCSIGNATUREBLOB(Struct_ECCSIGNATUREBLOB *blob, unsigned char **der,
                                       unsigned int *len);
// DER -> record, r and s right-aligned in their 64-byte fields. Only minimal
// DER with nothing after it, r and s from 1 to 2^256 - 1; otherwise
// SIG_DER_DECODE (-1013) and the record is unchanged. PARAM_ERROR for NULL.
CAMSEC_EXPORT int d2i_ECCSIGNATUREBLOB(Struct_ECCSIGNATUREBLOB *blob, unsigned char *der,
                                       unsigned int len);

// SM3(Z || data) on hDev, with Z of g_stPubKey and the default identity
// computed by a first device digest over ENTL || ID || a || b || xG || yG ||
// X || Y: the same value as zul_hash with alg 1. alg is not used. The
// digest goes to a new buffer (zul_free).
// NOT_INIT before zul_init has completed; PARAM_ERROR for NULL outputs or
// NULL data with a non-zero length; MALLOC_HASH; device results.
CAMSEC_EXPORT int zul_hash_compute_z(void *hDev, unsigned int alg, const unsigned char *data,
                                     unsigned int len, unsigned char **out, unsigned int *outLen);

// Certificates with C++ linkage; NOT_INIT before zul_init has completed.
// zul_exportCert and zul_exportSipCert without the init check.
CAMSEC_EXPORT int zul_getSelfCert(void *hDev, int bSign, unsigned char **der, unsigned int *len);
CAMSEC_EXPORT int zul_getSipSignCert(void *hDev, unsigned char **der, int *len, char *fileName);
// zul_verifyUseSIPCert with unsigned lengths.
CAMSEC_EXPORT int zul_EVP_SM2P1Verify(const unsigned char *data, unsigned int len, unsigned char *sig,
                                      unsigned int sigLen, char *certFile);

// PKCS#10 writers (the request's DER; buffers freed with zul_free). Subject
// C, O, CN, each PrintableString; sm2 non-zero: the SM2 form
// (ecPublicKey on the SM2 curve, 65-byte key 04 || X || Y, SM2-with-SM3),
// 0: the RSA form (rsaEncryption, the key bytes as given,
// sha1WithRSAEncryption). A missing or empty argument gives 2965
// (PackagePKCS10SubjectName), 3137 (PackageCertificationRequestInfo) or
// 3256 (PackagePKCS10); an allocation failure 0xA2A00002.
// The free twin of MorvaneEx::CP7Dispose::PackBufferToDER, same behaviour:
// tag || length octets || content in a new buffer.
CAMSEC_EXPORT int PackBufferToDER(const unsigned char *content, int length, MorvaneEx::tag_VOQ_ASN1_DER_TYPE tag,
                                  unsigned char **out, int &outLen);
CAMSEC_EXPORT int PackagePKCS10SubjectName(const unsigned char *cn, int cnLen, const unsigned char *o,
                                           int oLen, const unsigned char *c, int cLen, unsigned char **out,
                                           int &outLen);
CAMSEC_EXPORT int PackageCertificationRequestInfo(const unsigned char *cn, int cnLen, const unsigned char *o,
                                                  int oLen, const unsigned char *c, int cLen,
                                                  const unsigned char *pubKey, int pubKeyLen,
                                                  unsigned char **out, int *outLen, int sm2);
CAMSEC_EXPORT int PackagePKCS10(const unsigned char *cn, int cnLen, const unsigned char *o, int oLen,
                                const unsigned char *c, int cLen, const unsigned char *pubKey, int pubKeyLen,
                                const unsigned char *sig, int sigLen, unsigned char **out, int &outLen,
                                int sm2);
// zul_genPKCS10 without the init check (the signing step then fails with
// NOT_INIT); NULL subject values give 3137.
CAMSEC_EXPORT int genPKCS10(void *hDev, const unsigned char *cn, const unsigned char *o,
                            const unsigned char *c, unsigned char **out, unsigned int *outLen);

// Standard Base64 of inLen bytes into out (outSize bytes), NUL-terminated,
// *outLen = text length; withNewlines non-zero breaks lines every 64
// characters, each line ending in '\n'. 0, or -1 when an argument is NULL or
// the text and its NUL do not fit.
CAMSEC_EXPORT int Base64_encode(unsigned char *out, unsigned int outSize, unsigned int *outLen,
                                const unsigned char *in, unsigned int inLen, int withNewlines);
// Decodes len characters of standard Base64 (line breaks CR and LF
// anywhere are skipped; one or two '=' only at the end) into out, which
// must hold 3 * (len / 4) bytes. Returns the decoded length, or -1 for NULL
// arguments, len below 4, or text that is not Base64.
CAMSEC_EXPORT int Base64_decode(const char *in, int len, unsigned char *out);
#endif

#endif
