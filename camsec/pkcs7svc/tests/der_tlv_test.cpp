// The TLV writer and reader: length octets at every boundary (checked
// against OpenSSL's own header decoder), the header-only and NULL forms,
// malformed headers, partial mode, and the bounded cursor beneath.

#include "CP7Dispose.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "der_cursor.h"
#include "test_seed.h"

namespace {

using MorvaneEx::CP7Dispose;
using MorvaneEx::tag_VOQ_ASN1_DER_TYPE;
using Bytes = std::vector<unsigned char>;
namespace der = MorvaneEx::der;

// Copies the first n bytes of a malloc'd buffer and frees the whole buffer, so the caller's
// pointer is dead afterwards. n may be smaller than the length the library reported: the
// header-only tests pass just the header size, because the content behind it has not been written
// yet.
Bytes take_buffer(unsigned char *p, size_t n) {
    Bytes b(p, p + n);
    std::free(p);
    return b;
}

// Lets a table row or a random header pass a raw identifier octet where the reader's signature
// wants the enum.
tag_VOQ_ASN1_DER_TYPE tag_of(unsigned char t) { return static_cast<tag_VOQ_ASN1_DER_TYPE>(t); }

// A content length with the length octets expected for it. The tag octet is not included, so a
// complete header is one byte longer than octets.
struct LengthCase {
    int length;
    Bytes octets;
};

// The rows sit on both sides of each change in size. Up to 127 the single octet is the length
// itself; from 128 on the first octet is 0x80 plus the number of big-endian octets that follow, so
// 300 = 0x012C becomes 82 01 2C. The last row stops at INT_MAX - 6 because the header-only test
// shares this table: its 6-byte header then brings the total to exactly INT_MAX.
const LengthCase kLengths[] = {
    {0, {0x00}},
    {1, {0x01}},
    {127, {0x7F}},
    {128, {0x81, 0x80}},
    {255, {0x81, 0xFF}},
    {256, {0x82, 0x01, 0x00}},
    {300, {0x82, 0x01, 0x2C}},
    {65535, {0x82, 0xFF, 0xFF}},
    {65536, {0x83, 0x01, 0x00, 0x00}},
    {16777215, {0x83, 0xFF, 0xFF, 0xFF}},
    {16777216, {0x84, 0x01, 0x00, 0x00, 0x00}},
    {INT_MAX - 6, {0x84, 0x7F, 0xFF, 0xFF, 0xF9}},
};

TEST(DerLength, ShortestFormAtEveryBoundary) {
    CP7Dispose p7;
    for (const LengthCase &c : kLengths) {
        unsigned char out[5] = {0};
        // The return value is the number of octets written. Five is the most an int length needs,
        // one count octet and four value octets, which is the size of out.
        ASSERT_EQ(static_cast<int>(c.octets.size()), p7.setLength2DERLength(c.length, out))
            << c.length;
        EXPECT_EQ(c.octets, Bytes(out, out + c.octets.size())) << c.length;
    }
    unsigned char out[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // INT_MAX is accepted here because only the length octets are produced. PackBufferToDER
    // refuses the same value, since there header and content together must fit an int.
    EXPECT_EQ(5, p7.setLength2DERLength(INT_MAX, out));
    EXPECT_EQ((Bytes{0x84, 0x7F, 0xFF, 0xFF, 0xFF}), Bytes(out, out + 5));
    // Nothing is written for a negative length or without a buffer.
    EXPECT_EQ(0, p7.setLength2DERLength(-1, out));
    EXPECT_EQ(0, p7.setLength2DERLength(INT_MIN, out));
    // 0x84 is left from the INT_MAX call above, so finding it still there shows that neither
    // refused call overwrote the first octet.
    EXPECT_EQ(0x84, out[0]);
    EXPECT_EQ(0, p7.setLength2DERLength(5, nullptr));
}

// The header-only form announces content the caller writes later; OpenSSL's
// header decoder must read the same length back from it.
TEST(DerPack, HeaderOnlyFormAtEveryBoundary) {
    CP7Dispose p7;
    for (const LengthCase &c : kLengths) {
        unsigned char *out = nullptr;
        int outLen = -1;
        // Null content with a non-zero length selects the header-only form. The assertion is fatal
        // because the lines below read from out.
        ASSERT_EQ(0, p7.PackBufferToDER(nullptr, c.length, MorvaneEx::DER_OCTET_STRING, &out, outLen));
        const size_t headerLen = 1 + c.octets.size();
        // outLen counts the announced content as well as the header, 304 for a length of 300. It
        // must not be used as the number of bytes ready to read, so the copy below takes headerLen
        // bytes. The sum is done in long long to keep it clear of int overflow.
        EXPECT_EQ(static_cast<long long>(headerLen) + c.length, outLen);
        const Bytes header = take_buffer(out, headerLen);
        EXPECT_EQ(0x04, header[0]);
        EXPECT_EQ(c.octets, Bytes(header.begin() + 1, header.end()));

        const unsigned char *q = header.data();
        long len = 0;
        int tag = 0, cls = 0;
        // The limit passed is outLen, not header.size(): the decoder sets bit 0x80 in its result
        // when the content would run past the limit, and with the bare header size every non-zero
        // length would be flagged. It reads no content, so the short buffer is enough.
        const int ret = ASN1_get_object(&q, &len, &tag, &cls, outLen);
        EXPECT_EQ(0, ret & 0x80) << c.length;
        EXPECT_EQ(c.length, len);
        EXPECT_EQ(V_ASN1_OCTET_STRING, tag);
        // On success the decoder has moved q to the first content byte, so the distance covered is
        // the header size.
        EXPECT_EQ(static_cast<long>(headerLen), q - header.data());
    }
}

TEST(DerPack, ContentRoundTripsThroughTheReader) {
    CP7Dispose p7;
    auto g = testsupport::rng(16);
    // These sizes cross the steps in header length: 127 takes 2 header bytes, 128 takes 3, 256
    // takes 4 and 65536 takes 5. Zero is included because the reader then hands back no buffer at
    // all.
    for (int n : {0, 1, 127, 128, 255, 256, 65535, 65536}) {
        Bytes content(static_cast<size_t>(n));
        for (auto &b : content) b = static_cast<unsigned char>(g());
        unsigned char *out = nullptr;
        int outLen = 0;
        // For n = 0 content.data() may or may not be null; the result has to be the same two-byte
        // element either way.
        ASSERT_EQ(0, p7.PackBufferToDER(content.data(), n, MorvaneEx::DER_SEQUENCE, &out, outLen));
        const Bytes der = take_buffer(out, static_cast<size_t>(outLen));

        unsigned char *rest = nullptr;
        int restLen = -1, contentLen = -1, headerLen = -1;
        ASSERT_EQ(0, p7.BackOutDerToBuffer(der.data(), outLen, MorvaneEx::DER_SEQUENCE, &rest,
                                           restLen, contentLen, headerLen, false));
        EXPECT_EQ(n, contentLen);
        // restLen equals the content length only because nothing follows the element. With a
        // sibling behind it, restLen would be larger.
        EXPECT_EQ(n, restLen);
        EXPECT_EQ(outLen - n, headerLen);
        if (n == 0) {
            EXPECT_EQ(nullptr, rest);
        } else {
            ASSERT_NE(nullptr, rest);
            EXPECT_EQ(content, take_buffer(rest, static_cast<size_t>(restLen)));
        }
    }
}

TEST(DerPack, HeaderOnlyAndSmallElements) {
    CP7Dispose p7;
    unsigned char *out = nullptr;
    int outLen = 0;
    ASSERT_EQ(0, p7.PackBufferToDER(nullptr, 300, MorvaneEx::DER_OCTET_STRING, &out, outLen));
    // Four header bytes plus the 300 announced ones, although only the header is filled in at this
    // point.
    EXPECT_EQ(304, outLen);
    EXPECT_EQ((Bytes{0x04, 0x82, 0x01, 0x2C}), take_buffer(out, 4));

    const unsigned char abc[] = {'a', 'b', 'c'};
    // Reusing out is fine because take_buffer has already freed the previous block.
    ASSERT_EQ(0, p7.PackBufferToDER(abc, 3, MorvaneEx::DER_PRINTABLE_STRING, &out, outLen));
    EXPECT_EQ((Bytes{0x13, 0x03, 'a', 'b', 'c'}), take_buffer(out, static_cast<size_t>(outLen)));
}

// For DER_NULL the content pointer and the length are both ignored. Even -1 and INT_MAX, which an
// OCTET STRING refuses, give 05 00 here.
TEST(DerPack, NullIsAlwaysTwoBytes) {
    CP7Dispose p7;
    const unsigned char junk[] = {1, 2, 3};
    struct {
        const unsigned char *content;
        int length;
    } cases[] = {{nullptr, 0}, {junk, 3}, {nullptr, 300}, {junk, -1}, {nullptr, INT_MAX}};
    for (const auto &c : cases) {
        unsigned char *out = nullptr;
        int outLen = 0;
        ASSERT_EQ(0, p7.PackBufferToDER(c.content, c.length, MorvaneEx::DER_NULL, &out, outLen));
        EXPECT_EQ(2, outLen);
        EXPECT_EQ((Bytes{0x05, 0x00}), take_buffer(out, 2));
    }
}

TEST(DerPack, RefusesLengthsThatCannotBeEncoded) {
    CP7Dispose p7;
    const unsigned char one[] = {0};
    // INT_MAX - 6 still fits an int with its 6-byte header; one more does not.
    for (int length : {-1, INT_MIN, INT_MAX - 5, INT_MAX}) {
        // The address of p7 is just a convenient non-null value. Starting from null would let the
        // check below pass even if the call left out alone.
        unsigned char *out = reinterpret_cast<unsigned char *>(&p7);  // must be cleared
        int outLen = 7;
        // Negative lengths come with real content, so the refusal cannot be put down to a null
        // pointer. The huge positive ones use the header-only form, since the one-byte array could
        // not back them. INT_MAX - 5 plus a 6-byte header is INT_MAX + 1, the first total that
        // overflows.
        EXPECT_EQ(MORVANE_ERR_DER_LEN,
                  p7.PackBufferToDER(length < 0 ? one : nullptr, length,
                                     MorvaneEx::DER_OCTET_STRING, &out, outLen))
            << length;
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(0, outLen);
    }
    int outLen = 7;
    EXPECT_EQ(MORVANE_ERR_OUT_NULL, p7.PackBufferToDER(one, 1, MorvaneEx::DER_INTEGER, nullptr, outLen));
    // outLen is cleared even when the refusal is about the missing output pointer.
    EXPECT_EQ(0, outLen);
}

TEST(DerRead, ContentWithSiblingsAndEmptyContent) {
    CP7Dispose p7;
    const Bytes seq = {0x30, 0x03, 0x02, 0x01, 0x05, 0x04, 0x01, 0xAA};
    unsigned char *rest = nullptr;
    int restLen = 0, contentLen = 0, headerLen = 0;
    ASSERT_EQ(0, p7.BackOutDerToBuffer(seq.data(), 8, MorvaneEx::DER_SEQUENCE, &rest, restLen,
                                       contentLen, headerLen, false));
    EXPECT_EQ(3, contentLen);
    EXPECT_EQ(2, headerLen);
    // Everything behind the header is returned: 8 input bytes less 2 of header leave 6, of which
    // contentLen says 3 belong to the SEQUENCE. A caller needs contentLen to find where the
    // element ends.
    ASSERT_EQ(6, restLen);
    // The content and the sibling behind it.
    EXPECT_EQ(Bytes(seq.begin() + 2, seq.end()), take_buffer(rest, 6));

    const Bytes empty = {0x30, 0x00};
    // Set to a non-null address that must not be freed, so the call itself has to replace it with
    // null for empty content.
    rest = reinterpret_cast<unsigned char *>(&p7);
    ASSERT_EQ(0, p7.BackOutDerToBuffer(empty.data(), 2, MorvaneEx::DER_SEQUENCE, &rest, restLen,
                                       contentLen, headerLen, false));
    EXPECT_EQ(nullptr, rest);
    EXPECT_EQ(0, restLen);
    EXPECT_EQ(0, contentLen);
    EXPECT_EQ(2, headerLen);

    // Without a rest pointer only the lengths come back.
    ASSERT_EQ(0, p7.BackOutDerToBuffer(seq.data(), 8, MorvaneEx::DER_SEQUENCE, nullptr, restLen,
                                       contentLen, headerLen, false));
    EXPECT_EQ(6, restLen);
}

// One input with the expected outcome of the reader. contentLen is what the header announces and
// restLen is what is really present behind the header; in partial mode they can differ, as in "one
// beyond, partial" with 4 announced and 3 present. Failing rows expect all three lengths to be 0.
struct TlvCase {
    const char *name;
    Bytes data;
    unsigned char tag;
    bool partial;
    int rc;
    int contentLen, headerLen, restLen;
};

// Appends filler so that the long-form rows hold as much content as their header announces and
// pass without partial mode.
Bytes with_tail(Bytes head, size_t tail) {
    head.resize(head.size() + tail, 0x5A);
    return head;
}

const int kTag = MORVANE_ERR_DER_TAG, kLen = MORVANE_ERR_DER_LEN, kData = MORVANE_ERR_DER_DATA;

// The rows also fix the order of the checks. A single byte with the wrong tag is a length error,
// so the size is tested before the tag. Partial mode forgives missing content only: a cut-off
// header still gives kLen, and a length above INT_MAX still gives kData because the int outputs
// could not hold it. Leading zero octets are accepted and count towards the header, so 04 83 00 00
// 05 has contentLen 5 and headerLen 5.
const TlvCase kTlvCases[] = {
    {"empty", {}, 0x30, false, kLen, 0, 0, 0},
    {"one byte", {0x30}, 0x30, false, kLen, 0, 0, 0},
    {"one byte, other tag", {0x31}, 0x30, false, kLen, 0, 0, 0},
    {"other tag", {0x31, 0x00}, 0x30, false, kTag, 0, 0, 0},
    {"other tag, partial", {0x04, 0x05}, 0x30, true, kTag, 0, 0, 0},
    {"exact fit", {0x04, 0x03, 1, 2, 3}, 0x04, false, 0, 3, 2, 3},
    {"sibling behind", {0x04, 0x01, 1, 0x05, 0x00}, 0x04, false, 0, 1, 2, 3},
    {"one beyond", {0x04, 0x04, 1, 2, 3}, 0x04, false, kData, 0, 0, 0},
    {"one beyond, partial", {0x04, 0x04, 1, 2, 3}, 0x04, true, 0, 4, 2, 3},
    {"header alone, partial", {0x04, 0x82, 0x03, 0xE8}, 0x04, true, 0, 1000, 4, 0},
    {"long form 1", with_tail({0x04, 0x81, 0x80}, 128), 0x04, false, 0, 128, 3, 128},
    {"long form 2", with_tail({0x04, 0x82, 0x01, 0x00}, 256), 0x04, false, 0, 256, 4, 256},
    {"long form 3", with_tail({0x04, 0x83, 0x00, 0x00, 0x05}, 5), 0x04, false, 0, 5, 5, 5},
    {"long form 4", with_tail({0x04, 0x84, 0x00, 0x00, 0x00, 0x02}, 2), 0x04, false, 0, 2, 6, 2},
    {"long form, not shortest", {0x04, 0x81, 0x02, 7, 8}, 0x04, false, 0, 2, 3, 2},
    // 0x80 reads as length 0: the content comes back with the rest.
    {"indefinite", {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}, 0x30, false, 0, 0, 2, 5},
    {"indefinite alone", {0x30, 0x80}, 0x30, false, 0, 0, 2, 0},
    // Five or more length octets: no length of ours needs them.
    {"count 5", {0x04, 0x85, 0, 0, 0, 0, 1, 9}, 0x04, false, kLen, 0, 0, 0},
    {"count 5, partial", {0x04, 0x85, 0, 0, 0, 0, 1, 9}, 0x04, true, kLen, 0, 0, 0},
    {"count 16", {0x04, 0x90, 0, 0}, 0x04, false, kLen, 0, 0, 0},
    {"count 127", {0x04, 0xFF, 0, 0}, 0x04, false, kLen, 0, 0, 0},
    {"truncated count 1", {0x04, 0x81}, 0x04, false, kLen, 0, 0, 0},
    {"truncated count 2", {0x04, 0x82, 0x01}, 0x04, true, kLen, 0, 0, 0},
    {"truncated count 4", {0x04, 0x84, 0, 0, 0}, 0x04, true, kLen, 0, 0, 0},
    {"INT_MAX, partial", {0x04, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 1}, 0x04, true, 0, INT_MAX, 6, 1},
    {"INT_MAX", {0x04, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 1}, 0x04, false, kData, 0, 0, 0},
    {"above INT_MAX", {0x04, 0x84, 0x80, 0x00, 0x00, 0x00, 1}, 0x04, false, kData, 0, 0, 0},
    {"above INT_MAX, partial", {0x04, 0x84, 0x80, 0x00, 0x00, 0x00}, 0x04, true, kData, 0, 0, 0},
    {"all ones, partial", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, 0x04, true, kData, 0, 0, 0},
    {"context [0] primitive", {0x80, 0x02, 9, 9}, 0x80, false, 0, 2, 2, 2},
};

TEST(DerRead, MalformedAndBoundaryHeaders) {
    CP7Dispose p7;
    for (const TlvCase &c : kTlvCases) {
        SCOPED_TRACE(c.name);
        // A private copy of exactly the case's bytes, so ASan sees any read
        // past them.
        unsigned char *data = static_cast<unsigned char *>(std::malloc(c.data.size() + 1));
        // The vector's data() may be null when it is empty, and memcpy must not be given a null
        // pointer even for zero bytes.
        if (!c.data.empty()) std::memcpy(data, c.data.data(), c.data.size());
        unsigned char *rest = data;  // must be replaced
        // No row expects -7, so an output the reader forgets to set shows up, on the failing paths
        // too.
        int restLen = -7, contentLen = -7, headerLen = -7;
        const int rc = p7.BackOutDerToBuffer(data, static_cast<int>(c.data.size()), tag_of(c.tag),
                                             &rest, restLen, contentLen, headerLen, c.partial);
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(c.contentLen, contentLen);
        EXPECT_EQ(c.headerLen, headerLen);
        EXPECT_EQ(c.restLen, restLen);
        // Success alone does not mean there is a buffer. "indefinite alone" and "header alone,
        // partial" return 0 with nothing behind the header, and rest must then be null.
        if (rc == 0 && c.restLen > 0) {
            ASSERT_NE(nullptr, rest);
            // The copy runs from the end of the header to the end of the input, siblings included.
            // take_buffer frees rest and data is freed separately below, so rest has to be an
            // allocation of its own and not a pointer into data.
            EXPECT_EQ(Bytes(c.data.begin() + c.headerLen, c.data.end()),
                      take_buffer(rest, static_cast<size_t>(restLen)));
        } else {
            EXPECT_EQ(nullptr, rest);
        }
        std::free(data);
    }
}

// A null buffer and a negative size both come back as the length error, and partial mode relaxes
// neither. The null case passes a plausible size of 2, so the pointer itself has to be checked.
TEST(DerRead, NullAndNegativeInputs) {
    CP7Dispose p7;
    const unsigned char ok[] = {0x30, 0x00};
    unsigned char *rest = nullptr;
    int restLen = 0, contentLen = 0, headerLen = 0;
    EXPECT_EQ(MORVANE_ERR_DER_LEN, p7.BackOutDerToBuffer(nullptr, 2, MorvaneEx::DER_SEQUENCE, &rest,
                                                         restLen, contentLen, headerLen, false));
    EXPECT_EQ(MORVANE_ERR_DER_LEN, p7.BackOutDerToBuffer(nullptr, 2, MorvaneEx::DER_SEQUENCE, &rest,
                                                         restLen, contentLen, headerLen, true));
    EXPECT_EQ(MORVANE_ERR_DER_LEN, p7.BackOutDerToBuffer(ok, -1, MorvaneEx::DER_SEQUENCE, &rest,
                                                         restLen, contentLen, headerLen, false));
    EXPECT_EQ(MORVANE_ERR_DER_LEN, p7.BackOutDerToBuffer(ok, INT_MIN, MorvaneEx::DER_SEQUENCE, &rest,
                                                         restLen, contentLen, headerLen, true));
    EXPECT_EQ(nullptr, rest);
}

// A caller's walk over SEQUENCE { INTEGER 5, SEQUENCE { OID }, OCTET STRING }:
// read the outer header, step over elements by adding their header and
// content lengths, and read the last one from the copy it gets.
TEST(DerRead, WalkingACopyStepByStep) {
    CP7Dispose p7;
    // Twelve bytes in three elements: the INTEGER takes 3, the inner SEQUENCE 5 and the OCTET
    // STRING 4.
    const Bytes inner = {0x02, 0x01, 0x05, 0x30, 0x03, 0x06, 0x01, 0x2A, 0x04, 0x02, 0xBE, 0xEF};
    unsigned char *out = nullptr;
    int outLen = 0;
    ASSERT_EQ(0, p7.PackBufferToDER(inner.data(), static_cast<int>(inner.size()),
                                    MorvaneEx::DER_SEQUENCE, &out, outLen));
    const Bytes whole = take_buffer(out, static_cast<size_t>(outLen));

    unsigned char *body = nullptr;
    int bodyLen = 0, contentLen = 0, headerLen = 0;
    ASSERT_EQ(0, p7.BackOutDerToBuffer(whole.data(), outLen, MorvaneEx::DER_SEQUENCE, &body, bodyLen,
                                       contentLen, headerLen, false));
    ASSERT_EQ(static_cast<int>(inner.size()), bodyLen);
    // p walks inside body, so body has to stay allocated until the last read is done. The first
    // element is skipped by its fixed size, without reading its header, which leaves 12 - 3 = 9
    // bytes.
    const unsigned char *p = body + 3;  // the known version INTEGER 02 01 xx
    int left = bodyLen - 3;

    unsigned char *alg = nullptr;
    int algLen = 0;
    ASSERT_EQ(0, p7.BackOutDerToBuffer(p, left, MorvaneEx::DER_SEQUENCE, &alg, algLen, contentLen,
                                       headerLen, false));
    EXPECT_EQ(3, contentLen);
    EXPECT_EQ(left - 2, algLen);  // the OID and the OCTET STRING behind it
    // The step is header plus content, here 2 + 3 = 5, which leaves 4 bytes. Stepping by algLen
    // would be wrong, because that 7 also covers the OCTET STRING behind.
    p += headerLen + contentLen;
    left -= headerLen + contentLen;
    // alg is a separate copy, so freeing it does not disturb p.
    std::free(alg);

    unsigned char *sig = nullptr;
    int sigRest = 0;
    ASSERT_EQ(0, p7.BackOutDerToBuffer(p, left, MorvaneEx::DER_OCTET_STRING, &sig, sigRest,
                                       contentLen, headerLen, false));
    EXPECT_EQ((Bytes{0xBE, 0xEF}), take_buffer(sig, static_cast<size_t>(sigRest)));
    // Nothing behind the last element: one more read sees too little.
    EXPECT_EQ(MORVANE_ERR_DER_LEN,
              p7.BackOutDerToBuffer(p + headerLen + contentLen, left - headerLen - contentLen,
                                    MorvaneEx::DER_OCTET_STRING, &sig, sigRest, contentLen,
                                    headerLen, false));
    std::free(body);
}

// OpenSSL's ASN1_get_object as an independent decoder of short-tag,
// definite-length headers of up to four length octets: both must agree on
// acceptance, length and header size.
TEST(DerRead, AgreesWithOpenSslOnRandomHeaders) {
    CP7Dispose p7;
    auto g = testsupport::rng(1616);
    // All of these are single-octet tags. The low five bits are never all set, which OpenSSL would
    // take as the start of a multi-octet tag.
    const unsigned char tags[] = {0x02, 0x04, 0x06, 0x30, 0x31, 0xA0};
    const int rounds = testsupport::sweep_size(4000);
    for (int i = 0; i < rounds; ++i) {
        Bytes d(1 + g() % 12);
        for (auto &b : d) b = static_cast<unsigned char>(g());
        d[0] = tags[g() % sizeof tags];
        if (d.size() > 1) {
            // The second byte is either 0x81 to 0x84 or a short length. 0x80 and counts above four
            // are kept out because there the two decoders follow different rules: this reader
            // takes 0x80 as length 0, while OpenSSL treats it as the indefinite form.
            if (g() % 2) d[1] = static_cast<unsigned char>(0x81 + g() % 4);
            else d[1] &= 0x7F;
            // With random octets a long-form length nearly always exceeds the dozen bytes at hand.
            // Zeroing the top octet in half the cases, as in 82 00 05, lets some of them be
            // accepted.
            if (d.size() > 2 && d[1] > 0x81 && g() % 2) d[2] = 0;  // shorter lengths
        }
        int restLen = 0, contentLen = 0, headerLen = 0;
        // With a null rest pointer the call returns only lengths, so the loop has nothing to free.
        // Partial mode is off because OpenSSL also flags content that runs past the data.
        const int rc = p7.BackOutDerToBuffer(d.data(), static_cast<int>(d.size()), tag_of(d[0]),
                                             nullptr, restLen, contentLen, headerLen, false);
        const unsigned char *q = d.data();
        long len = 0;
        int tag = 0, cls = 0;
        const int ret = ASN1_get_object(&q, &len, &tag, &cls, static_cast<long>(d.size()));
        // Bit 0x80 covers both a bad header and content longer than the input, matching the
        // reader's non-partial failures. Single-byte inputs are counted as refused outright.
        const bool opensslOk = d.size() >= 2 && !(ret & 0x80);
        SCOPED_TRACE(testing::PrintToString(d));
        ASSERT_EQ(opensslOk, rc == 0) << std::hex << rc;
        if (rc == 0) {
            EXPECT_EQ(len, contentLen);
            EXPECT_EQ(q - d.data(), headerLen);
        }
    }
}

TEST(DerCursor, TakeChecksBeforeItMoves) {
    const unsigned char b[] = {1, 2, 3, 4, 5};
    der::Cursor c(b, 5);
    der::Cursor part;
    // Asking for 6 of 5 bytes fails and must leave the cursor where it was, so that a caller can
    // still go on from the same position.
    EXPECT_FALSE(c.take(6, &part));
    EXPECT_EQ(5u, c.size());
    EXPECT_TRUE(c.take(2, &part));
    // part is a view into b and not a copy, so the bytes must outlive every cursor taken from
    // them.
    EXPECT_EQ(b, part.data());
    EXPECT_EQ(2u, part.size());
    uint32_t v = 0;
    EXPECT_FALSE(c.take_be(4, &v));
    EXPECT_EQ(3u, c.size());
    // A width of zero is refused as well, although bytes are left. The next call then reads 03 04
    // 05 with the most significant byte first.
    EXPECT_FALSE(c.take_be(0, &v));
    EXPECT_TRUE(c.take_be(3, &v));
    EXPECT_EQ(0x030405u, v);
    EXPECT_TRUE(c.empty());
    unsigned char u = 0;
    EXPECT_FALSE(c.take_u8(&u));
    // A null pointer makes an empty cursor whatever size comes with it.
    EXPECT_TRUE(der::Cursor(nullptr, 10).empty());
}

TEST(DerCursor, ChildrenStayInsideTheirParent) {
    // SEQUENCE { SEQUENCE (claims 5, parent has 3 left) }, then a sibling.
    const unsigned char b[] = {0x30, 0x04, 0x30, 0x05, 0x01, 0x02, 0x05, 0x00};
    der::Cursor c(b, sizeof b);
    der::Cursor outer, inner;
    der::Header h;
    // Reading the outer element moves c past 2 header and 4 content bytes, leaving 2 of the 8.
    ASSERT_EQ(0, der::read_element(&c, 0x30, &outer, &h));
    EXPECT_EQ(4u, outer.size());
    EXPECT_EQ(2u, h.headerLen);
    EXPECT_EQ(2u, c.size());  // the sibling NULL
    // The bytes behind the parent do not count for the child.
    EXPECT_EQ(MORVANE_ERR_DER_DATA, der::read_element(&outer, 0x30, &inner));
    EXPECT_EQ(4u, outer.size());  // unchanged on failure
    // With partial set, the same header is accepted and the announced 5 is reported as it stands.
    // Only the 2 header bytes are consumed, so contentLen may exceed what the cursor still holds.
    ASSERT_EQ(0, der::read_header(&outer, 0x30, true, &h));
    EXPECT_EQ(5u, h.contentLen);
    EXPECT_EQ(2u, outer.size());
    // A zero-length element is a success with an empty view.
    ASSERT_EQ(0, der::read_element(&c, 0x05, &inner));
    EXPECT_TRUE(inner.empty());
    EXPECT_TRUE(c.empty());
    // At the end of the input the answer is a length error, not a tag error.
    EXPECT_EQ(MORVANE_ERR_DER_LEN, der::read_element(&c, 0x05, &inner));
}

}  // namespace
