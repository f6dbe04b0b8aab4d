// Frames with disks in media memory and NNIE model-stream writers.

#include "mpp_testsupport.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpp_standin.h"

namespace mppsupport {

// A failed allocation does not throw: `virt_` stays null, `ok()` reports it, and the other members
// test for it. The default stride rounds up, for example 200 to 208.
Nv21Frame::Nv21Frame(uint32_t width, uint32_t height, uint32_t stride, bool cached, const char *name)
    : width_(width), height_(height), stride_(stride ? stride : (width + 15) / 16 * 16) {
    // Computed in 64 bits so that a frame too large for the 32-bit length is recognised. It gets
    // `bytes_` 0 and no allocation is tried, instead of a wrapped, much smaller block.
    uint64_t n = uint64_t{stride_} * height_ * 3 / 2;
    bytes_ = n <= UINT32_MAX ? static_cast<uint32_t>(n) : 0;
    void *v = nullptr;
    int32_t rc = bytes_ == 0 ? -1
                 : cached    ? HI_MPI_SYS_MmzAlloc_Cached(&phys_, &v, name, nullptr, bytes_)
                             : HI_MPI_SYS_MmzAlloc(&phys_, &v, name, nullptr, bytes_);
    if (rc == 0) virt_ = static_cast<uint8_t *>(v);
}

Nv21Frame::~Nv21Frame() {
    if (virt_) HI_MPI_SYS_MmzFree(phys_, virt_);
}

// The offset of the chroma plane depends on stride and height only. An odd height leaves its last
// luma row without a chroma row of its own.
void fill_nv21(uint8_t *y, uint32_t width, uint32_t height, uint32_t stride, uint8_t luma, uint8_t chroma) {
    (void)width;  // padding is filled too
    std::memset(y, luma, uint64_t{stride} * height);
    std::memset(y + uint64_t{stride} * height, chroma, uint64_t{stride} * (height / 2));
}

// For each disk only the pixels of its bounding box are tested. The box is clipped to the width,
// not the stride, so padding keeps its value, and a disk wholly outside gives an empty range.
void draw_disks(uint8_t *y, uint32_t width, uint32_t height, uint32_t stride, const std::vector<Disk> &disks,
                uint8_t luma) {
    for (const Disk &d : disks) {
        // The box may be slightly too large, because the distance test decides. With cx 10 and r
        // 2.5 it spans columns 7 to 13, but on a row through the centre only 7 to 12 are lit.
        int64_t x0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(d.cx - d.r)));
        // Signed 64-bit arithmetic keeps a width of 0 at -1, so the loop does not run; unsigned it
        // would wrap.
        int64_t x1 = std::min<int64_t>(int64_t{width} - 1, static_cast<int64_t>(std::ceil(d.cx + d.r)));
        int64_t y0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(d.cy - d.r)));
        int64_t y1 = std::min<int64_t>(int64_t{height} - 1, static_cast<int64_t>(std::ceil(d.cy + d.r)));
        for (int64_t yy = y0; yy <= y1; ++yy)
            for (int64_t xx = x0; xx <= x1; ++xx) {
                double dx = xx + 0.5 - d.cx, dy = yy + 0.5 - d.cy;
                if (dx * dx + dy * dy <= d.r * d.r) y[yy * stride + xx] = luma;
            }
    }
}

void Nv21Frame::fill(uint8_t luma, uint8_t chroma) {
    if (virt_) fill_nv21(virt_, width_, height_, stride_, luma, chroma);
}

void Nv21Frame::draw(const std::vector<Disk> &disks, uint8_t luma) {
    if (virt_) draw_disks(virt_, width_, height_, stride_, disks, luma);
}

int32_t Nv21Frame::flush() { return virt_ ? HI_MPI_SYS_MmzFlushCache(phys_, virt_, bytes_) : -1; }

