// libFuzzer target for the API's Base64_decode, against OpenSSL's
// EVP_DecodeBlock. On a text of the Base64 alphabet and '=' alone: where '='
// only ends the text (one or two of them), our bytes are OpenSSL's without
// the one or two it decodes the padding to, and we refuse exactly what it
// refuses; any other '=' we refuse. Line breaks are skipped: a text reads as
// the same text without them. Output goes to a heap buffer of the documented
// size, 3 * (len / 4), so ASan catches a write past it.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "voq_zul.h"

namespace {

#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

bool in_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Base64_decode of text into a buffer of the documented size; the bytes in
// out.
int decode(const std::string &text, std::vector<unsigned char> &out) {
    const size_t room = 3 * (text.size() / 4);
    auto *in = static_cast<char *>(std::malloc(text.size() ? text.size() : 1));
    auto *buf = static_cast<unsigned char *>(std::malloc(room ? room : 1));
    if (!text.empty()) std::memcpy(in, text.data(), text.size());
    const int rc = Base64_decode(in, static_cast<int>(text.size()), buf);
    CHECK(rc == -1 || (rc > 0 && static_cast<size_t>(rc) <= room));
    out.assign(buf, buf + (rc > 0 ? rc : 0));
    std::free(in);
    std::free(buf);
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<unsigned char> ours;
    const int rc = decode(text, ours);

    std::string bare;
    bool alphabetOnly = true;
    for (char c : text) {
        if (c == '\r' || c == '\n') continue;
        bare += c;
        alphabetOnly = alphabetOnly && (in_alphabet(c) || c == '=');
    }
    if (bare.size() != text.size()) {
        std::vector<unsigned char> again;
        const int rc2 = decode(bare, again);
        CHECK(rc == rc2 && ours == again);
        return 0;
    }
    if (!alphabetOnly) return 0;

    size_t pads = 0;
    while (pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    const size_t firstPad = text.find('=');
    const bool padOnlyAtEnd = firstPad == std::string::npos || firstPad == text.size() - pads;
    if (!padOnlyAtEnd || pads > 2) {
        CHECK(rc == -1);
        return 0;
    }
    std::vector<unsigned char> theirs(3 * (size / 4) + 3);
    const int n = EVP_DecodeBlock(theirs.data(), data, static_cast<int>(size));
    if (size < 4 || n < 0) {
        CHECK(rc == -1);
        return 0;
    }
    CHECK(rc == n - static_cast<int>(pads));
    CHECK(std::memcmp(ours.data(), theirs.data(), ours.size()) == 0);
    return 0;
}
