// IVE engine: Resize, CSC and MagAndAng against references, Query, and the
// checks made when a task is submitted.

#include "mpp_test_util.h"

#include <functional>
#include <random>

#include "test_seed.h"

using namespace mpptest;

namespace {

// Tasks are submitted to the engine, finished, and compared with reference routines in this file
// and the shared test helpers, which work on packed planes without stride padding. Further tests
// follow a pending task through Query: busy answers, the blocks it holds, and injected failures. A
// table of spoilt tasks then checks that each is refused at submission with a fitting message.
// Where a block is cached, inputs are flushed before submitting and outputs after finishing;
// coherent blocks need neither.
class Ive : public Mpp {};

// Rounds a row up to the stride granularity: 33 gives 48, and 640 stays 640.
uint32_t align16(uint32_t v) { return (v + 15) / 16 * 16; }

// Keeps the low 8 bits of each draw. The salt selects the sequence, so callers pass different
// salts for different planes.
std::vector<uint8_t> random_bytes(size_t n, uint32_t salt) {
    std::mt19937 g = testsupport::rng(salt);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = static_cast<uint8_t>(g());
    return v;
}

// k varies the pattern, so that planes of one image differ and a mix-up between them shows.
std::vector<uint8_t> smooth_plane(uint32_t w, uint32_t h, uint32_t k) {
    std::vector<uint8_t> v(size_t{w} * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) v[size_t{y} * w + x] = smooth(x, y, k);
    return v;
}

uint8_t *plane_ptr(const MPP_IVE_IMAGE_ST &img, int p) {
    return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(img.virAddr[p]));
}

// n only sets the image count. The caller must size the assist block for it, at
// MPP_IVE_RESIZE_ASSIST_BYTES an image, because the whole block is passed on.
MPP_IVE_RESIZE_CTRL_ST resize_ctrl(const Mmz &assist, uint32_t n) {
    return {MPP_IVE_RESIZE_MODE_LINEAR, {assist.phys, assist.v(), assist.len}, n};
}

TEST_F(Ive, ResizeOfOneAndThreePlaneImagesMatchesTheReferences) {
    struct Pair {
        uint32_t type, sw, sh, dw, dh;
    };
    // Covers an exact halving, a 2.5 times enlargement, a change of width alone from an odd side,
    // and a large image whose two ratios differ slightly (1080 to 544 is not quite half). The
    // three-plane pairs sit at the odd indices, which the choice of content below relies on.
    const Pair pairs[] = {{MPP_IVE_IMAGE_TYPE_U8C1, 640, 360, 320, 180},
                          {MPP_IVE_IMAGE_TYPE_U8C3_PLANAR, 100, 60, 250, 150},
                          {MPP_IVE_IMAGE_TYPE_U8C1, 33, 12, 16, 12},
                          {MPP_IVE_IMAGE_TYPE_U8C3_PLANAR, 1920, 1080, 960, 544}};
    const uint32_t n = 4;
    Mmz assist(MPP_IVE_RESIZE_ASSIST_BYTES * n);
    // Owns the source and destination memory of every image, which has to stay alive until the
    // task has finished.
    std::vector<std::unique_ptr<Mmz>> blocks;
    MPP_IVE_IMAGE_ST src[n], dst[n];
    std::vector<std::vector<uint8_t>> want[n], want_q4[n];
    for (uint32_t i = 0; i < n; ++i) {
        const Pair &p = pairs[i];
        int planes = p.type == MPP_IVE_IMAGE_TYPE_U8C3_PLANAR ? 3 : 1;
        // Most widths here are not multiples of 16 (100 gets a stride of 112, 250 gets 256, 33
        // gets 48), so a mix-up of width and stride would show.
        uint32_t ss = align16(p.sw), ds = align16(p.dw);
        blocks.push_back(std::make_unique<Mmz>(ss * p.sh * planes));
        src[i] = ive_image(*blocks.back(), p.type, p.sw, p.sh, ss);
        blocks.push_back(std::make_unique<Mmz>(ds * p.dh * planes));
        dst[i] = ive_image(*blocks.back(), p.type, p.dw, p.dh, ds);
        for (int k = 0; k < planes; ++k) {
            // Odd images get smooth content because they are also compared with cpu_bilinear_q4
            // below; the even ones get noise and are held to ref_bilinear alone.
            std::vector<uint8_t> in = i % 2 ? smooth_plane(p.sw, p.sh, k) : random_bytes(size_t{p.sw} * p.sh, i * 3 + k);
            put_plane(plane_ptr(src[i], k), ss, in, p.sw, p.sh);
            want[i].push_back(ref_bilinear(in, p.sw, p.sh, 1, p.dw, p.dh));
            want_q4[i].push_back(cpu_bilinear_q4(in, p.sw, p.sh, 1, p.dw, p.dh));
        }
    }
    MPP_IVE_RESIZE_CTRL_ST ctrl = resize_ctrl(assist, n);
    int32_t h;
    // All four images go into one task with one handle.
    ASSERT_EQ(0, HI_MPI_IVE_Resize(&h, src, dst, &ctrl, 1));
    ASSERT_EQ(0, finish(h));
    for (uint32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        for (size_t k = 0; k < want[i].size(); ++k) {
            std::vector<uint8_t> got = get_plane(plane_ptr(dst[i], int(k)), dst[i].stride[k], dst[i].width,
                                                 dst[i].height);
            // One grey level of difference is allowed for rounding.
            EXPECT_LE(max_diff(want[i][k], got), 1);
            if (i % 2) {
                EXPECT_LE(max_diff(want_q4[i][k], got), 1);
            }
        }
    }
    // The counter goes up by images, not by tasks: one submission adds 4.
    EXPECT_EQ(n, counters().iveResizeImages);
}

