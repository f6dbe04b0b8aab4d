#ifndef IA_BASE_TESTS_YOLO_BLOB_H
#define IA_BASE_TESTS_YOLO_BLOB_H

// A network output for decoding tests: every cell rejected (objectness
// logit -10) until a test sets it.

#include <vector>

#include "ia_yolo_layer.h"

namespace iatest {

// The head detector's anchors, (width, height) in network-input pixels.
inline float *head_anchors() {
    static float b[18] = {8, 11, 14, 15, 21, 21, 32, 44, 50, 65, 60, 75, 80, 120, 100, 120, 180, 180};
    return b;
}

struct YoloBlob {
    int w, h, classes;
    std::vector<int> mask;
    std::vector<float> data;
    Blob blob{};

    YoloBlob(int w_, int h_, int classes_, std::vector<int> mask_, float *biases = head_anchors())
        : w(w_), h(h_), classes(classes_), mask(std::move(mask_)),
          data(size_t(w_) * h_ * mask.size() * (classes_ + 5), 0.0f) {
        for (size_t a = 0; a < mask.size(); ++a)
            for (int i = 0; i < w * h; ++i) at(int(a), 4, i / w, i % w) = -10;
        blob = {w, h, data.data(), int(mask.size()), mask.data(), biases};
    }
    float &at(int a, int plane, int row, int col) {
        return data[((size_t(a) * (classes + 5) + plane) * h + row) * w + col];
    }
    // One cell: box offsets, objectness logit, class logits.
    void cell(int a, int row, int col, float tx, float ty, float tw, float th, float obj,
              std::vector<float> cls = {8}) {
        const float v[5] = {tx, ty, tw, th, obj};
        for (int p = 0; p < 5; ++p) at(a, p, row, col) = v[p];
        for (size_t k = 0; k < cls.size(); ++k) at(a, 5 + int(k), row, col) = cls[k];
    }
    Blob *get() { return &blob; }
};

}  // namespace iatest

#endif
