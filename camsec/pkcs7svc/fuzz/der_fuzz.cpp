// libFuzzer target for the TLV reader and the bounded cursor beneath it.
// Any input is read as a DER element by BackOutDerToBuffer (strict and
// partial, with its own identifier and another), walked as a tree through
// the cursor, and the checks below trap on any broken promise; ASan and
// UBSan catch reads past the input, leaks and overflow.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "CP7Dispose.h"
#include "der_cursor.h"

namespace {

using MorvaneEx::CP7Dispose;
namespace der = MorvaneEx::der;

#define CHECK(x)                  \
    do {                          \
        if (!(x)) __builtin_trap(); \
    } while (0)

void check_reader(CP7Dispose &p7, const unsigned char *data, int n, unsigned char tag,
                  bool partial) {
    unsigned char *rest = nullptr;
    int restLen = -1, contentLen = -1, headerLen = -1;
    const int rc = p7.BackOutDerToBuffer(data, n, static_cast<MorvaneEx::tag_VOQ_ASN1_DER_TYPE>(tag),
                                         &rest, restLen, contentLen, headerLen, partial);
    if (rc != MORVANE_OK) {
        CHECK(rc == MORVANE_ERR_DER_TAG || rc == MORVANE_ERR_DER_LEN || rc == MORVANE_ERR_DER_DATA);
        CHECK(!rest && restLen == 0 && contentLen == 0 && headerLen == 0);
        return;
    }
    CHECK(n >= 2 && data[0] == tag);
    CHECK(headerLen >= 2 && headerLen <= 6 && headerLen <= n);
    CHECK(restLen == n - headerLen);
    CHECK(contentLen >= 0);
    if (!partial) CHECK(contentLen <= restLen);
    if (restLen == 0) {
        CHECK(!rest);
    } else {
        CHECK(rest && std::memcmp(rest, data + headerLen, static_cast<size_t>(restLen)) == 0);
    }
    std::free(rest);

    // The cursor's own reading of the same header agrees.
    der::Header h;
    CHECK(der::peek_header(der::Cursor(data, static_cast<size_t>(n)), &h) == MORVANE_OK);
    CHECK(h.headerLen == static_cast<size_t>(headerLen) &&
          h.contentLen == static_cast<size_t>(contentLen));

    // A shortest-form element is written back byte for byte.
    if (!partial && data[1] != 0x80) {
        unsigned char *out = nullptr;
        int outLen = 0;
        CHECK(p7.PackBufferToDER(data + headerLen, contentLen,
                                 static_cast<MorvaneEx::tag_VOQ_ASN1_DER_TYPE>(tag), &out,
                                 outLen) == MORVANE_OK);
        if (tag == MorvaneEx::DER_NULL) {
            CHECK(outLen == 2 && out[0] == 0x05 && out[1] == 0x00);
        } else {
            CHECK(outLen >= contentLen + 2);
            if (outLen - contentLen == headerLen)
                CHECK(std::memcmp(out, data, static_cast<size_t>(outLen)) == 0);
        }
        std::free(out);
    }
}

// Every element of c, and those inside constructed ones, through the cursor.
void walk(der::Cursor c, int depth) {
    const unsigned char *begin = c.data();
    const unsigned char *end = c.data() + c.size();
    while (!c.empty()) {
        der::Header h;
        if (der::peek_header(c, &h) != MORVANE_OK) return;
        der::Cursor content;
        if (der::read_element(&c, h.tag, &content) != MORVANE_OK) return;
        CHECK(content.data() >= begin && content.data() + content.size() <= end);
        CHECK(c.data() == content.data() + content.size());
        if ((h.tag & 0x20) && depth < 64) walk(content, depth + 1);
    }
}

// The header-only writer with a length from the input: refused, or a
// header that reads back as that length.
void check_header_writer(CP7Dispose &p7, const unsigned char *data, size_t size) {
    if (size < 5) return;
    int32_t length;
    std::memcpy(&length, data + 1, sizeof length);
    unsigned char *out = nullptr;
    int outLen = 0;
    const auto tag = static_cast<MorvaneEx::tag_VOQ_ASN1_DER_TYPE>(data[0] == 0x05 ? 0x04 : data[0]);
    const int rc = p7.PackBufferToDER(nullptr, length, tag, &out, outLen);
    if (rc != MORVANE_OK) {
        CHECK(rc == MORVANE_ERR_DER_LEN && !out && outLen == 0 &&
              (length < 0 || length > INT_MAX - 6));
        return;
    }
    der::Header h;
    const size_t headerLen = static_cast<size_t>(outLen) - static_cast<size_t>(length);
    CHECK(der::peek_header(der::Cursor(out, headerLen), &h) == MORVANE_OK);
    CHECK(h.headerLen == headerLen && h.contentLen == static_cast<size_t>(length));
    std::free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    CP7Dispose p7;
    const int n = static_cast<int>(size);
    const unsigned char own = size ? data[0] : 0x30;
    for (bool partial : {false, true}) {
        check_reader(p7, data, n, own, partial);
        check_reader(p7, data, n, static_cast<unsigned char>(own ^ 0x01), partial);
    }
    walk(der::Cursor(data, size), 0);
    check_header_writer(p7, data, size);
    return 0;
}