// The CPU conversion of semi-planar V,U to planar B, G, R, block by block.
void ref_csc(const std::vector<uint8_t> &y, const std::vector<uint8_t> &vu, uint32_t w, uint32_t h,
             std::vector<uint8_t> bgr[3]) {
    // Coefficients are in 1/256 steps: 359 stands for about 1.402, 88 for 0.344, 183 for 0.715 and
    // 454 for 1.773. Each product is shifted on its own before the sum, and the shift rounds down:
    // V = 127 gives -359 >> 8 = -2, not -1. Adding first and shifting once would give other
    // results.
    int fv1[256], fu1[256], fv2[256], fu2[256];
    for (int i = 0; i < 256; ++i) {
        fv1[i] = (359 * (i - 128)) >> 8;
        fu1[i] = (88 * (i - 128)) >> 8;
        fv2[i] = (183 * (i - 128)) >> 8;
        fu2[i] = (454 * (i - 128)) >> 8;
    }
    auto clip = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int k = 0; k < 3; ++k) bgr[k].assign(size_t{w} * h, 0);
    for (uint32_t r = 0; r < h / 2; ++r)
        for (uint32_t c = 0; c < w / 2; ++c) {
            // V comes before U in each pair, and rows are packed at w bytes.
            int V = vu[r * w + 2 * c], U = vu[r * w + 2 * c + 1];
            for (uint32_t dy = 0; dy < 2; ++dy)
                for (uint32_t dx = 0; dx < 2; ++dx) {
                    // One chroma pair serves a 2x2 block of Y samples: pair (r, c) = (1, 3) covers
                    // rows 2 and 3, columns 6 and 7.
                    size_t o = size_t{2 * r + dy} * w + 2 * c + dx;
                    int Y = y[o];
                    // Plane 2 is red and plane 0 blue, matching the engine's plane order.
                    bgr[2][o] = clip(Y + fv1[V]);
                    bgr[1][o] = clip(Y - fu1[U] - fv2[V]);
                    bgr[0][o] = clip(Y + fu2[U]);
                }
        }
}

