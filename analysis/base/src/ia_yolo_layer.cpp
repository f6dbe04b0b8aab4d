#include "ia_yolo_layer.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Planes per anchor besides the class logits: tx, ty, tw, th, objectness.
constexpr int kBoxPlanes = 5;

// The product of the factors when every factor and the product lie in
// 0..INT_MAX, else 0 (never an overflow on the way).
int product(std::initializer_list<int64_t> factors) {
    int64_t p = 1;
    for (int64_t f : factors) {
        if (f < 0 || f > INT_MAX) return 0;
        p *= f;
        if (p > INT_MAX) return 0;
    }
    return static_cast<int>(p);
}

constexpr int kScanBlock = 16;

bool any_above(const float *v, float limit) {
    uint32_t any = 0;
    for (int k = 0; k < kScanBlock; ++k) any |= static_cast<uint32_t>(v[k] > limit);
    return any != 0;
}

// The first index from i on whose value is above limit, or n. Most cells
// fail, so whole blocks are skipped with a branch-free test.
int next_above(const float *v, int i, int n, float limit) {
    for (; i < n && i % kScanBlock != 0; ++i)
        if (v[i] > limit) return i;
    while (i + kScanBlock <= n && !any_above(v + i, limit)) i += kScanBlock;
    for (; i < n; ++i)
        if (v[i] > limit) return i;
    return n;
}

float sigmoid(float t) { return 1.0f / (1.0f + std::exp(-t)); }

// A blob the decoder can read: cells, data, anchors within the table, and
// an element count that fits an int.
bool blob_ok(const Blob *b, int classes, int total) {
    if (b == nullptr || b->data == nullptr || b->mask == nullptr || b->biases == nullptr) return false;
    if (b->width < 1 || b->height < 1 || b->n < 1) return false;
    if (product({b->width, b->height, b->n, classes + kBoxPlanes}) == 0) return false;
    for (int a = 0; a < b->n; ++a)
        if (b->mask[a] < 0 || b->mask[a] >= total) return false;
    return true;
}

// Decodes the cells of one layer whose objectness logit is above minLogit
// into dets from *count on, up to IA_YOLO_MAX_DETECTIONS; false once full.
bool decode_layer(const layer &l, const float *data, int netW, int netH, float minLogit, float thresh,
                  detection *dets, int *count) {
    const int cells = l.w * l.h;
    const int planes = l.classes + kBoxPlanes;
    for (int a = 0; a < l.n; ++a) {
        const float *base = data + static_cast<size_t>(a) * planes * cells;
        const float *obj = base + 4 * static_cast<size_t>(cells);
        const float aw = l.biases[2 * l.mask[a]], ah = l.biases[2 * l.mask[a] + 1];
        for (int i = next_above(obj, 0, cells, minLogit); i < cells; i = next_above(obj, i + 1, cells, minLogit)) {
            detection &d = dets[*count];
            std::memset(&d, 0, sizeof d);
            const int row = i / l.w, col = i % l.w;
            d.bbox.x = (static_cast<float>(col) + sigmoid(base[i])) / static_cast<float>(l.w);
            d.bbox.y = (static_cast<float>(row) + sigmoid(base[cells + i])) / static_cast<float>(l.h);
            d.bbox.w = std::exp(base[2 * static_cast<size_t>(cells) + i]) * (aw / static_cast<float>(netW));
            d.bbox.h = std::exp(base[3 * static_cast<size_t>(cells) + i]) * (ah / static_cast<float>(netH));
            d.classes = l.classes;
            d.objectness = sigmoid(obj[i]);
            for (int k = 0; k < l.classes; ++k) {
                const float p = d.objectness * sigmoid(base[(kBoxPlanes + static_cast<size_t>(k)) * cells + i]);
                d.prob[k] = p > thresh ? p : 0;
            }
            if (++*count == IA_YOLO_MAX_DETECTIONS) return false;
        }
    }
    return true;
}

