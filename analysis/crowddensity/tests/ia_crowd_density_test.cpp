// Density estimation on the software chip with the density reference
// network: the map's bytes and total, the region of interest, batches in
// groups of 8, CPU-only images, refusals, and models that do not fit. Also
// the image check and the create refusals of the analyser, which need no
// analyser.

#include "ia_crowd_density_internal.h"
#include "ia_crowddensity_app.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <limits>

#include "ia_base_resize.h"

#include "crd_test_util.h"

namespace {

using namespace crdtest;
using namespace mppsupport;

// ------------------------------------------------------------ map bytes

TEST(DensityMap, BytesSaturateAndNegativesGiveZero) {
    // The expected byte is the value times 255, truncated and held to 0..255: 0.5 gives 127.5 and
    // so 127, and 0.999 gives 254.745 and so 254. NaN has no place in that range and must come out
    // as 0, not as whatever a plain cast yields.
    struct Case {
        float v;
        uint8_t byte;
    } cases[] = {{0.0f, 0},     {0.5f, 127},  {1.0f, 255},   {1.5f, 255}, {0.999f, 254},
                 {-0.2f, 0},    {-1e30f, 0},  {1e30f, 255},  {std::numeric_limits<float>::quiet_NaN(), 0},
                 {std::numeric_limits<float>::infinity(), 255}, {-std::numeric_limits<float>::infinity(), 0}};
    for (const Case &c : cases) {
        // 77 is not an expected byte in the table, so a call that writes nothing fails every case,
        // including those that expect 0.
        uint8_t b = 77;
        ia_crowd_density_map(&c.v, 1, &b);
        EXPECT_EQ(b, c.byte) << c.v;
    }
}

// The return value is the people count: the sum of the floats divided by 100, with the fraction
// dropped and the result held to the range of uint32_t.
TEST(DensityMap, TotalIsAHundredthOfTheSumTruncated) {
    std::vector<uint8_t> bytes(IA_CROWDDENSITY_MAP_BYTES);
    std::vector<float> v(IA_CROWDDENSITY_MAP_BYTES, 0.0f);
    // 1,234.5 in values that add exactly in single precision.
    for (int i = 0; i < 2469; ++i) v[size_t(i) * 100] = 0.5f;
    // 2469 values of 0.5 add up to 1234.5, a hundredth of which is 12.345, so 12. They sit 100
    // elements apart, so the sum has to run over the whole map and not just its start.
    EXPECT_EQ(ia_crowd_density_map(v.data(), uint32_t(v.size()), bytes.data()), 12u);
    // 99.99 stays below one person and gives 0, while 100 gives exactly 1. Negative values count
    // in the sum: -500 and 100 make -400 and so 0, where skipping the negative value would give 1.
    // Sums too large for the result saturate at UINT32_MAX, and a NaN sum gives 0.
    struct Case {
        std::vector<float> v;
        uint32_t total;
    } cases[] = {{{99.0f, 0.99f}, 0},       {{100.0f}, 1},     {{-500.0f, 100.0f}, 0},
                 {{std::numeric_limits<float>::quiet_NaN()}, 0}, {{1e30f}, UINT32_MAX},
                 {{std::numeric_limits<float>::infinity()}, UINT32_MAX}};
    for (const Case &c : cases) {
        std::vector<uint8_t> b(c.v.size());
        EXPECT_EQ(ia_crowd_density_map(c.v.data(), uint32_t(c.v.size()), b.data()), c.total) << c.v[0];
    }
}

// -------------------------------------------------------------- records

TEST(DensityRecords, Layout) {
    // The handle holds the model record, the parameters and the float buffer.
    EXPECT_EQ(offsetof(IA_CROWDDENSITY_HANDLE_ST, stModel), 0u);
    // Only a lower bound, since alignment may put padding between the model record and the
    // parameters.
    EXPECT_GE(offsetof(IA_CROWDDENSITY_HANDLE_ST, stParam), sizeof(IA_NNIE_MODEL_ST));
    // The float buffer pointer must follow the parameters directly, with no field or padding in
    // between.
    EXPECT_EQ(offsetof(IA_CROWDDENSITY_HANDLE_ST, pfOutput),
              offsetof(IA_CROWDDENSITY_HANDLE_ST, stParam) + sizeof(IA_CROWDDENSITY_CREATE_PARAM_ST));
    // These records contain pointers, so the fixed byte sizes hold only where a pointer has 4
    // bytes. A 64-bit build skips them and checks just the offsets above.
    if (sizeof(void *) == 4) {
        EXPECT_EQ(sizeof(IA_CROWDDENSITY_CREATE_PARAM_ST), 224u);
        EXPECT_EQ(sizeof(IA_CROWDDENSITY_OUTPUT_ST), 12u);
        EXPECT_EQ(sizeof(IA_CRD_analyser), 92u);
        EXPECT_EQ(sizeof(IA_CRD_Result), 84u);
        EXPECT_EQ(sizeof(IA_CRD_METABUF), 16u);
        EXPECT_EQ(sizeof(IA_CRD_createParams), 96u);
    }
}

// ------------------------------------------------------------ the check

// A valid 64 x 36 image record (no planes are read by the check).
IA_IMAGE_INFO_ST checked_image() {
    // Value-initialised, so roiNum is 0 and the first region is all zero, which the check takes to
    // mean the whole image.
    IA_IMAGE_INFO_ST i{};
    // The expected messages in the table below quote this index, so changing it means changing
    // them too.
    i.frameIndex = 41;
    i.addr.addr1 = 0x1000;
    i.addr.addr2 = 0x2000;
    i.colorSpace = IA_COLOR_SPACE_YUV420SP_VU;
    i.channel = 3;
    i.width = 64;
    i.height = 36;
    i.stride = 64;
    i.uvStride = 64;
    return i;
}

TEST(CheckImages, Table) {
    // A zeroed object is enough: the check accepts good images without the analyser having been
    // created or initialised.
    IA_CRD_ST obj{};
    // Each case changes one valid image and names the message it must cause. A region may touch
    // the edge, as 3 + 61 = 64 does, but 2 + 63 = 65 is refused although rounding 63 down to 62
    // would make it fit, so the edge is tested on the values as given. Rounding does decide the
    // smallest size: a width or height of 1 becomes 0 and is refused. INT32_MAX + INT32_MAX would
    // wrap to -2 in 32 bits and look as if it were inside.
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(IA_IMAGE_INFO_ST &);
        const char *line;  // nullptr: accepted
    } cases[] = {
        {"valid", [](IA_IMAGE_INFO_ST &) {}, nullptr},
        {"whole-image roi", [](IA_IMAGE_INFO_ST &i) { i.roiNum = 1; }, nullptr},
        {"roi inside", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {3, 5, 61, 31}; }, nullptr},
        {"roi to the edge", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {0, 0, 64, 36}; }, nullptr},
        {"largest size", [](IA_IMAGE_INFO_ST &i) { i.width = i.height = 8192; }, nullptr},
        {"colour space 6", [](IA_IMAGE_INFO_ST &i) { i.colorSpace = IA_COLOR_SPACE_YUV420SP; },
         "images param error, frameIndex:41."},
        {"colour space 0", [](IA_IMAGE_INFO_ST &i) { i.colorSpace = IA_COLOR_SPACE_ONLY_Y; },
         "images param error, frameIndex:41."},
        {"colour space 99", [](IA_IMAGE_INFO_ST &i) { iatest::store_as_c_host(&i.colorSpace, 99); },
         "images param error, frameIndex:41."},
        {"no luma plane", [](IA_IMAGE_INFO_ST &i) { i.addr.addr1 = 0; }, "images param error, frameIndex:41."},
        {"no chroma plane", [](IA_IMAGE_INFO_ST &i) { i.addr.addr2 = 0; }, "images param error, frameIndex:41."},
        {"width 0", [](IA_IMAGE_INFO_ST &i) { i.width = 0; }, "images param error, frameIndex:41."},
        {"height 0", [](IA_IMAGE_INFO_ST &i) { i.height = 0; }, "images param error, frameIndex:41."},
        {"width 8193", [](IA_IMAGE_INFO_ST &i) { i.width = 8193; }, "images param error, frameIndex:41."},
        {"height 8193", [](IA_IMAGE_INFO_ST &i) { i.height = 8193; }, "images param error, frameIndex:41."},
        {"stride 0", [](IA_IMAGE_INFO_ST &i) { i.stride = 0; }, "images param error, frameIndex:41."},
        {"uvStride 0", [](IA_IMAGE_INFO_ST &i) { i.uvStride = 0; }, "images param error, frameIndex:41."},
        {"channel 1", [](IA_IMAGE_INFO_ST &i) { i.channel = 1; }, "images param error, frameIndex:41."},
        {"two rois", [](IA_IMAGE_INFO_ST &i) { i.roiNum = 2; }, "roi num err"},
        {"width without height", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {0, 0, 10, 0}; },
         "image roi error, frameIndex:41, roi[0, 0, 10, 0]"},
        {"corner without size", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {4, 4, 0, 0}; },
         "image roi error, frameIndex:41, roi[4, 4, 0, 0]"},
        {"width 1 rounds to 0", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {0, 0, 1, 8}; },
         "image roi error, frameIndex:41, roi[0, 0, 1, 8]"},
        {"height 1 rounds to 0", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {0, 0, 8, 1}; },
         "image roi error, frameIndex:41, roi[0, 0, 8, 1]"},
        {"negative x", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {-2, 0, 8, 8}; },
         "image roi error, frameIndex:41, roi[-2, 0, 8, 8]"},
        {"negative height", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {0, 0, 8, -8}; },
         "image roi error, frameIndex:41, roi[0, 0, 8, -8]"},
        {"past the right edge", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {2, 0, 63, 8}; },
         "image roi error, frameIndex:41, roi[2, 0, 63, 8]"},
        {"past the bottom", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {0, 30, 8, 8}; },
         "image roi error, frameIndex:41, roi[0, 30, 8, 8]"},
        {"sum beyond 32 bits",
         [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {INT32_MAX, 0, INT32_MAX, 8}; },
         "image roi error, frameIndex:41"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both records are built anew for each case, so a change cannot carry over into the next
        // one.
        IA_IMAGE_INFO_ST good = checked_image(), img = checked_image();
        c.change(img);
        // The bad image second: the first passes, the second decides.
        IA_IMAGE_INFO_ST *list[2] = {&good, &img};
        int rc = 0;
        // The check reports its reason on standard output, so the call runs inside the capture and
        // hands its return code out through rc.
        const std::string out = stdout_of([&] { rc = IA_CRD_CheckImagesParams(&obj, list, 2); });
        if (c.line) {
            EXPECT_EQ(rc, -1);
            // A substring search, so a case may list just the beginning of its message, as the
            // 32-bit overflow case does.
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        } else {
            EXPECT_EQ(rc, 0) << out;
            // Accepted images must leave the output empty, so a warning printed for a good image
            // also fails the test.
            EXPECT_EQ(out, "");
        }
    }
}

