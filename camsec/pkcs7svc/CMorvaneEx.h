#ifndef CAMSEC_CMORVANEEX_H
#define CAMSEC_CMORVANEEX_H

// The service object of the PKCS#7 and cryptography library: one-shot
// operations and handle-based streams (Init, Update, Final).
//
// Results are 0 or a MORVANE_ERR_* code (MorvaneExErrorCodes.h); a GM-layer
// result g comes back as MorvaneGmErrorCode(g). Every buffer handed out is a
// malloc buffer that the caller releases with free(); on failure an
// operation frees what it allocated and sets the out pointer to NULL.
//
// Streams live in tables inside the object, keyed by a handle that is
// unique in the process. The tables are not locked: one object serves one
// thread at a time; distinct objects are independent. A stream that is never
// finished is released by the destructor.

#include <pthread.h>

#include <atomic>
#include <map>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "MorvaneExErrorCodes.h"
#include "MorvaneExFlags.h"
#include "camsec_export.h"
#include "sm_wrapper.h"

namespace MorvaneEx {

// Base64 stream sessions: the bytes (encoding, at most 2) or characters
// (decoding, at most 3) that do not yet fill a group.
struct st_Base64Encode {
    long long llHandle;
    int nRemainLen;
    unsigned char byRemain[4];
};

struct st_Base64Decode {
    long long llHandle;
    int nRemainLen;
    unsigned char byRemain[4];
    bool bTextEnded;  // a padded group was decoded: no character may follow
};

// Digest stream session: OpenSSL's digest, or the GM layer's SM3.
struct st_Digest {
    long long llHandle;
    bool bGM;
    EVP_MD_CTX *mdCtx;         // non-GM: EVP_MD_CTX_new, EVP_MD_CTX_free
    sm3_hash_context *sm3Ctx;  // GM: malloc, free
};

// Signing stream (P7Sign_*) and raw-signature stream (P1Sign_*,
// P1VerifySign_*) session (malloc'd, zeroed).
struct st_P1SignVerify {
    bool bOwnsKey;              // pEvpPkey is the session's to free
    bool bFirst;                // P7Sign: the head is still to be written
    bool bGM;                   // FLAG_GM
    bool bDetached;             // FLAG_DETACHED
    bool bBase64;               // FLAG_BASE64
    long long llHandle;
    int nTotalLen;              // P7Sign: the declared content length
    char szDigestName[8];       // as given, NUL-terminated when shorter
    unsigned char *pTail;       // P7Sign: certificates and SignerInfo (malloc)
    int nTailLen;
    EVP_MD_CTX *mdCtx;          // RSA: EVP_MD_CTX_new, EVP_MD_CTX_free
    EVP_PKEY *pEvpPkey;         // RSA signing key
    X509 *pX509;                // P7Sign: the signer's certificate
    EVP_SM2_CTX *pSm2Ctx;       // GM: EVP_SM2_CTX_new, EVP_SM2_CTX_free
    unsigned char byCarry[4];   // Base64 output: bytes not yet encoded (at most 2)
    int nCarryLen;
    int nContentLen;            // P7Sign: content bytes so far, after Base64 decoding
    int nP7Len;                 // P7Sign: length of the whole SignedData
    unsigned char *pSign;       // P1VerifySign: the signature (malloc)
    int nSignLen;
};

// Detached-verification stream session (malloc'd, zeroed).
struct st_P7DetachVerify {
    bool bGM;
    long long llHandle;
    int nSignLen;
    unsigned char *pSign;       // the SignerInfo's signature (malloc)
    EVP_MD_CTX *mdCtx;          // RSA
    EVP_SM2_CTX *pSm2Ctx;       // GM
    const char *szDigestName;   // a static string
    unsigned char *pCertDer;    // the signer certificate, DER (malloc)
    int nCertLen;
};

// Attached-verification stream session (malloc'd, zeroed).
struct st_P7AttachVerify {
    bool bGM;
    long long llHandle;
    int nCertLen;
    unsigned char *pCertDer;    // GM: the certificate given to Init, DER (malloc)
    EVP_MD_CTX *mdCtx;          // RSA
    EVP_SM2_CTX *pSm2Ctx;       // GM
    int nCalls;                 // successful Updates; 0: the head is still to come
    int nContentLeft;           // content bytes still expected
    int nContentLen;            // the declared content length
    unsigned char *pTail;       // certificates and signerInfos (malloc, zeroed)
    int nTailSize;
    int nTailFill;              // tail bytes received (nTailSize + 1: more than fit)
    const char *szDigestName;   // of digestAlgorithms, a static string
};

// Envelope and decrypt-envelope stream session (malloc'd, zeroed; wiped
// when released).
struct st_P7Envelope {
    long long llHandle;
    bool bEncrypt;              // direction: P7Envelope_* or P7DecryptEnvelope_*
    bool bGM;
    bool bParsed;               // decryption: the head has been read
    bool bHasKey;               // decryption: Init was given the private key
    unsigned char *pData;       // encryption: ciphertext so far; decryption:
    int nDataLen;               //   the head's bytes until it is complete
    int nDataSize;              // room of pData
    int nPlainLen;              // encryption: content bytes so far
    int nNeedLen;               // decryption: input length the head needs at least
    unsigned char *pEncKey;     // encryption: the wrapped content key (malloc)
    int nEncKeyLen;
    unsigned char *pPrivateKey; // decryption: the private key given to Init (malloc)
    int nPrivateKeyLen;
    int nCipherLeft;            // decryption: ciphertext bytes still expected
    X509 *pX509;                // encryption: the recipient's certificate
    EVP_CIPHER_CTX *cipherCtx;  // RSA: EVP_CIPHER_CTX_new, EVP_CIPHER_CTX_free
    EVP_SM4ECB_CTX sm4Ctx;      // GM
};

// Symmetric cipher stream session (malloc'd, zeroed; wiped when released).
struct st_SymmEncryptDecrypt {
    long long llHandle;
    EVP_CIPHER_CTX *cipherCtx;  // OpenSSL cipher; NULL for SM4-ECB
    EVP_SM4ECB_CTX sm4Ctx;      // SM4-ECB
    bool bSM4;                  // cipher name "SM4-ECB" or "sm4-ecb"
    int nTotalLen;              // declared total input
    int nRemainLen;             // input still allowed
    int nPaddedLen;             // encryption: length of the whole ciphertext
    int nBlockSize;
    bool bEncrypt;  // direction of the stream
};

// An entry of the key store. SM2 entries keep the private-key bytes as
// given (pEvpPkey NULL), RSA entries the parsed key (nPrivateKeyLen 0). The
// store owns pX509 and pEvpPkey.
struct st_privateKeyAndCert {
    bool bFlag;  // SetPrivateKeyAndCert's first argument, stored as given
    unsigned char szPrivateKey[4096];
    int nPrivateKeyLen;
    X509 *pX509;
    EVP_PKEY *pEvpPkey;
};

class CAMSEC_EXPORT CMorvaneEx {
public:
    CMorvaneEx();
    virtual ~CMorvaneEx();
    CMorvaneEx(const CMorvaneEx &) = delete;
    CMorvaneEx &operator=(const CMorvaneEx &) = delete;

