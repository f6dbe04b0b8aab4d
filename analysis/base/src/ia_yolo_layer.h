#ifndef IA_YOLO_LAYER_H
#define IA_YOLO_LAYER_H

// Decoding of YOLO-style network outputs into boxes relative to the image.

#include <vector>

#include "ia_box.h"

// Most boxes one IA_get_detections call decodes; dets needs room for them.
#define IA_YOLO_MAX_DETECTIONS 1024

// One network output, filled by the caller. For anchor a = 0..n-1 it holds
// classes + 5 planes of width x height floats (row-major): tx, ty, tw, th,
// the objectness logit, then one logit per class.
typedef struct {
    int width;       // grid cells across
    int height;      // grid cells down
    float *data;
    int n;           // anchors per cell
    int *mask;       // n indices into the anchor table
    float *biases;   // anchor table: (width, height) pairs in network-input pixels
} Blob;

// YOLO layer record.
typedef struct {
    int batch;
    int total;       // anchors in the table
    int n;           // anchors per cell
    int c;           // n x (classes + 5)
    int h;
    int w;
    int reserved0;
    int out_c;
    int out_h;
    int out_w;
    int classes;
    int outputs;     // w x h x n x (classes + 5)
    int inputs;
    int *mask;
    float *biases;
    float *output;   // batch x outputs floats, zeroed
    int reserved1;
} layer;

extern "C" {

// Fills a layer record and allocates its zeroed output buffer (left null
// when the allocation fails or the sizes are not positive).
IA_EXPORT layer IA_make_yolo_layer(int batch, int w, int h, int n, int total, int *mask, float *biases, int classes);
// Frees the output buffer of l.
IA_EXPORT void IA_free_yolo_layer(layer l);

// Decodes every blob in order into dets (room for IA_YOLO_MAX_DETECTIONS):
// cells whose objectness is above thresh, their class probabilities above
// thresh (else 0). Boxes are corrected for an image of imgW x imgH that was
// scaled into the top-left of the netW x netH input keeping its aspect
// ratio; nms non-zero suppresses overlapping boxes (IA_do_nms_sort). *count
// is the number decoded; 0 on success. -1 with *count 0 (when count is not
// null) for a null argument, an image or network size below 1, classes
// outside 0..IA_DET_MAX_CLASSES, a blob without cells, data, mask or anchor
// table, or a mask index outside 0..total-1.
IA_EXPORT int IA_get_detections(std::vector<Blob *> blobs, int imgW, int imgH, int netW, int netH, int *count,
                                detection *dets, int classes, int total, float thresh, float nms);

}  // extern "C"

#endif