// The image was scaled into the top-left of the network input keeping its
// aspect ratio: stretch the boxes back over the part it covers.
void correct_letterbox(detection *dets, int count, int imgW, int imgH, int netW, int netH) {
    int newW, newH;
    if (static_cast<float>(netW) / static_cast<float>(imgW) < static_cast<float>(netH) / static_cast<float>(imgH)) {
        newW = netW;
        newH = static_cast<int>(int64_t{imgH} * netW / imgW);
    } else {
        newH = netH;
        newW = static_cast<int>(int64_t{imgW} * netH / imgH);
    }
    // An image of extreme aspect covers less than one input pixel.
    if (newW < 1) newW = 1;
    if (newH < 1) newH = 1;
    const float sx = static_cast<float>(netW) / static_cast<float>(newW);
    const float sy = static_cast<float>(netH) / static_cast<float>(newH);
    for (int i = 0; i < count; ++i) {
        dets[i].bbox.x *= sx;
        dets[i].bbox.w *= sx;
        dets[i].bbox.y *= sy;
        dets[i].bbox.h *= sy;
    }
}

// The layer record without its output buffer.
layer layer_record(int batch, int w, int h, int n, int total, int *mask, float *biases, int classes) {
    layer l;
    std::memset(&l, 0, sizeof l);
    const int channels = product({n, int64_t{classes} + kBoxPlanes});
    l.batch = batch;
    l.total = total;
    l.n = n;
    l.c = channels;
    l.h = h;
    l.w = w;
    l.out_c = l.c;
    l.out_h = h;
    l.out_w = w;
    l.classes = classes;
    l.outputs = product({channels, w, h});
    l.inputs = l.outputs;
    l.mask = mask;
    l.biases = biases;
    return l;
}

}  // namespace

extern "C" layer IA_make_yolo_layer(int batch, int w, int h, int n, int total, int *mask, float *biases,
                                    int classes) {
    layer l = layer_record(batch, w, h, n, total, mask, biases, classes);
    if (batch > 0 && l.outputs > 0 && uint64_t(batch) * uint64_t(l.outputs) <= SIZE_MAX / sizeof(float))
        l.output = static_cast<float *>(std::calloc(size_t(batch) * size_t(l.outputs), sizeof(float)));
    return l;
}

extern "C" void IA_free_yolo_layer(layer l) {
    if (l.output != nullptr) std::free(l.output);
}

extern "C" int IA_get_detections(std::vector<Blob *> blobs, int imgW, int imgH, int netW, int netH, int *count,
                                 detection *dets, int classes, int total, float thresh, float nms) {
    if (count != nullptr) *count = 0;
    if (count == nullptr || dets == nullptr || imgW < 1 || imgH < 1 || netW < 1 || netH < 1 || classes < 0 ||
        classes > IA_DET_MAX_CLASSES)
        return -1;
    for (const Blob *b : blobs)
        if (!blob_ok(b, classes, total)) return -1;

    std::vector<layer> layers;
    layers.reserve(blobs.size());
    for (const Blob *b : blobs)
        layers.push_back(layer_record(1, b->width, b->height, b->n, total, b->mask, b->biases, classes));

    // sigmoid(logit) > thresh without an exponential per rejected cell.
    const float minLogit = std::log(thresh) - std::log(1.0f - thresh);
    int n = 0;
    for (size_t j = 0; j < layers.size(); ++j)
        if (!decode_layer(layers[j], blobs[j]->data, netW, netH, minLogit, thresh, dets, &n)) break;

    correct_letterbox(dets, n, imgW, imgH, netW, netH);
    if (nms != 0) IA_do_nms_sort(dets, static_cast<unsigned>(n), static_cast<unsigned>(classes), nms);
    *count = n;
    for (const layer &l : layers) IA_free_yolo_layer(l);
    return 0;
}
