/*
 * Follows faces and bodies from frame to frame, gives moving ones an OID and reports them, and can
 * also bind faces to bodies within a single image. A handle holds the history records, the current
 * frame's units, one pair list that the matching steps reuse in turn, and the settings, with
 * cfgLock held while a frame is processed. IA_FT_process resets the per-frame fields, sorts the
 * input into units, matches them with the history, starts new candidates, settles bodies, writes
 * the output and then removes ended records. The steps depend on that order, since later ones read
 * flags set by earlier ones.
 */
#include "ia_face_track.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "ia_log.h"

// These structures are shared with callers through the header, so a changed field should stop the
// build here instead of shifting the data. The offsets agree with the total: the platform starts
// at byte 200 and its six words end at 224.
static_assert(sizeof(IA_FT_CFG_ST) == 224, "configuration is 224 bytes");
static_assert(offsetof(IA_FT_CFG_ST, u32MaxImgWidth) == 12 * 4, "maximum width is word 12");
static_assert(offsetof(IA_FT_CFG_ST, fSensitivity) == 48 * 4, "sensitivity is word 48");
static_assert(offsetof(IA_FT_CFG_ST, stPlatform) == 50 * 4, "platform is words 50-55");
static_assert(sizeof(IA_FT_INPUT_OBJ_ST) == 24, "input box is 24 bytes");
static_assert(sizeof(IA_FT_OUTPUT_OBJ_ST) == 124, "output object is 124 bytes");
static_assert(sizeof(IA_FT_ALG_CFG_ST) == 24, "settings are six words");

namespace {

const char kVersion[] = "Ver_IA_FT_A0010_P0001";
const char kDate[] = "2019.11.27 15:00";
const char kBuild[] = "Release";

constexpr uint32_t kMaxHis = 256;                // history records
// Room for every record paired with every unit, which is why the tracking steps can add pairs
// without a bounds check.
constexpr uint32_t kMaxPairs = kMaxHis * IA_FT_MAX_OBJ_NUM;
constexpr float kNewObjConf = 60.0f;             // a candidate needs this conf
constexpr float kPairMinIoU = 0.1f;              // widened boxes must overlap more
constexpr float kPairMaxSizeRatio = 3.0f;        // areas may differ less than this
constexpr uint32_t kPromoteHits = 3;             // hits before a candidate may get an OID
constexpr float kStandStillOverlap = 0.8f;       // above: the candidate has not moved
// Three misses in a row are tolerated and the fourth ends the face or body, because the tests ask
// for more than this value.
constexpr uint32_t kMaxMisses = 3;               // above: the track is lost
constexpr float kBestShotConfJump = 0.5f;
constexpr float kBestShotConfTop = 98.0f;
constexpr uint32_t kStillCheckPeriod = 48;       // frames between still-face checks
constexpr uint32_t kStillEmptyFrames = 8;        // empty frames that clear the list
constexpr uint32_t kStillEnterHits = 48;         // hits of an unmoved candidate to enter it
constexpr float kStillMinIoU = 0.8f;
constexpr float kBodyOccludedRatio = 1.2f;       // body units: height/width below is occluded
constexpr float kBodyFacesOneHalf = 1.5f;        // ... as are more faces than this in one half
constexpr float kBodyFacesBoth = 2.0f;           // ... or in both halves together
constexpr int kBodyEdgeMissRows = 20;            // a body lost this near top/bottom is gone
constexpr uint32_t kBodyConfirmHits = 3;
// Share of a body's own area that lies inside an established body; from this value on it counts as
// a duplicate.
constexpr float kBodyDuplicateOverlap = 0.59f;
constexpr float kMergeFaceInBody = 0.7f;
constexpr float kBindBodyMinConf = 55.0f;
constexpr float kFlagOverlap = 0.5f;             // per-body flags
constexpr float kFlagRatio = 2.1f;
constexpr int kEdgeMargin = 10;

// Per-body flags of ia_ft_update_hisBody_doflag.
enum : uint32_t { kBodyFlagOverlapped = 1u, kBodyFlagWide = 2u, kBodyFlagAtEdge = 4u };

std::atomic<uint32_t> gs_uiBIDGenerator{0};

}  // namespace

struct IA_FT_BOX_ST {
    int s32X;
    int s32Y;
    int s32W;
    int s32H;
};

/* One input box of the current frame. */
struct IA_FT_CUR_UNIT_ST {
    // Points into the caller's input, so a unit is meaningful only during the call that filled it.
    const IA_FT_INPUT_OBJ_ST *pstObj;
    float fConf;
    uint32_t u32Matched;
    // Set by the still-face check. Such a unit may still match an existing record, but it does not
    // start a new one.
    uint32_t u32Still;
    // Body measures.
    float fRatio;        // height / width
    float fFaceInUpper;  // face areas inside the upper half, in face areas
    float fFaceInLower;  // and inside the lower half
    float fBodyOverlap;  // overlap with the other bodies, in own areas
    uint32_t u32Occluded;
};

/* One tracked object. */
struct IA_FT_HIS_OBJ_ST {
    // Records with 0 are kept out of the output. The OID stays the same until the record is
    // removed.
    uint32_t u32OID;  // 0 while a candidate
    uint32_t u32Status;
    IA_FT_BOX_ST stFace;
    int s32FaceConf;
    IA_FT_BOX_ST stFaceEntry;
    uint32_t u32FaceMatched;  // this frame
    uint32_t u32FaceHits;     // in a row
    uint32_t u32FaceMisses;   // in a row
    // Added to the search window in the next frame, so a steadily moving face is looked for where
    // it should be by then. It is kept through misses.
    int s32Dx;                // last move of the face box
    int s32Dy;
    uint32_t u32NewOID;       // OID given this frame: status 1 lasts this frame
    uint32_t u32InStillList;
    uint32_t u32Reserved0;
    uint32_t u32BestShot;     // this frame
    IA_FT_BOX_ST stBest;
    int s32BestConf;
    // All zero when the record has no body, or has lost the one it followed.
    IA_FT_BOX_ST stBody;
    int s32BodyConf;
    IA_FT_BOX_ST stBodyEntry;
    uint32_t u32BodyFlags;
    // Hits count matches in a row and misses count frames without one; each resets the other. Once
    // a record has followed a body, one of the two is non-zero, and has_body relies on that.
    uint32_t u32BodyHits;
    uint32_t u32BodyMisses;
    uint32_t au32Reserved1[3];
    // Points into the handle's astBody, which is refilled for each frame, so it is cleared at the
    // start of a frame and set again by match_bodies.
    const IA_FT_CUR_UNIT_ST *pstBodyUnit;  // this frame
    int s32Quality;
    uint32_t u32Reserved2;
    uint32_t u32BodyMatched;  // this frame
    uint32_t au32Reserved3[5];
    uint32_t u32StillFace;    // this frame
};

/* A record-unit pair of the current frame. */
struct IA_FT_PAIR_ST {
    uint16_t u16His;
    uint16_t u16Unit;
    float fIoU;
};

/* Faces that stand still for long (posters, pictures): on check frames a
 * face unit that matches one does not start a new candidate. */
struct IA_FT_SFT_MGR_ST {
    // Counts frames in a row whose input holds no objects at all; a frame with only bodies resets
    // it too.
    uint32_t u32EmptyFrameCnt;
    IA_FT_HIS_OBJ_ST astHis[kMaxHis];
    uint32_t u32HisNum;
    uint32_t au32Matched[kMaxHis];
};

struct IA_FT_DEBUG_MGR_ST {
    uint32_t u32FrameCnt;
    uint32_t u32CreateCnt;  // OIDs given
    uint32_t u32DeleteCnt;  // OIDs given back
};

