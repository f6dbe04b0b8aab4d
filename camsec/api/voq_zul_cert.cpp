// Camera, SIP and NVR certificates: the camera's own certificates in the
// container, peer certificates as application files, the certificate ID,
// peer-signature verification with a cached peer key, and the import of a
// signed NVR certificate bundle.

#define ZUL_LOG_SOURCE "voq_zul_cert.cpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "CMorvaneEx.h"
#include "VOQzulConfig.h"
#include "der_cursor.h"
#include "der_writer.h"
#include "skf.h"
#include "sm_wrapper.h"
#include "voq_zul_internal.h"
#include "zul_log.h"

char g_peerCertFileName[MAX_FILE_NAME_SIZE] = {};

namespace {

struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

using MallocPtr = std::unique_ptr<unsigned char, MorvaneEx::der::FreeDeleter>;

constexpr size_t kPeerKeyLen = sizeof g_peerCertPubKey;  // 04 || X || Y
// Read and write rights of new files.
constexpr ULONG kSipReadRights = SECURE_ANYONE_ACCOUNT;
constexpr ULONG kSipWriteRights = SECURE_USER_ACCOUNT;
constexpr ULONG kNvrRights = SECURE_USER_ACCOUNT;
// Certificate ID: BCD of ST, L, L, then up to 16 serial octets.
constexpr size_t kIdPrefixLen = 3;
constexpr size_t kMaxSerialLen = 16;
constexpr size_t kIdLen = kIdPrefixLen + kMaxSerialLen;
constexpr size_t kIdTextSize = 2 * kIdLen + 1;

X509Ptr parse_cert(const unsigned char *der, size_t len) {
    if (!der || len == 0 || len > LONG_MAX) return nullptr;
    const unsigned char *p = der;
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(len)));
}

const char *sip_file_name() { return g_objVOQzulConfig.m_strSipSignCertFileName.c_str(); }

bool is_exists_code(ULONG rc) { return rc == SAR_FILE_ALREADY_EXIST || rc == SKF_SW_FILE_EXISTS; }

// Deletes a file this call created; the result is only logged.
void delete_created_file(const char *caller, char *fileName) {
    ULONG rc;
    ZUL_SKF(rc, caller, DeleteFile, g_hApplication, fileName);
    (void)rc;
}

int no_application(const char *caller) {
    ZUL_INFO("%s Error, NO_APPLICATION:%d", caller, NO_APPLICATION);
    return NO_APPLICATION;
}

int cert_key_error(const char *caller) {
    ZUL_INFO("%s Error, GET_CERT_PUBKEY:%d", caller, GET_CERT_PUBKEY);
    return GET_CERT_PUBKEY;
}

// An uncompressed SM2 point, the only key the cache keeps.
bool is_sm2_point(const void *key, int keyLen) {
    return key && keyLen == static_cast<int>(kPeerKeyLen) && static_cast<const unsigned char *>(key)[0] == 0x04;
}

// The SM2 key (04 || X || Y) of a DER certificate, or GET_CERT_PUBKEY.
int cert_key(const unsigned char *der, int len, unsigned char key[kPeerKeyLen]) {
    unsigned char *k = nullptr;
    int kl = 0;
    if (EVP_SM2GetPublicKeyFromCert(der, len, &k, &kl) != 0) return GET_CERT_PUBKEY;
    const bool ok = is_sm2_point(k, kl);
    if (ok) memcpy(key, k, kPeerKeyLen);
    free(k);
    return ok ? 0 : GET_CERT_PUBKEY;
}

// A device read of up to size bytes, read(buffer, &length), into a new
// zeroed buffer (at least one byte) for the caller; the length is set to
// the buffer's size first, as the device's output rule wants. 0, the
// device's result, or MALLOC_CERT.
template <typename Read>
int read_new_buffer(const char *caller, ULONG size, unsigned char **out, ULONG *outLen, Read read) {
    unsigned char *buf = static_cast<unsigned char *>(calloc(size ? size : 1, 1));
    if (!buf) {
        ZUL_INFO("%s Error, MALLOC_CERT:%d", caller, MALLOC_CERT);
        return MALLOC_CERT;
    }
    ULONG n = size;
    const ULONG rc = read(buf, &n);
    if (rc != SAR_OK) {
        free(buf);
        return static_cast<int>(rc);
    }
    *out = buf;
    *outLen = n < size ? n : size;
    return 0;
}