    // ---- the object, handles and error texts (CMorvaneEx.cpp) ----

    // Does nothing; returns 0.
    int EnableLog(const char *name, const char *dir, int level);

    // A new stream handle: the time in microseconds (gettimeofday, in 64
    // bits), raised to one more than the last handle of the process when the
    // clock has not moved on, so every handle is unique and they increase.
    // MORVANE_ERR_CLOCK when the clock cannot be read (handle untouched).
    int GetIndexByClock(long long &handle);

    // CVOQMorvaneExErrorMessage::GetErrorcodeMessage.
    int GetErrorMessage(int code, unsigned char **text, int &textLen);

    // ---- Base64 (CMorvaneExBase64.cpp) ----

    // Standard alphabet with "=" padding, no line breaks; *out holds a NUL
    // behind the text. in NULL MORVANE_ERR_DATA_NULL, len <= 0
    // MORVANE_ERR_DATA_LEN, out NULL MORVANE_ERR_OUT_NULL, len over
    // LIMIT_DATA MORVANE_ERR_DATA_TOO_LONG.
    int Base64Encode(const unsigned char *in, int len, unsigned char **out, int &outLen);

    // Same checks, limit LIMIT_BASE64_TEXT. Text that holds a line feed is
    // read line by line (OpenSSL's decoder: MORVANE_ERR_EVP_DECODE_UPDATE,
    // MORVANE_ERR_EVP_DECODE_FINAL, which includes an empty result). Text
    // without one may have leading blanks and trailing blanks and CR; inside
    // them it must be whole groups of 4 characters of the alphabet, where
    // "=" may only be one or two characters ending the text; else
    // MORVANE_ERR_EVP_DECODE_BLOCK.
    int Base64Decode(const unsigned char *in, int len, unsigned char **out, int &outLen);

    // Without FLAG_BASE64: *out is `in` itself (borrowed), outLen inLen,
    // decoded false, result 0. With it: Base64Decode of the input into a new
    // buffer, decoded true on success.
    int doInDataBase64Decode(int flags, const unsigned char *in, int inLen, unsigned char **out, int &outLen,
                             bool &decoded);

    // encode true: Base64 text of the input in a new buffer (an empty input
    // gives an empty text). encode false, copy false: `in` itself is handed
    // over and the caller of the operation owns it from now on, so pass
    // copy = true whenever `in` may be the caller's own buffer (as the
    // borrowed output of doInDataBase64Decode is). encode false, copy true:
    // a malloc'd copy.
    int doInDataBase64Encode(bool encode, const unsigned char *in, int inLen, unsigned char **out,
                             int &outLen, bool copy);

    // Encode stream: pieces of any length; Update gives the text of the
    // whole groups of 3 bytes so far (NULL and 0 when there are none yet),
    // Final the rest with its padding (NULL and 0 when nothing is left).
    // Unknown handle MORVANE_ERR_NO_INDEX; argument failures leave the
    // stream open, failures of the work and every Final end it.
    int Base64Encode_Init(long long &handle);
    int Base64Encode_Update(long long handle, const unsigned char *in, int len, unsigned char **out,
                            int &outLen);
    int Base64Encode_Final(long long handle, unsigned char **out, int &outLen);

    // Decode stream: text in pieces of any length, without blanks or line
    // breaks. Update gives the bytes of the whole groups of 4 characters so
    // far. A padded group ends the text: a character after it, or "="
    // anywhere else, is MORVANE_ERR_EVP_DECODE_BLOCK and ends the stream.
    // Final with 1 to 3 characters left is MORVANE_ERR_BASE64_INCOMPLETE;
    // otherwise it gives NULL and 0.
    int Base64Decode_Init(long long &handle);
    int Base64Decode_Update(long long handle, const unsigned char *in, int len, unsigned char **out,
                            int &outLen);
    int Base64Decode_Final(long long handle, unsigned char **out, int &outLen);

    // ---- symmetric ciphers and random numbers (CMorvaneExSymmetric.cpp) ----
    //
    // The cipher name "SM4-ECB" or "sm4-ecb" is the library's own SM4-ECB
    // (16-byte key, longer keys use their first 16 bytes, no IV); any other
    // name is looked up in OpenSSL's cipher table (keys and IVs at least the
    // cipher's lengths, extra bytes ignored). Padding is PKCS#7 for block
    // ciphers. AEAD ciphers (GCM, CCM, OCB, ChaCha20-Poly1305, ...) are
    // refused with MORVANE_ERR_SYMM_NAME: no tag is carried. Legacy ciphers
    // (DES, RC2, RC4, Blowfish, CAST, IDEA, SEED) need OpenSSL's legacy
    // provider, which this library does not load: they fail to start with
    // MORVANE_ERR_EVP_ENCRYPT_INIT or MORVANE_ERR_EVP_DECRYPT_INIT.