struct IA_FT_SETTINGS_ST {
    uint32_t u32Reserved2;  // carried, not read
    uint32_t u32Reserved3;
    int s32BestShotConf;
    uint32_t u32MinBestChooseWdt;
    uint32_t u32MinBestChooseHgt;
    uint32_t u32MaxBestChooseWdt;
    uint32_t u32MaxBestChooseHgt;
    uint32_t u32MaxTrackCnt;
    uint32_t u32TrackType;
};

struct tagObjStatusCheckNode {
    uint32_t uiOID;
    uint32_t uiCreateGen, uiCreateOut, uiCreateDel;
    uint32_t uiLostGen, uiLostOut, uiLostDel;
};

struct IA_FT_HANDLE_ST {
    IA_FT_CFG_ST stCfg;
    uint32_t u32CurTotalOIDCnt;
    IA_FT_HIS_OBJ_ST astHis[kMaxHis];
    uint32_t u32HisNum;
    IA_FT_CUR_UNIT_ST astFace[IA_FT_MAX_OBJ_NUM];
    uint32_t u32FaceNum;
    IA_FT_CUR_UNIT_ST astBody[IA_FT_MAX_OBJ_NUM];
    uint32_t u32BodyNum;
    // Scratch list shared by the still-face check, face matching, body matching and
    // IA_FT_BindBodyAndFace. Each user sets u32PairNum to 0 first and finishes with the list
    // before the next one starts.
    IA_FT_PAIR_ST astPair[kMaxPairs];
    uint32_t u32PairNum;
    int32_t as32FaceMatch[kMaxHis];  // matched face unit per record, -1 none
    // Held for the whole frame by IA_FT_process, so new settings take effect between frames and
    // not in the middle of one.
    pthread_mutex_t cfgLock;
    IA_FT_SETTINGS_ST stSet;
    IA_FT_SFT_MGR_ST stSft;
    IA_FT_DEBUG_MGR_ST stDbg;
    // Caller's input of the current frame, from which the body steps take the image size.
    const IA_FT_INPUT_ST *pstInput;
    uint32_t u32Chn;
    uint32_t u32FrmInd;
    const char *apcObjType[6];
    const char *apcTrackType[3];
    const char *apcState[5];
    const char *apcUnitKind[2];
    std::map<uint32_t, tagObjStatusCheckNode> mapOIDSC;
};