// ---- the peer-key cache: one key with the name of the file it came from ----

bool peer_cache_holds(const char *fileName) {
    return g_peerCertPubKey[0] != 0 && fileName &&
           strcmp(fileName, g_peerCertFileName) == 0;
}

void peer_cache_set(const unsigned char key[kPeerKeyLen], const char *fileName) {
    memcpy(g_peerCertPubKey, key, kPeerKeyLen);
    memset(g_peerCertFileName, 0, sizeof g_peerCertFileName);
    memcpy(g_peerCertFileName, fileName, strnlen(fileName, sizeof g_peerCertFileName - 1));
    debug_print_buffer("peerCertPubKey", g_peerCertPubKey, kPeerKeyLen);
}

void peer_cache_clear() {
    memset(g_peerCertPubKey, 0, sizeof g_peerCertPubKey);
    memset(g_peerCertFileName, 0, sizeof g_peerCertFileName);
}

// The cache after fileName was stored with this certificate: its key when
// the cache held that file's key, else unchanged.
void peer_cache_stored(const char *fileName, const unsigned char *der, int len) {
    if (!peer_cache_holds(fileName)) return;
    unsigned char key[kPeerKeyLen];
    if (cert_key(der, len, key) == 0)
        peer_cache_set(key, fileName);
    else
        peer_cache_clear();
}

// ---- the certificate ID ----------------------------------------------------

// The value of a two-decimal-digit Name attribute as BCD.
bool bcd_of(const X509_NAME_ENTRY *entry, unsigned char *out) {
    const ASN1_STRING *v = entry ? X509_NAME_ENTRY_get_data(entry) : nullptr;
    if (!v || ASN1_STRING_length(v) != 2) return false;
    const unsigned char *d = ASN1_STRING_get0_data(v);
    if (d[0] < '0' || d[0] > '9' || d[1] < '0' || d[1] > '9') return false;
    *out = static_cast<unsigned char>((d[0] - '0') * 16 + (d[1] - '0'));
    return true;
}

const X509_NAME_ENTRY *entry_after(const X509_NAME *name, int nid, int *pos) {
    *pos = X509_NAME_get_index_by_NID(name, nid, *pos);
    return *pos >= 0 ? X509_NAME_get_entry(name, *pos) : nullptr;
}

// ST, the first two L values and the serial's content octets (as its DER
// INTEGER holds them): 0, or PARAM_ERROR when they are missing or too long.
int id_of(X509 *cert, unsigned char id[kIdLen], size_t *idLen) {
    const X509_NAME *subject = X509_get_subject_name(cert);
    if (!subject) return PARAM_ERROR;
    int st = -1, l = -1;
    const X509_NAME_ENTRY *stEntry = entry_after(subject, NID_stateOrProvinceName, &st);
    const X509_NAME_ENTRY *l1 = entry_after(subject, NID_localityName, &l);
    const X509_NAME_ENTRY *l2 = l1 ? entry_after(subject, NID_localityName, &l) : nullptr;
    unsigned char out[kIdLen] = {};
    if (!bcd_of(stEntry, &out[0]) || !bcd_of(l1, &out[1]) || !bcd_of(l2, &out[2])) return PARAM_ERROR;

    const ASN1_INTEGER *serial = X509_get0_serialNumber(cert);
    const int n = serial ? i2d_ASN1_INTEGER(serial, nullptr) : 0;
    if (n <= 0) return PARAM_ERROR;
    MallocPtr der(static_cast<unsigned char *>(malloc(static_cast<size_t>(n))));
    if (!der) return MALLOC_HASH;
    unsigned char *p = der.get();
    if (i2d_ASN1_INTEGER(serial, &p) != n) return PARAM_ERROR;
    MorvaneEx::der::Cursor all(der.get(), static_cast<size_t>(n)), content;
    if (MorvaneEx::der::read_element(&all, MorvaneEx::DER_INTEGER, &content) != 0 || content.empty() ||
        content.size() > kMaxSerialLen)
        return PARAM_ERROR;
    memcpy(out + kIdPrefixLen, content.data(), content.size());
    memcpy(id, out, kIdLen);
    *idLen = kIdPrefixLen + content.size();
    return 0;
}

