// The SIP signalling digest: SM3 over the message fields with the video
// key-encryption key (VKEK) fed in inside the security device. The VKEK
// arrives SM2-wrapped under the container's encryption key; the device
// unwraps it into a session key, so its value never leaves the device.

#define ZUL_LOG_SOURCE "voq_zul_signalling.cpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "der_cursor.h"
#include "gm_util.h"
#include "skf.h"
#include "voq_zul_internal.h"
#include "zul_log.h"

namespace {

using MorvaneEx::der::Cursor;

constexpr size_t kCoordinateLen = 32;
constexpr size_t kC3Len = 32;
// The longest wrapped key accepted: a VKEK of at most 129 bytes.
constexpr size_t kMaxCipherLen = 129;
// Fixed fields of an ECCCIPHERBLOB (X, Y, HASH, CipherLen); the record
// handed to the device is these, the cipher and one byte more.
constexpr size_t kBlobFixedLen = offsetof(ECCCIPHERBLOB, Cipher);
static_assert(kBlobFixedLen == 164, "ECCCIPHERBLOB fixed fields");

// Step 5's diagnostic digest puts this fixed value where the VKEK goes; its
// result is only logged (as a length).
const char kTestDigestValue[] = "VOQsipTestDigest";
static_assert(sizeof kTestDigestValue - 1 == 16, "a 16-character value");

const DigestLabels kDigestLabels = {
    "zul_signallingHash--funSKF_DigestInit,",
    "zul_signallingHash--funSKF_DigestUpdate,",
    "zul_signallingHash--funSKF_DigestUpdateKey,",
    "zul_signallingHash -- funSKF_DigestFinal ",
};

// One element with a definite length (X.690 8.1.3; the indefinite form
// 0x80 has no place in DER).
bool read_definite(Cursor *c, unsigned char tag, Cursor *content) {
    if (c->size() >= 2 && c->data()[1] == 0x80) return false;
    return MorvaneEx::der::read_element(c, tag, content) == 0;
}

// x or y of C1: an INTEGER of 1 to 32 octets, or of 33 whose leading 00
// (the sign octet of a value with its top bit set) is dropped.
bool read_coordinate(Cursor *c, Cursor *value) {
    Cursor v;
    if (!read_definite(c, MorvaneEx::DER_INTEGER, &v) || v.empty() || v.size() > kCoordinateLen + 1) return false;
    if (v.size() == kCoordinateLen + 1 && (v.data()[0] != 0 || !v.skip(1))) return false;
    *value = v;
    return true;
}

struct WrappedKey {
    Cursor x, y, hash, cipher;
};

// The SM_ENC record SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING (32),
// cipher OCTET STRING (at most 129) } at the front of the len bytes.
bool read_sm_enc(const unsigned char *p, size_t len, WrappedKey *k) {
    Cursor all(p, len), seq;
    return read_definite(&all, MorvaneEx::DER_SEQUENCE, &seq) && read_coordinate(&seq, &k->x) &&
           read_coordinate(&seq, &k->y) && read_definite(&seq, MorvaneEx::DER_OCTET_STRING, &k->hash) &&
           read_definite(&seq, MorvaneEx::DER_OCTET_STRING, &k->cipher) && seq.empty() &&
           k->hash.size() == kC3Len && k->cipher.size() <= kMaxCipherLen;
}

int param_error_line() {
    ZUL_INFO("zul_signallingHash Error, param error.");
    return PARAM_ERROR;
}

}  // namespace

void CipherBlobFree::operator()(ECCCIPHERBLOB *blob) const {
    gm::wipe(blob, len);
    free(blob);
}

int sm_enc_to_cipher_blob(const unsigned char *der, size_t len, CipherBlobPtr *blob) {
    WrappedKey k;
    if (!read_sm_enc(der, len, &k)) return PARAM_ERROR;
    const size_t blobLen = kBlobFixedLen + k.cipher.size() + 1;
    CipherBlobPtr b(static_cast<ECCCIPHERBLOB *>(calloc(blobLen, 1)), CipherBlobFree{blobLen});
    if (!b) return MALLOC_HASH;
    memcpy(b->XCoordinate + sizeof b->XCoordinate - k.x.size(), k.x.data(), k.x.size());
    memcpy(b->YCoordinate + sizeof b->YCoordinate - k.y.size(), k.y.data(), k.y.size());
    memcpy(b->HASH, k.hash.data(), kC3Len);
    b->CipherLen = static_cast<ULONG>(k.cipher.size());
    if (!k.cipher.empty()) memcpy(b->Cipher, k.cipher.data(), k.cipher.size());
    *blob = std::move(b);
    return 0;
}