namespace {

using Handle = IA_FT_HANDLE_ST;
using His = IA_FT_HIS_OBJ_ST;
using Unit = IA_FT_CUR_UNIT_ST;
using Box = IA_FT_BOX_ST;

// ---- Box geometry (64-bit: boxes lie within IA_FT_MAX_IMG_SIZE) ----

int64_t area(const Box &b) { return int64_t{b.s32W} * b.s32H; }

// Tests for the cleared value Box{}, not for zero area: a box at 10,10 with no width is not empty
// here.
bool is_empty_box(const Box &b) { return b.s32W == 0 && b.s32H == 0 && b.s32X == 0 && b.s32Y == 0; }

// Boxes that merely touch give 0. Ends are computed in 64 bits before the comparison, so a
// position plus a size cannot overflow.
int64_t intersection(const Box &a, const Box &b) {
    const int64_t x0 = std::max<int64_t>(a.s32X, b.s32X);
    const int64_t y0 = std::max<int64_t>(a.s32Y, b.s32Y);
    const int64_t x1 = std::min<int64_t>(int64_t{a.s32X} + a.s32W, int64_t{b.s32X} + b.s32W);
    const int64_t y1 = std::min<int64_t>(int64_t{a.s32Y} + a.s32H, int64_t{b.s32Y} + b.s32H);
    return x1 > x0 && y1 > y0 ? (x1 - x0) * (y1 - y0) : 0;
}

// a / b as a ratio, 0 when b is 0.
float ratio(int64_t a, int64_t b) {
    return b > 0 ? static_cast<float>(static_cast<double>(a) / static_cast<double>(b)) : 0.0f;
}

// Two boxes without area have a union of 0, which ratio turns into 0 instead of a division by
// zero.
float iou(const Box &a, const Box &b) {
    const int64_t in = intersection(a, b);
    return ratio(in, area(a) + area(b) - in);
}

// Intersection over the smaller of the two areas.
float overlap_of_smaller(const Box &a, const Box &b) {
    return ratio(intersection(a, b), std::min(area(a), area(b)));
}

// The box grown by half its size around itself: a quarter on each side.
Box widen(const Box &b) {
    // A box at x 100 with width 40 becomes x 90 with width 60, that is 10 pixels more on each
    // side. Two 40x40 boxes 45 pixels apart do not touch, but widened they share 15x60 = 900 of
    // 6300 pixels, an IoU of 0.14, which is enough to pair them.
    return {b.s32X - (b.s32W >> 2), b.s32Y - (b.s32H >> 2), (3 * b.s32W) >> 1, (3 * b.s32H) >> 1};
}

// Both area ratios below kPairMaxSizeRatio (an empty box never qualifies).
bool similar_size(const Box &a, const Box &b) {
    // Areas are compared, not sides: 40x40 and 70x70 give 4900 / 1600 = 3.06 and are refused.
    // Refusing empty boxes also keeps a lost face or body, whose box was cleared, from being
    // matched again.
    const int64_t aa = area(a), ab = area(b);
    if (aa <= 0 || ab <= 0) return false;
    return ratio(aa, ab) < kPairMaxSizeRatio && ratio(ab, aa) < kPairMaxSizeRatio;
}

Box unit_box(const Unit &u) { return {u.pstObj->s32X, u.pstObj->s32Y, u.pstObj->s32W, u.pstObj->s32H}; }

// Centre with the box's integer halves.
int64_t centre_y(const Box &b) { return int64_t{b.s32Y} + (b.s32H >> 1); }

bool near_edge(const Box &b, const IA_IMAGE_INFO_ST &img, int margin) {
    // With a margin of 10 and an image 1920 wide, a box starting at 9 or ending at 1911 is near
    // the edge, while one starting at 10 and ending at 1910 is not.
    return b.s32X < margin || b.s32Y < margin ||
           int64_t{b.s32X} + b.s32W > int64_t{img.width} - margin ||
           int64_t{b.s32Y} + b.s32H > int64_t{img.height} - margin;
}

void bump(uint32_t &n) {
    // Stops at the maximum instead of wrapping. A hit counter that wrapped to 0 would make a
    // long-lived body record look as if it had never followed a body.
    if (n != UINT32_MAX) ++n;
}

// The person type satisfies both this test and the next one, so it follows faces and bodies
// together.
bool track_faces(const Handle &h) { return h.stSet.u32TrackType != IA_FT_TRACK_BODY_ONLY; }
bool track_bodies(const Handle &h) { return h.stSet.u32TrackType != IA_FT_TRACK_FACE_ONLY; }
// Stays true for the life of a record once it has followed a body, even after that body was lost;
// a record made from a face has both counters at 0.
bool has_body(const His &r) { return r.u32BodyHits != 0 || r.u32BodyMisses != 0; }

// ---- Input checks ----

bool box_valid(const IA_FT_CFG_ST &cfg, const IA_FT_INPUT_OBJ_ST &o) {
    // Zero sizes are accepted here, so later steps must cope with boxes that have no area. A
    // confidence that is not a number fails both comparisons and is refused. The sums are 64-bit
    // so that a huge position cannot wrap into the valid range.
    return o.s32X >= 0 && o.s32Y >= 0 && o.s32W >= 0 && o.s32H >= 0 &&
           int64_t{o.s32X} + o.s32W <= cfg.u32MaxImgWidth &&
           int64_t{o.s32Y} + o.s32H <= cfg.u32MaxImgHeight && o.fConf >= 0.0f && o.fConf <= 100.0f;
}

bool input_valid(const Handle &h, const IA_FT_INPUT_ST &in) {
    if (in.u32Num > IA_FT_MAX_OBJ_NUM) return false;
    for (uint32_t i = 0; i < in.u32Num; ++i) {
        if (!box_valid(h.stCfg, in.astObj[i])) return false;
    }
    return true;
}

// ---- Pairing ----

// Greedy one-to-one assignment over h.astPair: repeatedly the pair with the
// largest IoU whose record and unit are both free (the earlier pair wins a
// tie). Sorting once gives the same choice as repeated searching.
// Pairs are added in record, then unit order.
template <typename OnMatch>
void assign_pairs(Handle &h, uint32_t hisNum, OnMatch onMatch) {
    // Takes pairs from best to worst, so a record can lose out. With record 0 to unit 0 at 0.6,
    // record 1 to unit 0 at 0.55 and record 0 to unit 1 at 0.5, the first is taken, the other two
    // are skipped, and record 1 stays unmatched. The comparison ends with the indices because
    // std::sort does not keep the order of equal elements.
    IA_FT_PAIR_ST *p = h.astPair;
    std::sort(p, p + h.u32PairNum, [](const IA_FT_PAIR_ST &a, const IA_FT_PAIR_ST &b) {
        if (a.fIoU != b.fIoU) return a.fIoU > b.fIoU;
        return a.u16His != b.u16His ? a.u16His < b.u16His : a.u16Unit < b.u16Unit;
    });
    bool hisTaken[kMaxHis] = {};
    bool unitTaken[IA_FT_MAX_OBJ_NUM] = {};
    uint32_t matched = 0;
    for (uint32_t i = 0; i < h.u32PairNum && matched < hisNum; ++i) {
        if (hisTaken[p[i].u16His] || unitTaken[p[i].u16Unit]) continue;
        hisTaken[p[i].u16His] = true;
        unitTaken[p[i].u16Unit] = true;
        ++matched;
        onMatch(p[i].u16His, p[i].u16Unit);
    }
}

void add_pair(Handle &h, uint32_t his, uint32_t unit, float v) {
    // Makes no check for a full list: a tracking step adds each record and unit at most once,
    // which fits kMaxPairs as long as the caller reset u32PairNum first.
    h.astPair[h.u32PairNum++] = {static_cast<uint16_t>(his), static_cast<uint16_t>(unit), v};
}

// Pairs record i (box `rec`, widened and moved to `widened`) with every unit
// whose widened box overlaps enough and whose size is similar.
void pair_record(Handle &h, uint32_t i, const Box &rec, const Box &widened, const Unit *units, uint32_t n) {
    for (uint32_t u = 0; u < n; ++u) {
        const Box ub = unit_box(units[u]);
        // Position is judged on the widened boxes, but size on the plain ones, so the similarity
        // limit applies to the boxes as detected.
        const float v = iou(widened, widen(ub));
        if (v > kPairMinIoU && similar_size(rec, ub)) add_pair(h, i, u, v);
    }
}

// ---- OIDs ----

// The next OID; 0 means "candidate", so a counter that wrapped is asked again.
uint32_t new_oid() {
    uint32_t id = ia_base_get_track_id();
    while (id == 0) id = ia_base_get_track_id();
    return id;
}

void log_track(const Handle &h, const char *func, int line, int kind, int state, uint32_t oid) {
    // The state and kind are indices into the name tables of fill_name_tables: state 1 prints
    // "Create" and 4 prints "Delete", kind 0 prints "Face" and 1 prints "Body".
    g_log(g_debug, "[IAFTDUMP:%s:%d]VChn:%u,FrmInd:%u,%s %s OID:%u\n", func, line, h.u32Chn,
          h.u32FrmInd, h.apcUnitKind[kind], h.apcState[state], oid);
}

// Gives a candidate its OID when the OID budget allows; false when it waits.
bool promote(Handle &h, His &r, int kind) {
    // A refused candidate keeps its hits, so it asks again at its next match and gets an OID once
    // another track has given one back.
    if (h.u32CurTotalOIDCnt >= h.stSet.u32MaxTrackCnt) return false;
    r.u32OID = new_oid();
    ++h.u32CurTotalOIDCnt;
    r.u32Status = IA_FT_STATUS_CREATED;
    // Tells the body step, which runs later in the same frame, to leave the status at created, so
    // that the output reports it once before it turns to tracked.
    r.u32NewOID = 1;
    bump(h.stDbg.u32CreateCnt);
    log_track(h, __func__, __LINE__, kind, 1, r.u32OID);
    return true;
}

// ---- Best shot ----

void best_shot_rule(const Handle &h, His &r) {
    const IA_FT_SETTINGS_ST &s = h.stSet;
    const int64_t w = r.stFace.s32W, hh = r.stFace.s32H;
    // Both bounds are exclusive: with the default minimum of 32, a face 32 pixels wide is refused
    // and one of 33 is accepted.
    if (!(s.u32MinBestChooseWdt < w && w < s.u32MaxBestChooseWdt && s.u32MinBestChooseHgt < hh &&
          hh < s.u32MaxBestChooseHgt)) {
        return;
    }
    if (r.s32FaceConf <= s.s32BestShotConf) return;
    const float conf = static_cast<float>(r.s32FaceConf);
    // One of three reasons is enough: a larger face, a confidence at least as high as the best, or
    // one above 98. Confidences are whole numbers, so against a best of 70 a face with 70 passes
    // (70 > 69.5) and one with 69 needs a larger area. The first qualifying face wins because the
    // stored best box has area 0.
    if (area(r.stFace) > area(r.stBest) || conf > r.s32BestConf - kBestShotConfJump ||
        conf > kBestShotConfTop) {
        r.stBest = r.stFace;
        r.s32BestConf = r.s32FaceConf;
        r.u32BestShot = 1;
    }
}

// ---- Frame steps ----

void begin_frame(Handle &h, const IA_FT_INPUT_ST &in, IA_FT_OUTPUT_ST &out) {
    h.pstInput = &in;
    h.u32Chn = in.pstImage->videoChnl;
    h.u32FrmInd = in.pstImage->frameIndex;
    bump(h.stDbg.u32FrameCnt);
    // Clearing the whole output lets write_output fill just the fields of the kinds being
    // followed; the others read as 0.
    std::memset(&out, 0, sizeof out);
    for (uint32_t i = 0; i < h.u32HisNum; ++i) {
        His &r = h.astHis[i];
        r.u32FaceMatched = 0;
        r.u32BestShot = 0;
        r.u32StillFace = 0;
        r.u32BodyMatched = 0;
        // Cleared here so that a track reported as created in the last frame can move on to
        // tracked in this one.
        r.u32NewOID = 0;
        r.pstBodyUnit = nullptr;
        r.s32Quality = 0;
        h.as32FaceMatch[i] = -1;
    }
}

void split_units(Handle &h, const IA_FT_INPUT_ST &in) {
    h.u32FaceNum = 0;
    h.u32BodyNum = 0;
    // Objects of a type that the current track type does not follow are passed over without an
    // error. The unit arrays cannot overflow, because input_valid has limited u32Num.
    for (uint32_t i = 0; i < in.u32Num; ++i) {
        const IA_FT_INPUT_OBJ_ST &o = in.astObj[i];
        Unit *u = nullptr;
        if (o.u32Type == IA_FT_OBJ_BODY && track_bodies(h)) {
            u = &h.astBody[h.u32BodyNum++];
        } else if (o.u32Type == IA_FT_OBJ_FACE && track_faces(h)) {
            u = &h.astFace[h.u32FaceNum++];
        } else {
            continue;
        }
        *u = Unit{};
        u->pstObj = &o;
        u->fConf = o.fConf;
    }
}

void body_measures(Handle &h) {
    for (uint32_t b = 0; b < h.u32BodyNum; ++b) {
        Unit &u = h.astBody[b];
        const Box box = unit_box(u);
        const Box upper{box.s32X, box.s32Y, box.s32W, box.s32H / 2};
        // The lower half takes the odd row: a body 101 high is split into 50 and 51, so a face
        // across the middle is counted in full.
        const Box lower{box.s32X, box.s32Y + upper.s32H, box.s32W, box.s32H - upper.s32H};
        u.fRatio = ratio(box.s32H, box.s32W);
        for (uint32_t f = 0; f < h.u32FaceNum; ++f) {
            const Box face = unit_box(h.astFace[f]);
            // Each face adds the part of itself that lies in the half, so a face wholly inside
            // adds 1 and one cut evenly adds 0.5 to both halves. Faces without area add 0.
            u.fFaceInUpper += ratio(intersection(face, upper), area(face));
            u.fFaceInLower += ratio(intersection(face, lower), area(face));
        }
        for (uint32_t o = 0; o < h.u32BodyNum; ++o) {
            if (o != b) u.fBodyOverlap += ratio(intersection(box, unit_box(h.astBody[o])), area(box));
        }
        // Two faces in the upper half give 2.0, above 1.5, and mark the body occluded; one in each
        // half gives 2.0 in total, which is not above the limit. An occluded body can continue an
        // existing record but does not start a new one.
        u.u32Occluded = u.fRatio < kBodyOccludedRatio || u.fFaceInUpper > kBodyFacesOneHalf ||
                        u.fFaceInLower > kBodyFacesOneHalf ||
                        u.fFaceInUpper + u.fFaceInLower > kBodyFacesBoth;
    }
}

// Empty frames clear the still-face list; on check frames the face units
// that match an entry are flagged still, and entries nobody matched leave.
void ia_ft_stillface_trace(Handle &h, const IA_FT_INPUT_ST &in) {
    IA_FT_SFT_MGR_ST &s = h.stSft;
    if (in.u32Num == 0) {
        if (++s.u32EmptyFrameCnt >= kStillEmptyFrames) {
            s.u32HisNum = 0;
            s.u32EmptyFrameCnt = 0;
        }
        return;
    }
    s.u32EmptyFrameCnt = 0;
    // The test uses the host's frame index, not a count of calls, so checks fall on indices that
    // are multiples of 48, such as 0, 48 and 96.
    if (h.u32FrmInd % kStillCheckPeriod != 0 || s.u32HisNum == 0) return;

    h.u32PairNum = 0;
    for (uint32_t e = 0; e < s.u32HisNum; ++e) {
        s.au32Matched[e] = 0;
        for (uint32_t f = 0; f < h.u32FaceNum; ++f) {
            const float v = iou(s.astHis[e].stFace, unit_box(h.astFace[f]));
            if (v > kStillMinIoU) add_pair(h, e, f, v);
        }
    }
    assign_pairs(h, s.u32HisNum, [&](uint32_t e, uint32_t f) {
        s.au32Matched[e] = 1;
        h.astFace[f].u32Still = 1;
    });
    uint32_t kept = 0;
    for (uint32_t e = 0; e < s.u32HisNum; ++e) {
        // Closes the gaps in place. The write position is never ahead of the read position, so an
        // entry is not overwritten before it has been looked at.
        if (s.au32Matched[e]) s.astHis[kept++] = s.astHis[e];
    }
    s.u32HisNum = kept;
}

// A candidate that has not moved for kStillEnterHits frames joins the list.
void enter_still_list(Handle &h, His &r) {
    IA_FT_SFT_MGR_ST &s = h.stSft;
    // Hits count frames in a row, so one missed frame starts the 48 again. When the list is full
    // the candidate just stays out and tries again at its next match.
    if (r.u32InStillList || r.u32FaceHits < kStillEnterHits || s.u32HisNum >= kMaxHis) return;
    s.astHis[s.u32HisNum++] = r;
    // Set after the copy and not cleared later, so a record enters the list at most once, even if
    // its entry has been dropped since.
    r.u32InStillList = 1;
}

void face_matched(Handle &h, His &r, const Unit &u) {
    const Box b = unit_box(u);
    // The move has to be taken before stFace is overwritten with the new box.
    r.s32Dx = b.s32X - r.stFace.s32X;
    r.s32Dy = b.s32Y - r.stFace.s32Y;
    // The fraction is cut off, so 79.9 is kept as 79.
    r.s32FaceConf = static_cast<int>(u.fConf);
    r.stFace = b;
    r.u32FaceMisses = 0;
    bump(r.u32FaceHits);
    r.u32FaceMatched = 1;
    r.u32StillFace = u.u32Still;
    switch (r.u32Status) {
    case IA_FT_STATUS_CREATED:
        r.u32Status = IA_FT_STATUS_TRACKED;
        best_shot_rule(h, r);
        break;
    case IA_FT_STATUS_TRACKED:
        best_shot_rule(h, r);
        break;
    case IA_FT_STATUS_CANDIDATE:
        // The frame that made the candidate was the first hit, so an OID can come at the third
        // frame in a row at the earliest.
        if (r.u32FaceHits < kPromoteHits) break;
        // Compares with the box where the candidate began. A 100x100 face shifted by 10 pixels
        // overlaps by 0.9 and counts as standing still, so it gets no OID; shifted by 25 it
        // overlaps by 0.75 and is promoted. A candidate that stands still is asked again at every
        // later match.
        if (intersection(r.stFace, r.stFaceEntry) > 0 &&
            overlap_of_smaller(r.stFace, r.stFaceEntry) > kStandStillOverlap) {
            enter_still_list(h, r);
        } else if (promote(h, r, 0)) {
            best_shot_rule(h, r);
        }
        break;
    default:
        g_log(g_error, "[IAFTDUMP:%s:%d]VChn:%u,FrmInd:%u,HisFace has wrong status:%d\n",
              "ia_ft_face_trace", __LINE__, h.u32Chn, h.u32FrmInd, static_cast<int>(r.u32Status));
        break;
    }
}

void face_missed(const Handle &h, His &r) {
    // Costs a candidate its progress: it needs three matches in a row again before it can be
    // promoted. Up to the third miss the box and last move are kept, so the face can be found
    // again.
    r.u32FaceHits = 0;
    r.s32FaceConf = 0;
    if (r.u32Status == IA_FT_STATUS_CREATED) r.u32Status = IA_FT_STATUS_TRACKED;
    bump(r.u32FaceMisses);
    if (r.u32FaceMisses <= kMaxMisses) return;
    // Without a body to rely on, the record ends here. A record whose body is still being followed
    // keeps its status and loses just the face. Body records without a face age here too, which
    // later lets the loss of their body end them.
    if (h.stSet.u32TrackType == IA_FT_TRACK_FACE_ONLY || r.u32BodyMisses > kMaxMisses || !has_body(r)) {
        r.u32Status = IA_FT_STATUS_DELETED;
    }
    r.stFace = Box{};
    r.u32BestShot = 0;
}

// Matches the history with this frame's face units and updates every
// record: also on frames without faces, so lost tracks age and end.
void ia_ft_face_trace(Handle &h) {
    const uint32_t n = h.u32HisNum;
    h.u32PairNum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const His &r = h.astHis[i];
        Box rw = widen(r.stFace);
        // A face at x 100 with width 40 that last moved by +12 is searched for from 102 to 162.
        rw.s32X += r.s32Dx;
        rw.s32Y += r.s32Dy;
        pair_record(h, i, r.stFace, rw, h.astFace, h.u32FaceNum);
    }
    assign_pairs(h, n, [&](uint32_t i, uint32_t f) {
        h.astFace[f].u32Matched = 1;
        h.as32FaceMatch[i] = static_cast<int32_t>(f);
    });
    // Runs after all pairs are settled, because updating boxes during the matching would change
    // what later records are compared with.
    for (uint32_t i = 0; i < n; ++i) {
        His &r = h.astHis[i];
        if (h.as32FaceMatch[i] >= 0) {
            face_matched(h, r, h.astFace[h.as32FaceMatch[i]]);
        } else {
            face_missed(h, r);
        }
    }
}