    // nFlag 0 (raw bytes) or FLAG_BASE64 (Base64 text in and out). Checks in
    // order: key, keyLen, cipherName, data, dataLen, nFlag, out, the limit
    // (LIMIT_DATA on the input as given); the IV (NULL, ivLen <= 0) is
    // checked for any cipher but SM4-ECB, after the Base64 decoding.
    int SymmetricEncryption(const unsigned char *key, int keyLen, const unsigned char *iv, int ivLen,
                            const char *cipherName, const unsigned char *data, int dataLen, int nFlag,
                            unsigned char **out, int &outLen);
    // As SymmetricEncryption; data NULL MORVANE_ERR_SYMM_DATA_NULL, dataLen
    // <= 0 MORVANE_ERR_SYMM_DATA_LEN, limit LIMIT_CIPHERTEXT.
    int SymmetricDecryption(const unsigned char *key, int keyLen, const unsigned char *iv, int ivLen,
                            const char *cipherName, const unsigned char *data, int dataLen, int nFlag,
                            unsigned char **out, int &outLen);

    // len random bytes (and a NUL behind them); no length output. len <= 0
    // MORVANE_ERR_RAND_LEN, out NULL MORVANE_ERR_OUT_NULL, len over
    // LIMIT_DATA MORVANE_ERR_RAND_TOO_LONG, generator failure
    // MORVANE_ERR_RAND_BYTES.
    int RandomNumber(int len, unsigned char **out);

    // SM4-ECB with PKCS#7 padding. keyLen below 16 is
    // MORVANE_ERR_SYMM_KEY_LEN_WRONG.
    int GMSymmetricEncryption(const unsigned char *key, int keyLen, const unsigned char *data, int dataLen,
                              unsigned char **out, int &outLen);
    // bFinal true: the plaintext with the padding checked and removed (bad
    // padding or a length that is no multiple of 16 is
    // MorvaneGmErrorCode(GM_ERR_SM4_DECRYPT), 0xA2A0F0CA). bFinal false:
    // every whole block decrypted, padding kept.
    int GMSymmetricDecryption(const unsigned char *key, int keyLen, const unsigned char *data, int dataLen,
                              unsigned char **out, int &outLen, bool bFinal);

    // OpenSSL's cipher by name: unknown or AEAD MORVANE_ERR_SYMM_NAME, key
    // shorter than the cipher's MORVANE_ERR_SYMM_KEY_LEN_WRONG, IV shorter
    // MORVANE_ERR_SYMM_IV_LEN_WRONG; MORVANE_ERR_EVP_ENCRYPT_INIT/_UPDATE/
    // _FINAL (decryption: MORVANE_ERR_EVP_DECRYPT_*, wrong padding among
    // them).
    int NO_GMSymmetricEncryption(const unsigned char *key, int keyLen, const unsigned char *iv, int ivLen,
                                 const char *cipherName, const unsigned char *data, int dataLen,
                                 unsigned char **out, int &outLen);
    int NO_GMSymmetricDecryption(const unsigned char *key, int keyLen, const unsigned char *iv, int ivLen,
                                 const char *cipherName, const unsigned char *data, int dataLen,
                                 unsigned char **out, int &outLen);

    // ---- symmetric cipher streams (CMorvaneExSymmetricStream.cpp) ----
    //
    // Raw bytes in and out, ciphers as for the one-shots (XTS, which cannot
    // be split, is refused with MORVANE_ERR_SYMM_NAME). The total input is
    // declared at Init and every piece is counted against it: a piece beyond
    // it fails (MORVANE_ERR_DATA_TOO_LONG, decryption
    // MORVANE_ERR_SYMM_DATA_TOO_LONG) and closes the stream. Failures of the
    // work close the stream, argument failures leave it open, every Final
    // that finds the stream closes it. An Update or Final on a handle of the
    // other direction is MORVANE_ERR_NO_INDEX and leaves that stream open.

    // totalLen <= 0 MORVANE_ERR_DATA_LEN.
    int SymmetricEncryption_Init(long long &handle, const char *cipherName, const unsigned char *key,
                                 int keyLen, const unsigned char *iv, int ivLen, int totalLen);
    // paddedLen: the length the whole ciphertext will have (the declared
    // total for a stream cipher). A piece that completes no block gives
    // NULL and 0; its bytes come out with a later piece or at Final.
    int SymmetricEncryption_Update(long long handle, const unsigned char *data, int dataLen,
                                   unsigned char **out, int &outLen, int &paddedLen);
    // The last block with its padding. The stream may end before the
    // declared total is reached.
    int SymmetricEncryption_Final(long long handle, unsigned char **out, int &outLen);

    // totalLen <= 0 MORVANE_ERR_SYMM_DATA_LEN; a total that is no multiple
    // of the block size MORVANE_ERR_SYMM_DATA_LEN_WRONG.
    int SymmetricDecryption_Init(long long &handle, const char *cipherName, const unsigned char *key,
                                 int keyLen, const unsigned char *iv, int ivLen, int totalLen);
    // The last block is held back until Final; a piece that yields nothing
    // gives a buffer with outLen 0.
    int SymmetricDecryption_Update(long long handle, const unsigned char *data, int dataLen,
                                   unsigned char **out, int &outLen);
    // The rest with the padding checked.
    int SymmetricDecryption_Final(long long handle, unsigned char **out, int &outLen);

    // ---- library set-up and the key store (CMorvaneExKeyStore.cpp) ----
    //
    // A program that uses the service directly calls Init once before the
    // key store is used and Final after its last call. One-shot operations
    // work without Init; the store refuses to take keys before it.

    // Loads OpenSSL's error strings and algorithm tables and makes the lock
    // arrays. A second Init without Final changes nothing and returns 0;
    // MORVANE_ERR_MALLOC when OpenSSL or the lock arrays cannot be set up
    // (nothing is then initialised).
    static int Init();
    // Clears the flag, empties the store and removes the lock arrays.
    // Keys handed out by getPrivateKey stay valid until their holders free
    // them. Returns 0.
    static int Final();
    // Make and remove lock_cs and lock_count (CRYPTO_num_locks() of each).
    // OpenSSL 3 calls no locking or thread-id callback; they are kept for
    // callers that call them directly.
    static void openssl_util_thread_setup();
    static void openssl_util_thread_cleanup();
    // Locks (mode bit CRYPTO_LOCK) or unlocks mutex n; an n outside the
    // arrays does nothing.
    static void pthreads_locking_callback(int mode, int n, const char *file, int line);
    static unsigned long pthreads_thread_id();