extern "C" {

int zul_signallingHash(void *hDev, char *method, int methodLen, char *from, int fromLen, char *to, int toLen,
                       char *callID, int callIDLen, char *date, int dateLen, char *vkekEnc, int vkekEncLen,
                       char *msg, int msgLen, char *digest, unsigned int *digestLen) {
    (void)hDev;
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    if (!method || !from || !to || !callID || !date || !vkekEnc || !msg || !digest || !digestLen ||
        methodLen <= 0 || fromLen <= 0 || toLen <= 0 || callIDLen <= 0 || vkekEncLen <= 0 || dateLen < 0 ||
        msgLen < 0)
        return param_error_line();
    // The fields are message text, so only their lengths are logged.
    ZUL_INFO("zul_signallingHash->methodLen:%d", methodLen);
    ZUL_INFO("zul_signallingHash->fromLen:%d", fromLen);
    ZUL_INFO("zul_signallingHash->toLen:%d", toLen);
    ZUL_INFO("zul_signallingHash->callIDLen:%d", callIDLen);
    ZUL_INFO("zul_signallingHash->dateLen:%d", dateLen);
    ZUL_INFO("zul_signallingHash->msgLen:%d", msgLen);

    const unsigned char *wrapped = reinterpret_cast<const unsigned char *>(vkekEnc);
    CipherBlobPtr blob;
    const int parsed = sm_enc_to_cipher_blob(wrapped, static_cast<size_t>(vkekEncLen), &blob);
    if (parsed == PARAM_ERROR) return param_error_line();
    if (parsed != 0) {
        ZUL_INFO("zul_signallingHash Error, malloc error.");
        return MALLOC_HASH;
    }
    const size_t blobLen = blob.get_deleter().len;

    debug_print_buffer("##### zul_signallingHash     vkekEnc:", wrapped, static_cast<unsigned>(vkekEncLen));
    debug_print_buffer("##### zul_signallingHash     XCoordinate:", blob->XCoordinate, sizeof blob->XCoordinate);
    debug_print_buffer("##### zul_signallingHash     YCoordinate:", blob->YCoordinate, sizeof blob->YCoordinate);
    debug_print_buffer("##### zul_signallingHash     HASH:", blob->HASH, sizeof blob->HASH);
    ZUL_INFO("##### zul_signallingHash     CipherLen:%u", static_cast<unsigned>(blob->CipherLen));
    debug_print_buffer("##### zul_signallingHash     Cipher:", blob->Cipher, blob->CipherLen);

    ULONG rc = verify_user_pin(__func__, "zul_signallingHash--VerifyPIN,");
    if (rc != SAR_OK) return static_cast<int>(rc);

    const ULONG lens[] = {static_cast<ULONG>(methodLen), static_cast<ULONG>(fromLen), static_cast<ULONG>(toLen),
                          static_cast<ULONG>(callIDLen), static_cast<ULONG>(dateLen), static_cast<ULONG>(msgLen)};
    unsigned char out[kDigestBufferSize] = {};
    ULONG outLen = 0;

    // Diagnostic digest with the fixed value in the VKEK's place: its
    // failures are only logged.
    ULONG testRc = device_digest("zul_signallingHash--testDigest", g_hDevice, nullptr,
                                 {{method, lens[0]},
                                  {from, lens[1]},
                                  {to, lens[2]},
                                  {callID, lens[3]},
                                  {date, lens[4]},
                                  {kTestDigestValue, sizeof kTestDigestValue - 1},
                                  {msg, lens[5]}},
                                 out, &outLen);
    if (testRc == SAR_OK) ZUL_INFO("##### zul_signallingHash testDigest,len:%u", static_cast<unsigned>(outLen));
    gm::wipe(out, sizeof out);

    HANDLE key = nullptr;
    ZUL_SKF_TIMED(rc, __func__, ImportSessionKey, g_hContainer, SGD_SM4_ECB, reinterpret_cast<BYTE *>(blob.get()),
                  static_cast<ULONG>(blobLen), &key);
    if (rc != SAR_OK) {
        ZUL_INFO_SAR("zul_signallingHash--funSKF_ImportSessionKey,", rc);
        return static_cast<int>(rc);
    }
    outLen = 0;
    rc = device_digest(__func__, g_hDevice, nullptr,
                       {{method, lens[0]},
                        {from, lens[1]},
                        {to, lens[2]},
                        {callID, lens[3]},
                        {date, lens[4]},
                        {nullptr, 0, key},
                        {msg, lens[5]}},
                       out, &outLen, &kDigestLabels);
    ULONG ignored;
    ZUL_SKF(ignored, __func__, CloseHandle, key);
    (void)ignored;
    if (rc == SAR_OK) {
        const ULONG n = outLen < 32 ? outLen : 32;
        memcpy(digest, out, n);
        *digestLen = n;
        ZUL_INFO("##### zul_signallingHash     Digest,len:%u", static_cast<unsigned>(n));
    }
    gm::wipe(out, sizeof out);
    ZUL_FUNC_END();
    return static_cast<int>(rc);
}

}  // extern "C"