// The ID of the own certificate for an exported caller, which writes it to
// out: 19 bytes, *idLen of them in use. NOT_INIT, PARAM_ERROR for out NULL.
int self_cert_id(const char *caller, int bSign, const void *out, unsigned char id[kIdLen], size_t *idLen) {
    if (!zul_init_completed(ZUL_LOG_SOURCE, __LINE__, caller)) return NOT_INIT;
    if (!out) return param_error(caller);
    unsigned char *der = nullptr;
    unsigned int len = 0;
    int rc = zul_getSelfCert(nullptr, bSign, &der, &len);
    if (rc != 0) return rc;
    X509Ptr cert = parse_cert(der, len);
    free(der);
    if (!cert) {
        ZUL_INFO("%s Error, d2i_X509, MALLOC_HASH:%d", caller, MALLOC_HASH);
        return MALLOC_HASH;
    }
    rc = id_of(cert.get(), id, idLen);
    if (rc != 0) {
        ZUL_INFO("%s Error, ST, L, L or serial number, code:%d", caller, rc);
        return rc;
    }
    debug_print_buffer("certificate ID", id, static_cast<unsigned>(*idLen));
    return 0;
}

// ---- the NVR bundle -------------------------------------------------------------

constexpr size_t kBundleLengthDigits = 5;
// CN + "e" must still fit a device file name.
constexpr size_t kMaxCnLen = MAX_FILE_NAME_SIZE - 2;

// A length field of the bundle: five decimal digits, at least 1.
bool read_length(MorvaneEx::der::Cursor *c, size_t *n) {
    MorvaneEx::der::Cursor digits;
    if (!c->take(kBundleLengthDigits, &digits)) return false;
    size_t v = 0;
    for (size_t i = 0; i < kBundleLengthDigits; ++i) {
        const unsigned char d = digits.data()[i];
        if (d < '0' || d > '9') return false;
        v = v * 10 + (d - '0');
    }
    *n = v;
    return v >= 1;
}

// 5 decimal digits n1, n1 bytes, 5 digits n2, n2 bytes, all within the
// content; what follows them is not looked at.
bool read_lengths(const unsigned char *content, size_t len, MorvaneEx::der::Cursor *sign,
                  MorvaneEx::der::Cursor *enc) {
    MorvaneEx::der::Cursor c(content, len);
    size_t n1 = 0, n2 = 0;
    return read_length(&c, &n1) && c.take(n1, sign) && read_length(&c, &n2) && c.take(n2, enc);
}

bool file_name_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// The subject's (first) commonName as a file name: 1 to 30 of
// [A-Za-z0-9._-], so nothing in it can name another kind of file.
bool cn_file_name(X509 *cert, std::string *name) {
    int pos = -1;
    const X509_NAME_ENTRY *entry = entry_after(X509_get_subject_name(cert), NID_commonName, &pos);
    const ASN1_STRING *v = entry ? X509_NAME_ENTRY_get_data(entry) : nullptr;
    const int n = v ? ASN1_STRING_length(v) : 0;
    if (n < 1 || static_cast<size_t>(n) > kMaxCnLen) return false;
    const unsigned char *d = ASN1_STRING_get0_data(v);
    for (int i = 0; i < n; ++i)
        if (!file_name_char(d[i])) return false;
    name->assign(reinterpret_cast<const char *>(d), static_cast<size_t>(n));
    return true;
}