    // Adds a private key with its certificate (any form GetX509FromPublicKeyCert
    // reads). The key kind follows the certificate's subject key: SM2 keys
    // (the GM layer's SM2_PRIVKEY DER, at most 4096 bytes) are kept as
    // bytes, RSA keys (DER for ChangePrivateKey) parsed. The first entry
    // for a key wins; adding it again returns 0 and changes nothing.
    // Before Init MORVANE_ERR_NOT_INIT; privateKey NULL
    // MORVANE_ERR_PRIVKEY_NULL, privateKeyLen <= 0 MORVANE_ERR_PRIVKEY_LEN,
    // cert NULL MORVANE_ERR_SIGN_CERT_NULL, certLen <= 0
    // MORVANE_ERR_SIGN_CERT_LEN; the certificate reader's code; a key of
    // another kind (P-256, ...) MORVANE_ERR_CERT_FLAG; a key that does not
    // parse, or an SM2 key over 4096 bytes, MORVANE_ERR_D2I_PRIVATEKEY.
    static int SetPrivateKeyAndCert(bool flag, const unsigned char *privateKey, int privateKeyLen,
                                    const unsigned char *cert, int certLen);
    // Empties the store (write lock), key bytes wiped. Returns 0.
    static int ClearAllPrivateKeyAndCert();

    // The store key of a private key: MD5 of its bytes as 32 upper-case hex
    // characters; empty when the digest fails.
    std::string makePrivateAndCertKey(const unsigned char *privateKey, int privateKeyLen);
    // The same over the BN_bn2hex text of the certificate's serial number.
    std::string makePrivateAndCertKey(X509 *cert);
    // The parsed RSA key of privateKey: the stored one with one more
    // reference, or a fresh parse. owns is always true: the caller frees
    // *key with EVP_PKEY_free. privateKey NULL MORVANE_ERR_PRIVKEY_NULL,
    // privateKeyLen <= 0 MORVANE_ERR_PRIVKEY_LEN, key NULL
    // MORVANE_ERR_OUT_NULL; an SM2 entry MORVANE_ERR_CERT_FLAG; bytes that
    // are no key MORVANE_ERR_D2I_PRIVATEKEY.
    int getPrivateKey(const unsigned char *privateKey, int privateKeyLen, EVP_PKEY **key, bool &owns);

    static std::atomic<bool> m_bInitFlag;  // true between Init and Final
    static int openssl_num_locks;
    static pthread_mutex_t *lock_cs;
    static long *lock_count;  // how often each lock was taken
    static std::map<std::string, st_privateKeyAndCert> m_PrivateKeyAndCertMap;

    // ---- certificates, private keys and digests (CMorvaneExKeys.cpp) ----

    // A certificate given as DER, as Base64 of DER (one line, or broken into
    // lines) or as PEM; the DER forms must be the whole input. The caller
    // frees *x509 with X509_free. cert NULL MORVANE_ERR_CERT_NULL, certLen
    // <= 0 MORVANE_ERR_CERT_LEN, x509 NULL MORVANE_ERR_OUT_NULL, no form
    // parses MORVANE_ERR_CERT_DATA.
    int GetX509FromPublicKeyCert(const unsigned char *cert, int certLen, X509 **x509);
    // A private key as PKCS#1 or PKCS#8 DER (d2i_AutoPrivateKey, the whole
    // input). key NULL MORVANE_ERR_PRIVKEY_NULL, keyLen <= 0
    // MORVANE_ERR_PRIVKEY_LEN, pkey NULL MORVANE_ERR_OUT_NULL, failure
    // MORVANE_ERR_D2I_PRIVATEKEY.
    int ChangePrivateKey(const unsigned char *key, int keyLen, EVP_PKEY **pkey);
    // The digest of data: "SM3"/"sm3" through the GM layer's SM3, any other
    // name through OpenSSL's digest table. digestName NULL
    // MORVANE_ERR_DIGEST_NAME_NULL, data NULL MORVANE_ERR_DATA_NULL, dataLen
    // <= 0 MORVANE_ERR_DATA_LEN, out NULL MORVANE_ERR_OUT_NULL, dataLen over
    // LIMIT_DATA MORVANE_ERR_DATA_TOO_LONG, unknown name
    // MORVANE_ERR_DIGEST_NAME, failure MORVANE_ERR_EVP_DIGEST.
    int Digest(const char *digestName, const unsigned char *data, int dataLen, unsigned char **out,
               int &outLen);

    // ---- signatures (CMorvaneExSign.cpp) ----
    //
    // GM (FLAG_GM): SM2 over SM3(Z || data), Z of the signer's key and the
    // default ID 1234567812345678, signatures as DER; the private key is the
    // GM layer's SM2_PRIVKEY DER, the digest must be "SM3"/"sm3"
    // (MORVANE_ERR_DIGEST_FLAG) and the certificate an SM2 one. RSA: PKCS#1
    // v1.5 over any digest OpenSSL knows (MORVANE_ERR_DIGEST_NAME) but SM3
    // (MORVANE_ERR_DIGEST_FLAG), the key
    // through getPrivateKey, an RSA certificate. A certificate of the other
    // kind, and a private key that is not the certificate's, are
    // MORVANE_ERR_CERT_FLAG. With FLAG_BASE64 the data, signature and PKCS#7
    // inputs are Base64 text and the main output is Base64 text.
    //
    // Argument checks, in this order where an operation has them: private
    // key (MORVANE_ERR_PRIVKEY_NULL, _LEN), signing certificate
    // (MORVANE_ERR_SIGN_CERT_NULL, _LEN), verifying certificate
    // (MORVANE_ERR_CERT_NULL, _LEN), digest name
    // (MORVANE_ERR_DIGEST_NAME_NULL), PKCS#7 (MORVANE_ERR_P7_NULL, _LEN),
    // data (MORVANE_ERR_DATA_NULL, _LEN), signature (MORVANE_ERR_P1_NULL,
    // _LEN), flags (MORVANE_ERR_FLAG, FlagsAccepted), output
    // (MORVANE_ERR_OUT_NULL), then the limits: data over LIMIT_DATA
    // MORVANE_ERR_DATA_TOO_LONG, PKCS#7 over LIMIT_P7 MORVANE_ERR_P7_TOO_LONG.

