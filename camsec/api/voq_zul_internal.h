#ifndef CAMSEC_VOQ_ZUL_INTERNAL_H
#define CAMSEC_VOQ_ZUL_INTERNAL_H

// The parts of the zul_* API that carry SKF types or C++ linkage: the SKF
// binding and its globals, the device session, the shared init check, the
// signature-record conversions, the readers of peer input that need no
// device, and the Base64 helpers.
// Used by the API's sources and its tests; not installed.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>

#include "skf.h"
#include "voq_zul.h"
#include "zul_log.h"

// ---- SKF binding ------------------------------------------------------------

extern "C" {

// Handle of the loaded SKF library; NULL when none is loaded.
CAMSEC_EXPORT extern void *g_hDll;

// One pointer per bound function (funSKF_EnumDev, ...), in the order of
// SKF_FUNCTIONS; NULL while no library is bound.
#define ZUL_DECLARE_SKF_POINTER(name, args) CAMSEC_EXPORT extern PFN_SKF_##name funSKF_##name;
SKF_FUNCTIONS(ZUL_DECLARE_SKF_POINTER)
#undef ZUL_DECLARE_SKF_POINTER

// The device session: NULL handles when closed; g_nInitRet 1 once zul_init
// has completed, 0 before and after zul_uninit or a failed zul_init.
CAMSEC_EXPORT extern void *g_hDevice;
CAMSEC_EXPORT extern void *g_hApplication;
CAMSEC_EXPORT extern void *g_hContainer;
CAMSEC_EXPORT extern ECCPUBLICKEYBLOB g_stPubKey;  // the container's signing public key
CAMSEC_EXPORT extern int g_nInitRet;

}  // extern "C"

// The peer-key cache: 04 || X || Y of the last peer-certificate key read or
// stored, and the name of its file; first key byte 0 means empty. zul_init
// empties it.
extern unsigned char g_peerCertPubKey[65];
extern char g_peerCertFileName[MAX_FILE_NAME_SIZE];

// dlopen of path and dlsym of the 46 functions; 0, Load_SO (-1001: NULL
// path or dlopen failed) or Load_Func (-1002: one of the 44 required
// functions is missing; only SKF_SetSymmKey and SKF_ExtECCDecrypt may be).
// Returns 0 at once while a library is loaded. A failed binding leaves no
// library loaded and every pointer NULL.
int loadFunctions(const char *path);

// dlclose of the bound library; g_hDll and every pointer become NULL.
void unloadFunctions();

// An SKF name list is names separated by NUL bytes, ending in an empty name.
// NameListFind: list itself when name is NULL; name when a whole entry
// equals it; NULL otherwise. Never reads at or past list + len, also when
// the last entry has no NUL.
const char *NameListFind(const char *list, unsigned int len, const char *name);
// Prints each non-empty entry as "\t[<name>]\n" to stdout; returns the count.
int NameListShow(const char *list, unsigned int len);

// Opens the application "app" and its container "con" on hDevice, creating
// them when they are missing (with the configured PINs). 0 with both handles
// set, or the device's result with both NULL and nothing left open;
// PARAM_ERROR for a NULL handle pointer.
int openContainer(void *hDevice, void **phApplication, void **phContainer);

// SM4-ECB encryption of len bytes (rounded up to whole blocks; in and out
// hold that many) under the 16-byte key; mode is ignored. 0, or PARAM_ERROR
// for a NULL pointer or a length above INT_MAX.
int SM4_Encrypt_Extecb(int mode, unsigned char *key, unsigned char *in, unsigned int len,
                       unsigned char *out);

// A call through a bound pointer, or Load_Func when it is NULL.
template <typename R, typename... P, typename... A>
ULONG skf_call(R (*fn)(P...), A... args) {
    return fn ? fn(args...) : static_cast<ULONG>(Load_Func);
}