// Body units meet the records that follow a body, like faces (no motion).
void match_bodies(Handle &h, uint32_t n) {
    h.u32PairNum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const His &r = h.astHis[i];
        // Relies on face_matched having set u32StillFace, so this must run after the face step. A
        // record skipped here is skipped by ia_ft_body_trace as well, so its body is neither
        // updated nor counted as missed.
        if (!has_body(r) || r.u32StillFace) continue;
        pair_record(h, i, r.stBody, widen(r.stBody), h.astBody, h.u32BodyNum);
    }
    assign_pairs(h, n, [&](uint32_t i, uint32_t b) {
        h.astBody[b].u32Matched = 1;
        h.astHis[i].pstBodyUnit = &h.astBody[b];
    });
}

His *append_record(Handle &h, const char *func, const char *what) {
    if (h.u32HisNum >= kMaxHis) {
        g_log(g_error,
              "[IAFTDUMP:%s:%d]VChn:%u,FrmInd:%u,failed to insert new %s into history-list that is "
              "overflow.\n",
              func, __LINE__, h.u32Chn, h.u32FrmInd, what);
        return nullptr;
    }
    His *r = &h.astHis[h.u32HisNum++];
    *r = His{};
    return r;
}

void ia_ft_add_newFace_into_hisList(Handle &h) {
    for (uint32_t f = 0; f < h.u32FaceNum; ++f) {
        const Unit &u = h.astFace[f];
        // Matched units already belong to a record. A confidence of exactly 60 is enough, and the
        // limit applies to new candidates only, so an existing track may continue with weaker
        // detections.
        if (u.u32Matched || u.u32Still || !(u.fConf >= kNewObjConf)) continue;
        His *r = append_record(h, __func__, "face");
        if (r == nullptr) return;  // the rest of this frame's faces are dropped
        r->stFace = r->stFaceEntry = unit_box(u);
        r->s32FaceConf = static_cast<int>(u.fConf);
        r->u32FaceHits = 1;
    }
}

