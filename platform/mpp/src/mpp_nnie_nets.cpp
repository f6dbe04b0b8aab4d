// Reference computations of the software NNIE: what a forward pass writes
// into the destination blobs.
//
// pattern  every destination value encodes its own position (image, node,
//          channel, row, column), see mpp_nnie_pattern_value.
// head     bright disks in the luma of each NV21 input frame become YOLO
//          boxes on three output nodes.
// density  the same disks become a density map of mass 100 each.

#include "mpp_nnie.h"
#include "mpp_nnie_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mpp {
namespace nnie {

namespace {

// memcpy avoids an unaligned or wrongly typed store into the byte buffer; the value is written in
// the host's byte order.
void put_s32(uint8_t *p, int32_t v) { std::memcpy(p, &v, 4); }

// Converts to fixed point with 12 fraction bits: 1.0 becomes 4096 and -0.25 becomes -1024.
int32_t q12(double v) { return static_cast<int32_t>(std::lround(v * 4096.0)); }

// ---------------------------------------------------------------- pattern

void run_pattern(uint32_t num, std::vector<NodeData> &dst) {
    for (uint32_t j = 0; j < dst.size(); ++j) {
        NodeData &d = dst[j];
        const MPP_BLOB_ST &b = *d.blob;
        uint32_t elem = elem_bytes(b.type);
        // Rows are counted through the whole blob, not per image. With stride 48 and 4-byte
        // elements, row 2, column 3 lies at 2 * 48 + 3 * 4 = 108. One-byte elements keep only the
        // low 8 bits, so 300 is stored as 44.
        auto put = [&](uint64_t row, uint32_t x, int32_t v) {
            uint8_t *p = &d.bytes[row * b.stride + uint64_t{x} * elem];
            if (elem == 4)
                put_s32(p, v);
            else
                *p = static_cast<uint8_t>(v);
        };
        if (b.type == MPP_BLOB_TYPE_SEQ_S32) {
            // The row runs on across sequences, matching the packed layout check_blob measured:
            // with step counts 3 and 5, sequence 1 starts at row 3. The step takes the place of
            // the image row, and the channel is 0.
            uint64_t row = 0;
            for (uint32_t n = 0; n < num; ++n)
                for (uint32_t t = 0; t < d.steps[n]; ++t, ++row)
                    for (uint32_t x = 0; x < b.dim; ++x) put(row, x, mpp_nnie_pattern_value(n, j, 0, t, x));
            continue;
        }
        for (uint32_t n = 0; n < num; ++n)
            for (uint32_t c = 0; c < b.chn; ++c)
                for (uint32_t y = 0; y < b.height; ++y) {
                    uint64_t row = (uint64_t{n} * b.chn + c) * b.height + y;
                    for (uint32_t x = 0; x < b.width; ++x) put(row, x, mpp_nnie_pattern_value(n, j, c, y, x));
                }
    }
}

// ------------------------------------------------------------------ disks

struct Disk {
    double cx, cy;  // centre, input pixels
    double w, h;    // bounding box size
};

// 4-connected regions of luma >= MPP_NNIE_DISK_LUMA, in raster order of
// their first pixel.
std::vector<Disk> find_disks(const uint8_t *luma, uint32_t w, uint32_t h, uint32_t stride) {
    std::vector<Disk> disks;
    // The seen map is packed at w bytes a row, unlike luma, which is addressed by stride.
    std::vector<uint8_t> seen(size_t{w} * h, 0);
    std::vector<uint32_t> stack;
    auto bright = [&](uint32_t x, uint32_t y) { return luma[size_t{y} * stride + x] >= MPP_NNIE_DISK_LUMA; };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (seen[size_t{y} * w + x] || !bright(x, y)) continue;
            uint32_t x0 = x, x1 = x, y0 = y, y1 = y;
            // Pixels are marked when pushed, not when popped, so none enters the stack twice. The
            // explicit stack keeps a large region from exhausting the call stack.
            seen[size_t{y} * w + x] = 1;
            stack.assign(1, y * w + x);
            while (!stack.empty()) {
                uint32_t i = stack.back();
                stack.pop_back();
                uint32_t px = i % w, py = i / w;
                x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
                // Signed coordinates let the neighbour left of column 0 become -1 and be rejected
                // below; unsigned ones would wrap.
                const int32_t nx[4] = {int32_t(px) - 1, int32_t(px) + 1, int32_t(px), int32_t(px)};
                const int32_t ny[4] = {int32_t(py), int32_t(py), int32_t(py) - 1, int32_t(py) + 1};
                for (int k = 0; k < 4; ++k) {
                    if (nx[k] < 0 || ny[k] < 0 || nx[k] >= int32_t(w) || ny[k] >= int32_t(h)) continue;
                    size_t at = size_t(ny[k]) * w + size_t(nx[k]);
                    if (seen[at] || !bright(uint32_t(nx[k]), uint32_t(ny[k]))) continue;
                    seen[at] = 1;
                    stack.push_back(static_cast<uint32_t>(at));
                }
            }
            // Adding 1 counts the last pixel in full: columns 10 to 13 give centre 12.0 and width
            // 4. A lone pixel gives a size of 1, so widths and heights are at least 1 and the
            // logarithms and divisions that use them stay defined.
            disks.push_back({(x0 + x1 + 1) / 2.0, (y0 + y1 + 1) / 2.0, double(x1 - x0 + 1), double(y1 - y0 + 1)});
        }
    return disks;
}

const uint8_t *frame_luma(const NodeData &src, uint32_t n) {
    const MPP_BLOB_ST &b = *src.blob;
    // Skips whole images, chroma included. For 4:2:0 frames of height 1080 and stride 1920, image
    // 1 starts at 1920 * 1620 = 3110400. The luma rows come first in each image.
    return &src.bytes[uint64_t{n} * b.stride * image_rows(b.type, b.height, b.chn)];
}

// ------------------------------------------------------------------- head

double logit(double p) { return std::log(p / (1 - p)); }

void run_head(const Model &m, uint32_t num, const std::vector<NodeData> &src, std::vector<NodeData> &dst) {
    static const double anchors[18] = MPP_NNIE_HEAD_ANCHORS;
    static const int masks[3][3] = MPP_NNIE_HEAD_MASKS;
    const MPP_BLOB_ST &in = *src[0].blob;
    // The parameter is optional; a model with a shorter list runs without duplicates.
    bool duplicates = m.params.size() > MPP_NNIE_HEAD_PARAM_DUPLICATES && m.params[MPP_NNIE_HEAD_PARAM_DUPLICATES];
    // Offsets within a cell are clamped to this range because logit is infinite at 0 and 1.
    const double lo = MPP_NNIE_HEAD_MIN_OFFSET, hi = 1 - MPP_NNIE_HEAD_MIN_OFFSET;
    for (uint32_t n = 0; n < num; ++n) {
        // Value of channel c at (row, col) of node j for image n.
        auto at = [&](uint32_t j, uint32_t c, uint32_t row, uint32_t col) {
            const MPP_BLOB_ST &b = *dst[j].blob;
            return &dst[j].bytes[((uint64_t{n} * b.chn + c) * b.height + row) * b.stride + uint64_t{col} * 4];
        };
        auto put_box = [&](uint32_t j, uint32_t a, uint32_t row, uint32_t col, double tx, double ty, double tw,
                           double th, double obj) {
            // Each anchor owns six consecutive channels, so anchor 2 fills 12 to 17. The last
            // value is high for real and duplicate boxes alike; they are told apart by obj.
            const double v[6] = {tx, ty, tw, th, obj, MPP_NNIE_HEAD_LOGIT_HIGH};
            for (uint32_t k = 0; k < 6; ++k) put_s32(at(j, a * 6 + k, row, col), q12(v[k]));
        };
        for (uint32_t j = 0; j < 3; ++j) {
            const MPP_BLOB_ST &b = *dst[j].blob;
            for (uint32_t c = 0; c < 18; ++c) {
                // Channels 4, 5, 10, 11, 16 and 17 hold the two scores of each anchor and start
                // low, so a cell without a disk reads as no detection. The box terms start at 0.
                int32_t v = c % 6 >= 4 ? q12(MPP_NNIE_HEAD_LOGIT_LOW) : 0;
                for (uint32_t row = 0; row < b.height; ++row)
                    for (uint32_t col = 0; col < b.width; ++col) put_s32(at(j, c, row, col), v);
            }
        }
        struct Box {
            uint32_t j, a, row, col;
            double tx, ty, tw, th, fx;
            Disk d;
            double aw;
        };
        // Boxes are collected first because they are gone through twice, once for the duplicates
        // and once for the real ones.
        std::vector<Box> boxes;
        for (const Disk &d : find_disks(frame_luma(src[0], n), in.width, in.height, in.stride)) {
            // The anchor that overlaps the box best when both are centred.
            int best = 0;
            double bestIou = -1;
            // Starting from -1 makes the first anchor always qualify, and on a tie the lower index
            // stays. A 20x10 disk against a 10x20 anchor shares 100 of 300 pixels, a ratio of
            // about 0.33.
            for (int k = 0; k < 9; ++k) {
                double aw = anchors[2 * k], ah = anchors[2 * k + 1];
                double inter = std::min(d.w, aw) * std::min(d.h, ah);
                double iou = inter / (d.w * d.h + aw * ah - inter);
                if (iou > bestIou) bestIou = iou, best = k;
            }
            Box bx{};
            // Anchors 0 to 2 go to node 2, 3 to 5 to node 1, and 6 to 8 to node 0. The subtraction
            // below gives the position within the group, which needs masks to list each group as
            // consecutive indices from its lowest.
            bx.j = 2 - best / 3;
            bx.a = static_cast<uint32_t>(best - masks[bx.j][0]);
            const MPP_BLOB_ST &b = *dst[bx.j].blob;
            // Input pixels become grid units: the whole part picks the cell and the fraction
            // becomes the offset. A centre at 340 of 640 on a grid of 20 gives 10.625, so column
            // 10 and offset 0.625.
            double gx = d.cx / in.width * b.width, gy = d.cy / in.height * b.height;
            bx.col = std::min(static_cast<uint32_t>(gx), b.width - 1);
            bx.row = std::min(static_cast<uint32_t>(gy), b.height - 1);
            bx.fx = std::clamp(gx - bx.col, lo, hi);
            bx.tx = logit(bx.fx);
            bx.ty = logit(std::clamp(gy - bx.row, lo, hi));
            bx.aw = anchors[2 * best];
            // Sizes are stored as logarithms relative to the chosen anchor, so a disk of exactly
            // that size gives 0.
            bx.tw = std::log(d.w / bx.aw);
            bx.th = std::log(d.h / anchors[2 * best + 1]);
            bx.d = d;
            boxes.push_back(bx);
        }
        // Duplicates first, so a real box always wins its cell.
        if (duplicates) {
            for (const Box &bx : boxes) {
                const MPP_BLOB_ST &b = *dst[bx.j].blob;
                uint32_t col;
                double f;
                // The duplicate goes to the neighbouring column nearer the centre, at the edge
                // facing the original cell. In the last column it falls back to the left one; a
                // box in column 0 with an offset below 0.5 gets none.
                if (bx.fx >= 0.5 && bx.col + 1 < b.width)
                    col = bx.col + 1, f = lo;
                else if (bx.col > 0)
                    col = bx.col - 1, f = hi;
                else
                    continue;
                // The duplicate's centre moves by dx input pixels; it widens by
                // 2 dx so that it still covers the disk.
                double dx = std::fabs((col + f) / b.width * in.width - bx.d.cx);
                put_box(bx.j, bx.a, bx.row, col, logit(f), bx.ty, std::log((bx.d.w + 2 * dx) / bx.aw), bx.th,
                        MPP_NNIE_HEAD_LOGIT_DUPLICATE);
            }
        }
        // If two disks share node, anchor and cell, the later one in raster order overwrites the
        // earlier.
        for (const Box &bx : boxes)
            put_box(bx.j, bx.a, bx.row, bx.col, bx.tx, bx.ty, bx.tw, bx.th, MPP_NNIE_HEAD_LOGIT_HIGH);
    }
}

// ---------------------------------------------------------------- density

void run_density(uint32_t num, const std::vector<NodeData> &src, std::vector<NodeData> &dst) {
    const MPP_BLOB_ST &in = *src[0].blob;
    const MPP_BLOB_ST &out = *dst[0].blob;
    const uint32_t mw = out.width, mh = out.height;
    // The map is packed without stride padding and reused, so it is cleared for each image.
    std::vector<int32_t> map(size_t{mw} * mh);
    for (uint32_t n = 0; n < num; ++n) {
        std::fill(map.begin(), map.end(), 0);
        for (const Disk &d : find_disks(frame_luma(src[0], n), in.width, in.height, in.stride)) {
            // The disk's box scaled to the map; its mass is shared by the map
            // pixels whose centres lie inside the ellipse, the remainder of the
            // division going to the pixel under the centre.
            double sx = double(mw) / in.width, sy = double(mh) / in.height;
            // On a map an eighth of the input size, a disk 40 wide centred at 100 gets mx 12.5 and
            // rx 2.5.
            double mx = d.cx * sx, my = d.cy * sy, rx = d.w / 2 * sx, ry = d.h / 2 * sy;
            uint32_t cx = std::min(static_cast<uint32_t>(mx), mw - 1), cy = std::min(static_cast<uint32_t>(my), mh - 1);
            std::vector<size_t> cells;
            // Clamped to 0 while still a double, because converting a negative value to an
            // unsigned type is undefined.
            uint32_t x0 = static_cast<uint32_t>(std::max(0.0, std::floor(mx - rx)));
            uint32_t y0 = static_cast<uint32_t>(std::max(0.0, std::floor(my - ry)));
            uint32_t x1 = std::min(mw - 1, static_cast<uint32_t>(mx + rx));
            uint32_t y1 = std::min(mh - 1, static_cast<uint32_t>(my + ry));
            for (uint32_t y = y0; y <= y1; ++y)
                for (uint32_t x = x0; x <= x1; ++x) {
                    // Adding 0.5 tests the middle of the map pixel. Both radii are above 0 because
                    // a disk is at least one pixel in size.
                    double ex = (x + 0.5 - mx) / rx, ey = (y + 0.5 - my) / ry;
                    if (ex * ex + ey * ey <= 1) cells.push_back(size_t{y} * mw + x);
                }
            // A small disk may cover no pixel centre at all; its whole mass then goes to the pixel
            // under it, which also keeps the division below from having a zero divisor.
            if (cells.empty()) cells.push_back(size_t{cy} * mw + cx);
            int32_t share = MPP_NNIE_DENSITY_DISK_MASS / static_cast<int32_t>(cells.size());
            for (size_t c : cells) map[c] += share;
            // Keeps the sum of each disk exact: a mass of 100 over 7 cells gives 14 each, 98 in
            // all, and the remaining 2 go here. Overlapping disks add up.
            map[size_t{cy} * mw + cx] += MPP_NNIE_DENSITY_DISK_MASS - share * static_cast<int32_t>(cells.size());
        }
        // Rows move from the packed map to the blob's stride, and the bytes after each row keep
        // the pad value.
        for (uint32_t y = 0; y < mh; ++y)
            std::memcpy(&dst[0].bytes[(uint64_t{n} * mh + y) * out.stride], &map[size_t{y} * mw], size_t{mw} * 4);
    }
}

}  // namespace

void run(const Model &m, uint32_t num, const std::vector<NodeData> &src, std::vector<NodeData> &dst) {
    // The net kind found in the model picks the computation. Pattern ignores the sources, while
    // the other two read only the first one.
    switch (m.net) {
    case Net::Pattern:
        run_pattern(num, dst);
        break;
    case Net::Head:
        run_head(m, num, src, dst);
        break;
    case Net::Density:
        run_density(num, src, dst);
        break;
    }
}

}  // namespace nnie
}  // namespace mpp