// 0 when the bundle's signer certificate carries the key of the SIP server
// certificate stored in the device; the device's result of reading that
// certificate, GET_CERT_PUBKEY or PARAM_ERROR otherwise. The cache is not
// touched.
int check_signer(const char *caller, const unsigned char *signer, int signerLen) {
    std::string sipName = sip_file_name();
    unsigned char *sip = nullptr;
    int sipLen = 0;
    int rc = zul_getSipSignCert(nullptr, &sip, &sipLen, &sipName[0]);
    if (rc != 0) return rc;
    X509Ptr sipCert = parse_cert(sip, static_cast<size_t>(sipLen));
    free(sip);
    X509Ptr signerCert = parse_cert(signer, signerLen > 0 ? static_cast<size_t>(signerLen) : 0);
    EVP_PKEY *sipKey = sipCert ? X509_get0_pubkey(sipCert.get()) : nullptr;
    EVP_PKEY *signerKey = signerCert ? X509_get0_pubkey(signerCert.get()) : nullptr;
    if (!sipKey || !signerKey) return cert_key_error(caller);
    if (EVP_PKEY_eq(sipKey, signerKey) != 1) {
        ZUL_INFO("zul_verify_import_NVR_P7 Error, signer is not the SIP server certificate %s, PARAM_ERROR:%d",
                 sipName.c_str(), PARAM_ERROR);
        return PARAM_ERROR;
    }
    return 0;
}

}  // namespace

bool valid_file_name(const char *fileName) {
    if (!fileName) return false;
    const size_t n = strnlen(fileName, MAX_FILE_NAME_SIZE);
    return n >= 1 && n < MAX_FILE_NAME_SIZE;
}

int read_nvr_bundle(const char *caller, const unsigned char *content, int contentLen, NvrBundle *bundle) {
    MorvaneEx::der::Cursor sign, enc;
    if (!content || contentLen <= 0 || !read_lengths(content, static_cast<size_t>(contentLen), &sign, &enc)) {
        ZUL_INFO("%s Error, bundle lengths, PARAM_ERROR:%d", caller, PARAM_ERROR);
        return PARAM_ERROR;
    }
    X509Ptr signCert = parse_cert(sign.data(), sign.size());
    if (!signCert || !parse_cert(enc.data(), enc.size())) return cert_key_error(caller);
    std::string name;
    if (!cn_file_name(signCert.get(), &name)) {
        ZUL_INFO("%s Error, subject CN is no file name, PARAM_ERROR:%d", caller, PARAM_ERROR);
        return PARAM_ERROR;
    }
    std::string encName = name + "e";
    if (name == sip_file_name() || encName == sip_file_name()) {
        ZUL_INFO("%s Error, %s is the SIP server certificate's file, PARAM_ERROR:%d", caller, sip_file_name(),
                 PARAM_ERROR);
        return PARAM_ERROR;
    }
    bundle->sign = sign.data();
    bundle->signLen = sign.size();
    bundle->enc = enc.data();
    bundle->encLen = enc.size();
    bundle->name = std::move(name);
    bundle->encName = std::move(encName);
    return 0;
}

int GetSipORNvrCertPubkey(char *fileName, char **key, int *keyLen) {
    if (!key || !keyLen) return param_error(__func__);
    *key = nullptr;
    *keyLen = 0;
    unsigned char *der = nullptr;
    int len = 0;
    int rc = zul_getSipSignCert(nullptr, &der, &len, fileName);
    if (rc != 0) return rc;
    unsigned char *k = nullptr;
    int kl = 0;
    rc = EVP_SM2GetPublicKeyFromCert(der, len, &k, &kl);
    free(der);
    if (rc != 0 || !k) return cert_key_error(__func__);
    *key = reinterpret_cast<char *>(k);
    *keyLen = kl;
    return 0;
}

int zul_getSelfCert(void *hDev, int bSign, unsigned char **der, unsigned int *len) {
    (void)hDev;
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    if (!der || !len) return param_error(__func__);
    *der = nullptr;
    *len = 0;
    const BOOL sign = bSign ? TRUE : FALSE;
    ULONG size = 0, rc;
    ZUL_SKF(rc, __func__, ExportCertificate, g_hContainer, sign, nullptr, &size);
    if (rc != SAR_OK) return static_cast<int>(rc);
    ULONG n = 0;
    const int result = read_new_buffer(__func__, size, der, &n, [&](unsigned char *buf, ULONG *bufLen) {
        ULONG r;
        ZUL_SKF(r, __func__, ExportCertificate, g_hContainer, sign, buf, bufLen);
        return r;
    });
    if (result != 0) return result;
    *len = n;
    ZUL_INFO_LEN("zul_getSelfCert--cert", *len);
    ZUL_FUNC_END();
    return 0;
}