void add_new_bodies(Handle &h) {
    for (uint32_t b = 0; b < h.u32BodyNum; ++b) {
        const Unit &u = h.astBody[b];
        // Reads the marks left by match_bodies and body_measures, so both must have run for this
        // frame.
        if (u.u32Matched || u.u32Occluded || !(u.fConf >= kNewObjConf)) continue;
        His *r = append_record(h, __func__, "body");
        if (r == nullptr) return;
        r->stBody = r->stBodyEntry = unit_box(u);
        r->s32BodyConf = static_cast<int>(u.fConf);
        r->u32BodyHits = 1;
    }
}

void body_matched(Handle &h, His &r) {
    const Unit &u = *r.pstBodyUnit;
    r.stBody = unit_box(u);
    r.s32BodyConf = static_cast<int>(u.fConf);
    r.u32BodyMisses = 0;
    bump(r.u32BodyHits);
    r.u32BodyMatched = 1;
    switch (r.u32Status) {
    case IA_FT_STATUS_CANDIDATE:
        // As with faces, a body gets its OID after three hits in a row and once it has left its
        // entry box far enough. Until then it stays a candidate and is tested at each match.
        if (r.u32BodyHits >= kPromoteHits &&
            overlap_of_smaller(r.stBody, r.stBodyEntry) <= kStandStillOverlap) {
            promote(h, r, 1);
        }
        break;
    case IA_FT_STATUS_CREATED:
        // A record promoted by the face step in this same frame stays created, so the caller sees
        // that status in the output.
        if (!r.u32NewOID) r.u32Status = IA_FT_STATUS_TRACKED;
        break;
    case IA_FT_STATUS_TRACKED:
        break;
    case IA_FT_STATUS_DELETED:
        if (r.u32FaceMisses > kMaxMisses && r.u32OID != 0) {
            r.u32Status = IA_FT_STATUS_TRACKED;  // the body carries the track on
            r.s32FaceConf = 0;
            break;
        }
        [[fallthrough]];
    default:
        g_log(g_error, "[IAFTDUMP:%s:%d]VChn:%u,FrmInd:%u,HisFace has wrong status:%d\n",
              "ia_ft_body_trace", __LINE__, h.u32Chn, h.u32FrmInd, static_cast<int>(r.u32Status));
        break;
    }
}

void body_missed(Handle &h, His &r) {
    r.u32BodyHits = 0;
    r.s32BodyConf = 0;
    bump(r.u32BodyMisses);
    const IA_IMAGE_INFO_ST &img = *h.pstInput->pstImage;
    if (r.stBody.s32Y < kBodyEdgeMissRows ||
        int64_t{r.stBody.s32Y} + r.stBody.s32H > int64_t{img.height} - kBodyEdgeMissRows) {
        // Near the top or bottom a body gets two misses instead of four. The first raises the
        // count from 1 to 3, and the second makes it 4, which is lost. In an image 1080 high this
        // applies to boxes starting above row 20 or ending below row 1060; the left and right
        // edges do not matter.
        r.u32BodyMisses = std::max(r.u32BodyMisses, kMaxMisses);
    }
    if (r.u32Status == IA_FT_STATUS_CREATED && !r.u32NewOID) r.u32Status = IA_FT_STATUS_TRACKED;
    if (r.u32BodyMisses <= kMaxMisses) return;
    // When persons are tracked, a face that is still being followed keeps the record alive, and
    // just the body is cleared.
    if (h.stSet.u32TrackType == IA_FT_TRACK_BODY_ONLY || r.u32FaceMisses > kMaxMisses) {
        r.u32Status = IA_FT_STATUS_DELETED;
    }
    r.stBody = Box{};
    r.u32BodyMatched = 0;
}

// Only records that follow a body take part, and only those that existed
// before this frame's new records (those were just made from this frame's
// units).
void ia_ft_body_trace(Handle &h, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        His &r = h.astHis[i];
        if (!has_body(r) || r.u32StillFace) continue;
        if (r.pstBodyUnit != nullptr) {
            body_matched(h, r);
        } else {
            body_missed(h, r);
        }
    }
}

bool body_confirmed(const His &r) { return r.u32BodyHits >= kBodyConfirmHits; }

// A body that lies mostly inside the body of an established track is a
// duplicate of it: its body track fails.
void ia_ft_filter_failed_hisBody(Handle &h) {
    for (uint32_t i = 0; i < h.u32HisNum; ++i) {
        His &r = h.astHis[i];
        // Established tracks are exempt while their body is being matched. Hits fall to 0 on a
        // miss, so a track with an OID can be judged here in a frame where its body was not found.
        if (r.u32StillFace || is_empty_box(r.stBody) || (r.u32OID != 0 && body_confirmed(r))) continue;
        float worst = 0.0f;
        for (uint32_t j = 0; j < h.u32HisNum; ++j) {
            const His &o = h.astHis[j];
            if (j == i || o.u32OID == 0 || !(o.u32StillFace || body_confirmed(o)) || is_empty_box(o.stBody)) {
                continue;
            }
            // Measured against this body's own area: if 60 of its 100 columns lie inside an
            // established body over the full height, the share is 0.6 and it is dropped, while the
            // larger body may overlap by much less of itself.
            worst = std::max(worst, ratio(intersection(r.stBody, o.stBody), area(r.stBody)));
        }
        if (worst < kBodyDuplicateOverlap) continue;
        r.u32BodyHits = 0;
        // Puts the record into the same state as a body lost by misses, so the other steps treat
        // it as having no body left to follow. A record that has a face lives on with it when
        // persons are tracked.
        r.u32BodyMisses = kMaxMisses + 1;
        r.stBody = Box{};
        r.u32BodyMatched = 0;
        r.pstBodyUnit = nullptr;
        if (h.stSet.u32TrackType == IA_FT_TRACK_BODY_ONLY || is_empty_box(r.stFace)) {
            r.u32Status = IA_FT_STATUS_DELETED;
        }
    }
}