// Fields not named here stay zero. `virt_` is not tested, so the caller checks `ok()` first.
MPP_VIDEO_FRAME_ST Nv21Frame::video_frame() const {
    MPP_VIDEO_FRAME_ST f{};
    f.width = width_;
    f.height = height_;
    f.field = MPP_VIDEO_FIELD_FRAME;
    f.pixelFormat = MPP_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
    f.videoFormat = MPP_VIDEO_FORMAT_LINEAR;
    f.compressMode = MPP_COMPRESS_MODE_NONE;
    f.phyAddr[0] = y_phys();
    f.phyAddr[1] = vu_phys();
    f.virAddr[0] = reinterpret_cast<uintptr_t>(y());
    f.virAddr[1] = reinterpret_cast<uintptr_t>(vu());
    f.stride[0] = f.stride[1] = stride_;
    return f;
}

// The fill comes first because it overwrites the whole frame, disks included. A failed flush also
// gives null, and the frame is freed on the way out.
std::unique_ptr<Nv21Frame> disk_frame(uint32_t width, uint32_t height, const std::vector<Disk> &disks,
                                      uint32_t stride, bool cached) {
    auto f = std::make_unique<Nv21Frame>(width, height, stride, cached);
    if (!f->ok()) return nullptr;
    f->fill();
    f->draw(disks);
    if (cached && f->flush() != 0) return nullptr;
    return f;
}

// ------------------------------------------------------------------ models

namespace {

// Appends the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites four bytes in the same order as `put32`. The caller makes sure that `at + 4` lies
// within the stream.
void set32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

MPP_NNIE_NODE_ST node(uint32_t type, uint32_t w, uint32_t h, uint32_t c) { return {type, w, h, c}; }

}  // namespace

// Writes the header, then the parameters with their count, then the segments. Counts come straight
// from the vectors and nothing is validated, so tests can also build streams that should be
// refused.
std::vector<uint8_t> nnie_stream(const NnieNetwork &net) {
    std::vector<uint8_t> out(MPP_NNIE_STREAM_MAGIC, MPP_NNIE_STREAM_MAGIC + MPP_NNIE_STREAM_MAGIC_BYTES);
    put32(out, MPP_NNIE_STREAM_VERSION);
    // These words are placeholders that sealing finds at fixed offsets, so a field inserted before
    // them would shift them away from those offsets.
    put32(out, 0);  // length and checksum are sealed at the end
    put32(out, 0);
    put32(out, net.runMode);
    put32(out, net.tmpBufSize);
    put32(out, static_cast<uint32_t>(net.segs.size()));
    char name[MPP_NNIE_STREAM_NAME_BYTES] = {};
    // The array is zeroed and its last byte is never written, so the name field has a fixed size
    // and always ends in a zero.
    std::strncpy(name, net.name.c_str(), sizeof name - 1);
    out.insert(out.end(), name, name + sizeof name);
    put32(out, static_cast<uint32_t>(net.params.size()));
    for (uint32_t p : net.params) put32(out, p);
    for (const NnieSegment &s : net.segs) {
        put32(out, s.netType);
        put32(out, static_cast<uint32_t>(s.src.size()));
        put32(out, static_cast<uint32_t>(s.dst.size()));
        put32(out, s.maxStep);
        // Sources come before destinations; only the two counts written above tell a reader where
        // one group ends.
        for (const auto *nodes : {&s.src, &s.dst})
            for (const MPP_NNIE_NODE_ST &n : *nodes) {
                put32(out, n.type);
                put32(out, n.width);
                put32(out, n.height);
                put32(out, n.chn);
            }
    }
    nnie_stream_seal(out);
    return out;
}

// A stream too short to hold the checksum word is left unchanged. The length goes in first, so the
// checksum is computed over a buffer that already carries it.
void nnie_stream_seal(std::vector<uint8_t> &stream) {
    if (stream.size() < MPP_NNIE_STREAM_CHECKSUM_OFFSET + 4) return;
    set32(stream, 12, static_cast<uint32_t>(stream.size()));
    set32(stream, MPP_NNIE_STREAM_CHECKSUM_OFFSET, mpp_nnie_stream_checksum(stream.data(), stream.size()));
}

