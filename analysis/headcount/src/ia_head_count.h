#ifndef IA_HEAD_COUNT_H
#define IA_HEAD_COUNT_H

/*
 * Line-crossing count of the people counter. Each video channel has one
 * counting line and a direction; every tracked head is followed from frame
 * to frame, and a head whose box centre has settled on the other side of
 * the line (5 frames in a row) after its path crossed the line segment is
 * counted once, in the configured direction or against it.
 *
 * The records before the functions are part of the host interface (rule
 * line, direction, per-image head list and totals); the channel record and
 * the functions are used inside the library only.
 */

#include "ia_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counting line, image pixels. */
typedef struct {
    int s32X1;
    int s32Y1;
    int s32X2;
    int s32Y2;
} IA_LINE_ST;

/*
 * Side of the line on which a crossing counts as "in the direction". With
 * the line from (x1, y1) to (x2, y2), a point C lies on side 2 when
 * (x1 - Cx)(y2 - Cy) - (y1 - Cy)(x2 - Cx) <= 0 and on side 3 otherwise. For
 * a line drawn left to right in image coordinates (y down), side 2 is above
 * it and side 3 below it.
 */
typedef enum {
    IA_HEADCNT_DIR_SIDE2 = 2,
    IA_HEADCNT_DIR_SIDE3 = 3
} IA_HEADCNT_DIR_EN;

/* Track states as the tracker reports them. */
#define IA_HEADCNT_STATUS_CREATED 1u
#define IA_HEADCNT_STATUS_TRACKED 2u
#define IA_HEADCNT_STATUS_DELETED 3u

#define IA_HEADCNT_MAX_HEAD_NUM 256

/* One tracked head of an image (28 bytes). */
typedef struct {
    uint32_t u32Id;      /* track id */
    float fConf;         /* percent */
    int s32X;            /* box, image pixels */
    int s32Y;
    int s32W;
    int s32H;
    uint32_t u32Status;  /* 1 created, 2 tracked, 3 deleted */
} IA_HEADCNT_HEAD_ST;

/* The tracked heads of one image (7,172 bytes). */
typedef struct {
    uint32_t u32Num;  /* at most IA_HEADCNT_MAX_HEAD_NUM */
    IA_HEADCNT_HEAD_ST astHead[IA_HEADCNT_MAX_HEAD_NUM];
} IA_HEADCNT_INPUT_ST;

/* Running totals of a channel after one image (12 bytes on the camera). */
typedef struct {
    IA_IMAGE_INFO_ST *pstImage;
    uint32_t u32CntInDir;       /* crossings in the configured direction */
    uint32_t u32CntAgainstDir;  /* crossings against it */
} IA_HEADCNT_OUTPUT_ST;

/* Largest magnitude of a line coordinate the count accepts. */
#define IA_HEADCNT_LINE_COORD_MAX (1 << 20)
/* Largest magnitude of a head box value the count follows (tracker boxes
 * lie within the image, at most 4000 pixels). */
#define IA_HEADCNT_BOX_COORD_MAX (1 << 24)

/* Per-channel state: line, direction, totals and the map of followed
 * heads, guarded by the record's own mutex. */
typedef struct IA_HEADCNT_CHNL_ST IA_HEADCNT_CHNL_ST;

/* A new channel record: disabled, no line, totals 0, no heads. 0 or -1. */
int IA_HeadCnt_createChnl(IA_HEADCNT_CHNL_ST **out);
/* Frees the record and its heads; null does nothing. 0, or -1 when its
 * mutex cannot be destroyed (still in use; nothing freed). */
int IA_HeadCnt_destroyChnl(IA_HEADCNT_CHNL_ST *chnl);

/*
 * Sets the line and direction and enables counting; the followed heads and
 * the totals are kept. -1 with a message for a null argument, a direction
 * other than 2 or 3, a line whose four values are all 0 or a coordinate
 * beyond +-IA_HEADCNT_LINE_COORD_MAX; nothing changes then.
 */
int IA_HeadCnt_setRule(IA_HEADCNT_CHNL_ST *chnl, const IA_LINE_ST *line, IA_HEADCNT_DIR_EN dir);
/* The line and direction checks of IA_HeadCnt_setRule (a null line, the
 * line, then the direction), with fn as the name its messages give; 0 or
 * -1. */
int IA_HeadCnt_checkRule(const char *fn, const IA_LINE_ST *line, IA_HEADCNT_DIR_EN dir);
/* Forgets every head, sets both totals to 0 and disables counting. */
int IA_HeadCnt_resetChnl(IA_HEADCNT_CHNL_ST *chnl);

/*
 * Follows one image's heads (in order) and counts their crossings; out gets
 * the running totals (also while counting is disabled, when nothing is
 * followed). out->pstImage is the caller's: it names the image the heads
 * come from and is left as it is. Heads that contradict the map (a
 * created id already followed, a deleted id not followed, an unknown
 * status, a box beyond +-IA_HEADCNT_BOX_COORD_MAX) print a message and are
 * skipped. A tracked id that is not followed (its track began before the
 * line was set or the channel was reset) is followed from now on. -1 with a
 * message for a null argument or more than IA_HEADCNT_MAX_HEAD_NUM heads
 * (nothing changes); otherwise 0.
 */
int IA_HeadCnt_process(IA_HEADCNT_CHNL_ST *chnl, const IA_HEADCNT_INPUT_ST *heads,
                       IA_HEADCNT_OUTPUT_ST *out);

#ifdef __cplusplus
}
#endif

#endif