// A face candidate inside the upper part of a body track whose face was not
// seen this frame becomes that track's face.
void merge_faces_into_bodies(Handle &h) {
    for (uint32_t c = 0; c < h.u32HisNum; ++c) {
        His &cand = h.astHis[c];
        if (cand.u32OID != 0 || cand.u32Status != IA_FT_STATUS_CANDIDATE || !cand.u32FaceMatched) continue;
        const int64_t faceArea = area(cand.stFace);
        for (uint32_t b = 0; b < h.u32HisNum && faceArea > 0; ++b) {
            His &body = h.astHis[b];
            // The receiving record must have an OID, a body with at least three hits in a row and
            // no face of its own in this frame.
            if (b == c || body.u32OID == 0 || !body_confirmed(body) || body.u32FaceMatched ||
                is_empty_box(body.stBody)) {
                continue;
            }
            // The face's centre must be above the body's centre, so a face in front of someone's
            // legs is not taken over.
            if (centre_y(cand.stFace) >= centre_y(body.stBody)) continue;
            if (ratio(intersection(cand.stFace, body.stBody), faceArea) < kMergeFaceInBody) continue;
            body.stFace = cand.stFace;
            body.stFaceEntry = cand.stFaceEntry;
            body.s32FaceConf = cand.s32FaceConf;
            body.u32FaceHits = cand.u32FaceHits;
            body.u32FaceMisses = 0;
            // The last move belonged to another record's face, so the next search starts from the
            // taken box without a shift.
            body.s32Dx = body.s32Dy = 0;
            body.u32FaceMatched = 1;
            body.u32StillFace = 1;
            // The candidate is removed at the end of this frame. It has no OID, so it does not
            // appear in the output and gives nothing back to the budget.
            cand.u32Status = IA_FT_STATUS_MERGED;
            break;
        }
    }
}

void ia_ft_update_hisBody_doflag(Handle &h) {
    const IA_IMAGE_INFO_ST &img = *h.pstInput->pstImage;
    for (uint32_t i = 0; i < h.u32HisNum; ++i) {
        His &r = h.astHis[i];
        r.u32BodyFlags = 0;
        if (is_empty_box(r.stBody)) continue;
        for (uint32_t j = 0; j < h.u32HisNum; ++j) {
            // The share is of this body's own area, so the flag can be one-sided: a 50x100 body
            // inside one of 200x400 is covered completely and flagged, while the large one is
            // covered by 0.06 and is not.
            if (j != i && !is_empty_box(h.astHis[j].stBody) &&
                ratio(intersection(r.stBody, h.astHis[j].stBody), area(r.stBody)) > kFlagOverlap) {
                r.u32BodyFlags |= kBodyFlagOverlapped;
            }
        }
        if (ratio(r.stBody.s32H, r.stBody.s32W) < kFlagRatio) r.u32BodyFlags |= kBodyFlagWide;
        if (near_edge(r.stBody, img, kEdgeMargin)) r.u32BodyFlags |= kBodyFlagAtEdge;
    }
}

int body_quality(const His &r, const IA_IMAGE_INFO_ST &img) {
    const Unit &u = *r.pstBodyUnit;
    const int w = r.stBody.s32W;
    const float c = static_cast<float>(r.s32BodyConf);
    // Width adds from nothing at 80 pixels to 20 at 128 and stays there; below 80 it subtracts.
    // With width 128, confidence 80, ratio 2.5, no face, no overlap and no edge, q is 100 and the
    // result (100 - 5) * 100 / 125 = 76. A face of confidence 90 adds 9 and makes it 83.
    float q = w <= 128 ? (w - 80) * 20.0f / 48.0f + c : c + 20.0f;
    if (r.u32FaceMatched || r.u32StillFace) q += r.s32FaceConf * 10 * 0.01f;
    if (u.fRatio < 2.0f || u.fRatio > 4.0f) q -= 20.0f;
    const float v = u.fBodyOverlap;
    q += v <= 0.8f ? v * -20.0f / 0.8f : -20.0f;
    if (near_edge(r.stBody, img, kEdgeMargin)) q -= 5.0f;
    // The highest sum is 100 + 20 + 10 = 130, which this maps to 100.
    q = (q - 5.0f) * 100.0f / 125.0f;
    // A computed quality is at least 1, so 0 in the output means that none was computed for this
    // frame.
    return std::max(1, static_cast<int>(q));
}

void put_face(IA_FT_OUTPUT_OBJ_ST &o, const Box &b, int conf) {
    o.s32X = b.s32X;
    o.s32Y = b.s32Y;
    o.s32W = b.s32W;
    o.s32H = b.s32H;
    o.s32Conf = conf;
}

void put_body(IA_FT_OUTPUT_OBJ_ST &o, const Box &b, int conf) {
    o.s32BodyX = b.s32X;
    o.s32BodyY = b.s32Y;
    o.s32BodyW = b.s32W;
    o.s32BodyH = b.s32H;
    o.s32BodyConf = conf;
}

void write_output(const Handle &h, IA_FT_OUTPUT_ST &out) {
    const uint32_t type = h.stSet.u32TrackType;
    for (uint32_t i = 0; i < h.u32HisNum && out.u32Num < IA_FT_MAX_OBJ_NUM; ++i) {
        const His &r = h.astHis[i];
        // Candidates stay internal. Deleted records are still written, since removal comes after
        // the output, so the caller sees the end of a track once; a box that was cleared on the
        // way reads as zeros.
        if (r.u32OID == 0) continue;
        IA_FT_OUTPUT_OBJ_ST &o = out.astObj[out.u32Num++];
        o.u32OID = r.u32OID;
        o.u32Status = r.u32Status;
        if (type != IA_FT_TRACK_BODY_ONLY) {
            put_face(o, r.stFace, r.s32FaceConf);
            o.u32BestShot = r.u32BestShot;
        }
        if (type != IA_FT_TRACK_FACE_ONLY) {
            put_body(o, r.stBody, r.s32BodyConf);
            o.s32BodyQuality = r.s32Quality;
            o.u32BodyMatched = r.u32BodyMatched;
        }
    }
}

void give_back_oid(Handle &h, const His &r) {
    // Candidates and merged records did not use the budget, so the count must stay unchanged for
    // them.
    if (r.u32OID == 0) return;
    if (h.u32CurTotalOIDCnt == 0) {
        g_log(g_debug,
              "[%s|%d] CurTotalOIDCnt is zero, all OID has been recovered, but id:%d still ask to "
              "recover. \n",
              "ia_ft_face_manage_id", __LINE__, static_cast<int>(r.u32OID));
        return;
    }
    --h.u32CurTotalOIDCnt;
    bump(h.stDbg.u32DeleteCnt);
    log_track(h, "ia_ft_face_manage_id", __LINE__, track_faces(h) ? 0 : 1, 4, r.u32OID);
}

// Body quality, output, then removal of deleted and merged records (the
// last record takes the place of a removed one).
void ia_ft_face_manage_id(Handle &h, IA_FT_OUTPUT_ST &out) {
    const IA_IMAGE_INFO_ST &img = *h.pstInput->pstImage;
    for (uint32_t i = 0; i < h.u32HisNum; ++i) {
        His &r = h.astHis[i];
        // Must come before write_output, which copies the quality. Records without a body match in
        // this frame keep the 0 from begin_frame.
        if (r.u32BodyMatched && r.pstBodyUnit != nullptr) r.s32Quality = body_quality(r, img);
    }
    write_output(h, out);
    uint32_t i = 0;
    while (i < h.u32HisNum) {
        His &r = h.astHis[i];
        if (r.u32Status != IA_FT_STATUS_DELETED && r.u32Status != IA_FT_STATUS_MERGED) {
            ++i;
            continue;
        }
        give_back_oid(h, r);
        // The index stays where it is, because the record moved in from the end has not been
        // checked yet. With three records and the first deleted, the third moves to position 0 and
        // is examined next. Record positions can therefore change between frames; the OID
        // identifies a track.
        r = h.astHis[--h.u32HisNum];
    }
}