    // The signature of data (flags 0, 2, 4, 6). RSA: MORVANE_ERR_EVP_SIGN_INIT,
    // _UPDATE, _FINAL.
    int P1Sign(const unsigned char *privateKey, int privateKeyLen, const unsigned char *cert, int certLen,
               const char *digestName, const unsigned char *data, int dataLen, int flags, unsigned char **sig,
               int &sigLen);
    // The GM signature without a certificate, into the caller's buffer:
    // sigLen is its room in (at least 72, else
    // MorvaneGmErrorCode(GM_ERR_BUFFER_TOOSHORT)) and the length out.
    int GMP1Sign(const unsigned char *privateKey, int privateKeyLen, const unsigned char *data, int dataLen,
                 unsigned char *sig, int &sigLen);
    // 0 when sig is a valid signature of data by the certificate's key
    // (flags 0, 2, 4, 6). GM: MorvaneGmErrorCode(GM_ERR_VERIFY) for a
    // signature that is not valid or not strict DER. RSA:
    // MORVANE_ERR_EVP_VERIFY_INIT, _UPDATE, _FINAL (not valid).
    int P1VerifySign(const unsigned char *cert, int certLen, const char *digestName, const unsigned char *data,
                     int dataLen, const unsigned char *sig, int sigLen, int flags);
    // A SignedData (flags 0 to 7) over data with the signing certificate and
    // one SignerInfo without attributes; FLAG_DETACHED leaves the content
    // out. A digest name the SignedData writer does not know ("SHA1",
    // "SHA256", "MD5", "SM3", either case) is MORVANE_ERR_ALG_NAME before
    // anything is signed.
    int P7Sign(const unsigned char *privateKey, int privateKeyLen, const unsigned char *cert, int certLen,
               const char *digestName, const unsigned char *data, int dataLen, int flags, unsigned char **p7,
               int &p7Len);
    // Verifies a SignedData (flags 0 to 3; GM or RSA by its identifiers)
    // with the key of the signer certificate it carries; deciding whether
    // to trust that certificate is the caller's. Not a SignedData
    // MORVANE_ERR_P7_NOT_SIGNED; signed attributes MORVANE_ERR_DER_TAG;
    // FLAG_DETACHED not matching the structure MORVANE_ERR_P7_TYPE_FLAG; a
    // detached one without data MORVANE_ERR_DATA_NULL. Data given with an
    // attached one must equal its content, else it does not verify. Outputs
    // (NULL: not wanted): the content that was verified (Base64 with
    // FLAG_BASE64), the signer certificate as DER and the digest name (a
    // static string); a wanted output without its length pointer is
    // MORVANE_ERR_OUT_LEN_NULL.
    int P7VerifySign(const unsigned char *p7, int p7Len, const unsigned char *data, int dataLen, int flags,
                     unsigned char **content, int *contentLen, unsigned char **signerCert, int *signerCertLen,
                     const char **digestName);

    // ---- envelopes (CMorvaneExEnvelope.cpp) ----
    //
    // One recipient. GM: SM4-ECB under a fresh 16-byte key wrapped with SM2
    // (SM_ENC). RSA: DES-EDE3-CBC under a fresh 24-byte key with an all-zero
    // IV, wrapped with RSA PKCS#1 v1.5. Recipient certificates (and the
    // certificate of the decrypting key): MORVANE_ERR_ENC_CERT_NULL, _LEN.
    // Cipher names: GM "SM4" or "SM4-ECB", RSA "DES-EDE3-CBC", either case
    // (MORVANE_ERR_SYMM_NAME_NULL, else MORVANE_ERR_SYMM_FLAG).

    // An EnvelopedData of data for the certificate's holder. Any flags of 0
    // or more; FLAG_GM must agree with the certificate.
    int P7Envelope(const unsigned char *cert, int certLen, const char *cipherName, const unsigned char *data,
                   int dataLen, int flags, unsigned char **p7, int &p7Len);
    // Opens an EnvelopedData (flags 0, 2; not one MORVANE_ERR_P7_NOT_ENVELOPED)
    // with a private key and its certificate: the content and the cipher
    // name ("SM4-ECB" or "DES-EDE3-CBC", a static string; NULL: not wanted).
    // A key that is not the certificate's, or an envelope whose recipient is
    // another certificate, is MORVANE_ERR_CERT_FLAG before anything is
    // decrypted. GM: a key that does not decrypt
    // MorvaneGmErrorCode(GM_ERR_ENCRYPT). RSA: a wrapped key that does not
    // unwrap is replaced by a random one, so it shows only as the padding
    // error MORVANE_ERR_EVP_DECRYPT_FINAL (or, rarely, as wrong content).
    int P7DecryptEnvelope(const unsigned char *privateKey, int privateKeyLen, const unsigned char *cert,
                          int certLen, const unsigned char *p7, int p7Len, int flags, unsigned char **content,
                          int &contentLen, const char **cipherName);
    // A SignedAndEnvelopedData (flags 0, 2, 4, 6): data signed as P1Sign and
    // encrypted as P7Envelope, both certificates of the flag's kind.
    int P7SignEnvelope(const unsigned char *privateKey, int privateKeyLen, const unsigned char *signCert,
                       int signCertLen, const char *digestName, const unsigned char *encCert, int encCertLen,
                       const char *cipherName, const unsigned char *data, int dataLen, int flags,
                       unsigned char **p7, int &p7Len);
    // Opens a SignedAndEnvelopedData (flags 0, 2; not one
    // MORVANE_ERR_P7_NOT_SIGNED_ENVELOPED) as P7DecryptEnvelope, then
    // verifies the signature over the content with the signer certificate
    // it carries: the content and that certificate as DER (NULL: not
    // wanted).
    int P7DecryptSignEnvelope(const unsigned char *privateKey, int privateKeyLen, const unsigned char *cert,
                              int certLen, const unsigned char *p7, int p7Len, int flags,
                              unsigned char **content, int &contentLen, unsigned char **signerCert,
                              int &signerCertLen);
    // ---- certificates, chains and CRLs (CMorvaneExCert.cpp) ----
    //
    // These report their own argument and structure failures with the fixed
    // positive MORVANE_ERR_* numbers of MorvaneExErrorCodes.h (2851, 7317 to
    // 7859), beside the 0xA2A0 codes of the calls they make.
    // MORVANE_CRL_REVOKED (7425) is an answer. Certificates are read with
    // GetX509FromPublicKeyCert (DER, Base64 of DER or PEM). The CRL look-ups
    // trust the CRL they are given: its signature and dates are not checked,
    // so the caller verifies the CRL against its issuer first.

