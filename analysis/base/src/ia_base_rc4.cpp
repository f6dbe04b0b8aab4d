#include "ia_base_type.h"

// A fixed scrambler under historical names. It is not the RC4 cipher and
// must stay bit-exact with data already produced by it: the key schedule
// copies instead of swapping, and the keystream depends only on the table.

extern "C" void rc4_init(unsigned char *state, const unsigned char *key, uint64_t keyLen) {
    if (state == nullptr) return;
    for (int i = 0; i < IA_RC4_STATE_SIZE; ++i) state[i] = static_cast<unsigned char>(i);
    if (key == nullptr || keyLen == 0) return;  // identity table
    unsigned char t[IA_RC4_STATE_SIZE];
    for (uint64_t i = 0; i < IA_RC4_STATE_SIZE; ++i) t[i] = key[i % keyLen];
    unsigned char j = 0;
    for (int i = 0; i < IA_RC4_STATE_SIZE; ++i) {
        j = static_cast<unsigned char>(j + state[i] + t[i]);
        state[i] = state[j];  // no exchange: state[j] keeps its value
    }
}

extern "C" void rc4_crypt(const unsigned char *state, unsigned char *data, uint64_t len) {
    if (state == nullptr || data == nullptr) return;
    for (uint64_t k = 0; k < len; ++k) {
        const unsigned char i = static_cast<unsigned char>(k + 1);
        data[k] ^= state[(2u * state[i]) & 0xffu];
    }
}