void fill_name_tables(Handle &h) {
    static const char *const objType[] = {"Person", "Vehicle", "NonMotor", "Face", "Head", "Body"};
    static const char *const trackType[] = {"TrackPerson", "TrackFaceOnly", "TrackBodyOnly"};
    static const char *const state[] = {"Track", "Create", "Conf", "Lost", "Delete"};
    static const char *const unitKind[] = {"Face", "Body"};
    // The lists must have as many entries as the handle's arrays, because std::copy takes its
    // length from the source.
    std::copy(std::begin(objType), std::end(objType), h.apcObjType);
    std::copy(std::begin(trackType), std::end(trackType), h.apcTrackType);
    std::copy(std::begin(state), std::end(state), h.apcState);
    std::copy(std::begin(unitKind), std::end(unitKind), h.apcUnitKind);
}

void print_banner(const char *func, int line, const char *what) {
    // The word just selects the format: "begin" prints the opening line and anything else prints
    // the success line.
    if (std::strcmp(what, "begin") == 0) {
        std::printf("\n[IAFTDUMP:%s:%d|%s %s %s] begin to %s......\n", func, line, kVersion, kDate,
                    kBuild, func);
    } else {
        std::printf("[IAFTDUMP:%s:%d|%s %s %s] succeed to %s.\n", func, line, kVersion, kDate, kBuild,
                    func);
    }
}

struct CfgLock {
    // Taking the lock in the constructor releases it on every way out of the scope. Copying is
    // disabled because a second destructor would unlock the mutex again.
    explicit CfgLock(Handle *h) : m(&h->cfgLock) { pthread_mutex_lock(m); }
    ~CfgLock() { pthread_mutex_unlock(m); }
    CfgLock(const CfgLock &) = delete;
    CfgLock &operator=(const CfgLock &) = delete;
    pthread_mutex_t *m;
};

}  // namespace

extern "C" int IA_FT_create(void **out, IA_FT_CFG_ST *cfg) {
    print_banner(__func__, __LINE__, "begin");
    if (out == nullptr || cfg == nullptr || cfg->u32MaxImgWidth == 0 || cfg->u32MaxImgHeight == 0 ||
        cfg->u32MaxImgWidth > IA_FT_MAX_IMG_SIZE || cfg->u32MaxImgHeight > IA_FT_MAX_IMG_SIZE) {
        g_log(g_error, "[IAFTDUMP:%s|%d] param is error!\n", __func__, __LINE__);
        return -1;
    }
    // Written as a negated range so that a sensitivity that is not a number is refused as well; 0
    // is refused and 1 is accepted.
    if (cfg->u32MaxTrackNum == 0 || !(cfg->fSensitivity > 0.0f && cfg->fSensitivity <= 1.0f)) {
        g_log(g_error, "[IAFTDUMP:%s|%d] param is error, maxTrackNum:%d, sensitivity:%f\n", __func__,
              __LINE__, static_cast<int>(cfg->u32MaxTrackNum), static_cast<double>(cfg->fSensitivity));
        return -1;
    }
    void *mem = ia_base_mem_malloc(sizeof(Handle));
    if (mem == nullptr) {
        g_log(g_error, "[IAFTDUMP:%s|%d] pFTHandle malloc fail!\n", __func__, __LINE__);
        return -1;
    }
    Handle *h = new (mem) Handle();  // zeroed, then the map constructed
    h->stCfg = *cfg;
    // Defaults in force until IA_FT_setAlgCfg: best shots need a confidence above 50 and sides
    // between 32 and 4096, up to 256 OIDs are held at once, and persons are tracked. The
    // confidence limit is not among the values that call can change.
    h->stSet = IA_FT_SETTINGS_ST{2, 3, 50, 32, 32, 4096, 4096, 256, IA_FT_TRACK_PERSON};
    gs_uiBIDGenerator.store(0);
    const int ret = pthread_mutex_init(&h->cfgLock, nullptr);
    if (ret != 0) {
        g_log(g_error, "[IAFTDUMP:%s|%d] ft init cfg lock failed. ret:%d\n", __func__, __LINE__, ret);
        // The object was built in memory from ia_base_mem_malloc, so its destructor has to be
        // called by hand before the memory is given back. The caller's pointer is not written on
        // this or any earlier failure.
        h->~Handle();
        ia_base_mem_free(mem);
        return -1;
    }
    *out = h;
    fill_name_tables(*h);
    print_banner(__func__, __LINE__, "end");
    h->mapOIDSC.clear();
    return 0;
}

extern "C" int IA_FT_setAlgCfg(void *handle, uint32_t chlIndex, IA_FT_ALG_CFG_ST cfg) {
    // Used in the error messages only; the settings apply to the whole handle.
    const int chl = static_cast<int>(chlIndex);
    if (handle == nullptr) {
        g_log(g_error, "[IAFTDUMP:%s|%d] param is error!\n", __func__, __LINE__);
        return -1;
    }
    // The upper limit is the size of the history, since each OID needs a record of its own.
    if (cfg.u32MaxTrackCnt < 1 || cfg.u32MaxTrackCnt > kMaxHis) {
        g_log(g_error, "[%s|%d]set chlIndex:%d cfg error, MaxTrackCnt must between(%d, %d], input:%d\n",
              __func__, __LINE__, chl, 0, static_cast<int>(kMaxHis), static_cast<int>(cfg.u32MaxTrackCnt));
        return -1;
    }
    if (cfg.u32TrackType > IA_FT_TRACK_BODY_ONLY) {
        g_log(g_error, "[%s|%d]set chlIndex:%d cfg error, u32TrackType error, input:%d\n", __func__,
              __LINE__, chl, static_cast<int>(cfg.u32TrackType));
        return -1;
    }
    if (cfg.u32MaxBestChooseWdt > 4096 || cfg.u32MaxBestChooseHgt > 4096 || cfg.u32MinBestChooseWdt < 32 ||
        cfg.u32MinBestChooseHgt < 32) {
        g_log(g_error,
              "[%s|%d]set chlIndex:%d cfg error, MinBestChooseWdt(%d)(inner min:%d), "
              "MinBestChooseHgt(%d)(inner min:%d             MaxBestChooseWdt(%d)(inner max:%d), "
              "MaxBestChooseHgt(%d)(inner max:%d))\n",
              __func__, __LINE__, chl, static_cast<int>(cfg.u32MinBestChooseWdt), 32,
              static_cast<int>(cfg.u32MinBestChooseHgt), 32, static_cast<int>(cfg.u32MaxBestChooseWdt),
              4096, static_cast<int>(cfg.u32MaxBestChooseHgt), 4096);
        return -1;
    }
    Handle *h = static_cast<Handle *>(handle);
    // Every check comes before this point, so a refused configuration leaves the previous settings
    // complete.
    CfgLock lock(h);
    h->stSet.u32MinBestChooseWdt = cfg.u32MinBestChooseWdt;
    h->stSet.u32MinBestChooseHgt = cfg.u32MinBestChooseHgt;
    h->stSet.u32MaxBestChooseWdt = cfg.u32MaxBestChooseWdt;
    h->stSet.u32MaxBestChooseHgt = cfg.u32MaxBestChooseHgt;
    h->stSet.u32MaxTrackCnt = cfg.u32MaxTrackCnt;
    h->stSet.u32TrackType = cfg.u32TrackType;
    return 0;
}