int zul_getSipSignCert(void *hDev, unsigned char **der, int *len, char *fileName) {
    (void)hDev;
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    if (!der || !len || !valid_file_name(fileName)) return param_error(__func__);
    *der = nullptr;
    *len = 0;
    ULONG rc = verify_user_pin(__func__);
    if (rc != SAR_OK) return static_cast<int>(rc);
    FILEATTRIBUTE info{};
    ZUL_SKF(rc, __func__, GetFileInfo, g_hApplication, fileName, &info);
    if (rc != SAR_OK) return static_cast<int>(rc);
    ZUL_INFO("%s--%s,FileSize:%u,ReadRights:0x%x,WriteRights:0x%x", __func__, fileName,
             static_cast<unsigned>(info.FileSize), static_cast<unsigned>(info.ReadRights),
             static_cast<unsigned>(info.WriteRights));
    if (info.ReadRights != SECURE_ANYONE_ACCOUNT) {
        if (!(info.ReadRights & SECURE_USER_ACCOUNT)) {
            ZUL_INFO("%s Error, RIGHT_KEY_FILE:%d", __func__, RIGHT_KEY_FILE);
            return RIGHT_KEY_FILE;
        }
        rc = verify_user_pin(__func__);
        if (rc != SAR_OK) return static_cast<int>(rc);
    }
    if (info.FileSize > INT_MAX) return param_error(__func__);
    ULONG n = 0;
    const int result = read_new_buffer(__func__, info.FileSize, der, &n, [&](unsigned char *buf, ULONG *bufLen) {
        ULONG r;
        ZUL_SKF(r, __func__, ReadFile, g_hApplication, fileName, 0, info.FileSize, buf, bufLen);
        return r;
    });
    if (result != 0) return result;
    *len = static_cast<int>(n);
    ZUL_INFO_LEN("zul_getSipSignCert--cert", *len);
    ZUL_FUNC_END();
    return 0;
}

int zul_EVP_SM2P1Verify(const unsigned char *data, unsigned int len, unsigned char *sig, unsigned int sigLen,
                        char *certFile) {
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    // Every signature the strict decoder reads, up to the longest SM2 DER.
    if (!sig || sigLen > 72 || (!data && len > 0) || (certFile && !valid_file_name(certFile)))
        return param_error(__func__);
    if (!certFile && !g_peerCertPubKey[0]) {
        ZUL_INFO("%s Error, no certificate file and no cached key", __func__);
        return param_error(__func__);
    }
    ECCSIGNATUREBLOB signature{};
    int rc = d2i_ECCSIGNATUREBLOB(&signature, sig, sigLen);
    if (rc != 0) {
        ZUL_INFO("%s Error, d2i_ECCSIGNATUREBLOB, code:%d", __func__, rc);
        return rc;
    }
    if (certFile && !peer_cache_holds(certFile)) {
        char *k = nullptr;
        int kl = 0;
        rc = GetSipORNvrCertPubkey(certFile, &k, &kl);
        if (rc != 0) return rc;
        const bool ok = is_sm2_point(k, kl);
        if (ok) peer_cache_set(reinterpret_cast<unsigned char *>(k), certFile);
        free(k);
        if (!ok) return cert_key_error(__func__);
    }

    ECCPUBLICKEYBLOB key{};
    key.BitLen = 256;
    memcpy(key.XCoordinate + 32, g_peerCertPubKey + 1, 32);
    memcpy(key.YCoordinate + 32, g_peerCertPubKey + 33, 32);
    unsigned char digest[kDigestBufferSize] = {};
    ULONG digestLen = 0;
    ULONG r = device_digest(__func__, g_hDevice, &key, {{data, len}}, digest, &digestLen);
    if (r == SAR_OK) ZUL_SKF(r, __func__, ECCVerify, g_hDevice, &key, digest, digestLen, &signature);
    ZUL_INFO("%s result:0x%08x", __func__, static_cast<unsigned>(r));
    ZUL_FUNC_END();
    return static_cast<int>(r);
}

