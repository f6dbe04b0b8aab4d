// libFuzzer target for Base64 decoding. The first input byte chooses how
// the rest, the text, is cut into pieces; the text is decoded by the
// one-shot Base64Decode and by the decode stream in those pieces. On a text
// without blanks or line breaks the two must agree: both accept with the
// same bytes, or both refuse. Every piece lives in a heap buffer of its own
// exact size, so ASan catches any read past it; leaks and overflow are
// caught too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CMorvaneEx.h"

namespace {

using MorvaneEx::CMorvaneEx;

#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

unsigned char *heapCopy(const uint8_t *p, size_t n) {
    auto *c = static_cast<unsigned char *>(std::malloc(n > 0 ? n : 1));
    if (n > 0) std::memcpy(c, p, n);
    return c;
}

bool hasBlankOrLineBreak(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n') return true;
    return false;
}

// The stream over the text in pieces of 1 to maxPiece characters from a
// small generator seeded by `cut`. The first failing call's code, or 0.
int decodeStream(CMorvaneEx &m, const uint8_t *text, size_t n, uint8_t cut, std::vector<unsigned char> &out) {
    long long h = 0;
    CHECK(m.Base64Decode_Init(h) == 0);
    const size_t maxPiece = 1 + (cut & 0x0F) * 5u;
    uint32_t state = 0x9E3779B9u ^ cut;
    size_t off = 0;
    while (off < n) {
        state = state * 1664525u + 1013904223u;
        size_t k = 1 + (state >> 8) % maxPiece;
        if (k > n - off) k = n - off;
        unsigned char *piece = heapCopy(text + off, k);
        unsigned char *o = nullptr;
        int oLen = -1;
        const int rc = m.Base64Decode_Update(h, piece, static_cast<int>(k), &o, oLen);
        std::free(piece);
        if (rc != 0) {
            CHECK(!o);
            CHECK(m.m_Base64DecodeMap.empty());  // a failure of the work ends the stream
            return rc;
        }
        CHECK(oLen >= 0 && oLen <= static_cast<int>(k / 4 * 3 + 3));
        CHECK((oLen == 0) == (o == nullptr));
        if (o) out.insert(out.end(), o, o + oLen);
        std::free(o);
        off += k;
    }
    unsigned char *o = nullptr;
    int oLen = -1;
    const int rc = m.Base64Decode_Final(h, &o, oLen);
    CHECK(!o && oLen == 0);
    CHECK(m.m_Base64DecodeMap.empty());
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t cut = data[0];
    const uint8_t *text = data + 1;
    const size_t n = size - 1;

    CMorvaneEx m;
    unsigned char *whole = heapCopy(text, n);
    unsigned char *once = nullptr;
    int onceLen = -1;
    const int rc1 = m.Base64Decode(whole, static_cast<int>(n), &once, onceLen);
    std::free(whole);
    if (rc1 == 0) {
        CHECK(once && onceLen > 0 && static_cast<size_t>(onceLen) <= n / 4 * 3);
    } else {
        CHECK(!once && onceLen == 0);
    }

    std::vector<unsigned char> streamed;
    const int rc2 = decodeStream(m, text, n, cut, streamed);
    if (!hasBlankOrLineBreak(text, n)) {
        CHECK((rc1 == 0) == (rc2 == 0));
        if (rc1 == 0) {
            CHECK(streamed.size() == static_cast<size_t>(onceLen));
            CHECK(std::memcmp(streamed.data(), once, streamed.size()) == 0);
        }
    }
    std::free(once);
    return 0;
}