    // 0 when cert (DER, Base64 or PEM) carries a valid signature of
    // issuerCert's key. The certificate's signature algorithm chooses the
    // check: SM2 with SM3 (1.2.156.10197.1.501) as GM, the RSA algorithms
    // as RSA, whatever key cert itself holds. A NULL argument or a length
    // <= 0 MORVANE_ERR_VERIFY_ROOT_PARAM; the reader's codes;
    // MORVANE_ERR_I2D_X509; GetSignInfoFromPublicCert's codes (another
    // signature algorithm MORVANE_ERR_ALG_OID); P1VerifySign's result (MD2
    // MORVANE_ERR_DIGEST_NAME, a bad SM2 signature 0xA2A0F00B).
    int VerifyRootCert(const unsigned char *cert, int certLen, const unsigned char *issuerCert,
                       int issuerCertLen);

    // "0AFF" for the bytes 0A FF: two upper-case hex digits a byte. hex is
    // emptied first; data NULL or dataLen <= 0 MORVANE_ERR_HEX_PARAM.
    int ByteToHexStr(const unsigned char *data, int dataLen, std::string &hex);

    // MORVANE_CRL_REVOKED when the CRL (DER, or Base64 of DER) lists the
    // serial number given as hex text (either case, no leading zero octets
    // beyond the integer's own), 0 when it does not. crl NULL, crlLen <= 0
    // or serialHex empty MORVANE_ERR_CRL_SERIAL_PARAM; Base64Decode's codes;
    // not a CRL MORVANE_ERR_CRL_PARSE; an empty slot in the revoked list
    // MORVANE_ERR_CRL_SLOT.
    int GetSerNumsFromCRL(const unsigned char *crl, int crlLen, std::string serialHex);

    // The same for a certificate's serial number, in a CRL of that
    // certificate's issuer: a CRL whose issuer Name differs from the
    // certificate's, like a NULL argument or a length <= 0, is
    // MORVANE_ERR_CRL_CERT. The reader's codes for the certificate.
    int GetSerNumsFromCRL(const unsigned char *crl, int crlLen, const unsigned char *cert, int certLen);

    // 0 when now lies inside the certificate's validity period.
    // MORVANE_ERR_CERT_NOT_YET_VALID unless notBefore is in the past,
    // MORVANE_ERR_CERT_EXPIRED unless notAfter is in the future (a field that
    // cannot be compared fails its test). cert NULL or certLen <= 0
    // MORVANE_ERR_VALIDITY_PARAM; the reader's codes.
    int ValidateCertValidity(const unsigned char *cert, int certLen);

    // The user certificate of a PKCS#7 certificate bundle (DER, or Base64 of
    // DER) and its direct issuer in the bundle, each as DER in a new buffer.
    // The user certificate is the one certificate that issued none of the
    // bundle (a self-signed one always issued itself). Both outputs must
    // hold NULL on entry. With no issuer in the bundle *issuerCertOut stays
    // NULL and its length 0. p7b NULL, p7bLen <= 0, an output NULL or not
    // NULL on entry MORVANE_ERR_P7B_PARAM; Base64Decode's codes; not PKCS#7
    // or an encoding failure MORVANE_ERR_D2I_PKCS7; not a SignedData
    // MORVANE_ERR_P7_NOT_SIGNED; no certificate list MORVANE_ERR_P7B_NO_CERTS,
    // an empty one MORVANE_ERR_P7B_EMPTY; not exactly one user certificate
    // MORVANE_ERR_P7B_USER_CERT; the searches' codes. On failure both
    // outputs are NULL and both lengths 0.
    int GetPubCertAndRootCertFromP7B(const unsigned char *p7b, int p7bLen, unsigned char **userCert,
                                     int &userCertLen, unsigned char **issuerCertOut,
                                     int &issuerCertOutLen);

    // Searches over a certificate set; names compare with X509_NAME_cmp and
    // "another" certificate is one that X509_cmp tells apart from `cert`. An
    // output changes only on success.
    //
    // single = no certificate of the set, `cert` included, has cert's
    // subject as its issuer. NULL set or certificate
    // MORVANE_ERR_FIND_SINGLE_PARAM, an empty slot MORVANE_ERR_FIND_SINGLE_SLOT.
    int FindSingleCertFromCerts(STACK_OF(X509) *certs, X509 *cert, bool &single);
    // found = another certificate of the set has cert's subject as its
    // issuer. MORVANE_ERR_FIND_ROOT_PARAM, MORVANE_ERR_FIND_ROOT_SLOT.
    int FindRootCertFromCerts(STACK_OF(X509) *certs, X509 *cert, bool &found);
    // The first other certificate whose subject is cert's issuer: found and
    // its index, or found false and index -1. Slots are checked up to the
    // match. MORVANE_ERR_GET_ROOT_PARAM, MORVANE_ERR_GET_ROOT_SLOT.
    int GetRootCertFromUserCert(STACK_OF(X509) *certs, X509 *cert, bool &found, int &index);

    // A new SM2 key pair and a PKCS#10 request for it: subject the common
    // name alone (PrintableString, bytes as given), signed with SM2 over
    // SM3(Z || request info) with the ID 1234567812345678. *privateKey gets
    // the GM layer's DER SM2_PRIVKEY (malloc'd), *request the request's DER
    // as Base64 text (malloc'd, NUL-ended). Once the key is made it stays the
    // caller's, also when a later step fails. privateKey or request NULL or
    // not NULL on entry, commonName NULL or commonNameLen <= 0
    // MORVANE_ERR_PKCS10_PARAM; a GM-layer result g MorvaneGmErrorCode(g);
    // the request writers' codes (2983, 3090), GMP1Sign's, Base64Encode's.
    int GMCreatePKCS10(const unsigned char *commonName, int commonNameLen, char **privateKey,
                       int &privateKeyLen, unsigned char **request, int &requestLen);