// A timed device call: rc = funSKF_<name>(...) between the lines
// "<caller>--funSKF_<name>,begin", "...,end" and "<caller>-----funSKF_<name>TIME:<ms>".
#define ZUL_SKF_TIMED(rc, caller, name, ...)                                              \
    do {                                                                                  \
        ZulStep zul_step_ = ZUL_STEP_BEGIN(caller, "funSKF_" #name);                      \
        (rc) = skf_call(funSKF_##name, __VA_ARGS__);                                      \
        ZUL_STEP_END(zul_step_);                                                          \
    } while (0)
// ZUL_SKF_TIMED; a failure adds "<caller>--<name>, error:[0x%08x],errStr:<name of rc>".
#define ZUL_SKF(rc, caller, name, ...)                                                    \
    do {                                                                                  \
        ZUL_SKF_TIMED(rc, caller, name, __VA_ARGS__);                                     \
        if ((rc) != SAR_OK) zul_log_device_error(ZUL_LOG_SOURCE, __LINE__, caller, #name, (rc)); \
    } while (0)
// The failure line of a device call: "<caller>--<op>, error:[0x%08x],errStr:<name>".
void zul_log_device_error(const char *source, int line, const char *caller, const char *op, unsigned int rc);

// ---- the init check -----------------------------------------------------------

// True when zul_init has completed; else logs "<func> Error, g_nInitRet==null".
bool zul_init_completed(const char *source, int line, const char *func);
// First statement of every function that needs a completed zul_init.
#define ZUL_REQUIRE_INIT()                                               \
    do {                                                                 \
        if (!zul_init_completed(ZUL_LOG_SOURCE, __LINE__, __func__))     \
            return NOT_INIT;                                             \
    } while (0)

// ---- arguments ----------------------------------------------------------------

// A length below 0, or NULL data with a length.
bool bad_input(const void *data, long long len);
// Logs "<caller> Error, PARAM_ERROR:-1019" and returns PARAM_ERROR.
int param_error(const char *caller);

// SKF_VerifyPIN of the configured user PIN on g_hApplication, as a timed
// step of caller; the device's result. A failure is logged with failLabel
// ("<label>error:[0x%08x],errStr:<name>") when given, else with the generic
// device-error line.
ULONG verify_user_pin(const char *caller, const char *failLabel = nullptr);

// A device file name of 1 to 31 characters.
bool valid_file_name(const char *fileName);

// The SM2 key of a peer certificate file (zul_getSipSignCert, then
// EVP_SM2GetPublicKeyFromCert) in a new buffer; GET_CERT_PUBKEY when the
// file holds no certificate key.
int GetSipORNvrCertPubkey(char *fileName, char **key, int *keyLen);

// ---- peer input read without the device ------------------------------------------

// The NVR bundle in the content of a verified SignedData: two certificates
// (pointers into the content) and the device file names they are stored
// under, the signing certificate's subject CN and that name with "e".
struct NvrBundle {
    const unsigned char *sign = nullptr;
    size_t signLen = 0;
    const unsigned char *enc = nullptr;
    size_t encLen = 0;
    std::string name, encName;
};

// Takes the bundle apart: 5 decimal digits n1 (at least 1), n1 bytes, 5
// digits n2, n2 bytes, within contentLen bytes; each part must begin with
// a certificate; the CN must be 1 to 30 of [A-Za-z0-9._-] and neither name
// may be the SIP server certificate's file. 0 with *bundle set; else one
// line logged for caller and PARAM_ERROR, or GET_CERT_PUBKEY for a part
// that is no certificate, with *bundle unchanged.
int read_nvr_bundle(const char *caller, const unsigned char *content, int contentLen, NvrBundle *bundle);

// An ECCCIPHERBLOB record of `len` bytes in a malloc buffer, wiped before
// it is freed.
struct CipherBlobFree {
    size_t len = 0;
    void operator()(ECCCIPHERBLOB *blob) const;
};
using CipherBlobPtr = std::unique_ptr<ECCCIPHERBLOB, CipherBlobFree>;

// The wrapped VKEK, an SM_ENC record SEQUENCE { x INTEGER, y INTEGER, hash
// OCTET STRING (32), cipher OCTET STRING (at most 129) } at the front of
// the len bytes at der (definite lengths; an INTEGER of 1 to 32 octets, or
// 33 with a leading 00 that is dropped), as the record handed to the
// device: a new zeroed ECCCIPHERBLOB of 164 + CipherLen + 1 bytes
// (blob->get_deleter().len) with x and y right-aligned in their 64 bytes.
// 0; PARAM_ERROR when the bytes are no such record, MALLOC_HASH when the
// record cannot be allocated; *blob is then unchanged.
int sm_enc_to_cipher_blob(const unsigned char *der, size_t len, CipherBlobPtr *blob);

// ---- device digests -------------------------------------------------------------

// Digest buffer handed to SKF_DigestFinal; results are capped at its size.
constexpr ULONG kDigestBufferSize = 128;

// One input of a device digest: len bytes at data, or, when key is set,
// that session key's value (SKF_DigestUpdateKey).
struct DigestPart {
    const void *data;
    ULONG len;
    HANDLE key = nullptr;
};

// Failure lines of a digest's steps, "<label>error:[0x%08x],errStr:<name>",
// in place of the generic device-error line; NULL labels keep it.
struct DigestLabels {
    const char *init;
    const char *update;
    const char *updateKey;
    const char *final;
};

// SM3 on the device over the parts in order, opened with key and the
// default identity when key is set; the result (at most kDigestBufferSize
// bytes) into digest. Every step is checked and the first failure returned;
// the digest handle is always closed.
ULONG device_digest(const char *caller, DEVHANDLE dev, ECCPUBLICKEYBLOB *key,
                    std::initializer_list<DigestPart> parts, unsigned char *digest, ULONG *digestLen,
                    const DigestLabels *labels = nullptr);

// ---- signatures, digests, Base64 ----------------------------------------------

// i2d_/d2i_ECCSIGNATUREBLOB, zul_hash_compute_z and the Base64 helpers are
// exported with C++ linkage: see voq_zul.h.

#endif
