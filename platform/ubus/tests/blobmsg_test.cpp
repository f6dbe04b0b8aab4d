// blob, blobmsg and JSON conversion: layout, parsing by policy, JSON text.

#include <gtest/gtest.h>

#include <cerrno>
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
              "\"list\":[1099511627776,\"q\\\"\\\\\\n\\u0001\",{}],\"s\":-2,\"d\":0.500000,\"n\":null}");

    // A single value after its name, and a table printed as a list.
    blob_attr *first = static_cast<blob_attr *>(blob_data(m.b.head));
    EXPECT_EQ(to_json(first, false), "\"status\":200");
    blob_attr *tom = blob_next(first);
    EXPECT_EQ(to_json(tom, true), "{\"id\":\"7\",\"grade\":-3}");
    // Not a container: its value bytes are walked as members, and 200 as a
    // length runs past them.
    EXPECT_EQ(to_json(first, true), "{}");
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

// What the slots hold, e.g. "name=first age=9 config=table any=double".
std::string describe(blob_attr **tb) {
    std::string out;
    for (int i = 0; i < P_MAX; i++) {
        if (!tb[i]) continue;
        out += (out.empty() ? "" : " ") + std::string(kPolicy[i].name) + "=";
        switch (blobmsg_type(tb[i])) {
        case BLOBMSG_TYPE_STRING: out += blobmsg_get_string(tb[i]); break;
        case BLOBMSG_TYPE_INT32: out += std::to_string(blobmsg_get_u32(tb[i])); break;
        case BLOBMSG_TYPE_TABLE: out += "table"; break;
        case BLOBMSG_TYPE_DOUBLE: out += "double"; break;
        default: out += "type" + std::to_string(blobmsg_type(tb[i]));
        }
    }
    return out;
}

// The message of most rows: head(4), at 4 the string member "name"="ab"
// (16 bytes), at 20 the int32 member "age"=9 (16 bytes: header 4, namelen 2,
// "age\0" at 26..29, padding 2, value at 32).
void fill_base(blob_buf *b) {
    blobmsg_add_string(b, "name", "ab");
    blobmsg_add_u32(b, "age", 9);
}

// The string "BAD" loses its NUL (it fills one padded word exactly).
void unterminate_bad(std::vector<uint8_t> &v) {
    const uint8_t bad[] = {'B', 'A', 'D', 0};
    for (size_t i = 0; i + 4 <= v.size(); i++)
        if (std::memcmp(&v[i], bad, 4) == 0) v[i + 3] = 'X';
}

constexpr int kNoTable = 1000;

struct ParseRow {
    const char *name;
    void (*fill)(blob_buf *);
    void (*damage)(std::vector<uint8_t> &);
    int parse;            // blobmsg_parse over the whole message
    const char *slots;    // describe() of the slots afterwards
    const char *json;     // blobmsg_format_json(head, true)
    int config_parse = kNoTable;  // blobmsg_parse over the "config" slot's members
};

