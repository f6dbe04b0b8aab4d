#ifndef CAMSEC_MORVANEEX_FLAGS_H
#define CAMSEC_MORVANEEX_FLAGS_H

// Mode flags and input limits shared by the operations of CMorvaneEx.

#include "MorvaneExErrorCodes.h"

namespace MorvaneEx {

// Bits of the mode-flag argument of the one-shot operations.
constexpr int FLAG_DETACHED = 1;  // PKCS#7 signature without embedded content
constexpr int FLAG_BASE64 = 2;    // data input decoded from Base64, main output Base64
constexpr int FLAG_GM = 4;        // SM2, SM3, SM4 instead of RSA and OpenSSL's algorithms

// The operations whose mode flags are checked, each against its row of
// kFlagRows (a value outside the row is MORVANE_ERR_FLAG).
enum FlagOperation {
    FLAGOP_P7_SIGN,
    FLAGOP_P7_VERIFY_SIGN,  // GM or RSA follows the PKCS#7 input's identifiers
    FLAGOP_P1_SIGN,
    FLAGOP_P1_VERIFY_SIGN,
    FLAGOP_P7_SIGN_ENVELOPE,
    FLAGOP_P7_DECRYPT_ENVELOPE,
    FLAGOP_P7_DECRYPT_SIGN_ENVELOPE,
    FLAGOP_SYMMETRIC_ENCRYPTION,
    FLAGOP_SYMMETRIC_DECRYPTION,
    FLAGOP_P7_ENVELOPE,  // any value of 0 or more; bits 1 and 2 are read
    FLAGOP_COUNT
};

struct FlagRow {
    unsigned accepted;    // bit v set: the value v (0 to 7) is accepted
    bool anyNonNegative;  // every value of 0 or more is accepted
};

constexpr FlagRow kFlagRows[FLAGOP_COUNT] = {
    {0xFFu, false},  // P7Sign: 0 to 7
    {0x0Fu, false},  // P7VerifySign: 0 to 3
    {0x55u, false},  // P1Sign: 0, 2, 4, 6
    {0x55u, false},  // P1VerifySign: 0, 2, 4, 6
    {0x55u, false},  // P7SignEnvelope: 0, 2, 4, 6
    {0x05u, false},  // P7DecryptEnvelope: 0, 2
    {0x05u, false},  // P7DecryptSignEnvelope: 0, 2
    {0x05u, false},  // SymmetricEncryption: 0, 2
    {0x05u, false},  // SymmetricDecryption: 0, 2
    {0x00u, true},   // P7Envelope
};

constexpr bool FlagsAccepted(FlagOperation op, int flags) {
    if (op < 0 || op >= FLAGOP_COUNT || flags < 0) return false;
    if (kFlagRows[op].anyNonNegative) return true;
    return flags < 8 && ((kFlagRows[op].accepted >> flags) & 1u) != 0;
}

// An input limit and the code of an input over it.
struct InputLimit {
    int maxLen;
    int code;
};

// Plain data of every operation.
constexpr InputLimit LIMIT_DATA = {0xA00000, MORVANE_ERR_DATA_TOO_LONG};
// A PKCS#7 input.
constexpr InputLimit LIMIT_P7 = {0x1400000, MORVANE_ERR_P7_TOO_LONG};
// Base64 text given to Base64Decode or to a decode stream.
constexpr InputLimit LIMIT_BASE64_TEXT = {0x1400000, MORVANE_ERR_DATA_TOO_LONG};
// Ciphertext given to the symmetric decryptions.
constexpr InputLimit LIMIT_CIPHERTEXT = {0x1400000, MORVANE_ERR_SYMM_DATA_TOO_LONG};

}  // namespace MorvaneEx

#endif
