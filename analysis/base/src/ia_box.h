#ifndef IA_BOX_H
#define IA_BOX_H

// Decoded detection boxes and their per-class non-maximum suppression.

#include "ia_base_type.h"

// Classes a detection has room for.
#define IA_DET_MAX_CLASSES 17

// Box centre and size: fractions of the network input, or of the image once
// the letterbox is corrected.
typedef struct {
    float x;
    float y;
    float w;
    float h;
} IA_DET_BOX_ST;

// One decoded box (96 bytes).
typedef struct {
    IA_DET_BOX_ST bbox;
    int classes;                     // classes of the layer that produced it
    float prob[IA_DET_MAX_CLASSES];  // per class; 0 when not above the threshold or suppressed
    float objectness;                // sigmoid of the objectness logit
    int sort_class;                  // class the suppression sorts by; negative: objectness
} detection;

// Sorts dets[0..total) by class probability (descending) and zeroes the
// probability of every later box of the same class whose IoU with a kept box
// is above thresh, one class at a time. Entries whose objectness is below
// 1e-6 are first replaced by the last entries of the range. Ties keep their
// order. Nothing happens for a null array, classes 0 or classes above
// IA_DET_MAX_CLASSES.
IA_EXPORT void IA_do_nms_sort(detection *dets, unsigned int total, unsigned int classes, float thresh);

// Inside the library: the suppression of class k over dets[0..end),
// sorted by that class, record by record (the reference form).
void ia_nms_class_plain(detection *dets, unsigned int end, unsigned int k, float thresh);

#endif
