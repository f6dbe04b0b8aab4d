#ifndef PLATFORM_MPP_TESTSUPPORT_H
#define PLATFORM_MPP_TESTSUPPORT_H

// Test support for code that runs on the software media chip: NV21 frames
// with bright disks in media memory, and writers of NNIE model streams (to
// memory or into a temporary model directory). Link mpp_testsupport.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mpp_nnie_stream.h"
#include "mpp_platform.h"

namespace mppsupport {

// A disk: centre and radius in pixels. Pixel (x, y) belongs to it when its
// centre (x + 0.5, y + 0.5) lies within the radius.
struct Disk {
    double cx, cy, r;
};

// NV21 pictures in any memory: y is the first luma byte, the V,U rows follow
// stride x height bytes later.
void fill_nv21(uint8_t *y, uint32_t width, uint32_t height, uint32_t stride, uint8_t luma, uint8_t chroma);
void draw_disks(uint8_t *y, uint32_t width, uint32_t height, uint32_t stride, const std::vector<Disk> &disks,
                uint8_t luma);

// An NV21 frame (Y plane of stride x height bytes, then height / 2 rows of
// V,U pairs at the same stride) in one block of media memory, freed with
// the object.
class Nv21Frame {
  public:
    static constexpr uint8_t kBackground = 16;  // dark, far below the letterbox grey 127
    static constexpr uint8_t kDiskLuma = 235;
    static constexpr uint8_t kChroma = 128;

    // stride 0: the width rounded up to a multiple of 16. A cached frame
    // needs flush() after CPU writes before an engine reads it.
    Nv21Frame(uint32_t width, uint32_t height, uint32_t stride = 0, bool cached = false,
              const char *name = "test frame");
    ~Nv21Frame();
    Nv21Frame(const Nv21Frame &) = delete;
    Nv21Frame &operator=(const Nv21Frame &) = delete;

    bool ok() const { return virt_ != nullptr; }  // allocated
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t stride() const { return stride_; }
    uint32_t bytes() const { return bytes_; }  // stride x height x 3 / 2
    uint8_t *y() const { return virt_; }
    uint8_t *vu() const { return virt_ + uint64_t{stride_} * height_; }
    uint64_t y_phys() const { return phys_; }
    uint64_t vu_phys() const { return phys_ + uint64_t{stride_} * height_; }

    // Every luma byte (padding included) and every chroma byte.
    void fill(uint8_t luma = kBackground, uint8_t chroma = kChroma);
    // Disks of the given luma over what is there; chroma is left alone.
    void draw(const std::vector<Disk> &disks, uint8_t luma = kDiskLuma);
    // HI_MPI_SYS_MmzFlushCache over the frame; 0 or its error.
    int32_t flush();
    // The frame as a VGS task takes it.
    MPP_VIDEO_FRAME_ST video_frame() const;

  private:
    uint32_t width_, height_, stride_, bytes_;
    uint64_t phys_ = 0;
    uint8_t *virt_ = nullptr;
};

// A dark frame with the disks drawn, or null when no memory is left.
std::unique_ptr<Nv21Frame> disk_frame(uint32_t width, uint32_t height, const std::vector<Disk> &disks,
                                      uint32_t stride = 0, bool cached = false);

// ------------------------------------------------------------------ models

struct NnieSegment {
    uint32_t netType = MPP_NNIE_NET_TYPE_CNN;
    uint32_t maxStep = 0;  // recurrent segments: 1..4096
    std::vector<MPP_NNIE_NODE_ST> src, dst;
};

struct NnieNetwork {
    std::string name = MPP_NNIE_NET_PATTERN;  // the reference computation
    uint32_t runMode = MPP_NNIE_RUN_MODE_CHIP;
    uint32_t tmpBufSize = 4096;
    std::vector<uint32_t> params;
    std::vector<NnieSegment> segs;
};

// Input of the head network and of the decoding that reads its output.
constexpr uint32_t kHeadInputWidth = 960, kHeadInputHeight = 544;
// Output of the density network.
constexpr uint32_t kDensityMapWidth = 768, kDensityMapHeight = 432;

constexpr const char *kHeadModelFile = "crowd_count.stream";
constexpr const char *kDensityModelFile = "crowd_density.stream";

// The stream of a network, written as described whether or not the engine
// accepts it (names longer than 15 bytes are cut), with its length and
// checksum filled in.
std::vector<uint8_t> nnie_stream(const NnieNetwork &net);
// Fills in the length and checksum words again after a test changed bytes.
void nnie_stream_seal(std::vector<uint8_t> &stream);

// pattern over the given segments.
NnieNetwork pattern_network(std::vector<NnieSegment> segs);
// pattern of one CNN segment: an 8-bit 20 x 6 x 2 source; destinations of
// 32-bit 13 x 5 x 3 (rows padded to 64 bytes), 8-bit 13 x 4 x 2 and 32-bit
// 8 x 2 x 1 (rows without padding).
NnieNetwork sample_pattern_network();
// head: one 960 x 544 NV21 source; 32-bit nodes of 30 x 17, 60 x 34 and
// 120 x 68 cells with 18 channels. duplicates adds a weaker second box in a
// neighbouring cell for every disk.
NnieNetwork head_network(bool duplicates = false);
// density: one NV21 source of the given size; a 32-bit 768 x 432 map.
NnieNetwork density_network(uint32_t inWidth = kDensityMapWidth, uint32_t inHeight = kDensityMapHeight);

// Misuse the software media chip has reported so far (calls the chip would
// reject, engine reads of memory not flushed, ...); 0 after a clean run.
uint32_t misuse_reports();

// A temporary model directory, removed with everything in it.
class ModelDir {
  public:
    ModelDir();
    ~ModelDir();
    ModelDir(const ModelDir &) = delete;
    ModelDir &operator=(const ModelDir &) = delete;

    const std::string &path() const { return path_; }  // empty when it could not be made
    // Writes bytes as path()/file; returns the file's path, empty on failure.
    std::string write(const std::string &file, const std::vector<uint8_t> &bytes) const;
    // The head model as "crowd_count.stream", the density model as
    // "crowd_density.stream".
    std::string write_head_model(bool duplicates = false) const;
    std::string write_density_model(uint32_t inWidth = kDensityMapWidth,
                                    uint32_t inHeight = kDensityMapHeight) const;

  private:
    std::string path_;
};

}  // namespace mppsupport

#endif