    // Writes dataLen bytes of data to path. dataLen <= 0 returns 0 and
    // touches nothing. A new file is created with mode 0600 (before the
    // umask); an existing file is truncated and keeps its mode and owner.
    // path NULL or a failed open -1; data NULL, a failed or empty write, or a
    // failed close -2 (data NULL before the file is opened).
    int Save2File(const char *path, const char *data, int dataLen);

    // ---- digest and raw-signature streams (CMorvaneExDigestStream.cpp) ----
    //
    // Pieces of any length up to LIMIT_DATA each (MORVANE_ERR_DATA_TOO_LONG
    // above); an Update or Final on an unknown handle is
    // MORVANE_ERR_NO_INDEX. Argument failures leave a stream open, failures
    // of the work close it, every Final that finds the stream closes it. For
    // any split of the data a stream gives what its one-shot gives for the
    // whole (GM signatures: one that verifies the same).

    // The digest of the pieces, as Digest: "SM3"/"sm3" through the GM
    // layer, other names through OpenSSL (MORVANE_ERR_DIGEST_NAME_NULL,
    // MORVANE_ERR_DIGEST_NAME; MORVANE_ERR_EVP_DIGEST_INIT, _UPDATE, _FINAL).
    int Digest_Init(long long &handle, const char *digestName);
    int Digest_Update(long long handle, const unsigned char *data, int dataLen);
    int Digest_Final(long long handle, unsigned char **out, int &outLen);

    // The signature of the pieces, as P1Sign (its checks in its order but
    // the data's, flags 0, 2, 4, 6). With FLAG_BASE64 each piece is Base64
    // text of its own, decoded alone, and the signature comes out as Base64.
    int P1Sign_Init(long long &handle, const unsigned char *privateKey, int privateKeyLen,
                    const unsigned char *cert, int certLen, const char *digestName, int flags);
    int P1Sign_Update(long long handle, const unsigned char *data, int dataLen);
    int P1Sign_Final(long long handle, unsigned char **sig, int &sigLen);

    // Verification of sig over the pieces, as P1VerifySign (its checks in
    // its order but the data's); Final is 0 when the signature is valid.
    int P1VerifySign_Init(long long &handle, const unsigned char *cert, int certLen, const char *digestName,
                          const unsigned char *sig, int sigLen, int flags);
    int P1VerifySign_Update(long long handle, const unsigned char *data, int dataLen);
    int P1VerifySign_Final(long long handle);

    // ---- PKCS#7 signing stream (CMorvaneExP7SignStream.cpp) ----
    //
    // A SignedData in pieces, as P7Sign would write it for the whole
    // content: the head, the content (unless detached), then the tail with
    // the signature. totalLen is the content length, after Base64 decoding;
    // an attached stream counts the content against it: an Update past it
    // is MORVANE_ERR_DATA_TOO_LONG and closes the stream, a Final short of
    // it too. The cert arguments of Update and Final are checked
    // (MORVANE_ERR_SIGN_CERT_NULL, _LEN) and not used. With FLAG_BASE64 each
    // input piece is Base64 text decoded alone, and the output pieces joined
    // form one Base64 text (up to 2 bytes wait for the next piece). A piece
    // with nothing to hand out is NULL with outLen 0. Argument failures and
    // unknown handles (MORVANE_ERR_NO_INDEX) leave a stream open; failures of
    // the work and every Final that finds the stream close it.

    // Checks in this order: privateKey, privateKeyLen, cert, certLen,
    // digestName, totalLen (MORVANE_ERR_DATA_LEN), flags 0 to 7; then the
    // certificate, the digest (GM: SM3, else MORVANE_ERR_DIGEST_FLAG; RSA: one
    // OpenSSL knows, else MORVANE_ERR_DIGEST_NAME, SM3 MORVANE_ERR_DIGEST_FLAG),
    // the certificate's kind and the key that is its own
    // (MORVANE_ERR_CERT_FLAG), and a digest the SignedData writer names
    // ("SHA1", "SHA256", "MD5", "SM3", either case; else MORVANE_ERR_ALG_NAME).
    // The handle is written before the work and is unknown when Init fails.
    int P7Sign_Init(long long &handle, const unsigned char *privateKey, int privateKeyLen,
                    const unsigned char *cert, int certLen, const char *digestName, int totalLen,
                    int flags);
    // headInfo: the length of the whole SignedData (DER, detached: head and
    // tail). Checks: cert, certLen, data (MORVANE_ERR_DATA_NULL, _LEN), out,
    // dataLen over LIMIT_DATA, the handle.
    int P7Sign_Update(long long handle, const unsigned char *cert, int certLen, const unsigned char *data,
                      int dataLen, unsigned char **out, int &outLen, int &headInfo);
    // A last piece (data NULL or dataLen <= 0: none), then the tail. A
    // detached stream without Updates gives the head and the tail here.
    int P7Sign_Final(long long handle, const unsigned char *cert, int certLen, const unsigned char *data,
                     int dataLen, unsigned char **out, int &outLen);

    // ---- PKCS#7 verification streams (CMorvaneExP7VerifyStream.cpp) ----
    //
    // Success means "signed by this certificate": the content was signed by
    // the key of the certificate that Final hands out (DER, freed with
    // free), with the digest it names (a static string). Whether that
    // certificate is to be trusted is the caller's to check against its own
    // trust anchor. GM
    // signatures that do not verify are MorvaneGmErrorCode(GM_ERR_VERIFY),
    // RSA ones MORVANE_ERR_EVP_VERIFY_FINAL. Argument failures leave a
    // stream open; failures of the work, and every Final that finds the
    // stream, close it.

    // A detached SignedData whole (MORVANE_ERR_P7_NULL, _LEN, over LIMIT_P7
    // MORVANE_ERR_P7_TOO_LONG; not a SignedData MORVANE_ERR_P7_NOT_SIGNED; an
    // attached one MORVANE_ERR_P7_TYPE_FLAG), then its content in pieces
    // (data NULL MORVANE_ERR_DATA_NULL, dataLen <= 0 _DATA_LEN, over
    // 0x1400000 _DATA_TOO_LONG). Final: digestName NULL
    // MORVANE_ERR_DIGEST_NAME_NULL, cert NULL MORVANE_ERR_CERT_NULL.
    int P7DetachVerifySign_Init(long long &handle, const unsigned char *p7, int p7Len);
    int P7DetachVerifySign_Update(long long handle, const unsigned char *data, int dataLen);
    int P7DetachVerifySign_Final(long long handle, const char **digestName, unsigned char **cert, int &certLen);