// Expected values are the public libubox's answers, except where a comment
// says otherwise.
const ParseRow kParseRows[] = {
    {"empty message", [](blob_buf *) {}, nullptr, -EINVAL, "", "{}"},
    {"duplicate name: the first is kept",
     [](blob_buf *b) {
         blobmsg_add_string(b, "name", "first");
         blobmsg_add_string(b, "name", "second");
     },
     nullptr, 0, "name=first", "{\"name\":\"first\",\"name\":\"second\"}"},
    {"wrong type: skipped",
     [](blob_buf *b) {
         blobmsg_add_string(b, "age", "12");
         blobmsg_add_u32(b, "config", 1);
         blobmsg_add_u8(b, "any", 1);
         blobmsg_add_string(b, "other", "x");
     },
     nullptr, 0, "any=type7", "{\"age\":\"12\",\"config\":1,\"any\":true,\"other\":\"x\"}"},
    {"plain blob attribute: skipped",
     [](blob_buf *b) {
         blob_put_u32(b, BLOBMSG_TYPE_INT32, 7);  // no name header; bytes 2..3 read as a name
         blobmsg_add_string(b, "name", "ab");
     },
     nullptr, 0, "name=ab", "{7,\"name\":\"ab\"}"},
    {"member without a name: allowed at the top",
     [](blob_buf *b) {
         blobmsg_add_string(b, "name", "ab");
         blobmsg_add_u32(b, nullptr, 9);
     },
     nullptr, 0, "name=ab", "{\"name\":\"ab\",9}"},
    {"member longer than the rest: the walk ends", fill_base,
     [](std::vector<uint8_t> &v) { put_be32(v, 20, 0x85000000u | 40); }, 0, "name=ab", "{\"name\":\"ab\"}"},
    {"bytes shorter than a header at the end: the walk ends", fill_base,
     [](std::vector<uint8_t> &v) {
         v.insert(v.end(), {0, 0, 0, 0});
         put_be32(v, 0, static_cast<uint32_t>(v.size() - 2));
     },
     0, "name=ab age=9", "{\"name\":\"ab\",\"age\":9}"},
    // A malformed member after a good one: -1, the good slot stays filled,
    // and printing leaves the malformed one out.
    {"int32 of 3 bytes after a good one", fill_base,
     [](std::vector<uint8_t> &v) { put_be32(v, 20, 0x85000000u | 15); }, -1, "name=ab", "{\"name\":\"ab\",}"},
    {"name not terminated after a good one", fill_base, [](std::vector<uint8_t> &v) { v[29] = 'x'; }, -1,
     "name=ab", "{\"name\":\"ab\",}"},
    {"name running past its member after a good one", fill_base,
     [](std::vector<uint8_t> &v) { v[24] = 0x00; v[25] = 0x40; }, -1, "name=ab", "{\"name\":\"ab\",}"},
    {"type above the last after a good one", fill_base, [](std::vector<uint8_t> &v) { v[20] = 0x80 | 0x20; },
     -1, "name=ab", "{\"name\":\"ab\",}"},
    {"member shorter than its header after a good one", fill_base,
     [](std::vector<uint8_t> &v) { put_be32(v, 20, 0x85000000u | 2); }, -1, "name=ab", "{\"name\":\"ab\",}"},
    {"plain attribute not of its type's size after a good one", fill_base,
     [](std::vector<uint8_t> &v) { v[20] &= 0x7f; }, -1, "name=ab", "{\"name\":\"ab\",}"},
    {"string without its NUL first",
     [](blob_buf *b) {
         blobmsg_add_string(b, "other", "BAD");
         blobmsg_add_string(b, "name", "ab");
     },
     unterminate_bad, -1, "", "{,\"name\":\"ab\"}"},
    {"bad table member: not checked until the table is parsed",
     [](blob_buf *b) {
         void *t = blobmsg_open_table(b, "config");
         blobmsg_add_u32(b, "age", 1);
         blobmsg_add_string(b, "name", "BAD");
         blobmsg_close_table(b, t);
     },
     unterminate_bad, 0, "config=table", "{\"config\":{\"age\":1,}}", -1},
    {"doubles",
     [](blob_buf *b) {
         blobmsg_add_double(b, "any", 1.5);
         blobmsg_add_double(b, "x", -0.25);
         blobmsg_add_double(b, "y", 1e20);
     },
     nullptr, 0, "any=double", "{\"any\":1.500000,\"x\":-0.250000,\"y\":100000000000000000000.000000}"},
    // The real printer recurses without bound; this one gives up (NULL)
    // beyond 64 levels.
    {"tables 100 deep",
     [](blob_buf *b) {
         std::vector<void *> c;
         for (int i = 0; i < 100; i++) c.push_back(blobmsg_open_table(b, "config"));
         for (auto it = c.rbegin(); it != c.rend(); ++it) blobmsg_close_table(b, *it);
     },
     nullptr, 0, "config=table", "<null>", 0},
};

TEST(BlobmsgParse, RowsOfTheLibrary) {
    for (const auto &row : kParseRows) {
        SCOPED_TRACE(row.name);
        Buf m;
        row.fill(&m.b);
        std::vector<uint8_t> v = bytes_of(m.b.head);
        if (row.damage) row.damage(v);
        blob_attr *head = reinterpret_cast<blob_attr *>(v.data());
        blob_attr *tb[P_MAX];
        for (auto &p : tb) p = reinterpret_cast<blob_attr *>(v.data());  // stale
        EXPECT_EQ(parse(head, tb), row.parse);
        EXPECT_EQ(describe(tb), row.slots);
        EXPECT_EQ(to_json(head), row.json);
        if (row.config_parse != kNoTable) {
            ASSERT_NE(tb[P_CFG], nullptr);
            blob_attr *inner[P_MAX];
            EXPECT_EQ(blobmsg_parse(kPolicy, P_MAX, inner, blobmsg_data(tb[P_CFG]),
                                    static_cast<unsigned>(blobmsg_data_len(tb[P_CFG]))),
                      row.config_parse);
        }
    }
}

TEST(BlobmsgParse, NullDataIsRefusedWithSlotsCleared) {
    Buf m;
    fill_base(&m.b);
    blob_attr *tb[P_MAX];
    for (auto &p : tb) p = m.b.head;
    EXPECT_EQ(blobmsg_parse(kPolicy, P_MAX, tb, nullptr, 16), -EINVAL);
    EXPECT_EQ(describe(tb), "");
    for (auto *p : tb) EXPECT_EQ(p, nullptr);
}

TEST(BlobmsgCheck, OneAttributeByItself) {
    Buf m;
    void *t = blobmsg_open_table(&m.b, "t");
    blobmsg_add_string(&m.b, "s", "BAD");
    blobmsg_close_table(&m.b, t);
    blobmsg_add_u32(&m.b, nullptr, 1);
    std::vector<uint8_t> v = bytes_of(m.b.head);
    unterminate_bad(v);
    auto *table = static_cast<blob_attr *>(blob_data(reinterpret_cast<blob_attr *>(v.data())));
    EXPECT_TRUE(blobmsg_check_attr(table, true));  // members are not looked at
    auto *member = static_cast<blob_attr *>(blobmsg_data(table));
    EXPECT_FALSE(blobmsg_check_attr(member, true));
    auto *unnamed = blob_next(table);
    EXPECT_TRUE(blobmsg_check_attr(unnamed, false));
    EXPECT_FALSE(blobmsg_check_attr(unnamed, true));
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
