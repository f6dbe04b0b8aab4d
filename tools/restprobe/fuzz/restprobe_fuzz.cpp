// libFuzzer target for restprobe's four handlers, fed arbitrary blobmsg
// data as the bus library hands it over (the members of the call's data
// attribute). An input is a series of calls, each a method byte (low two
// bits: list, create, update, delete), a 16-bit little-endian length and
// that many bytes of members, so records made by one call meet the next.
// After each call the records keep their rules (a name and an id, gender 0
// or 1, grade 1 to 3) and the list changes only as the call may change it:
// list never, create by one record at the end on success, update only in
// place, delete only by taking records out. Replies go to /dev/null; ASan
// catches overruns and leaks.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "restprobe.h"

namespace {

#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

using Record = std::tuple<std::string, std::string, uint32_t, uint32_t, uint32_t>;

std::vector<Record> snapshot() {
    std::vector<Record> v;
    for (const REST_StudentNode *n = g_stStudentHead.next; n; n = n->next) {
        CHECK(n->name && n->id);
        CHECK(n->gender <= 1 && n->grade >= 1 && n->grade <= 3);
        v.emplace_back(n->name, n->id, n->age, n->gender, n->grade);
    }
    return v;
}

// True when every record of a is in b, in b's order.
bool subsequence(const std::vector<Record> &a, const std::vector<Record> &b) {
    size_t j = 0;
    for (const Record &r : a) {
        while (j < b.size() && b[j] != r) ++j;
        if (j == b.size()) return false;
        ++j;
    }
    return true;
}

struct Method {
    const char *name;
    int (*handler)(struct ubus_context *, struct ubus_object *, struct ubus_request_data *, const char *,
                   struct blob_attr *);
};
const Method kMethods[] = {{"list", REST_TestAPIList},
                           {"create", REST_TestAPICreate},
                           {"update", REST_TestAPIUpdate},
                           {"delete", REST_TestAPIDelete}};

struct ubus_context g_ctx;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The handlers print every request on standard output.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    std::memset(&g_ctx, 0, sizeof g_ctx);
    g_ctx.sock.fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return g_ctx.sock.fd < 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t off = 0;
    for (int calls = 0; calls < 32 && size - off >= 3; ++calls) {
        const Method &m = kMethods[data[off] & 3];
        size_t len = data[off + 1] | size_t(data[off + 2]) << 8;
        off += 3;
        if (len > size - off) len = size - off;

        struct blob_buf buf;
        std::memset(&buf, 0, sizeof buf);
        CHECK(blob_buf_init(&buf, 0) == 0);
        struct blob_attr *msg = blob_put(&buf, 0, data + off, static_cast<unsigned>(len));
        CHECK(msg);
        off += len;

        const std::vector<Record> before = snapshot();
        struct ubus_request_data req;
        std::memset(&req, 0, sizeof req);
        const int status = m.handler(&g_ctx, &g_stRestObj, &req, m.name, msg);
        const std::vector<Record> after = snapshot();
        blob_buf_free(&buf);

        CHECK(status == UBUS_STATUS_OK || status == UBUS_STATUS_INVALID_ARGUMENT ||
              status == UBUS_STATUS_NO_MEMORY);
        if (m.handler == REST_TestAPIList) {
            CHECK(after == before);
        } else if (m.handler == REST_TestAPICreate) {
            if (status == UBUS_STATUS_OK) {
                CHECK(after.size() == before.size() + 1);
                CHECK(std::equal(before.begin(), before.end(), after.begin()));
            } else {
                CHECK(after == before);
            }
        } else if (m.handler == REST_TestAPIUpdate) {
            CHECK(after.size() == before.size());
            if (status != UBUS_STATUS_OK) CHECK(after == before);
        } else {
            CHECK(status == UBUS_STATUS_OK && subsequence(after, before));
        }
    }
    REST_FreeAllNodes();
    blob_buf_free(&g_stReplyBuf);
    return 0;
}
