// libFuzzer target for the NNIE model-stream parser. Inputs of even length
// get their length and checksum words filled in first, so the fuzzer
// reaches the segment and node checks; a stream the parser accepts must
// keep every promise the engine relies on. ASan and UBSan catch reads past
// the input and overflow.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mpp_nnie.h"
#include "mpp_nnie_stream.h"

namespace {

#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> b(data, data + size);
    if (size >= MPP_NNIE_STREAM_CHECKSUM_OFFSET + 4 && size % 2 == 0) {
        put32(b, 12, static_cast<uint32_t>(size));
        put32(b, MPP_NNIE_STREAM_CHECKSUM_OFFSET, mpp_nnie_stream_checksum(b.data(), b.size()));
    }
    mpp::nnie::Model m;
    std::string why;
    if (!mpp::nnie::parse_stream(b.data(), b.size(), &m, &why)) {
        CHECK(!why.empty());
        return 0;
    }
    CHECK(!m.segs.empty() && m.segs.size() <= MPP_NNIE_MAX_SEG);
    CHECK(m.tmpBufSize % 16 == 0 && m.params.size() <= MPP_NNIE_STREAM_MAX_PARAMS);
    for (const mpp::nnie::Segment &s : m.segs) {
        CHECK(!s.src.empty() && s.src.size() <= MPP_NNIE_MAX_NODE);
        CHECK(!s.dst.empty() && s.dst.size() <= MPP_NNIE_MAX_NODE);
        for (const auto *nodes : {&s.src, &s.dst})
            for (const MPP_NNIE_NODE_ST &n : *nodes) {
                uint64_t stride = (uint64_t{n.width} * mpp::nnie::elem_bytes(n.type) + 15) / 16 * 16;
                CHECK(n.width >= 1 && n.height >= 1 && n.chn >= 1);
                CHECK(stride * mpp::nnie::image_rows(n.type, n.height, n.chn) <= MPP_NNIE_STREAM_MAX_NODE_BYTES);
            }
        CHECK(mpp::nnie::task_bytes(s, MPP_NNIE_MAX_INPUT_NUM, 4096) < (uint64_t{1} << 40));
    }
    MPP_NNIE_MODEL_ST rec;
    std::memset(&rec, 0, sizeof rec);
    mpp::nnie::fill_record(m, &rec);
    CHECK(rec.u32NetSegNum == m.segs.size());
    return 0;
}