TEST_F(Ive, CscGivesTheCpuConversionInPlanesBgr) {
    // The stride is wider than the row, so padding must be skipped, and 66 rows give an odd count
    // of 33 chroma rows.
    const uint32_t w = 128, h = 66, s = 144;
    Mmz in(s * h * 3 / 2, true), out(s * h * 3, true);
    std::vector<uint8_t> y = random_bytes(size_t{w} * h, 1), vu = random_bytes(size_t{w} * h / 2, 2);
    // Corner values: neutral grey, and saturation at both ends.
    y[0] = y[1] = y[w] = y[w + 1] = 128;
    // With V and U at 128 every chroma term is 0, so all three planes must keep Y = 128.
    vu[0] = vu[1] = 128;
    y[2] = y[3] = y[w + 2] = y[w + 3] = 0;
    // The second pair has V at its highest and U at its lowest over black. Blue becomes (454 x
    // -128) >> 8 = -227 and clamps to 0.
    vu[2] = 255;
    vu[3] = 0;
    MPP_IVE_IMAGE_ST src = ive_image(in, MPP_IVE_IMAGE_TYPE_YUV420SP, w, h, s);
    MPP_IVE_IMAGE_ST dst = ive_image(out, MPP_IVE_IMAGE_TYPE_U8C3_PLANAR, w, h, s);
    put_plane(plane_ptr(src, 0), s, y, w, h);
    put_plane(plane_ptr(src, 1), s, vu, w, h / 2);
    // The block is cached: without this flush the engine would read old memory instead of the
    // planes just written.
    in.flush();
    MPP_IVE_CSC_CTRL_ST ctrl{MPP_IVE_CSC_MODE_YUV2RGB_FULL};
    int32_t handle;
    ASSERT_EQ(0, HI_MPI_IVE_CSC(&handle, &src, &dst, &ctrl, 1));
    ASSERT_EQ(0, finish(handle));
    // Refreshes the CPU's view, which would otherwise still show the bytes from before the task.
    out.flush();
    std::vector<uint8_t> want[3];
    ref_csc(y, vu, w, h, want);
    // Unlike the resize, the conversion must match to the bit, so no tolerance is given.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(want[k], get_plane(plane_ptr(dst, k), s, w, h)) << "plane " << k;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(128, plane_ptr(dst, k)[0]);
    EXPECT_EQ(0, plane_ptr(dst, 0)[2]);    // B
    EXPECT_EQ(0, plane_ptr(dst, 1)[2]);    // G: 0 + 44 - 90 clamps
    EXPECT_EQ(178, plane_ptr(dst, 2)[2]);  // R: (359 x 127) >> 8
    EXPECT_EQ(1u, counters().iveCscRun);
}

// A 3x3 Sobel kernel for horizontal change, set in the middle of the 5x5 mask. The weights add up
// to 0, so flat areas give 0.
const int8_t kSobel[25] = {0, 0, 0, 0, 0, 0, -1, 0, 1, 0, 0, -2, 0, 2, 0, 0, -1, 0, 1, 0, 0, 0, 0, 0, 0};

// Computes |gx| + |gy|, where gy uses the transposed mask, so one mask serves both directions.
std::vector<uint16_t> ref_magnitude(const std::vector<uint8_t> &in, uint32_t w, uint32_t h, const int8_t m[25],
                                    uint16_t thr) {
    std::vector<uint16_t> out(size_t{w} * h);
    // Coordinates outside the image are clamped, which repeats the border pixels: x = -2 reads
    // column 0.
    auto px = [&](int y, int x) {
        y = y < 0 ? 0 : y >= int(h) ? int(h) - 1 : y;
        x = x < 0 ? 0 : x >= int(w) ? int(w) - 1 : x;
        return int(in[size_t(y) * w + x]);
    };
    for (int y = 0; y < int(h); ++y)
        for (int x = 0; x < int(w); ++x) {
            long gx = 0, gy = 0;
            for (int i = 0; i < 5; ++i)
                for (int j = 0; j < 5; ++j) {
                    gx += m[i * 5 + j] * px(y + i - 2, x + j - 2);
                    gy += m[j * 5 + i] * px(y + i - 2, x + j - 2);
                }
            long mag = std::labs(gx) + std::labs(gy);
            // The cap can be reached: one direction alone can sum to 25 x 128 x 255 = 816000, far
            // beyond 16 bits.
            if (mag > 65535) mag = 65535;
            // A magnitude equal to the threshold is kept; only smaller ones become 0. The test
            // comes after the cap.
            out[size_t(y) * w + x] = static_cast<uint16_t>(mag < thr ? 0 : mag);
        }
    return out;
}