NnieNetwork pattern_network(std::vector<NnieSegment> segs) {
    NnieNetwork n;
    n.name = MPP_NNIE_NET_PATTERN;
    n.segs = std::move(segs);
    return n;
}

// Thirteen 32-bit values take 52 bytes and eight take 32, so both padded and unpadded rows occur.
NnieNetwork sample_pattern_network() {
    NnieSegment s;
    s.src = {node(MPP_BLOB_TYPE_U8, 20, 6, 2)};
    s.dst = {node(MPP_BLOB_TYPE_S32, 13, 5, 3), node(MPP_BLOB_TYPE_U8, 13, 4, 2), node(MPP_BLOB_TYPE_S32, 8, 2, 1)};
    return pattern_network({s});
}

NnieNetwork head_network(bool duplicates) {
    NnieNetwork n;
    n.name = MPP_NNIE_NET_HEAD;
    n.tmpBufSize = 64 * 1024;
    n.params = {duplicates ? 1u : 0u};
    NnieSegment s;
    s.src = {node(MPP_BLOB_TYPE_YVU420SP, kHeadInputWidth, kHeadInputHeight, 3)};
    // Cell sizes run from coarse to fine, so destination 0 is 960 / 32 = 30 by 544 / 32 = 17
    // cells. Both input sizes are multiples of 32, so no division drops a remainder.
    for (uint32_t cell : {32u, 16u, 8u})
        s.dst.push_back(node(MPP_BLOB_TYPE_S32, kHeadInputWidth / cell, kHeadInputHeight / cell, 18));
    n.segs = {s};
    return n;
}

// Only the source node follows the arguments; the output map keeps its fixed size.
NnieNetwork density_network(uint32_t inWidth, uint32_t inHeight) {
    NnieNetwork n;
    n.name = MPP_NNIE_NET_DENSITY;
    n.tmpBufSize = 64 * 1024;
    NnieSegment s;
    s.src = {node(MPP_BLOB_TYPE_YVU420SP, inWidth, inHeight, 3)};
    s.dst = {node(MPP_BLOB_TYPE_S32, kDensityMapWidth, kDensityMapHeight, 1)};
    n.segs = {s};
    return n;
}

// An empty TMPDIR counts as unset. `mkdtemp` replaces the X's in place, so it gets a writable,
// zero-terminated copy; if it fails, `path_` stays empty.
ModelDir::ModelDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/nnie-models-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
}

// Deletes plain entries only, without descending. That is enough because `write` refuses names
// with a slash, and `rmdir` needs an empty directory.
ModelDir::~ModelDir() {
    if (path_.empty()) return;
    if (DIR *d = opendir(path_.c_str())) {
        while (dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                unlink((path_ + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(path_.c_str());
}

std::string ModelDir::write(const std::string &file, const std::vector<uint8_t> &bytes) const {
    if (path_.empty() || file.empty() || file.find('/') != std::string::npos) return {};
    std::string p = path_ + "/" + file;
    FILE *f = std::fopen(p.c_str(), "wb");
    if (!f) return {};
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // `fclose` stands first so the file is closed even after a short write. Its result counts too,
    // since buffered bytes may only fail to reach the disk at that point.
    ok = std::fclose(f) == 0 && ok;
    return ok ? p : std::string();
}

std::string ModelDir::write_head_model(bool duplicates) const {
    return write(kHeadModelFile, nnie_stream(head_network(duplicates)));
}

std::string ModelDir::write_density_model(uint32_t inWidth, uint32_t inHeight) const {
    return write(kDensityModelFile, nnie_stream(density_network(inWidth, inHeight)));
}

uint32_t misuse_reports() { return mpp_standin_violations(); }

}  // namespace mppsupport
