#ifndef PLATFORM_MPP_CORE_H
#define PLATFORM_MPP_CORE_H

// Shared state of the software media chip: the physical address space, media
// blocks, pool blocks, mappings, engine jobs, test controls and the
// violation log. One mutex (State::mu) guards every table; engines compute
// outside it on blocks they have pinned, so no block they touch can be
// freed or released meanwhile.

#include "mpp_platform.h"
#include "mpp_standin.h"

#include <cstdint>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define MPP_EXPORT extern "C" __attribute__((visibility("default")))

namespace mpp {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kLine = 64;  // cache line of the CPU

enum class Kind { Mmz, MmzCached, VbBlock };

struct Pool;
struct Mapping;

struct Block {
    Kind kind = Kind::Mmz;
    uint64_t phys = 0;     // first physical address
    uint64_t len = 0;      // usable bytes (range checks use this)
    uint64_t mapped = 0;   // bytes mapped (len rounded up to pages)
    std::string name;
    uint8_t *mem = nullptr;     // what the engines see
    uint8_t *cpu = nullptr;     // CPU view handed out: mem when coherent, null for pool blocks
    uint8_t *shadow = nullptr;  // cached blocks: the CPU view as of the last sync
    int pins = 0;               // engine tasks that reference the block
    std::vector<Mapping *> maps;
    // Pool blocks
    Pool *pool = nullptr;
    bool taken = false;
    uint32_t handle = MPP_VB_INVALID_HANDLE;

    bool cached() const { return kind == Kind::MmzCached; }
    bool usable() const { return kind != Kind::VbBlock || taken; }
};

struct Mapping {
    uint8_t *base = nullptr;  // as returned by mmap
    size_t baseLen = 0;
    uint8_t *virt = nullptr;  // handed to the caller
    uint64_t len = 0;
    Block *block = nullptr;
    uint64_t off = 0;  // offset of virt in the block
};

struct Pool {
    uint32_t id = 0;
    uint64_t blockSize = 0;
    std::vector<std::unique_ptr<Block>> blocks;
    uint32_t takenCount() const;
};

// A checked, pinned range of one block, for engine access.
struct Span {
    Block *block = nullptr;
    uint64_t off = 0;
    uint64_t pitch = 0;     // bytes between rows
    uint64_t rowBytes = 0;  // bytes used in a row
    uint64_t rows = 0;
};

struct VgsJob {
    int32_t id = 0;
    bool running = false;
    struct Task {
        MPP_VGS_TASK_ST task;
        Span in[2], out[2];
    };
    std::vector<Task> tasks;
};

// An IVE task between its submission and the query that finishes it.
struct IveTask {
    enum class Op { Resize, Csc, MagAndAng } op = Op::Resize;
    std::vector<MPP_IVE_IMAGE_ST> src, dst;
    std::vector<std::array<Span, 3>> srcSp, dstSp;
    Span assist;
    MPP_IVE_MAG_AND_ANG_CTRL_ST mag{};
    uint32_t busyLeft = 0;
    bool running = false;

    template <class F>
    void each_span(F f) const {
        for (const auto *v : {&srcSp, &dstSp})
            for (const auto &a : *v)
                for (const Span &sp : a)
                    if (sp.block) f(sp);
        if (assist.block) f(assist);
    }
    const char *name() const {
        return op == Op::Resize ? "Resize" : op == Op::Csc ? "CSC" : "MagAndAng";
    }
};


struct State {
    std::mutex mu;

    // Physical address space: a reserved, inaccessible window, so no
    // physical address is ever a usable virtual address; the bytes behind it
    // live in one memory file at the same offsets.
    uint64_t winBase = 0;
    uint64_t winSize = 0;
    int memFd = -1;
    bool spaceReady = false;
    std::map<uint64_t, uint64_t> freeRanges;  // offset -> length

    std::map<uint64_t, std::unique_ptr<Block>> mmz;  // by phys
    std::map<uint64_t, Block *> byPhys;              // every block, by phys
    std::map<uintptr_t, std::unique_ptr<Mapping>> maps;  // by virt handed out
    std::map<uint32_t, std::unique_ptr<Pool>> pools;
    std::map<uint32_t, Block *> vbHandles;  // taken pool blocks
    uint32_t nextPoolId = 0;
    uint32_t nextVbHandle = 1;

    std::map<int32_t, std::unique_ptr<VgsJob>> vgsJobs;
    int32_t nextVgsJob = 1;

    std::map<int32_t, std::unique_ptr<IveTask>> iveTasks;
    int32_t nextIveHandle = 1;
    uint32_t iveBusy = 0;

    uint32_t failNth[MPP_STANDIN_OP_COUNT] = {};
};

State &state();

// Physical space; callers hold mu.
bool space_alloc(State &s, uint64_t bytes, uint64_t *phys);  // page-rounded, guard page after
void space_free(State &s, uint64_t phys, uint64_t bytes);
uint8_t *map_phys(State &s, uint64_t phys, uint64_t bytes);  // shared view of the memory file

// Block lookup; callers hold mu. Null when phys lies in no block.
Block *find_block(State &s, uint64_t phys);
// Whether virt is the CPU address of [off, off + len) of b (its own view
// or one of its mappings).
bool virt_matches(const Block *b, uint64_t off, uint64_t len, uint64_t virt);

// Checks a plane of rows x rowBytes at phys (pitch bytes apart) with its
// virtual address (0 = not given), logs a violation naming fn and what on
// failure. Callers hold mu.
bool check_plane(State &s, const char *fn, const char *what, uint64_t phys, uint64_t virt,
                 uint64_t pitch, uint64_t rowBytes, uint64_t rows, Span *out);
void pin(const Span &sp);
void unpin(const Span &sp);

// Engine access to pinned spans; no lock needed. Reads report CPU changes
// that were not flushed.
void read_span(const char *fn, const Span &sp, uint8_t *out);
void write_span(const Span &sp, const uint8_t *in);

// Arguments every engine query takes: 0, or the cause (MPP_CAUSE_*) of the
// error after logging the violation. *finish is cleared.
uint32_t check_query_args(const char *fn, int32_t *finish, int32_t block);

// Injected failures; callers hold mu. True when this call is to fail.
bool inject(State &s, mpp_standin_op op, const char *fn);

// Reporting (any thread, with or without mu).
void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void violation(const char *fn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void count(uint32_t mpp_standin_counters::*field, uint32_t n = 1);

// Live IVE task lines for the report; defined by the IVE engine.
void ive_live(State &s, std::string &out, uint32_t *n);
// Loaded models and NNIE passes for the report; defined by the NNIE engine.
void nnie_live(State &s, std::string &out, uint32_t *models, uint32_t *tasks);
// Clears the NNIE busy setting and opens the forward gate; callers hold mu.
void nnie_reset_controls(State &s);

}  // namespace mpp

#endif