// Returns the result packed, without stride padding, so it can be compared directly with
// ref_magnitude.
std::vector<uint16_t> run_magnitude(const std::vector<uint8_t> &in, uint32_t w, uint32_t h, const int8_t m[25],
                                    uint16_t thr) {
    uint32_t s = align16(w);
    // The stride counts pixels, so the 16-bit output needs twice the bytes: a width of 37 gives a
    // stride of 48, and 96 bytes for each output row.
    Mmz src(s * h), dst(s * h * 2, true);
    MPP_IVE_IMAGE_ST a = ive_image(src, MPP_IVE_IMAGE_TYPE_U8C1, w, h, s);
    MPP_IVE_IMAGE_ST b = ive_image(dst, MPP_IVE_IMAGE_TYPE_U16C1, w, h, s);
    put_plane(src.virt, s, in, w, h);
    MPP_IVE_MAG_AND_ANG_CTRL_ST ctrl{};
    ctrl.outCtrl = MPP_IVE_MAG_AND_ANG_OUT_MAG;
    ctrl.threshold = thr;
    std::memcpy(ctrl.mask, m, 25);
    int32_t handle;
    // The null argument is the angle image, which magnitude-only output does not need. EXPECT is
    // used because a fatal ASSERT cannot return from a function that yields a value.
    EXPECT_EQ(0, HI_MPI_IVE_MagAndAng(&handle, &a, &b, nullptr, &ctrl, 1));
    EXPECT_EQ(0, finish(handle));
    dst.flush();
    std::vector<uint16_t> out(size_t{w} * h);
    // Copies w * 2 bytes from each row and steps by s * 2, leaving the padding out.
    for (uint32_t y = 0; y < h; ++y) std::memcpy(&out[size_t{y} * w], dst.virt + size_t{y} * s * 2, w * 2);
    return out;
}

TEST_F(Ive, MagnitudeOfAVerticalEdge) {
    const uint32_t w = 32, h = 16;
    std::vector<uint8_t> in(w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) in[y * w + x] = x < 10 ? 0 : 100;
    std::vector<uint16_t> got = run_magnitude(in, w, h, kSobel, 8);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The kernel reaches one column to each side, so only columns 9 and 10 see both 0 and
            // 100. Rows are all alike, so the vertical part adds nothing.
            uint16_t want = (x == 9 || x == 10) ? 400 : 0;  // (1 + 2 + 1) x 100 on both sides of the step
            ASSERT_EQ(want, got[y * w + x]) << x << "," << y;
        }
    // A ramp of 1 a column gives 8 and survives threshold 8 but not 9.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) in[y * w + x] = static_cast<uint8_t>(x * 1 + 20);
    // Neighbours two columns apart differ by 2, and (1 + 2 + 1) x 2 = 8. Pixel (5, 5) lies far
    // enough inside that the repeated border has no effect.
    EXPECT_EQ(8, run_magnitude(in, w, h, kSobel, 8)[5 * w + 5]);
    EXPECT_EQ(0, run_magnitude(in, w, h, kSobel, 9)[5 * w + 5]);
}

TEST_F(Ive, MagnitudeWithAnyMaskMatchesTheReference) {
    std::mt19937 g = testsupport::rng(77);
    for (int round = 0; round < 3; ++round) {
        // Sizes are 37x20, 57x27 and 77x34; no width is a multiple of 16, so each row has padding.
        const uint32_t w = 37 + round * 20, h = 20 + round * 7;
        int8_t mask[25];
        // The first two rounds draw weights from -10 to 10. The last uses only the extremes 127
        // and -128, which makes large sums and tests the 16-bit cap and the sign handling.
        for (auto &m : mask) m = static_cast<int8_t>(round == 2 ? (g() % 2 ? 127 : -128) : int(g() % 21) - 10);
        std::vector<uint8_t> in = random_bytes(size_t{w} * h, 100 + round);
        EXPECT_EQ(ref_magnitude(in, w, h, mask, 30), run_magnitude(in, w, h, mask, 30)) << "round " << round;
    }
    EXPECT_EQ(3u, counters().iveMagAndAngRun);
}