// Bad arguments to the check itself, as opposed to bad image contents: no object, no list, a count
// of 0 and a hole in the list.
TEST(CheckImages, Arguments) {
    IA_CRD_ST obj{};
    IA_IMAGE_INFO_ST img = checked_image();
    // The hole comes second, so the loop has to get past a good image first, and the message must
    // name index 1.
    IA_IMAGE_INFO_ST *one[1] = {&img}, *holes[2] = {&img, nullptr};
    struct Case {
        IA_CRD_ST *obj;
        IA_IMAGE_INFO_ST **list;
        uint32_t n;
        const char *line;
    } cases[] = {{nullptr, one, 1, "param is error!"},
                 {&obj, nullptr, 1, "param is error!"},
                 {&obj, one, 0, "param is error!"},
                 {&obj, holes, 2, "pstImage[1] is null."}};
    for (const Case &c : cases) {
        int rc = 0;
        const std::string out = stdout_of([&] { rc = IA_CRD_CheckImagesParams(c.obj, c.list, c.n); });
        EXPECT_EQ(rc, -1);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

TEST(AnalyserCreate, RefusedParameters) {
    ModelDir dir;
    IA_CRD_createParams good = create_params(2, dir.path());
    // The platform record must state its exact size: one byte either side of 24 is refused. The
    // batch limit here belongs to the analyser, since the density functions tested further down
    // accept a batch of 10.
    struct Case {
        const char *name;
        void (*change)(IA_CRD_createParams &);
    } cases[] = {
        {"batch 0", [](IA_CRD_createParams &p) { p.u32MaxBatchSize = 0; }},
        {"batch 6", [](IA_CRD_createParams &p) { p.u32MaxBatchSize = 6; }},
        {"no directory", [](IA_CRD_createParams &p) { p.pcBaseDir = nullptr; }},
        {"platform of 25 bytes", [](IA_CRD_createParams &p) { p.stPlatform.bytes_size = 25; }},
        {"platform of 23 bytes", [](IA_CRD_createParams &p) { p.stPlatform.bytes_size = 23; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, so good stays valid for the next case and for the null checks after the
        // loop.
        IA_CRD_createParams p = good;
        c.change(p);
        IA_CRD_analyser *a = nullptr;
        int rc = 0;
        const std::string out = stdout_of([&] { rc = IA_CRD_Create(&a, &p); });
        EXPECT_EQ(rc, -1);
        // A refused create must leave the caller's pointer null, so that nobody goes on to use a
        // half-built analyser.
        EXPECT_EQ(a, nullptr);
        EXPECT_NE(out.find("param is null."), std::string::npos) << out;
    }
    IA_CRD_analyser *a = nullptr;
    // Here the out pointer is missing, and in the next line the parameters are. Neither fits the
    // table, which can only change the contents of a valid record.
    EXPECT_EQ(IA_CRD_Create(nullptr, &good), -1);
    EXPECT_EQ(IA_CRD_Create(&a, nullptr), -1);
    // The version is the four-letter text "NULL", not a null pointer; EXPECT_STREQ compares the
    // characters.
    EXPECT_STREQ(IA_CRD_GetSDKVersion(), "NULL");
}

// The only analyser of this program: its model path would not fit, which
// is refused before anything is built.
TEST(AnalyserInit, ModelPathThatDoesNotFitIsRefused) {
    // This test has no fixture, so it clears the chip's records itself before it checks the live
    // objects at the end.
    mpp_standin_reset();
    // "/tmp/" and 240 letters make 245 characters, and "/crowd_density.stream" adds 21, so the
    // full path has 266.
    const std::string dir = "/tmp/" + std::string(240, 'd');  // 240 + 5 + 21 characters
    // create_params stores dir.c_str() and not a copy, so the named string dir has to outlive p.
    IA_CRD_createParams p = create_params(1, dir);
    IA_CRD_analyser *a = nullptr;
    // Create must accept the long directory, because the stream path is refused only in init.
    // ASSERT stops the test here, as the lines below dereference a.
    ASSERT_EQ(IA_CRD_Create(&a, &p), 0);
    const std::string out = stdout_of([&] { EXPECT_EQ(a->init(a), -1); });
    EXPECT_NE(out.find("Can't open stream file: " + dir + "/crowd_density.stream"), std::string::npos) << out;
    // The failed init must leave no trace: the flag stays 0, the image queue was not created, and
    // the chip holds no live objects.
    EXPECT_EQ(static_cast<IA_CRD_ST *>(a->priv)->s32InitedFlag, 0);
    EXPECT_EQ(static_cast<IA_CRD_ST *>(a->priv)->pHotpImageQueHndl, nullptr);
    EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << live_report();
}

// ------------------------------------------------- density estimation

class Density : public ::testing::Test {
  protected:
    // Owned by the fixture: TearDown destroys a handle that is still set. A test that destroys it
    // itself must set h back to nullptr, or it would be destroyed twice.
    void *h = nullptr;
    // outs points into maps, and each record in maps points into mapBytes. None of the three may
    // be resized after create() has linked them, or those pointers would dangle.
    std::vector<IA_IMAGE_INFO_ST> maps;
    std::vector<std::vector<uint8_t>> mapBytes;
    std::vector<IA_CROWDDENSITY_OUTPUT_ST> outs;

    void SetUp() override { mpp_standin_reset(); }
    // The handle goes first, because the check for live objects only makes sense once its model
    // and buffers are released. The final reset keeps counters and injected failures out of later
    // tests.
    void TearDown() override {
        if (h) {
            EXPECT_EQ(IA_CrowdDensity_destroy(h), 0);
        }
        EXPECT_EQ(0u, mpp_standin_violations()) << last_violation();
        EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << live_report();
        mpp_standin_reset();
    }

    // The record only borrows the stream's bytes, so the vector passed in must live until
    // IA_CrowdDensity_create has returned.
    static IA_CROWDDENSITY_CREATE_PARAM_ST params(const std::vector<uint8_t> &stream, uint32_t batch) {
        IA_CROWDDENSITY_CREATE_PARAM_ST p{};
        p.u32MaxBatchSize = batch;
        p.stImageInfo.width = 1920;
        p.stImageInfo.height = 1080;
        // Three bytes per pixel: 1920 x 3 = 5760.
        p.stImageInfo.stride = 5760;
        p.cStream = reinterpret_cast<const char *>(stream.data());
        p.u32Size = static_cast<uint32_t>(stream.size());
        p.stPlatform = platform();
        return p;
    }
    // Builds the handle and one linked output per batch slot. The stream is a local that ends with
    // this method, so the handle must not need those bytes afterwards.
    void create(uint32_t batch, const NnieNetwork &net = density_network()) {
        const std::vector<uint8_t> stream = nnie_stream(net);
        IA_CROWDDENSITY_CREATE_PARAM_ST p = params(stream, batch);
        // In a helper, a fatal assertion leaves only the helper; the calling test goes on with h
        // still null.
        ASSERT_EQ(IA_CrowdDensity_create(&h, &p), 0);
        maps.assign(batch, IA_IMAGE_INFO_ST{});
        // 0xEE marks bytes nobody has written. Later tests use it to tell an untouched map from
        // one that was set to zero.
        mapBytes.assign(batch, std::vector<uint8_t>(IA_CROWDDENSITY_MAP_BYTES, 0xEE));
        outs.assign(batch, IA_CROWDDENSITY_OUTPUT_ST{});
        for (uint32_t i = 0; i < batch; ++i) {
            // The addresses are taken only after the assigns above, which give the vectors their
            // final size.
            maps[i].addr.addr1 = reinterpret_cast<uintptr_t>(mapBytes[i].data());
            outs[i].pstImage = &maps[i];
        }
    }
    // The image count is the length of the list, so a test can pass fewer images than the batch
    // holds.
    int process(std::vector<IA_IMAGE_INFO_ST *> in) {
        return IA_CrowdDensity_process(h, in.data(), outs.data(), static_cast<uint32_t>(in.size()));
    }
    // Reaches into the handle for the first source blob of the first segment, so that a test can
    // read the scaled picture the network is given.
    const MPP_BLOB_ST &input_blob() const { return static_cast<IA_CROWDDENSITY_HANDLE_ST *>(h)->stModel.astSrc[0][0]; }
};

TEST_F(Density, DisksBecomePeopleAndMapBytes) {
    // The second frame has no disks, so its count and map show that nothing of the first image
    // leaks into the second.
    create(2);
    const std::vector<Disk> disks = {{100, 100, 12}, {400, 300, 20}, {700, 60, 8}};
    Frame a(768, 432, disks, 7, 3), b(768, 432, {}, 8, 3);
    ASSERT_EQ(process({&a.info, &b.info}), 0);
    EXPECT_EQ(outs[0].u32TotalNum, 3u);
    EXPECT_EQ(outs[0].u32FrameIndex, 7u);
    EXPECT_EQ(outs[1].u32TotalNum, 0u);
    EXPECT_EQ(outs[1].u32FrameIndex, 8u);
    // The frames have the size of the map, so disk positions carry over with a scale of 1.
    expect_map_on_disks(mapBytes[0].data(), disks, 1.0);
    // The map was filled with 0xEE, so these zeros must have been written by process.
    for (uint8_t v : mapBytes[1]) ASSERT_EQ(v, 0);
    // create() zeroed these records and set only the plane address, so the values checked here
    // come from process.
    for (const IA_IMAGE_INFO_ST &m : maps) {
        EXPECT_EQ(m.colorSpace, IA_COLOR_SPACE_ONLY_Y);
        EXPECT_EQ(m.channel, 1u);
        EXPECT_EQ(m.width, 768u);
        EXPECT_EQ(m.height, 432u);
        EXPECT_EQ(m.stride, 768u);
    }
    EXPECT_EQ(maps[0].frameIndex, 7u);
}

TEST_F(Density, RegionOfInterestIsRoundedDownToEven) {
    create(1);
    // Luma that names its position, never 0; chroma rows of 10 x row.
    Frame f(160, 96, {});
    // The luma pattern runs from 16 to 165. As it never reaches 0, a zero byte in the input blob
    // can only be the empty area around the picture.
    uint8_t *y = f.nv21->y(), *vu = f.nv21->vu();
    const uint32_t s = f.nv21->stride();
    for (uint32_t r = 0; r < 96; ++r)
        for (uint32_t x = 0; x < 160; ++x) y[r * s + x] = uint8_t(16 + (x + 3 * r) % 150);
    for (uint32_t r = 0; r < 48; ++r) std::memset(vu + r * s, int(10 * r), 160);
    f.info.roiNum = 1;
    // Each of the four numbers is odd and is rounded down on its own, giving {2, 4, 100, 50}. Even
    // values keep the region aligned with the chroma, which has one sample pair for every 2 x 2
    // pixels.
    f.info.stRoi[0].stRect = {3, 5, 101, 51};
    ASSERT_EQ(process({&f.info}), 0);
    // {2, 4, 100, 50}: 2:1, so 768 x 384 of the 768 x 432 input; the first
    // sample of the picture is frame pixel (2, 4), its chroma row 2.
    const MPP_BLOB_ST &b = input_blob();
    const uint8_t *slotY = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(b.virAddr));
    // The chroma plane starts right after the blob's full luma plane, counted with the stride and
    // height of the blob and not those of the picture.
    const uint8_t *slotVU = slotY + size_t{b.stride} * b.height;
    EXPECT_EQ(slotY[0], y[4 * s + 2]);
    // Luma row 4 belongs to chroma row 2, which was filled with 10 x 2 = 20.
    EXPECT_EQ(slotVU[0], 20);
    EXPECT_EQ(slotVU[1], 20);
    // Row 383 is the last of the 384 picture rows. Row 384 and the last pixel of row 431 lie in
    // the 48 rows below it, which must be zero.
    EXPECT_NE(slotY[383 * b.stride], 0);
    EXPECT_EQ(slotY[384 * b.stride], 0);
    EXPECT_EQ(slotY[431 * b.stride + 767], 0);
}

TEST_F(Density, RegionOfInterestPlacesTheDisks) {
    create(1);
    // A disk at frame (52, 29) lies at (50, 25) of the region {2, 4, 100, 50},
    // which is scaled by 7.68: map centre (384, 192).
    Frame f(160, 96, {{52, 29, 6}});
    // roiNum stays as Frame set it; a region with a non-zero size is enough to select the cut-out.
    f.info.stRoi[0].stRect = {3, 5, 101, 51};
    ASSERT_EQ(process({&f.info}), 0);
    EXPECT_EQ(outs[0].u32TotalNum, 1u);
    // Averages the centres of the non-zero map pixels, hence the added 0.5, to find where the disk
    // ended up.
    double sx = 0, sy = 0, n = 0;
    for (uint32_t y = 0; y < 432; ++y)
        for (uint32_t x = 0; x < 768; ++x)
            if (mapBytes[0][y * 768 + x]) sx += x + 0.5, sy += y + 0.5, n += 1;
    // Fatal, because the averages below divide by n.
    ASSERT_GT(n, 0);
    EXPECT_NEAR(sx / n, 384, 2);
    EXPECT_NEAR(sy / n, 192, 2);
}

TEST_F(Density, BatchesAboveEightAreScaledInGroupsOfEight) {
    // The network input has the size of the frames, and ten images need two scaling groups, of 8
    // and 2.
    create(10, density_network(256, 144));
    // Each Frame is held by pointer because in keeps the address of its info record, which must
    // not move while the vector grows.
    std::vector<std::unique_ptr<Frame>> frames;
    std::vector<IA_IMAGE_INFO_ST *> in;
    for (int i = 0; i < 10; ++i) {
        // Frame i has i disks and index 100 + i, so a result that lands in the wrong slot shows up
        // in both the count and the index.
        frames.push_back(std::make_unique<Frame>(256, 144, grid_disks(i, 256, 144, 6), 100 + i));
        in.push_back(&frames.back()->info);
    }
    ASSERT_EQ(process(in), 0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(outs[i].u32TotalNum, uint32_t(i)) << i;
        EXPECT_EQ(outs[i].u32FrameIndex, uint32_t(100 + i));
    }
    mpp_standin_counters c{};
    mpp_standin_get_counters(&c);
    // One scaling task for each image, yet a single network pass: the groups of eight limit the
    // scaler, not the network batch.
    EXPECT_EQ(c.vgsTasksRun, 10u);
    EXPECT_EQ(c.nniePassesRun, 1u);
}

TEST_F(Density, ImagesWithoutPhysicalAddressesAreCopiedFirst) {
    create(2);
    // Heap planes: only the CPU can read them; odd strides as well.
    const uint32_t w = 386, hgt = 216, stride = 390;
    // One full-size luma plane followed by a chroma plane of half its height, hence 3/2.
    std::vector<uint8_t> planes(size_t{stride} * hgt * 3 / 2);
    const std::vector<Disk> disks = {{60, 50, 10}, {300, 150, 14}};
    fill_nv21(planes.data(), w, hgt, stride, 16, 128);
    draw_disks(planes.data(), w, hgt, stride, disks, 235);
    IA_IMAGE_INFO_ST img{};
    img.addr.addr1 = reinterpret_cast<uintptr_t>(planes.data());
    img.addr.addr2 = img.addr.addr1 + size_t{stride} * hgt;
    img.colorSpace = IA_COLOR_SPACE_YUV420SP_VU;
    img.channel = 3;
    img.width = w;
    img.height = hgt;
    img.stride = img.uvStride = stride;
    // The region drops the last 2 of the 386 columns. 384 x 216 has the shape of the map, so the
    // scale is exactly 2 and nothing is left empty.
    img.stRoi[0].stRect = {0, 0, 384, 216};
    ASSERT_EQ(process({&img}), 0);
    EXPECT_EQ(outs[0].u32TotalNum, 2u);
    expect_map_on_disks(mapBytes[0].data(), disks, 2.0);
}

TEST_F(Density, RefusedBatchesTouchNothing) {
    create(2);
    Frame f(768, 432, {{100, 100, 10}});
    // One more than the batch of 2. outs has only two elements, so the count must be refused
    // before the third output is read.
    IA_IMAGE_INFO_ST *three[3] = {&f.info, &f.info, &f.info};
    IA_IMAGE_INFO_ST *one[1] = {&f.info};
    struct Case {
        const char *name;
        void *h;
        IA_IMAGE_INFO_ST **in;
        IA_CROWDDENSITY_OUTPUT_ST *out;
        uint32_t n;
        const char *line;
    } cases[] = {
        {"above the batch size", h, three, outs.data(), 3, "param is error, pHandle:"},
        {"no handle", nullptr, one, outs.data(), 1, "param is error, pHandle:"},
        {"no inputs", h, nullptr, outs.data(), 1, "param is error, pHandle:"},
        {"no outputs", h, one, nullptr, 1, "param is error, pHandle:"},
        {"no images", h, one, outs.data(), 0, "param is error, pHandle:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int rc = 0;
        const std::string out = stdout_of([&] { rc = IA_CrowdDensity_process(c.h, c.in, c.out, c.n); });
        EXPECT_EQ(rc, -1);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    mpp_standin_counters cnt{};
    mpp_standin_get_counters(&cnt);
    // No forward call and no scaling task: the arguments are checked before the hardware is used.
    EXPECT_EQ(cnt.nnieForwards, 0u);
    EXPECT_EQ(cnt.vgsTasksRun, 0u);
    // The 0xEE filling from create() must still be there, unlike after an image that fails to
    // prepare, whose map is cleared.
    for (uint8_t v : mapBytes[0]) ASSERT_EQ(v, 0xEE);
}

TEST_F(Density, OutputWithoutAPlaneIsRefused) {
    create(2);
    Frame a(768, 432, {{100, 100, 10}}, 5), b(768, 432, {{200, 100, 10}, {400, 200, 10}}, 6);
    // Only the first output loses its plane. The batch then returns -1, but the second image must
    // still get its result.
    maps[0].addr.addr1 = 0;
    std::string out = stdout_of([&] { EXPECT_EQ(process({&a.info, &b.info}), -1); });
    EXPECT_NE(out.find("error, frame:5, output.pstImage.addr.addr1 is null, can not be assigned."), std::string::npos)
        << out;
    // The other image is filled.
    EXPECT_EQ(outs[1].u32TotalNum, 2u);
    EXPECT_EQ(outs[1].u32FrameIndex, 6u);
    // A missing output record must be caught before its plane address is read, and it is reported
    // with the same message.
    outs[0].pstImage = nullptr;
    out = stdout_of([&] { EXPECT_EQ(process({&a.info, &b.info}), -1); });
    EXPECT_NE(out.find("output.pstImage.addr.addr1 is null"), std::string::npos) << out;
}

// An image that cannot be prepared gets an empty result (no people, an
// all-zero map); the other image of the pass is processed in the same pass.
TEST_F(Density, ImageThatCannotBePreparedFailsAlone) {
    // The failing image goes first, so its error must not stop the good image after it.
    create(2);
    const std::vector<Disk> disks = {{100, 100, 12}, {400, 300, 20}, {700, 60, 8}};
    Frame good(768, 432, disks, 8), base(768, 432, {{300, 200, 10}}, 7);
    // These are shallow copies that share the planes of base, so base has to outlive them.
    IA_IMAGE_INFO_ST nv12 = base.info, unknown = base.info, outside = base.info, noChroma = base.info;
    nv12.colorSpace = IA_COLOR_SPACE_YUV420SP;
    iatest::store_as_c_host(&unknown.colorSpace, 99);
    // 700 + 100 = 800 lies beyond the frame width of 768.
    outside.stRoi[0].stRect = {700, 0, 100, 10};
    noChroma.addr.addr2 = 0;
    struct Case {
        const char *name;
        IA_IMAGE_INFO_ST *bad;
        bool scalerRefuses;
        const char *line;
    } cases[] = {
        {"colour space 6", &nv12, false, "input image type error,type:6\n"},
        {"colour space 99", &unknown, false, "input image type error,type:99\n"},
        {"region outside", &outside, false, "image roi error"},
        {"no chroma plane", &noChroma, false, "param wrong"},
        {"the scaler refuses it", &base.info, true, "resize image failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Refilled for every case; otherwise the zeros of the previous case would hide a map that
        // was not cleared.
        std::fill(mapBytes[0].begin(), mapBytes[0].end(), 0xEE);
        // Makes the first scaling task fail. The bad image is first in the list, so the failure
        // hits it and not the good one; the image itself is valid in this case.
        if (c.scalerRefuses) mpp_standin_fail_nth(MPP_STANDIN_OP_VGS_ADD_TASK, 1);
        mpp_standin_counters k0{}, k1{};
        // The counters run on through the loop, so each case compares the values before and after
        // its own call.
        mpp_standin_get_counters(&k0);
        // The return value is -1 as soon as one image fails, although the other result is valid. A
        // caller who wants to use it has to look at the individual outputs.
        const std::string out = stdout_of([&] { EXPECT_EQ(process({c.bad, &good.info}), -1); });
        mpp_standin_get_counters(&k1);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(k1.nniePassesRun - k0.nniePassesRun, 1u);
        EXPECT_EQ(outs[0].u32TotalNum, 0u);
        // The empty result still carries the index of the bad image, so a caller can match it to
        // its frame.
        EXPECT_EQ(outs[0].u32FrameIndex, 7u);
        EXPECT_EQ(maps[0].frameIndex, 7u);
        for (uint8_t v : mapBytes[0]) ASSERT_EQ(v, 0);
        EXPECT_EQ(outs[1].u32TotalNum, 3u);
        EXPECT_EQ(outs[1].u32FrameIndex, 8u);
        expect_map_on_disks(mapBytes[1].data(), disks, 1.0);
    }
    // A null entry: its map is emptied too.
    IA_IMAGE_INFO_ST *withNull[2] = {nullptr, &good.info};
    // A null entry in the list counts as an image that cannot be prepared, not as a bad argument:
    // the call fails, but the good image is still processed.
    EXPECT_EQ(IA_CrowdDensity_process(h, withNull, outs.data(), 2), -1);
    EXPECT_EQ(outs[0].u32TotalNum, 0u);
    EXPECT_EQ(outs[1].u32TotalNum, 3u);
}

// 4000 x 8 scales into two rows of the network input (1.92 rows, once
// rounded to nothing); both images are processed.
TEST_F(Density, ExtremeAspectRatioBesideAnOrdinaryFrame) {
    create(2);
    const std::vector<Disk> disks = {{100, 100, 12}, {400, 300, 20}};
    // The thin frame has no disks and the other has two, so the counts also show that the narrow
    // strip does not disturb its neighbour.
    Frame thin(4000, 8, {}, 1), good(768, 432, disks, 2);
    ASSERT_EQ(process({&thin.info, &good.info}), 0);
    EXPECT_EQ(outs[0].u32TotalNum, 0u);
    EXPECT_EQ(outs[0].u32FrameIndex, 1u);
    EXPECT_EQ(outs[1].u32TotalNum, 2u);
}

TEST_F(Density, BadRegionsAndPlanesAreRefusedByProcess) {
    // With a batch of one there is no good image beside the bad one, so these cases cover the
    // refusal alone.
    create(1);
    Frame f(160, 96, {});
    struct Case {
        const char *name;
        void (*change)(IA_IMAGE_INFO_ST &);
        const char *line;
    } cases[] = {
        {"two rois", [](IA_IMAGE_INFO_ST &i) { i.roiNum = 2; }, "roi num err"},
        {"roi outside", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {100, 0, 80, 10}; }, "image roi error"},
        {"roi of width 1", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {0, 0, 1, 10}; }, "image roi error"},
        {"no chroma plane", [](IA_IMAGE_INFO_ST &i) { i.addr.addr2 = 0; }, "param wrong"},
        {"stride x height x channel below 2", [](IA_IMAGE_INFO_ST &i) { i.channel = 0; }, "param wrong"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the record is copied; the planes still belong to f, and the next case starts from
        // its unchanged info.
        IA_IMAGE_INFO_ST img = f.info;
        c.change(img);
        const std::string out = stdout_of([&] { EXPECT_EQ(process({&img}), -1); });
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        // The specific reason is printed first, or at least as well, and this general line must
        // accompany it in every case.
        EXPECT_NE(out.find("imagePreprocess failed"), std::string::npos) << out;
    }
    IA_IMAGE_INFO_ST *none[1] = {nullptr};
    EXPECT_EQ(IA_CrowdDensity_process(h, none, outs.data(), 1), -1);
}

TEST_F(Density, ForwardFailureFailsTheBatch) {
    create(1);
    Frame f(768, 432, {{100, 100, 10}});
    // Fails just the next forward call, so the second process call below runs normally.
    mpp_standin_fail_nth(MPP_STANDIN_OP_NNIE_FORWARD, 1);
    const std::string out = stdout_of([&] { EXPECT_EQ(process({&f.info}), -1); });
    EXPECT_NE(out.find("call hi_mpi_svp_nnie_forward failed"), std::string::npos) << out;
    // Nothing was processed: an empty result.
    EXPECT_EQ(outs[0].u32TotalNum, 0u);
    // The map may hold neither the 0xEE filling nor parts of a result after a failed forward.
    for (uint8_t v : mapBytes[0]) ASSERT_EQ(v, 0);
    // A failed forward must not spoil the handle: the same image on the same handle now succeeds.
    ASSERT_EQ(process({&f.info}), 0);
    EXPECT_EQ(outs[0].u32TotalNum, 1u);
}

// A pass the engine does not finish within the poll bound fails; while it
// may still run, destroy keeps the handle with its model, buffers and
// resize-pool reference, and once the engine lets it go a second destroy
// releases everything.
TEST_F(Density, DestroyKeepsAHandleWhosePassMayStillRun) {
    create(1);
    Frame f(768, 432, {{100, 100, 10}});
    // The engine reports busy for more polls than process is willing to make, so the pass times
    // out.
    mpp_standin_set_nnie_busy(UINT32_MAX);
    EXPECT_EQ(process({&f.info}), -1);
    // Freeing the buffers now could pull memory away from a running engine, so destroy must refuse
    // and leave h usable for another try.
    const std::string out = stdout_of([&] { EXPECT_EQ(IA_CrowdDensity_destroy(h), -1); });
    EXPECT_NE(out.find("the handle is kept"), std::string::npos) << out;
    mpp_standin_live live{};
    mpp_standin_get_live(&live);
    EXPECT_EQ(live.models, 1u);
    EXPECT_EQ(live.pools, 1u);
    // The handle still holds its reference to the shared resize pool.
    EXPECT_EQ(gInitFlag, 1);
    mpp_standin_set_nnie_busy(0);  // the engine finishes
    EXPECT_EQ(IA_CrowdDensity_destroy(h), 0);
    // The handle is gone, so TearDown must not destroy it again.
    h = nullptr;
    EXPECT_EQ(gInitFlag, 0);
}

TEST_F(Density, CreateRefusals) {
    const std::vector<uint8_t> stream = nnie_stream(density_network());
    struct Case {
        const char *name;
        void (*change)(IA_CROWDDENSITY_CREATE_PARAM_ST &);
        const char *line;
    } cases[] = {
        {"batch 0", [](IA_CROWDDENSITY_CREATE_PARAM_ST &p) { p.u32MaxBatchSize = 0; }, "CrowdDensity param error"},
        {"height 0", [](IA_CROWDDENSITY_CREATE_PARAM_ST &p) { p.stImageInfo.height = 0; }, "CrowdDensity param error"},
        {"width 0", [](IA_CROWDDENSITY_CREATE_PARAM_ST &p) { p.stImageInfo.width = 0; }, "CrowdDensity param error"},
        {"no stream", [](IA_CROWDDENSITY_CREATE_PARAM_ST &p) { p.cStream = nullptr; }, "CrowdDensity param error"},
        {"stream size 0", [](IA_CROWDDENSITY_CREATE_PARAM_ST &p) { p.u32Size = 0; }, "CrowdDensity param error"},
        {"platform of 25 bytes", [](IA_CROWDDENSITY_CREATE_PARAM_ST &p) { p.stPlatform.bytes_size = 25; },
         "CrowdDensity param error"},
        {"platform 5", [](IA_CROWDDENSITY_CREATE_PARAM_ST &p) { p.stPlatform.platform = 5; }, "wrong platform:5"},
        {"resize pool too wide", [](IA_CROWDDENSITY_CREATE_PARAM_ST &p) { p.stPlatform.stVbResize.VbWdt = 8193; },
         "call ia_base_resize_init failed."},
        {"stream cut short", [](IA_CROWDDENSITY_CREATE_PARAM_ST &p) { p.u32Size -= 4; }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IA_CROWDDENSITY_CREATE_PARAM_ST p = params(stream, 2);
        c.change(p);
        void *out = nullptr;
        int rc = 0;
        const std::string text = stdout_of([&] { rc = IA_CrowdDensity_create(&out, &p); });
        // Only a non-zero code is required here, since the steps that can refuse need not all
        // return the same one.
        EXPECT_NE(rc, 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        // Whichever step refused, everything built before it must have been released, including
        // the reference to the resize pool.
        EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << live_report();
        EXPECT_EQ(gInitFlag, 0);
    }
    IA_CROWDDENSITY_CREATE_PARAM_ST p = params(stream, 1);
    EXPECT_EQ(IA_CrowdDensity_create(nullptr, &p), -1);
    // Without parameters the message still prints, with 0 for each value, so the null pointer must
    // not be read to build it.
    EXPECT_NE(stdout_of([] { EXPECT_EQ(IA_CrowdDensity_create(nullptr, nullptr), -1); })
                  .find("u32MaxBatchSize:0,stMaxImgInfo.height:0, stMaxImgInfo.width:0, streamSize:0"),
              std::string::npos);
    EXPECT_NE(stdout_of([] { EXPECT_EQ(IA_CrowdDensity_destroy(nullptr), -1); }).find("param is error!"),
              std::string::npos);
    // Needed before TearDown, which expects zero violations on record.
    mpp_standin_reset();  // the cut stream was refused by the chip, with its line
}

TEST_F(Density, ModelsThatDoNotFitAreRefused) {
    // Builds the reference network with a change to its first segment, for models that are almost
    // right.
    auto with = [](void (*change)(NnieSegment &)) {
        NnieNetwork n = density_network();
        change(n.segs[0]);
        return n;
    };
    // Builds a network of a single segment with free choice of source and output nodes, for shapes
    // the reference network does not offer.
    auto pattern = [](MPP_NNIE_NODE_ST src, std::vector<MPP_NNIE_NODE_ST> dst) {
        NnieSegment s;
        s.src = {src};
        s.dst = std::move(dst);
        return pattern_network({s});
    };
    // The one combination that fits: a 768 x 432 picture of three channels in, and one 32-bit map
    // of the same size with one channel out. The cases below depart from it, and the create at the
    // end of the test uses it unchanged to show that the refusals come from those departures.
    const MPP_NNIE_NODE_ST frame{MPP_BLOB_TYPE_YVU420SP, 768, 432, 3}, map{MPP_BLOB_TYPE_S32, 768, 432, 1};
    struct Case {
        const char *name;
        NnieNetwork net;
    } cases[] = {
        {"map of 384 x 216", with([](NnieSegment &s) { s.dst[0].width = 384, s.dst[0].height = 216; })},
        {"8-bit map", pattern(frame, {{MPP_BLOB_TYPE_U8, 768, 432, 1}})},
        {"map of 2 channels", pattern(frame, {{MPP_BLOB_TYPE_S32, 768, 432, 2}})},
        {"two outputs", pattern(frame, {map, map})},
        {"8-bit source", pattern({MPP_BLOB_TYPE_U8, 768, 432, 3}, {map})},
        {"one-channel source", pattern({MPP_BLOB_TYPE_U8, 768, 432, 1}, {map})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> stream = nnie_stream(c.net);
        IA_CROWDDENSITY_CREATE_PARAM_ST p = params(stream, 2);
        void *out = nullptr;
        const std::string text = stdout_of([&] { EXPECT_EQ(IA_CrowdDensity_create(&out, &p), -1); });
        EXPECT_EQ(out, nullptr);
        EXPECT_NE(text.find("model does not fit"), std::string::npos) << text;
        // The model has to be loaded before its nodes can be compared, so a refusal at this point
        // must also unload it and free its memory.
        EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << live_report();
        EXPECT_EQ(gInitFlag, 0);
    }
    // The reference network's own shape with a pattern computation is taken.
    create(1, pattern(frame, {map}));
}

}  // namespace
