#ifndef PLATFORM_MPP_NNIE_H
#define PLATFORM_MPP_NNIE_H

// Software NNIE engine: the parsed model stream, the parser, and the
// reference computations a forward pass runs.

#include "mpp_platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mpp {
namespace nnie {

enum class Net { Pattern, Head, Density };

struct Segment {
    uint32_t netType = 0;
    uint32_t maxStep = 0;  // recurrent segments: steps of one sequence at most
    std::vector<MPP_NNIE_NODE_ST> src, dst;
};

struct Model {
    uint32_t runMode = 0;
    uint32_t tmpBufSize = 0;
    std::string name;  // network name as in the stream
    Net net = Net::Pattern;
    std::vector<uint32_t> params;
    std::vector<Segment> segs;
};

// Parses an untrusted stream. False with the reason in *why on any fault.
bool parse_stream(const uint8_t *p, size_t n, Model *out, std::string *why);

// The record HI_MPI_SVP_NNIE_LoadModel fills (modelMem aside).
void fill_record(const Model &m, MPP_NNIE_MODEL_ST *rec);

// Element bytes of a blob type.
inline uint32_t elem_bytes(uint32_t type) {
    return type == MPP_BLOB_TYPE_S32 || type == MPP_BLOB_TYPE_VEC_S32 || type == MPP_BLOB_TYPE_SEQ_S32 ? 4 : 1;
}
// Rows of one image of a non-sequence blob (frames count their chroma rows).
inline uint64_t image_rows(uint32_t type, uint32_t height, uint32_t chn) {
    if (type == MPP_BLOB_TYPE_YVU420SP) return uint64_t{height} * 3 / 2;
    if (type == MPP_BLOB_TYPE_YVU422SP) return uint64_t{height} * 2;
    return uint64_t{height} * chn;
}

// Task buffer bytes of segment s for passes of inputs images and bboxes boxes.
uint64_t task_bytes(const Segment &s, uint32_t inputs, uint32_t bboxes);

// One node's memory during a pass, rows at blob->stride: sources as read,
// destinations pre-filled with the padding byte.
struct NodeData {
    const MPP_BLOB_ST *blob = nullptr;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> steps;  // sequence blobs: steps of each sequence
};

// Runs the model's computation for num images of one segment.
void run(const Model &m, uint32_t num, const std::vector<NodeData> &src, std::vector<NodeData> &dst);

}  // namespace nnie
}  // namespace mpp

#endif