TEST_F(Ive, QueryAnswersBusyAsToldAndTheOutputAppearsAtTheEnd) {
    Mmz src(64 * 32), dst(64 * 32), assist(MPP_IVE_RESIZE_ASSIST_BYTES);
    std::memset(src.virt, 50, src.len);
    // Source and destination are filled with different values, so an output written too early
    // would show as 50 instead of 1.
    std::memset(dst.virt, 1, dst.len);
    MPP_IVE_IMAGE_ST a = ive_image(src, MPP_IVE_IMAGE_TYPE_U8C1, 64, 32, 64);
    MPP_IVE_IMAGE_ST b = ive_image(dst, MPP_IVE_IMAGE_TYPE_U8C1, 64, 32, 64);
    MPP_IVE_RESIZE_CTRL_ST ctrl = resize_ctrl(assist, 1);
    mpp_standin_set_ive_busy(3);
    // done starts at 7, so the 0 expected below proves that Query writes it on a busy answer too.
    int32_t h, done = 7;
    ASSERT_EQ(0, HI_MPI_IVE_Resize(&h, &a, &b, &ctrl, 1));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(MPP_ERR_IVE_BUSY, HI_MPI_IVE_Query(h, &done, 1));
        EXPECT_EQ(0, done);
        EXPECT_EQ(1, dst.virt[0]);
    }
    EXPECT_EQ(0, HI_MPI_IVE_Query(h, &done, 1));
    EXPECT_EQ(1, done);
    // The pixels arrive with the Query that reports completion. A constant image stays 50 through
    // the resize.
    EXPECT_EQ(50, dst.virt[0]);
    EXPECT_EQ(3u, counters().iveBusyAnswers);
    EXPECT_NE(0, HI_MPI_IVE_Query(h, &done, 1));  // spent
    expect_violation("not a task waiting");
}

TEST_F(Ive, PendingTaskHoldsItsBlocksAndFailuresSpendTheHandle) {
    Mmz src(64 * 32), dst(64 * 32), assist(MPP_IVE_RESIZE_ASSIST_BYTES);
    std::memset(dst.virt, 1, dst.len);
    MPP_IVE_IMAGE_ST a = ive_image(src, MPP_IVE_IMAGE_TYPE_U8C1, 64, 32, 64);
    MPP_IVE_IMAGE_ST b = ive_image(dst, MPP_IVE_IMAGE_TYPE_U8C1, 64, 32, 64);
    MPP_IVE_RESIZE_CTRL_ST ctrl = resize_ctrl(assist, 1);
    int32_t h, done;
    ASSERT_EQ(0, HI_MPI_IVE_Resize(&h, &a, &b, &ctrl, 1));
    // Freeing must be refused while the task is pending, as the engine still has to read this
    // block.
    EXPECT_NE(0, HI_MPI_SYS_MmzFree(src.phys, src.virt));
    expect_violation("pending engine tasks");
    // Makes the next Query fail. The task is then given up: its handle is spent, its output is
    // never written, and its hold on the blocks ends.
    mpp_standin_fail_nth(MPP_STANDIN_OP_IVE_QUERY, 1);
    EXPECT_EQ(MPP_ERR_CODE(MPP_MOD_IVE, MPP_CAUSE_SYS), HI_MPI_IVE_Query(h, &done, 1));
    EXPECT_EQ(0, done);
    EXPECT_EQ(1, dst.virt[0]);  // abandoned, not written
    EXPECT_EQ(0u, live_total() - 3);  // only the three blocks remain
    mpp_standin_fail_nth(MPP_STANDIN_OP_IVE_SUBMIT, 1);
    EXPECT_EQ(MPP_ERR_CODE(MPP_MOD_IVE, MPP_CAUSE_SYS), HI_MPI_IVE_Resize(&h, &a, &b, &ctrl, 1));
    EXPECT_EQ(2u, counters().injectedFailures);
    // Injected failures do not count as misuse. The refused free above did, but expect_violation
    // has already consumed it.
    EXPECT_EQ(0u, mpp_standin_violations());
}

