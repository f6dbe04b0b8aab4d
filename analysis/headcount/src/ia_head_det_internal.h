#ifndef IA_HEAD_DET_INTERNAL_H
#define IA_HEAD_DET_INTERNAL_H

// Inside the head detector: its handle and the box conversion step, for the
// library's own tests.

#include "ia_box.h"
#include "ia_head_det.h"
#include "ia_platform_3519a.h"
#include "ia_yolo_layer.h"

// Network input and output shape the decoder assumes.
constexpr uint32_t kHeadDetInputW = 960, kHeadDetInputH = 544;
constexpr uint32_t kHeadDetNodes = 3, kHeadDetChannels = 18, kHeadDetAnchorsPerCell = 3, kHeadDetAnchors = 9;

typedef struct {
    float *pfOutput;       // one image's outputs as floats, node after node
    uint32_t u32Reserved;
    Blob *pstBlobs;        // one per output node
    detection *pstDets;    // IA_YOLO_MAX_DETECTIONS
    IA_NNIE_MODEL_ST stModel;
    IA_HEADDET_CREATE_PARAM_ST stParam;  // its platform is the one used for resizing
    int as32Mask[kHeadDetNodes][kHeadDetAnchorsPerCell];
    float afBiases[2 * kHeadDetAnchors];
} IA_HEADDET_HANDLE_ST;

// Turns the decoded detections of a W x H image into head boxes: those whose
// class-0 probability is at least thresh (and not suppressed), in order,
// clipped to the image on every edge, made even, without empty ones, at
// most maxObj. Returns the number written.
uint32_t ia_headdet_boxes(const detection *dets, int n, int W, int H, float thresh, uint32_t maxObj,
                          IA_HEADDET_OBJ_ST *out);

#endif