    // An attached SignedData in consecutive pieces. gm true: signed with the
    // key of `cert` (an SM2 certificate: MORVANE_ERR_CERT_NULL, _LEN, the
    // reader's code, MORVANE_ERR_CERT_FLAG), and the SignedData must carry
    // that certificate (MORVANE_ERR_CERT_FLAG at Final); gm false: RSA, with
    // the signer certificate it carries. The first piece holds at least 100
    // bytes and the whole head (else MORVANE_ERR_DATA_TOO_LONG); a SignedData
    // of the other kind, or a detached one, is MORVANE_ERR_P7_TYPE_FLAG.
    // Update hands out the content bytes of the piece (NULL and 0 when it
    // holds none) and contentLen, the whole content's length; the tail
    // behind the content is kept (at most 0x1400000 bytes, else
    // MORVANE_ERR_P7_TOO_LONG) for Final, where a tail that is short or has
    // bytes beyond it is MORVANE_ERR_DER_DATA. cert may be NULL at a GM
    // Final (not wanted).
    int P7AttachVerifySign_Init(long long &handle, const unsigned char *cert, int certLen, bool gm);
    int P7AttachVerifySign_Update(long long handle, const unsigned char *data, int dataLen, unsigned char **out,
                                  int &outLen, int &contentLen);
    int P7AttachVerifySign_Final(long long handle, const char **digestName, unsigned char **cert, int &certLen);

    // ---- PKCS#7 envelope streams (CMorvaneExEnvelopeStream.cpp) ----
    //
    // As P7Envelope and P7DecryptEnvelope, in pieces: the same ciphers, key
    // lengths, IV and key wrapping. An Update or Final on a handle of the
    // other direction is MORVANE_ERR_NO_INDEX. Argument failures leave a
    // stream open; failures of the work, and every Final that finds the
    // stream, close it.

    // An EnvelopedData for the certificate's holder. cert, certLen,
    // cipherName or cipherNameLen missing or <= 0: MORVANE_ERR_ENVELOPE_ARG
    // (7015). The name is the first cipherNameLen bytes (up to a NUL): GM
    // "SM4" or "SM4-ECB", RSA "DES-EDE3-CBC", either case (a name OpenSSL
    // does not know MORVANE_ERR_SYMM_NAME, another MORVANE_ERR_SYMM_FLAG); a
    // key that does not wrap for an RSA recipient is
    // MORVANE_ERR_ENVELOPE_KEY_WRAP (7099). Updates take the content (each
    // piece: MORVANE_ERR_DATA_NULL, _DATA_LEN, _OUT_NULL; at most LIMIT_DATA
    // in all, else MORVANE_ERR_DATA_TOO_LONG) and hand out nothing; Final
    // hands out the whole EnvelopedData.
    int P7Envelope_Init(long long &handle, const unsigned char *cert, int certLen, const char *cipherName,
                        int cipherNameLen);
    int P7Envelope_Update(long long handle, const unsigned char *data, int dataLen, unsigned char **out,
                          int &outLen);
    int P7Envelope_Final(long long handle, unsigned char **out, int &outLen);

    // Opens an EnvelopedData in pieces of any length with the recipient's
    // private key (the GM layer's SM2_PRIVKEY DER, or RSA DER for
    // ChangePrivateKey; MORVANE_ERR_PRIVKEY_NULL, _LEN). Updates (data NULL
    // MORVANE_ERR_P7_NULL, dataLen <= 0 _P7_LEN, out NULL, over LIMIT_P7
    // _P7_TOO_LONG) gather the head (at most LIMIT_P7 bytes), then hand out
    // the plaintext so far (the last block held back; NULL and 0 when
    // nothing is ready); Final the rest with the padding checked
    // (MORVANE_ERR_EVP_DECRYPT_FINAL; GM MorvaneGmErrorCode(GM_ERR_SM4_DECRYPT))
    // and `name`, "SM4-ECB" or "DES-EDE3-CBC" (NULL: not wanted).
    // Ciphertext beyond or short of its declared length, and a head that
    // never completes, are MORVANE_ERR_DER_DATA. GM: a key that does not
    // decrypt the content key is MorvaneGmErrorCode(GM_ERR_ENCRYPT). RSA: a
    // wrapped key that does not unwrap is replaced by a random one, so it
    // shows only as the padding error at Final (or, rarely, wrong content).
    int P7DecryptEnvelope_Init(long long &handle, const unsigned char *privateKey, int privateKeyLen);
    // Without a key the stream only checks the head and ciphertext length;
    // its Final is MORVANE_ERR_PRIVKEY_NULL.
    int P7DecryptEnvelope_Init(long long &handle);
    int P7DecryptEnvelope_Update(long long handle, const unsigned char *data, int dataLen, unsigned char **out,
                                 int &outLen);
    int P7DecryptEnvelope_Final(long long handle, const char **name, unsigned char **out, int &outLen);

    // ---- stream tables, keyed by handle ----
    std::map<long long, st_Base64Encode> m_Base64EncodeMap;
    std::map<long long, st_Base64Decode> m_Base64DecodeMap;
    std::map<long long, st_Digest> m_DigestMap;
    std::map<long long, st_P1SignVerify *> m_P1SignMap;
    std::map<long long, st_P1SignVerify *> m_P1VerifySignMap;
    std::map<long long, st_SymmEncryptDecrypt *> m_SymmEncryptDecryptMap;
    std::map<long long, st_P1SignVerify *> m_P7SignMap;
    std::map<long long, st_P7AttachVerify *> m_P7AttachVerifyMap;
    std::map<long long, st_P7DetachVerify *> m_P7DetachVerifyMap;
    std::map<long long, st_P7Envelope *> m_P7EnvelopeMap;
};

}  // namespace MorvaneEx

#endif