// A valid task of each kind, spoilt one field at a time.
struct Tasks {
    // Images share these blocks, which works because the tasks run one after another. The block
    // named other exists only to supply a virtual address that does not match a physical one.
    Mmz img{1920 * 1080 * 2}, big{1920 * 1080 * 3}, assist{MPP_IVE_RESIZE_ASSIST_BYTES * 8}, other{4096};
    MPP_IVE_IMAGE_ST src[2], dst[2];
    MPP_IVE_RESIZE_CTRL_ST resize;
    MPP_IVE_IMAGE_ST yuv, bgr, gray, mag;
    MPP_IVE_CSC_CTRL_ST csc{MPP_IVE_CSC_MODE_YUV2RGB_FULL};
    MPP_IVE_MAG_AND_ANG_CTRL_ST magCtrl{};
    Tasks() {
        src[0] = ive_image(img, MPP_IVE_IMAGE_TYPE_U8C1, 640, 480, 640);
        // The offsets keep the four resize images apart in img: the first pair ends at 384000
        // bytes, and the second pair starts at 1 MiB and 2 MiB.
        dst[0] = ive_image(img, MPP_IVE_IMAGE_TYPE_U8C1, 320, 240, 320, 640 * 480);
        src[1] = ive_image(img, MPP_IVE_IMAGE_TYPE_U8C3_PLANAR, 200, 100, 208, 1 << 20);
        dst[1] = ive_image(img, MPP_IVE_IMAGE_TYPE_U8C3_PLANAR, 100, 50, 112, 2 << 20);
        resize = resize_ctrl(assist, 2);
        // Claims just what two images need, though the block has room for eight. That slack lets a
        // case shift the address and still stay inside the block.
        resize.assistMem.size = MPP_IVE_RESIZE_ASSIST_BYTES * 2;
        // The CSC and gradient tasks read from img and write to big, so no task overwrites its own
        // source.
        yuv = ive_image(img, MPP_IVE_IMAGE_TYPE_YUV420SP, 640, 480, 640);
        bgr = ive_image(big, MPP_IVE_IMAGE_TYPE_U8C3_PLANAR, 640, 480, 640);
        gray = ive_image(img, MPP_IVE_IMAGE_TYPE_U8C1, 640, 480, 640);
        mag = ive_image(big, MPP_IVE_IMAGE_TYPE_U16C1, 640, 480, 640);
        magCtrl.outCtrl = MPP_IVE_MAG_AND_ANG_OUT_MAG;
        magCtrl.threshold = 8;
    }
    // The submit helpers pass the fields as they stand at the time of the call, so a case can
    // spoil any of them first.
    int32_t submit_resize(int32_t *h) { return HI_MPI_IVE_Resize(h, src, dst, &resize, 1); }
    int32_t submit_csc(int32_t *h) { return HI_MPI_IVE_CSC(h, &yuv, &bgr, &csc, 1); }
    int32_t submit_mag(int32_t *h) { return HI_MPI_IVE_MagAndAng(h, &gray, &mag, nullptr, &magCtrl, 1); }
};

// run spoils the given set and returns the result of submitting it; message is text that the
// reported violation must contain.
struct BadIve {
    const char *name;
    std::function<int32_t(Tasks &, int32_t *)> run;
    const char *message;
};

