/*
 * Counts heads that cross a line, separately for each channel record. IA_HeadCnt_process holds the
 * channel mutex for the whole image and hands the heads one by one to process_head, which keeps
 * the map of followed heads in step with the reported states. Tracked heads go on to update_head,
 * which confirms a side of the line and raises one of the two totals when the confirmed side
 * changes along a path that meets the segment. A channel starts disabled: IA_HeadCnt_setRule must
 * store a line and direction before heads are followed, and IA_HeadCnt_resetChnl returns it to the
 * disabled state with an empty map.
 */
#include "ia_head_count.h"

#include "ia_enum.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <unordered_map>

static_assert(sizeof(IA_HEADCNT_HEAD_ST) == 28, "head entry is 28 bytes");
static_assert(sizeof(IA_HEADCNT_INPUT_ST) == 7172, "head list is 7,172 bytes");
static_assert(sizeof(IA_LINE_ST) == 16, "line is 16 bytes");
static_assert(sizeof(IA_HEADCNT_DIR_EN) == 4, "direction is 4 bytes");
// Written in terms of the pointer size because the record begins with a pointer: 12 bytes where
// pointers take 4 bytes, 16 where they take 8.
static_assert(sizeof(IA_HEADCNT_OUTPUT_ST) == 2 * sizeof(uint32_t) + sizeof(void *),
              "totals are an image pointer and two counts");

namespace {

// The two sides carry the same numbers as IA_HEADCNT_DIR_EN, because update_head compares a side
// directly with the configured direction. The unknown value 1 is no valid direction, so it can't
// match one.
enum : uint32_t { kSideUnknown = 1, kSide2 = 2, kSide3 = 3 };

// Frames in a row on one side that confirm it.
constexpr uint32_t kConfirmFrames = 5;

// Messages about single heads name the entry point.
const char kProcessName[] = "IA_HeadCnt_process";

}  // namespace

/* One followed head (24 bytes). */
struct IA_HEADCNT_HEADINFO_ST {
    uint32_t u32Id;
    uint32_t u32Side;      // 1 not yet known, 2 or 3
    // At most one of the two run counters is non-zero, since a frame on one side clears the other.
    uint32_t u32Side2Cnt;  // frames in a row on side 2
    uint32_t u32Side3Cnt;  // frames in a row on side 3
    // Meaningful only once u32Side is 2 or 3; until then it holds the initial 0, 0 and is not used
    // for a crossing test.
    int s32RefX;           // box centre at the last confirmation of the side
    int s32RefY;
};

struct IA_HEADCNT_CHNL_ST {
    uint32_t u32Reserved;
    int s32Enabled;  // 1 after setRule, 0 after reset
    IA_HEADCNT_DIR_EN enDir;
    IA_LINE_ST stLine;
    pthread_mutex_t mutex;
    uint32_t u32CntInDir;
    uint32_t u32CntAgainstDir;
    std::unordered_map<uint32_t, IA_HEADCNT_HEADINFO_ST> headMap;
};

