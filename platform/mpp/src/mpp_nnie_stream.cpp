// Parser of the software NNIE's model stream. The stream comes from a file
// the host read, so it is untrusted: every read goes through a bounded
// cursor, every count and size is checked against its limit, and sizes are
// computed in 64 bits.

#include "mpp_nnie.h"
#include "mpp_nnie_stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace mpp {
namespace nnie {

namespace {

// Walks forward over bytes it does not own. p and left change together, so left is the count of
// readable bytes from p, and a failed read changes neither.
struct Cursor {
    const uint8_t *p;
    size_t left;

    // Hands out a pointer into the stream instead of a copy, so the result lives only as long as
    // the caller's buffer. Testing left first keeps the subtraction below from wrapping.
    bool take(size_t n, const uint8_t **out) {
        if (left < n) return false;
        *out = p;
        p += n;
        left -= n;
        return true;
    }
    // Builds the value from single bytes, least significant first, so neither the host's byte
    // order nor the alignment of p matters. Bytes 16, 1, 0, 0 give 16 + 256 = 272. Each byte is
    // widened before its shift, which keeps the top one out of the sign bit of an int.
    bool u32(uint32_t *v) {
        const uint8_t *b;
        if (!take(4, &b)) return false;
        *v = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
        return true;
    }
};

// The attribute lets the compiler check the arguments against the format string; parameter 2 is
// the format and the values start at parameter 3.
bool fail(std::string *why, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Returns false in every case, so a check can report and leave in one statement. Messages are cut
// to 199 characters plus the terminator, and why must not be null.
bool fail(std::string *why, const char *fmt, ...) {
    char buf[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    *why = buf;
    return false;
}

// Accepts the whole range from 0 up to MPP_BLOB_TYPE_SEQ_S32. The value is unsigned, so there is
// no lower bound to test.
bool known_type(uint32_t t) { return t <= MPP_BLOB_TYPE_SEQ_S32; }
bool frame_type(uint32_t t) { return t == MPP_BLOB_TYPE_YVU420SP || t == MPP_BLOB_TYPE_YVU422SP; }

// Checks one node against the type of its segment. The order matters: the type is validated before
// elem_bytes and image_rows receive it, and the sides are bounded before the image size is
// computed. s, i and source mainly serve the message, but source also decides whether a frame blob
// is allowed.
bool check_node(const Segment &seg, uint32_t s, bool source, uint32_t i, const MPP_NNIE_NODE_ST &n,
                std::string *why) {
    const char *side = source ? "source" : "destination";
    if (!known_type(n.type)) return fail(why, "segment %u %s node %u: blob type %u is unknown", s, side, i, n.type);
    bool seq = n.type == MPP_BLOB_TYPE_SEQ_S32;
    if (seq && seg.netType != MPP_NNIE_NET_TYPE_RECURRENT)
        return fail(why, "segment %u %s node %u: sequence blobs belong to recurrent segments only", s, side, i);
    if (!seq && seg.netType == MPP_NNIE_NET_TYPE_RECURRENT)
        return fail(why, "segment %u %s node %u: a recurrent segment has sequence blobs only", s, side, i);
    if (frame_type(n.type) && !source)
        return fail(why, "segment %u destination node %u: frame blobs are inputs only", s, i);
    if (n.width < 1 || n.width > MPP_NNIE_STREAM_MAX_SIDE || n.height < 1 || n.height > MPP_NNIE_STREAM_MAX_SIDE ||
        n.chn < 1 || n.chn > MPP_NNIE_STREAM_MAX_CHN)
        return fail(why, "segment %u %s node %u: shape %ux%ux%u is outside 1..%u sides, 1..%u channels", s, side, i,
                    n.width, n.height, n.chn, MPP_NNIE_STREAM_MAX_SIDE, MPP_NNIE_STREAM_MAX_CHN);
    if (seq && (n.height != 1 || n.chn != 1))
        return fail(why, "segment %u %s node %u: a sequence blob has height and channels 1", s, side, i);
    // Pairs of pixels share their chroma, hence the even width. Only 4:2:0 also shares it between
    // two rows, so a 4:2:2 frame may have an odd height.
    if (frame_type(n.type) &&
        (n.chn != 3 || n.width % 2 || (n.type == MPP_BLOB_TYPE_YVU420SP && n.height % 2)))
        return fail(why, "segment %u %s node %u: a frame blob has 3 channels and even sides", s, side, i);
    // Bytes of a row rounded up to a multiple of 16: a row of 100 bytes takes (100 + 15) / 16 * 16
    // = 112. Widening the width first keeps this product, and the one with the row count below, in
    // 64 bits.
    uint64_t stride = (uint64_t{n.width} * elem_bytes(n.type) + 15) / 16 * 16;
    if (stride * image_rows(n.type, n.height, n.chn) > MPP_NNIE_STREAM_MAX_NODE_BYTES)
        return fail(why, "segment %u %s node %u: an image of %ux%ux%u exceeds %u bytes", s, side, i, n.width,
                    n.height, n.chn, MPP_NNIE_STREAM_MAX_NODE_BYTES);
    return true;
}

// Shapes the head and density computations rely on.
bool check_network(const Model &m, std::string *why) {
    // The pattern network takes whatever shapes passed check_node; only the other two have a fixed
    // layout.
    if (m.net == Net::Pattern) return true;
    const char *name = m.name.c_str();
    // The segment count is tested first because the later operands, and the code below, index
    // segs[0] and src[0].
    if (m.segs.size() != 1 || m.segs[0].netType != MPP_NNIE_NET_TYPE_CNN || m.segs[0].src.size() != 1)
        return fail(why, "network '%s' is one CNN segment with one source node", name);
    const MPP_NNIE_NODE_ST &in = m.segs[0].src[0];
    if (in.type != MPP_BLOB_TYPE_YVU420SP) return fail(why, "network '%s' reads NV21 frames (blob type 2)", name);
    const std::vector<MPP_NNIE_NODE_ST> &out = m.segs[0].dst;
    // Head needs three destination nodes of 18 channels each, density a single node of one
    // channel. Widths and heights are left open here.
    uint32_t nodes = m.net == Net::Head ? 3 : 1, chn = m.net == Net::Head ? 18 : 1;
    if (out.size() != nodes) return fail(why, "network '%s' has %u destination nodes", name, nodes);
    for (const MPP_NNIE_NODE_ST &d : out)
        if (d.type != MPP_BLOB_TYPE_S32 || d.chn != chn)
            return fail(why, "network '%s' writes 32-bit nodes of %u channels", name, chn);
    return true;
}

}  // namespace

// Builds the model in a local and moves it to *out as the last step, so a rejected stream leaves
// *out as it was. *why is written only on failure.
bool parse_stream(const uint8_t *p, size_t n, Model *out, std::string *why) {
    if (!p || n < MPP_NNIE_STREAM_HEADER_BYTES) return fail(why, "%zu bytes are too short for a model stream", n);
    if (n > MPP_NNIE_STREAM_MAX_BYTES) return fail(why, "%zu bytes exceed the %u of a model stream", n,
                                                    MPP_NNIE_STREAM_MAX_BYTES);
    Cursor c{p, n};
    const uint8_t *magic = nullptr, *name = nullptr;
    uint32_t version = 0, bytes = 0, sum = 0, segNum = 0, paramNum = 0;
    Model m;
    // The header fits: n was checked above.
    if (!c.take(MPP_NNIE_STREAM_MAGIC_BYTES, &magic) || !c.u32(&version) || !c.u32(&bytes) || !c.u32(&sum) ||
        !c.u32(&m.runMode) || !c.u32(&m.tmpBufSize) || !c.u32(&segNum) ||
        !c.take(MPP_NNIE_STREAM_NAME_BYTES, &name) || !c.u32(&paramNum))
        return fail(why, "stream ends inside the header");
    if (std::memcmp(magic, MPP_NNIE_STREAM_MAGIC, MPP_NNIE_STREAM_MAGIC_BYTES) != 0)
        return fail(why, "not a model stream (bad magic)");
    if (version != MPP_NNIE_STREAM_VERSION) return fail(why, "stream version %u is not %u", version,
                                                        MPP_NNIE_STREAM_VERSION);
    // The length field must equal the given size exactly, so both a truncated stream and one with
    // extra bytes stop here, before the checksum is computed.
    if (bytes != n) return fail(why, "stream says %u bytes, %zu given", bytes, n);
    if (sum != mpp_nnie_stream_checksum(p, n)) return fail(why, "checksum mismatch");
    if (m.runMode != MPP_NNIE_RUN_MODE_CHIP) return fail(why, "run mode %u is not the chip's (0)", m.runMode);
    if (m.tmpBufSize % 16 || m.tmpBufSize > MPP_NNIE_STREAM_MAX_TMP_BYTES)
        return fail(why, "temporary buffer of %u bytes (a multiple of 16, at most %u)", m.tmpBufSize,
                    MPP_NNIE_STREAM_MAX_TMP_BYTES);
    // Bounded before the resize below; fill_record later uses the same count to index astSeg.
    if (segNum < 1 || segNum > MPP_NNIE_MAX_SEG) return fail(why, "%u segments (1..%d)", segNum, MPP_NNIE_MAX_SEG);
    // The string built next reads up to the first zero byte, so without one inside the field it
    // would run on into the data that follows.
    if (!memchr(name, 0, MPP_NNIE_STREAM_NAME_BYTES)) return fail(why, "network name is not terminated");
    m.name = reinterpret_cast<const char *>(name);
    if (m.name == MPP_NNIE_NET_PATTERN)
        m.net = Net::Pattern;
    else if (m.name == MPP_NNIE_NET_HEAD)
        m.net = Net::Head;
    else if (m.name == MPP_NNIE_NET_DENSITY)
        m.net = Net::Density;
    else
        return fail(why, "no reference computation is called '%s'", m.name.c_str());
    // Checked before the resize, so a bad count cannot cause a huge allocation ahead of the first
    // failing read.
    if (paramNum > MPP_NNIE_STREAM_MAX_PARAMS) return fail(why, "%u parameters (at most %u)", paramNum,
                                                           MPP_NNIE_STREAM_MAX_PARAMS);
    m.params.resize(paramNum);
    for (uint32_t &v : m.params)
        if (!c.u32(&v)) return fail(why, "stream ends inside the parameters");
    m.segs.resize(segNum);
    for (uint32_t s = 0; s < segNum; ++s) {
        Segment &seg = m.segs[s];
        uint32_t srcNum, dstNum;
        if (!c.u32(&seg.netType) || !c.u32(&srcNum) || !c.u32(&dstNum) || !c.u32(&seg.maxStep))
            return fail(why, "stream ends inside segment %u", s);
        if (seg.netType > MPP_NNIE_NET_TYPE_RECURRENT) return fail(why, "segment %u: net type %u is unknown", s,
                                                                  seg.netType);
        // Each count is bounded by itself before the two are added in the loop limit below, so the
        // sum cannot wrap.
        if (srcNum < 1 || srcNum > MPP_NNIE_MAX_NODE || dstNum < 1 || dstNum > MPP_NNIE_MAX_NODE)
            return fail(why, "segment %u: %u source and %u destination nodes (1..%d each)", s, srcNum, dstNum,
                        MPP_NNIE_MAX_NODE);
        bool recurrent = seg.netType == MPP_NNIE_NET_TYPE_RECURRENT;
        if (recurrent ? (seg.maxStep < 1 || seg.maxStep > MPP_NNIE_STREAM_MAX_STEP) : seg.maxStep != 0)
            return fail(why, "segment %u: maximum steps %u (recurrent 1..%u, otherwise 0)", s, seg.maxStep,
                        MPP_NNIE_STREAM_MAX_STEP);
        seg.src.resize(srcNum);
        seg.dst.resize(dstNum);
        // The nodes are stored in one run, sources first. With 2 sources and 1 destination, i = 2
        // lands in dst[0], and messages use that index within its own side.
        for (uint32_t i = 0; i < srcNum + dstNum; ++i) {
            bool source = i < srcNum;
            MPP_NNIE_NODE_ST &node = source ? seg.src[i] : seg.dst[i - srcNum];
            if (!c.u32(&node.type) || !c.u32(&node.width) || !c.u32(&node.height) || !c.u32(&node.chn))
                return fail(why, "stream ends inside segment %u's nodes", s);
            // check_node has already filled in *why.
            if (!check_node(seg, s, source, source ? i : i - srcNum, node, why)) return false;
        }
    }
    if (c.left) return fail(why, "%zu bytes after the last segment", c.left);
    if (!check_network(m, why)) return false;
    *out = std::move(m);
    return true;
}

// Writes a parsed model into the public record. It relies on the limits parse_stream enforced,
// since the loops copy as many segments and nodes as the model holds without testing again.
void fill_record(const Model &m, MPP_NNIE_MODEL_ST *rec) {
    // Saved across the memset: the memory description is already in the record and is not part of
    // the model.
    MPP_MEM_INFO_ST mem = rec->modelMem;
    std::memset(rec, 0, sizeof *rec);
    rec->modelMem = mem;
    // A constant is enough, as parse_stream accepts no other run mode.
    rec->enRunMode = MPP_NNIE_RUN_MODE_CHIP;
    rec->u32TmpBufSize = m.tmpBufSize;
    rec->u32NetSegNum = static_cast<uint32_t>(m.segs.size());
    for (size_t s = 0; s < m.segs.size(); ++s) {
        MPP_NNIE_SEG_ST &r = rec->astSeg[s];
        r.netType = static_cast<MPP_NNIE_NET_TYPE_E>(m.segs[s].netType);
        r.srcNum = static_cast<uint32_t>(m.segs[s].src.size());
        r.dstNum = static_cast<uint32_t>(m.segs[s].dst.size());
        for (size_t i = 0; i < m.segs[s].src.size(); ++i) r.srcNode[i] = m.segs[s].src[i];
        for (size_t i = 0; i < m.segs[s].dst.size(); ++i) r.dstNode[i] = m.segs[s].dst[i];
    }
}

// Sums a fixed part, a part per node and input, and an extra for ROI boxes or recurrent steps;
// bboxes is ignored for other segments. A CNN segment with 1 source, 3 destinations and 2 inputs
// needs 4096 + 256 * 4 * 2 = 6144 bytes. The ull factors keep the products in 64 bits.
uint64_t task_bytes(const Segment &s, uint32_t inputs, uint32_t bboxes) {
    uint64_t n = 4096 + 256ull * (s.src.size() + s.dst.size()) * inputs;
    if (s.netType == MPP_NNIE_NET_TYPE_ROI) n += 64ull * bboxes;
    if (s.netType == MPP_NNIE_NET_TYPE_RECURRENT) n += 16ull * inputs * s.maxStep;
    return (n + 15) / 16 * 16;
}

}  // namespace nnie
}  // namespace mpp