TEST_F(Ive, BadTasksAreRefusedWhenSubmitted) {
    auto tasks = std::make_unique<Tasks>();
    const BadIve cases[] = {
        {"resize count 0", [](Tasks &t, int32_t *h) { t.resize.imageCount = 0; return t.submit_resize(h); },
         "image count 0"},
        {"resize count 9", [](Tasks &t, int32_t *h) { t.resize.imageCount = 9; return t.submit_resize(h); },
         "image count 9"},
        {"assist too small", [](Tasks &t, int32_t *h) { t.resize.assistMem.size = 207; return t.submit_resize(h); },
         "assist memory of 207"},
        {"assist unaligned",
         [](Tasks &t, int32_t *h) {
             // Both addresses move together, so they still belong to each other and only the
             // alignment is wrong.
             t.resize.assistMem.phyAddr += 8;
             t.resize.assistMem.virAddr += 8;
             return t.submit_resize(h);
         },
         "aligned"},
        {"assist not media memory",
         [](Tasks &t, int32_t *h) {
             // A CPU address is passed as the physical one, which lies in no media block.
             t.resize.assistMem.phyAddr = t.resize.assistMem.virAddr;
             return t.submit_resize(h);
         },
         "in no media block"},
        {"resize mode", [](Tasks &t, int32_t *h) { t.resize.mode = 1; return t.submit_resize(h); }, "mode 1"},
        {"resize types differ",
         [](Tasks &t, int32_t *h) { t.dst[1].type = MPP_IVE_IMAGE_TYPE_U8C1; return t.submit_resize(h); },
         "image type 0 where type 11"},
        {"resize of YUV", [](Tasks &t, int32_t *h) { t.src[0].type = 2; return t.submit_resize(h); },
         "not supported"},
        {"resize stride", [](Tasks &t, int32_t *h) { t.dst[1].stride[2] = 104; return t.submit_resize(h); },
         "plane 2 stride 104"},
        {"resize too small", [](Tasks &t, int32_t *h) { t.dst[0].width = 15; return t.submit_resize(h); },
         "outside"},
        {"resize too large", [](Tasks &t, int32_t *h) { t.src[0].height = 1081; return t.submit_resize(h); },
         "outside"},
        {"resize overrun", [](Tasks &t, int32_t *h) { t.src[1].phyAddr[2] = t.img.phys + t.img.len - 16; return t.submit_resize(h); },
         "overrun"},
        {"resize mismatched pair", [](Tasks &t, int32_t *h) { t.src[0].virAddr[0] = t.other.v(); return t.submit_resize(h); },
         "does not belong"},
        {"csc mode", [](Tasks &t, int32_t *h) { t.csc.mode = 2; return t.submit_csc(h); }, "mode 2"},
        {"csc odd size",
         [](Tasks &t, int32_t *h) { t.yuv.height = t.bgr.height = 479; return t.submit_csc(h); }, "even sides"},
        {"csc sizes differ", [](Tasks &t, int32_t *h) { t.bgr.width = 320; return t.submit_csc(h); }, "differ"},
        {"csc destination type",
         [](Tasks &t, int32_t *h) { t.bgr.type = MPP_IVE_IMAGE_TYPE_U8C1; return t.submit_csc(h); },
         "image type 0 where type 11"},
        {"csc unaligned plane", [](Tasks &t, int32_t *h) { t.yuv.phyAddr[1] += 2; t.yuv.virAddr[1] = 0; return t.submit_csc(h); },
         "not 16-byte aligned"},
        {"csc instant", [](Tasks &t, int32_t *h) { return HI_MPI_IVE_CSC(h, &t.yuv, &t.bgr, &t.csc, 2); },
         "instant 2"},
        {"mag with angle",
         [](Tasks &t, int32_t *h) { t.magCtrl.outCtrl = MPP_IVE_MAG_AND_ANG_OUT_MAG_AND_ANG; return t.submit_mag(h); },
         "magnitude only"},
        {"mag 8-bit output",
         [](Tasks &t, int32_t *h) { t.mag.type = MPP_IVE_IMAGE_TYPE_U8C1; return t.submit_mag(h); },
         "image type 0 where type 9"},
        {"mag too large", [](Tasks &t, int32_t *h) { t.gray.width = t.mag.width = 1921; return t.submit_mag(h); },
         "outside"},
        {"mag null output", [](Tasks &t, int32_t *h) { return HI_MPI_IVE_MagAndAng(h, &t.gray, nullptr, nullptr, &t.magCtrl, 1); },
         "null"},
        {"null handle", [](Tasks &t, int32_t *) { return t.submit_csc(nullptr); }, "null handle"},
    };
    for (const BadIve &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t h = -1;
        // Both the error code and the message are checked, so a case refused for some other reason
        // does not pass.
        EXPECT_NE(0, c.run(*tasks, &h));
        expect_violation(c.message);
        // Builds a new set for each case, so that one spoilt field cannot hide the next. The new
        // set is created before the old one is freed, so both exist for a moment.
        tasks = std::make_unique<Tasks>();
    }
    int32_t h, done;
    // The unspoilt tasks pass.
    ASSERT_EQ(0, tasks->submit_resize(&h));
    EXPECT_EQ(0, finish(h));
    ASSERT_EQ(0, tasks->submit_csc(&h));
    EXPECT_EQ(0, finish(h));
    ASSERT_EQ(0, tasks->submit_mag(&h));
    EXPECT_EQ(0, finish(h));
    // This handle is already spent, yet the complaint must be about the null pointer, so that
    // argument is checked before the handle.
    EXPECT_NE(0, HI_MPI_IVE_Query(h, nullptr, 1));
    expect_violation("null finish");
    EXPECT_NE(0, HI_MPI_IVE_Query(12345678, &done, 1));
    expect_violation("not a task waiting");
    tasks.reset();
}

}  // namespace