namespace {

int sign(int64_t v) { return (v > 0) - (v < 0); }

// Whether segment P-C meets the line segment L1-L2 (touching counts).
// Coordinates are bounded (line by setRule, boxes by the caller's check), so
// every cross product is exact in 64 bits; their signs are compared rather
// than multiplied, which could overflow.
bool segments_meet(int64_t px, int64_t py, int64_t cx, int64_t cy, const IA_LINE_ST &l) {
    const int64_t x1 = l.s32X1, y1 = l.s32Y1, x2 = l.s32X2, y2 = l.s32Y2;
    // Bounding boxes that don't overlap rule out a meeting. The sign test below needs this for
    // collinear segments: with line (0,0)-(10,0) and path (20,0)-(30,0) all four cross products
    // are 0 and would pass, but 10 < 20 rejects them here.
    if (std::max(cx, px) < std::min(x1, x2) || std::max(cy, py) < std::min(y1, y2) ||
        std::max(x1, x2) < std::min(cx, px) || std::max(y1, y2) < std::min(cy, py)) {
        return false;
    }
    // The segments meet when each one's end points lie on opposite sides of the other, or on it.
    // Line (0,100)-(200,100) with path (50,40)-(50,160) gives -12000 and 12000, then 6000 and
    // -18000: both sign products are -1, so they meet.
    const int64_t p_vs_line = (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1);
    const int64_t c_vs_line = (cy - y1) * (x2 - x1) - (cx - x1) * (y2 - y1);
    const int64_t l1_vs_path = (cx - px) * (y1 - py) - (x1 - px) * (cy - py);
    const int64_t l2_vs_path = (cx - px) * (y2 - py) - (cy - py) * (x2 - px);
    return sign(p_vs_line) * sign(c_vs_line) <= 0 && sign(l1_vs_path) * sign(l2_vs_path) <= 0;
}

bool box_in_range(const IA_HEADCNT_HEAD_ST &h) {
    const int64_t m = IA_HEADCNT_BOX_COORD_MAX;
    for (int64_t v : {h.s32X, h.s32Y, h.s32W, h.s32H}) {
        if (v < -m || v > m) return false;
    }
    return true;
}

// Stops at the maximum, because wrapping to 0 would make a long-settled head look unconfirmed
// again.
void bump(uint32_t &n) {
    if (n != UINT32_MAX) ++n;
}

// Moves one followed head to its new box and counts a completed crossing.
void update_head(IA_HEADCNT_CHNL_ST &ch, IA_HEADCNT_HEADINFO_ST &info, const IA_HEADCNT_HEAD_ST &h) {
    const int64_t cx = int64_t{h.s32X} + (h.s32W >> 1);
    const int64_t cy = int64_t{h.s32Y} + (h.s32H >> 1);
    const IA_LINE_ST &l = ch.stLine;
    // For line (0,100)-(200,100), a centre at (50,40) gives -3000 - 9000 = -12000, side 2;
    // (50,160) gives 12000, side 3. A centre exactly on the line gives 0 and belongs to side 2.
    const int64_t s = (l.s32X1 - cx) * (l.s32Y2 - cy) - (l.s32Y1 - cy) * (l.s32X2 - cx);

    uint32_t newSide, inRow;
    if (s <= 0) {
        bump(info.u32Side2Cnt);
        info.u32Side3Cnt = 0;
        newSide = kSide2;
        inRow = info.u32Side2Cnt;
    } else {
        bump(info.u32Side3Cnt);
        info.u32Side2Cnt = 0;
        newSide = kSide3;
        inRow = info.u32Side3Cnt;
    }
    // A shorter run leaves the confirmed side and reference point alone, so a head jittering
    // around the line is not counted.
    if (inRow < kConfirmFrames) return;

    // Confirmed (again) on newSide.
    const uint32_t oldSide = info.u32Side;
    // The old reference point must be read before it is overwritten. It is refreshed on every
    // confirmed frame, so the tested path is long: after six frames on side 2 and five on side 3,
    // it runs from the centre of frame 6 to that of frame 11.
    const int64_t px = info.s32RefX, py = info.s32RefY;
    info.u32Side = newSide;
    info.s32RefX = static_cast<int>(cx);
    info.s32RefY = static_cast<int>(cy);
    // The new side is already stored here, so a head that walks round the end of the segment
    // changes side without being counted, and its way back is judged from the new side.
    if (oldSide == kSideUnknown || oldSide == newSide || !segments_meet(px, py, cx, cy, l)) return;
    if (newSide == static_cast<uint32_t>(ch.enDir)) {
        ++ch.u32CntInDir;
    } else {
        ++ch.u32CntAgainstDir;
    }
}

// Starts following a head; null (with a message) when memory runs out.
IA_HEADCNT_HEADINFO_ST *follow(IA_HEADCNT_CHNL_ST &ch, uint32_t id) {
    try {
        // The side starts unknown, so the first confirmation only sets a starting point and can't
        // count. The returned pointer stays valid until the entry is erased, as unordered_map
        // doesn't move its elements on a rehash.
        auto r = ch.headMap.emplace(id, IA_HEADCNT_HEADINFO_ST{id, kSideUnknown, 0, 0, 0, 0});
        return &r.first->second;
    } catch (const std::bad_alloc &) {
        std::printf("[%s|%d]error, no memory to follow face id:%d.\n", kProcessName, __LINE__,
                    static_cast<int>(id));
        return nullptr;
    }
}

void process_head(IA_HEADCNT_CHNL_ST &ch, const IA_HEADCNT_HEAD_ST &h) {
    const int id = static_cast<int>(h.u32Id);
    auto it = ch.headMap.find(h.u32Id);
    switch (h.u32Status) {
    case IA_HEADCNT_STATUS_CREATED:
        if (it != ch.headMap.end()) {
            std::printf("[%s|%d]error, face id:%d already in headmap,maybe track alg has a bug.\n",
                        kProcessName, __LINE__, id);
        } else {
            // The box of a created head is not looked at; its run of frames starts with the first
            // tracked one.
            follow(ch, h.u32Id);
        }
        break;
    case IA_HEADCNT_STATUS_DELETED:
        if (it == ch.headMap.end()) {
            std::printf("[%s|%d]error, face id:%d not in headmap, maybe track alg has a bug.\n",
                        kProcessName, __LINE__, id);
        } else {
            ch.headMap.erase(it);
        }
        break;
    case IA_HEADCNT_STATUS_TRACKED: {
        // Checked before follow, so a bad box adds no entry. The bound also keeps the products in
        // update_head within 64 bits and the centre within an int.
        if (!box_in_range(h)) {
            std::printf("[%s|%d]error, face id:%d box(%d, %d, %d, %d) out of range.\n", kProcessName,
                        __LINE__, id, h.s32X, h.s32Y, h.s32W, h.s32H);
            break;
        }
        // A track that began before the line was set (or the channel was
        // reset) is followed from here on instead of being lost for good.
        IA_HEADCNT_HEADINFO_ST *info = it != ch.headMap.end() ? &it->second : follow(ch, h.u32Id);
        if (info != nullptr) update_head(ch, *info, h);
        break;
    }
    default:
        std::printf("[%s|%d]error, head status error:%d\n", kProcessName, __LINE__,
                    static_cast<int>(h.u32Status));
        break;
    }
}

bool line_valid(const IA_LINE_ST &l) {
    const int m = IA_HEADCNT_LINE_COORD_MAX;
    bool inRange = true;
    for (int v : {l.s32X1, l.s32Y1, l.s32X2, l.s32Y2}) inRange = inRange && v >= -m && v <= m;
    const bool allZero = l.s32X1 == 0 && l.s32Y1 == 0 && l.s32X2 == 0 && l.s32Y2 == 0;
    return inRange && !allZero;
}

// Holds the channel mutex for the enclosing scope, so every return path unlocks it. Copying is
// disabled because a second owner would unlock twice.
struct ChnlLock {
    explicit ChnlLock(IA_HEADCNT_CHNL_ST *c) : ch(c) { pthread_mutex_lock(&ch->mutex); }
    ~ChnlLock() { pthread_mutex_unlock(&ch->mutex); }
    ChnlLock(const ChnlLock &) = delete;
    ChnlLock &operator=(const ChnlLock &) = delete;
    IA_HEADCNT_CHNL_ST *ch;
};

}  // namespace