extern "C" {

int zul_exportCert(void *hDev, int bSign, unsigned char **der, unsigned int *len) {
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    const int rc = zul_getSelfCert(hDev, bSign, der, len);
    ZUL_FUNC_END();
    return rc;
}

int zul_importCert(void *hDev, int bSign, unsigned char *der, unsigned int len) {
    (void)hDev;
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    if (!der || len == 0) return param_error(__func__);
    ULONG rc;
    ZUL_SKF(rc, __func__, ImportCertificate, g_hContainer, bSign ? TRUE : FALSE, der, len);
    if (rc != SAR_OK) return static_cast<int>(rc);
    ZUL_INFO_LEN("zul_importCert--cert", len);
    ZUL_FUNC_END();
    return 0;
}

int zul_exportSipCert(void *hDev, char *fileName, unsigned char **der, int *len) {
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    const int rc = zul_getSipSignCert(hDev, der, len, fileName);
    ZUL_FUNC_END();
    return rc;
}

int zul_importSipCert(void *hDev, char *fileName, unsigned char *der, int len) {
    (void)hDev;
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    if (!g_hApplication) return no_application(__func__);
    if (!valid_file_name(fileName) || !der || len <= 0) return param_error(__func__);
    ULONG rc = verify_user_pin(__func__);
    if (rc != SAR_OK) return static_cast<int>(rc);
    const ULONG size = static_cast<ULONG>(len);
    ZUL_SKF(rc, __func__, CreateFile, g_hApplication, fileName, size, kSipReadRights, kSipWriteRights);
    if (is_exists_code(rc)) {
        ZUL_INFO("%s--%s exists: deleted and created again", __func__, fileName);
        ZUL_SKF(rc, __func__, DeleteFile, g_hApplication, fileName);
        if (rc == SAR_OK)
            ZUL_SKF(rc, __func__, CreateFile, g_hApplication, fileName, size, kSipReadRights, kSipWriteRights);
    }
    if (rc != SAR_OK) return static_cast<int>(rc);
    FILEATTRIBUTE info{};
    ULONG infoRc;
    ZUL_SKF(infoRc, __func__, GetFileInfo, g_hApplication, fileName, &info);
    if (infoRc == SAR_OK)
        ZUL_INFO("%s--%s,FileSize:%u,ReadRights:0x%x,WriteRights:0x%x", __func__, fileName,
                 static_cast<unsigned>(info.FileSize), static_cast<unsigned>(info.ReadRights),
                 static_cast<unsigned>(info.WriteRights));
    ZUL_SKF(rc, __func__, WriteFile, g_hApplication, fileName, 0, der, size);
    if (rc != SAR_OK) {
        // No zero-filled certificate stays behind.
        delete_created_file(__func__, fileName);
        return static_cast<int>(rc);
    }
    peer_cache_stored(fileName, der, len);
    ZUL_FUNC_END();
    return 0;
}

int zul_SetNVR_Cert(char *fileName, unsigned char *der, int len) {
    ZUL_FUNC_BEGIN();
    if (!g_hApplication) return no_application(__func__);
    if (!valid_file_name(fileName) || !der || len <= 0) return param_error(__func__);
    if (strcmp(fileName, sip_file_name()) == 0) {
        ZUL_INFO("%s Error, %s is the SIP server certificate's file", __func__, fileName);
        return param_error(__func__);
    }
    unsigned char key[kPeerKeyLen];
    if (cert_key(der, len, key) != 0) return cert_key_error(__func__);
    ULONG rc = verify_user_pin(__func__);
    if (rc != SAR_OK) return static_cast<int>(rc);
    const ULONG size = static_cast<ULONG>(len);
    ZUL_SKF(rc, __func__, CreateFile, g_hApplication, fileName, size, kNvrRights, kNvrRights);
    if (rc != SAR_OK) return static_cast<int>(rc);
    ZUL_SKF(rc, __func__, WriteFile, g_hApplication, fileName, 0, der, size);
    if (rc != SAR_OK) {
        delete_created_file(__func__, fileName);
        return static_cast<int>(rc);
    }
    peer_cache_set(key, fileName);
    ZUL_FUNC_END();
    return 0;
}

int zul_verify_import_NVR_P7(char *p7, int p7Len) {
    ZUL_FUNC_BEGIN();
    if (!g_hApplication) return no_application(__func__);
    if (!p7 || p7Len <= 0) return param_error(__func__);
    MorvaneEx::CMorvaneEx service;
    unsigned char *content = nullptr, *signer = nullptr;
    int contentLen = 0, signerLen = 0;
    int rc = service.P7VerifySign(reinterpret_cast<const unsigned char *>(p7), p7Len, nullptr, 0, 0, &content,
                                  &contentLen, &signer, &signerLen, nullptr);
    MallocPtr contentOwner(content), signerOwner(signer);
    if (rc != 0) {
        ZUL_INFO("%s Error, P7VerifySign:0x%08x", __func__, static_cast<unsigned>(rc));
        return rc;
    }
    // Only the SIP server may hand out NVR certificates.
    rc = check_signer(__func__, signer, signerLen);
    if (rc != 0) return rc;

    NvrBundle bundle;
    rc = read_nvr_bundle(__func__, content, contentLen, &bundle);
    if (rc != 0) return rc;
    std::string &name = bundle.name, &encName = bundle.encName;
    ZUL_INFO("%s--storing %s and %s", __func__, name.c_str(), encName.c_str());

    // The cache as it was, for a bundle that is not stored whole.
    unsigned char savedKey[sizeof g_peerCertPubKey];
    char savedName[sizeof g_peerCertFileName];
    memcpy(savedKey, g_peerCertPubKey, sizeof savedKey);
    memcpy(savedName, g_peerCertFileName, sizeof savedName);
    rc = zul_SetNVR_Cert(&name[0], const_cast<unsigned char *>(bundle.sign), static_cast<int>(bundle.signLen));
    if (rc != 0) return rc;
    rc = zul_SetNVR_Cert(&encName[0], const_cast<unsigned char *>(bundle.enc), static_cast<int>(bundle.encLen));
    if (rc != 0) {
        delete_created_file(__func__, &name[0]);
        memcpy(g_peerCertPubKey, savedKey, sizeof savedKey);
        memcpy(g_peerCertFileName, savedName, sizeof savedName);
        return rc;
    }
    ZUL_FUNC_END();
    return 0;
}

int zul_verifyUseSIPCert(void *hDev, unsigned char *data, int len, unsigned char *sig, int sigLen,
                         char *certFile) {
    (void)hDev;
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    if (len < 0 || sigLen < 0) return param_error(__func__);
    const int rc = zul_EVP_SM2P1Verify(data, static_cast<unsigned>(len), sig, static_cast<unsigned>(sigLen),
                                       certFile);
    ZUL_FUNC_END();
    return rc;
}

int zul_getCertOID(void *hDev, int bSign, unsigned char *out) {
    (void)hDev;
    ZUL_FUNC_BEGIN();
    unsigned char id[kIdLen];
    size_t idLen = 0;
    const int rc = self_cert_id(__func__, bSign, out, id, &idLen);
    if (rc != 0) return rc;
    memcpy(out, id, kIdLen);
    ZUL_FUNC_END();
    return 0;
}

int zul_getCertOIDStr(void *hDev, int bSign, char *out) {
    (void)hDev;
    ZUL_FUNC_BEGIN();
    unsigned char id[kIdLen];
    size_t idLen = 0;
    const int rc = self_cert_id(__func__, bSign, out, id, &idLen);
    if (rc != 0) return rc;
    char text[kIdTextSize] = {};
    for (size_t i = 0; i < idLen; ++i) snprintf(text + 2 * i, 3, "%02X", id[i]);
    memcpy(out, text, kIdTextSize);
    ZUL_INFO("%s--%s", __func__, text);
    ZUL_FUNC_END();
    return 0;
}

}  // extern "C"