extern "C" int IA_FT_process(void *handle, IA_FT_INPUT_ST *in, IA_FT_OUTPUT_ST *out) {
    Handle *h = static_cast<Handle *>(handle);
    // A refused frame changes neither the history nor the output, and tracks do not age by it. The
    // box limits come from stCfg, which does not change after creation, so they can be read before
    // the lock is taken.
    if (h == nullptr || in == nullptr || out == nullptr || in->pstImage == nullptr ||
        !input_valid(*h, *in)) {
        g_log(g_error, "[IAFTDUMP:%s|%d] param is error!\n", __func__, __LINE__);
        return -1;
    }
    CfgLock lock(h);
    begin_frame(*h, *in, *out);
    split_units(*h, *in);
    // Taken before records are appended. A record made later in this frame has no pstBodyUnit, so
    // the body step would count it as missed and reset its first hit.
    const uint32_t oldNum = h->u32HisNum;  // records made before this frame
    if (track_bodies(*h)) body_measures(*h);
    // Comes before the face step, which copies the still mark from the unit to the record, and
    // uses the same pair list.
    ia_ft_stillface_trace(*h, *in);
    ia_ft_face_trace(*h);  // without face units (bodies only) it ages the faces
    if (track_bodies(*h)) match_bodies(*h, oldNum);
    if (track_faces(*h)) ia_ft_add_newFace_into_hisList(*h);
    if (track_bodies(*h)) {
        add_new_bodies(*h);
        ia_ft_body_trace(*h, oldNum);
        // Needs the hits and boxes just updated by the body step. Merging follows, so a face is
        // not handed to a body that was dropped as a duplicate.
        ia_ft_filter_failed_hisBody(*h);
        if (h->stSet.u32TrackType == IA_FT_TRACK_PERSON) merge_faces_into_bodies(*h);
        ia_ft_update_hisBody_doflag(*h);
    }
    ia_ft_face_manage_id(*h, *out);
    return 0;
}

extern "C" int IA_FT_BindBodyAndFace(void *handle, IA_FT_INPUT_ST *in, IA_FT_OUTPUT_ST *out) {
    Handle *h = static_cast<Handle *>(handle);
    // Works on one image without touching the history records, so it needs no earlier frames and
    // gives no OIDs. It needs no image pointer either, as the box limits come from the
    // configuration.
    if (h == nullptr || in == nullptr || out == nullptr || in->u32Num > IA_FT_MAX_OBJ_NUM) {
        g_log(g_error, "[%s|%d] param is error!\n", __func__, __LINE__);
        return -1;
    }
    for (uint32_t i = 0; i < in->u32Num; ++i) {
        const uint32_t type = in->astObj[i].u32Type;
        // Stricter than IA_FT_process, which passes over other object types; here a single one
        // refuses the whole input, before the output is touched.
        if (type != IA_FT_OBJ_FACE && type != IA_FT_OBJ_BODY) {
            g_log(g_error, "[%s|%d] error, wrong detect result type:%d\n", __func__, __LINE__,
                  static_cast<int>(type));
            return -1;
        }
        if (!box_valid(h->stCfg, in->astObj[i])) {
            g_log(g_error, "[%s|%d] param is error!\n", __func__, __LINE__);
            return -1;
        }
    }
    uint16_t faceObj[IA_FT_MAX_OBJ_NUM], bodyObj[IA_FT_MAX_OBJ_NUM];
    uint32_t nf = 0, nbody = 0;
    for (uint32_t i = 0; i < in->u32Num; ++i) {
        const IA_FT_INPUT_OBJ_ST &o = in->astObj[i];
        if (o.u32Type == IA_FT_OBJ_FACE) faceObj[nf++] = static_cast<uint16_t>(i);
        // Bodies at or below the limit are left out and cannot be bound, while faces are kept at
        // any confidence.
        if (o.u32Type == IA_FT_OBJ_BODY && o.fConf > kBindBodyMinConf) bodyObj[nbody++] = static_cast<uint16_t>(i);
    }
    auto box_of = [&](uint16_t i) {
        const IA_FT_INPUT_OBJ_ST &o = in->astObj[i];
        return Box{o.s32X, o.s32Y, o.s32W, o.s32H};
    };
    auto conf_of = [&](uint16_t i) { return static_cast<int>(in->astObj[i].fConf); };
    // Face-body pairs scored by the share of the face inside the body,
    // assigned like track pairs (the pair list is the handle's).
    int32_t faceBody[IA_FT_MAX_OBJ_NUM];
    std::fill(faceBody, faceBody + nf, -1);
    {
        // Protects the pair list, which tracking on the same handle also uses. The result goes to
        // a local array, so the lock can be released before the output is written.
        CfgLock lock(h);
        h->u32PairNum = 0;
        for (uint32_t f = 0; f < nf; ++f) {
            const Box face = box_of(faceObj[f]);
            for (uint32_t b = 0; b < nbody; ++b) {
                const Box body = box_of(bodyObj[b]);
                const float share = ratio(intersection(face, body), area(face));
                // A 20x20 face with 15 of its columns inside the body has a share of 300 / 400 =
                // 0.75 and can be bound if its centre is above the body's. If two faces want one
                // body, the larger share wins.
                if (centre_y(face) < centre_y(body) && share >= kMergeFaceInBody) add_pair(*h, f, b, share);
            }
        }
        assign_pairs(*h, nf, [&](uint32_t f, uint32_t b) { faceBody[f] = static_cast<int32_t>(b); });
    }
    std::memset(out, 0, sizeof *out);
    for (uint32_t f = 0; f < nf; ++f) {
        // One output object per face, in input order. A face without a body keeps zeros in its
        // body fields, and a body that no face was bound to is not reported.
        IA_FT_OUTPUT_OBJ_ST &o = out->astObj[out->u32Num++];
        put_face(o, box_of(faceObj[f]), conf_of(faceObj[f]));
        if (faceBody[f] < 0) continue;
        put_body(o, box_of(bodyObj[faceBody[f]]), conf_of(bodyObj[faceBody[f]]));
        o.u32BodyMatched = 1;
    }
    return 0;
}

extern "C" int IA_FT_destroy(void *handle) {
    print_banner(__func__, __LINE__, "begin");
    Handle *h = static_cast<Handle *>(handle);
    if (h == nullptr) {
        g_log(g_error, "[IAFTDUMP:%s|%d] param is error!\n", __func__, __LINE__);
        return -1;
    }
    const int ret = pthread_mutex_destroy(&h->cfgLock);
    if (ret != 0) {
        g_log(g_error, "[IAFTDUMP:%s|%d] ft destroy lock failed. ret:%d\n", __func__, __LINE__, ret);
        // On this path nothing has been freed, so the handle still exists and still belongs to the
        // caller.
        return -1;
    }
    std::printf("[IAFTDUMP:%s:%d] mapOIDSC size:%u\n", __func__, __LINE__,
                static_cast<unsigned>(h->mapOIDSC.size()));
    for (const auto &kv : h->mapOIDSC) {
        const tagObjStatusCheckNode &n = kv.second;
        if (kv.first != n.uiOID) {
            g_log(g_error, "[IAFTDUMP:%s:%d] internal fault: %s (%s)\n", __func__, __LINE__,
                  "itr->first == pstNode->uiOID", "ia_face_track");
        }
        std::printf("[IAFTDUMP:%s:%d]OID:%u, Create(gen:%u, out:%u, del:%u) Lost(gen:%u, out:%u, del:%u)\n",
                    __func__, __LINE__, n.uiOID, n.uiCreateGen, n.uiCreateOut, n.uiCreateDel, n.uiLostGen,
                    n.uiLostOut, n.uiLostDel);
    }
    h->mapOIDSC.clear();
    // Counterpart of the placement new in IA_FT_create: the destructor releases the map's storage,
    // then the block itself is returned. No other call may be using the handle by now.
    h->~Handle();
    ia_base_mem_free(h);
    print_banner(__func__, __LINE__, "end");
    return 0;
}