extern "C" int IA_HeadCnt_createChnl(IA_HEADCNT_CHNL_ST **out) {
    if (out == nullptr) {
        std::printf("[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    // The parentheses matter: they zero the plain fields, which gives the disabled state and zero
    // totals.
    auto *ch = new (std::nothrow) IA_HEADCNT_CHNL_ST();
    if (ch == nullptr) {
        std::printf("[%s|%d] malloc failed!\n", __func__, __LINE__);
        return -1;
    }
    const int ret = pthread_mutex_init(&ch->mutex, nullptr);
    if (ret != 0) {
        std::printf("[%s|%d]error,init mutex failed. s32Ret:%d\n", __func__, __LINE__, ret);
        delete ch;
        return -1;
    }
    *out = ch;
    return 0;
}

extern "C" int IA_HeadCnt_destroyChnl(IA_HEADCNT_CHNL_ST *chnl) {
    if (chnl == nullptr) return 0;
    const int ret = pthread_mutex_destroy(&chnl->mutex);
    if (ret != 0) {
        std::printf("[%s|%d]error,destroy mutex failed. s32Ret:%d\n", __func__, __LINE__, ret);
        return -1;
    }
    // Reached only after the mutex is gone; on failure above the record stays allocated and still
    // belongs to the caller.
    delete chnl;
    return 0;
}

extern "C" int IA_HeadCnt_checkRule(const char *fn, const IA_LINE_ST *line, IA_HEADCNT_DIR_EN dir) {
    if (line == nullptr) {
        std::printf("[%s|%d] param is error.\n", fn, __LINE__);
        return -1;
    }
    if (!line_valid(*line)) {
        std::printf("[%s|%d] line(%d, %d, %d, %d) param error.\n", fn, __LINE__, line->s32X1, line->s32Y1,
                    line->s32X2, line->s32Y2);
        return -1;
    }
    const uint32_t d = ia::enum_value(dir);
    if (d != IA_HEADCNT_DIR_SIDE2 && d != IA_HEADCNT_DIR_SIDE3) {
        std::printf("[%s|%d] param is error.\n", fn, __LINE__);
        return -1;
    }
    return 0;
}

extern "C" int IA_HeadCnt_setRule(IA_HEADCNT_CHNL_ST *chnl, const IA_LINE_ST *line,
                                  IA_HEADCNT_DIR_EN dir) {
    if (chnl == nullptr) {
        std::printf("[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    // Validated before the lock is taken and anything is written, so a refused rule leaves the
    // previous one in force.
    if (IA_HeadCnt_checkRule(__func__, line, dir) != 0) return -1;
    ChnlLock lock(chnl);
    chnl->enDir = dir;
    chnl->stLine = *line;
    chnl->s32Enabled = 1;
    return 0;
}

extern "C" int IA_HeadCnt_resetChnl(IA_HEADCNT_CHNL_ST *chnl) {
    if (chnl == nullptr) {
        std::printf("[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    ChnlLock lock(chnl);
    chnl->headMap.clear();
    chnl->u32CntInDir = 0;
    chnl->u32CntAgainstDir = 0;
    // The old line and direction stay in the record but go unread, since only setRule enables
    // counting again and it overwrites both.
    chnl->s32Enabled = 0;
    return 0;
}

extern "C" int IA_HeadCnt_process(IA_HEADCNT_CHNL_ST *chnl, const IA_HEADCNT_INPUT_ST *heads,
                                  IA_HEADCNT_OUTPUT_ST *out) {
    if (chnl == nullptr || heads == nullptr || out == nullptr ||
        heads->u32Num > IA_HEADCNT_MAX_HEAD_NUM) {
        std::printf("[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    ChnlLock lock(chnl);
    // While disabled the map is empty, both on a new channel and after a reset, so skipping
    // created and deleted states here can't leave stale heads behind.
    if (chnl->s32Enabled) {
        for (uint32_t i = 0; i < heads->u32Num; ++i) process_head(*chnl, heads->astHead[i]);
    }
    out->u32CntInDir = chnl->u32CntInDir;
    out->u32CntAgainstDir = chnl->u32CntAgainstDir;
    return 0;
}
