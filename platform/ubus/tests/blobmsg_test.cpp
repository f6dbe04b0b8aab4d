// blob, blobmsg and JSON conversion: layout, parsing by policy, JSON text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "header_use.h"

namespace {

struct Buf {
    blob_buf b;
    Buf() {
        std::memset(&b, 0, sizeof(b));
        EXPECT_EQ(blob_buf_init(&b, 0), 0);
    }
    ~Buf() { blob_buf_free(&b); }
};

std::string to_json(blob_attr *attr, bool list = true) {
    char *s = blobmsg_format_json(attr, list);
    if (!s) return "<null>";
    std::string r(s);
    std::free(s);
    return r;
}

// Raw bytes of a message head, for crafting malformed data.
std::vector<uint8_t> bytes_of(blob_attr *head) {
    auto *p = reinterpret_cast<uint8_t *>(head);
    return std::vector<uint8_t>(p, p + blob_pad_len(head));
}

void put_be32(std::vector<uint8_t> &v, size_t off, uint32_t x) {
    v[off] = x >> 24;
    v[off + 1] = x >> 16;
    v[off + 2] = x >> 8;
    v[off + 3] = x;
}

TEST(Blobmsg, LayoutOfAStringMember) {
    Buf m;
    ASSERT_EQ(blobmsg_add_string(&m.b, "ab", "xyz"), 0);
    // head(4) + member: header 4, namelen 2, "ab\0", pad to 8, "xyz\0"
    std::vector<uint8_t> expect = {0x00, 0x00, 0x00, 0x14,
                                   0x83, 0x00, 0x00, 0x10,
                                   0x00, 0x02, 'a', 'b', 0x00, 0x00, 0x00, 0x00,
                                   'x', 'y', 'z', 0x00};
    EXPECT_EQ(bytes_of(m.b.head), expect);
    blob_attr *a = static_cast<blob_attr *>(blob_data(m.b.head));
    EXPECT_STREQ(blobmsg_name(a), "ab");
    EXPECT_EQ(blobmsg_type(a), BLOBMSG_TYPE_STRING);
    EXPECT_EQ(blobmsg_data_len(a), 4);
    EXPECT_STREQ(blobmsg_get_string(a), "xyz");
}

TEST(Blobmsg, FormatKeepsOrderDuplicatesAndNesting) {
    Buf m;
    blobmsg_add_u32(&m.b, "status", 200);
    void *t = blobmsg_open_table(&m.b, "Tom");
    blobmsg_add_string(&m.b, "id", "7");
    blobmsg_add_u32(&m.b, "grade", static_cast<uint32_t>(-3));
    blobmsg_close_table(&m.b, t);
    t = blobmsg_open_table(&m.b, "Tom");
    blobmsg_add_u8(&m.b, "ok", 1);
    blobmsg_add_u8(&m.b, "no", 0);
    blobmsg_close_table(&m.b, t);
    void *a = blobmsg_open_array(&m.b, "list");
    blobmsg_add_u64(&m.b, nullptr, 1ULL << 40);
    blobmsg_add_string(&m.b, nullptr, "q\"\\\n\x01");
    t = blobmsg_open_table(&m.b, "named");
    blobmsg_close_table(&m.b, t);
    blobmsg_close_array(&m.b, a);
    blobmsg_add_u16(&m.b, "s", static_cast<uint16_t>(-2));
    blobmsg_add_double(&m.b, "d", 0.5);
    blobmsg_add_field(&m.b, BLOBMSG_TYPE_UNSPEC, "n", nullptr, 0);

    EXPECT_EQ(to_json(m.b.head),
              "{\"status\":200,\"Tom\":{\"id\":\"7\",\"grade\":-3},\"Tom\":{\"ok\":true,\"no\":false},"
              "\"list\":[1099511627776,\"q\\\"\\\\\\n\\u0001\",{}],\"s\":-2,\"d\":0.5,\"n\":null}");

    // A single value, and a table printed as a list.
    blob_attr *first = static_cast<blob_attr *>(blob_data(m.b.head));
    EXPECT_EQ(to_json(first, false), "200");
    blob_attr *tom = blob_next(first);
    EXPECT_EQ(to_json(tom, true), "{\"id\":\"7\",\"grade\":-3}");
    EXPECT_EQ(to_json(first, true), "<null>");  // not a container
}

TEST(Blobmsg, GrowingBufferKeepsOpenNesting) {
    Buf m;
    void *outer = blobmsg_open_array(&m.b, "rows");
    std::string expect = "{\"rows\":[";
    for (int i = 0; i < 300; i++) {
        void *t = blobmsg_open_table(&m.b, "r");
        blobmsg_add_u32(&m.b, "i", static_cast<uint32_t>(i));
        blobmsg_add_string(&m.b, "pad", "0123456789abcdef0123456789abcdef");
        blobmsg_close_table(&m.b, t);
        expect += (i ? "," : "") + std::string("{\"i\":") + std::to_string(i) +
                  ",\"pad\":\"0123456789abcdef0123456789abcdef\"}";
    }
    blobmsg_close_array(&m.b, outer);
    blobmsg_add_u32(&m.b, "after", 1);
    expect += "],\"after\":1}";
    EXPECT_GT(m.b.buflen, 4096);
    EXPECT_EQ(to_json(m.b.head), expect);
}

TEST(Blobmsg, IterationMacrosAndObjectMacros) {
    Buf m;
    blobmsg_add_u32(&m.b, "a", 1);
    void *t = blobmsg_open_table(&m.b, "t");
    blobmsg_add_string(&m.b, "x", "1");
    blobmsg_add_string(&m.b, "y", "2");
    blobmsg_close_table(&m.b, t);
    void *a = blobmsg_open_array(&m.b, "l");
    blobmsg_add_u8(&m.b, nullptr, 1);
    blobmsg_close_array(&m.b, a);
    int nested = 0;
    EXPECT_EQ(header_use_count(m.b.head, &nested), 3);
    EXPECT_EQ(nested, 3);
    EXPECT_EQ(header_use_object.n_methods, 1);
    EXPECT_EQ(header_use_object.methods[0].n_policy, 1);
    EXPECT_STREQ(header_use_object.type->name, "c.object");
    EXPECT_EQ(header_use_object.type->n_methods, 1);
}

enum { P_NAME, P_AGE, P_CFG, P_ANY, P_MAX };
const blobmsg_policy kPolicy[P_MAX] = {
    {"name", BLOBMSG_TYPE_STRING},
    {"age", BLOBMSG_TYPE_INT32},
    {"config", BLOBMSG_TYPE_TABLE},
    {"any", BLOBMSG_TYPE_UNSPEC},
};

int parse(blob_attr *head, blob_attr **tb) {
    return blobmsg_parse(kPolicy, P_MAX, tb, blob_data(head), static_cast<unsigned>(blob_len(head)));
}

TEST(BlobmsgParse, TypesDuplicatesAndUnknownNames) {
    Buf m;
    blobmsg_add_string(&m.b, "name", "first");
    blobmsg_add_string(&m.b, "age", "12");      // wrong type: absent
    blobmsg_add_u32(&m.b, "config", 1);         // wrong type: absent
    blobmsg_add_string(&m.b, "other", "x");     // not in the policy
    blobmsg_add_string(&m.b, "name", "second");  // later duplicate wins
    blobmsg_add_u8(&m.b, "any", 1);
    blob_attr *tb[P_MAX];
    ASSERT_EQ(parse(m.b.head, tb), 0);
    ASSERT_NE(tb[P_NAME], nullptr);
    EXPECT_STREQ(blobmsg_get_string(tb[P_NAME]), "second");
    EXPECT_EQ(tb[P_AGE], nullptr);
    EXPECT_EQ(tb[P_CFG], nullptr);
    ASSERT_NE(tb[P_ANY], nullptr);
    EXPECT_EQ(blobmsg_type(tb[P_ANY]), BLOBMSG_TYPE_INT8);

    Buf empty;
    for (auto &p : tb) p = reinterpret_cast<blob_attr *>(1);
    EXPECT_EQ(parse(empty.b.head, tb), 0);
    for (auto *p : tb) EXPECT_EQ(p, nullptr);
}

// Each case damages one valid message; parse must give -1 with tb cleared,
// and printing must refuse it.
struct Damage {
    const char *name;
    void (*apply)(std::vector<uint8_t> &v);
};

// Message used by the damage cases: head(4), then at 4 the string member
// "name"="ab" (16 bytes: hdr 4, namelen 2, "name\0" pad to 8, "ab\0" pad 4),
// then at 20 the int32 member "age" (16 bytes: hdr 4, namelen 2, "age\0"
// pad to 8 -> hdr len 8... value 4).
std::vector<uint8_t> damage_base() {
    Buf m;
    blobmsg_add_string(&m.b, "name", "ab");
    blobmsg_add_u32(&m.b, "age", 9);
    return bytes_of(m.b.head);
}

const Damage kDamages[] = {
    {"member longer than message", [](std::vector<uint8_t> &v) { put_be32(v, 20, 0x85000000u | 40); }},
    {"member shorter than header", [](std::vector<uint8_t> &v) { put_be32(v, 20, 0x85000000u | 2); }},
    {"name runs past member", [](std::vector<uint8_t> &v) { v[8] = 0x00; v[9] = 0x40; }},
    {"name not terminated", [](std::vector<uint8_t> &v) { v[14] = 'x'; }},
    {"string not terminated", [](std::vector<uint8_t> &v) { v[18] = 'c'; }},
    {"int32 of 3 bytes", [](std::vector<uint8_t> &v) { put_be32(v, 20, 0x85000000u | 15); }},
    {"unknown type", [](std::vector<uint8_t> &v) { v[20] = 0x80 | 0x20; }},
    {"plain blob member", [](std::vector<uint8_t> &v) { v[20] &= 0x7f; }},
    {"empty name", [](std::vector<uint8_t> &v) { v[8] = 0; v[9] = 0; v[10] = 0; }},
    {"trailing partial header", [](std::vector<uint8_t> &v) {
         v.insert(v.end(), {0, 0});
         put_be32(v, 0, static_cast<uint32_t>(v.size()));
     }},
};

TEST(BlobmsgParse, MalformedDataIsRefused) {
    std::vector<uint8_t> ok = damage_base();
    {
        blob_attr *tb[P_MAX];
        ASSERT_EQ(parse(reinterpret_cast<blob_attr *>(ok.data()), tb), 0);
        ASSERT_NE(tb[P_AGE], nullptr);
        EXPECT_EQ(blobmsg_get_u32(tb[P_AGE]), 9u);
    }
    for (const auto &d : kDamages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> v = ok;
        d.apply(v);
        v.resize((v.size() + 3) & ~size_t(3));
        blob_attr *head = reinterpret_cast<blob_attr *>(v.data());
        blob_attr *tb[P_MAX];
        EXPECT_EQ(parse(head, tb), -1);
        for (auto *p : tb) EXPECT_EQ(p, nullptr);
        EXPECT_EQ(to_json(head), "<null>");
    }
}

TEST(BlobmsgParse, DeepNestingIsRefused) {
    Buf m;
    std::vector<void *> c;
    for (int i = 0; i < 100; i++) c.push_back(blobmsg_open_table(&m.b, "t"));
    for (auto it = c.rbegin(); it != c.rend(); ++it) blobmsg_close_table(&m.b, *it);
    blob_attr *tb[P_MAX];
    EXPECT_EQ(parse(m.b.head, tb), -1);
    EXPECT_EQ(to_json(m.b.head), "<null>");
}

// JSON text -> blob -> JSON text, compared by json-c as content.
TEST(BlobmsgJson, RoundTripsObjects) {
    const char *cases[] = {
        "{}",
        "{\"config\":{\"name\":\"Tom\",\"id\":\"1\",\"age\":12,\"gender\":0,\"grade\":3}}",
        "{\"a\":[1,\"two\",{\"x\":null},[true,false]],\"b\":-2147483648,\"c\":4294967296}",
        "{\"s\":\"line\\nquote\\\" back\\\\ tab\\t \\u00e9\",\"d\":1.25}",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        Buf m;
        ASSERT_TRUE(blobmsg_add_json_from_string(&m.b, text));
        std::string out = to_json(m.b.head);
        EXPECT_TRUE(bustest::same_json(out, text)) << out;
    }
}

TEST(BlobmsgJson, IntegersBecomeInt32WhenTheyFit) {
    Buf m;
    ASSERT_TRUE(blobmsg_add_json_from_string(&m.b, "{\"small\":-5,\"big\":8589934592}"));
    blob_attr *a = static_cast<blob_attr *>(blob_data(m.b.head));
    EXPECT_EQ(blobmsg_type(a), BLOBMSG_TYPE_INT32);
    EXPECT_EQ(static_cast<int32_t>(blobmsg_get_u32(a)), -5);
    a = blob_next(a);
    EXPECT_EQ(blobmsg_type(a), BLOBMSG_TYPE_INT64);
    EXPECT_EQ(blobmsg_get_u64(a), 8589934592ULL);
}

TEST(BlobmsgJson, RejectsTextThatIsNotAnObject) {
    for (const char *text : {"", "[1,2]", "42", "{\"a\":", "{\"a\" 1}", "nul"}) {
        SCOPED_TRACE(text);
        Buf m;
        EXPECT_FALSE(blobmsg_add_json_from_string(&m.b, text));
    }
    Buf m;
    EXPECT_FALSE(blobmsg_add_json_from_string(&m.b, nullptr));
}

}  // namespace
