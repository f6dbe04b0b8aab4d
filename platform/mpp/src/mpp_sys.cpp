// Media memory: allocation, the CPU cache model, and mappings.
//
// A cached block has three byte arrays: the memory the engines use, the CPU
// view handed to the caller, and a shadow of the CPU view as it was at the
// last sync. A flush compares both sides with the shadow: bytes the CPU
// changed are written back, all others are refreshed from memory, and a line
// that both sides changed is reported.

#include "mpp_core.h"

#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

using namespace mpp;

namespace {

constexpr int32_t kNull = MPP_ERR_CODE(MPP_MOD_SYS, MPP_CAUSE_NULL_PTR);
constexpr int32_t kIllegal = MPP_ERR_CODE(MPP_MOD_SYS, MPP_CAUSE_ILLEGAL_PARAM);
constexpr int32_t kBadAddr = MPP_ERR_CODE(MPP_MOD_SYS, MPP_CAUSE_BAD_ADDR);
constexpr int32_t kNotPerm = MPP_ERR_CODE(MPP_MOD_SYS, MPP_CAUSE_NOT_PERM);
constexpr int32_t kNoMem = MPP_ERR_CODE(MPP_MOD_SYS, MPP_CAUSE_NOMEM);
constexpr int32_t kSys = MPP_ERR_CODE(MPP_MOD_SYS, MPP_CAUSE_SYS);

// Fresh anonymous pages are zero-filled, so the CPU view and the shadow of a new cached block
// start out equal. Failure becomes nullptr, the value unmap skips.
uint8_t *anon(uint64_t bytes) {
    void *p = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
}

void unmap(uint8_t *p, uint64_t bytes) {
    if (p) munmap(p, static_cast<size_t>(bytes));
}

// Also copes with a block whose mappings only partly succeeded, since unmap ignores null. In a
// non-cached block cpu and mem are the same pointer, which must be unmapped once. The entries in
// byPhys and mmz are left to the caller.
void release_block_memory(State &s, Block &b) {
    if (b.cpu != b.mem) unmap(b.cpu, b.mapped);
    unmap(b.shadow, b.mapped);
    unmap(b.mem, b.mapped);
    space_free(s, b.phys, b.mapped);
}

// Shared body of both allocation calls. Arguments are checked before the lock is taken, and *phys
// and *virt are written only on success.
int32_t mmz_alloc(const char *fn, bool cached, uint64_t *phys, void **virt, const char *name,
                  const char *zone, uint32_t len) {
    if (!phys || !virt) {
        violation(fn, "null output pointer");
        return kNull;
    }
    if (len == 0) {
        violation(fn, "length 0");
        return kIllegal;
    }
    // A null and an empty zone name both select the default zone.
    if (zone && *zone) {
        violation(fn, "zone '%s' does not exist (only the default zone)", zone);
        return kIllegal;
    }
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (inject(s, MPP_STANDIN_OP_MMZ_ALLOC, fn)) return kNoMem;
    auto b = std::make_unique<Block>();
    b->kind = cached ? Kind::MmzCached : Kind::Mmz;
    b->len = len;
    // len stays the size the caller may use and is what resolve_range checks; mapped is the whole
    // number of pages behind it. With a page of 4096 bytes, 5000 would become 8192. Widening first
    // keeps lengths near 4 GiB from wrapping.
    b->mapped = (uint64_t{len} + kPage - 1) / kPage * kPage;
    b->name = name ? name : "";
    if (!space_alloc(s, b->mapped, &b->phys)) {
        log_line("%s: no media memory for %u bytes ('%s')", fn, len, b->name.c_str());
        return kNoMem;
    }
    b->mem = map_phys(s, b->phys, b->mapped);
    if (cached) {
        b->cpu = anon(b->mapped);
        b->shadow = anon(b->mapped);
    } else {
        // One pointer serves both sides, so this kind of block has nothing to synchronise.
        b->cpu = b->mem;
    }
    // All mappings are tested together; release_block_memory then undoes those that succeeded and
    // returns the physical range.
    if (!b->mem || !b->cpu || (cached && !b->shadow)) {
        release_block_memory(s, *b);
        log_line("%s: cannot map %u bytes ('%s')", fn, len, b->name.c_str());
        return kNoMem;
    }
    *phys = b->phys;
    *virt = b->cpu;
    // byPhys only borrows the pointer while mmz owns the block, so this line must come before the
    // move empties b.
    s.byPhys[b->phys] = b.get();
    s.mmz[b->phys] = std::move(b);
    return 0;
}

// Synchronises [off, off + len) of a cached block; callers hold mu.
void sync_cached(const char *fn, Block &b, uint64_t off, uint64_t len) {
    uint64_t conflicts = 0, firstConflict = 0;
    uint64_t end = off + len;
    // Goes line by line, but the range need not be aligned: with lines of 64 bytes, offset 100 and
    // length 100 give the pieces 100..128, 128..192 and 192..200. Only bytes inside the range are
    // compared or changed.
    for (uint64_t a = off; a < end;) {
        uint64_t lineEnd = std::min(end, (a / kLine + 1) * kLine);
        size_t n = static_cast<size_t>(lineEnd - a);
        uint8_t *cpu = b.cpu + a, *mem = b.mem + a, *sh = b.shadow + a;
        bool cpuChanged = std::memcmp(cpu, sh, n) != 0;
        bool engineChanged = std::memcmp(mem, sh, n) != 0;
        // The increment runs only when both sides changed, and the offset is kept for the first
        // such line only.
        if (cpuChanged && engineChanged && conflicts++ == 0) firstConflict = a;
        if (cpuChanged) {
            // Merges byte by byte, and the CPU wins where it wrote. With shadow 5, CPU 7 and
            // memory 9, memory becomes 7; with CPU still at 5, the CPU view becomes 9.
            for (size_t i = 0; i < n; ++i) {
                if (cpu[i] != sh[i])
                    mem[i] = cpu[i];
                else
                    cpu[i] = mem[i];
            }
        } else if (engineChanged) {
            std::memcpy(cpu, mem, n);
        }
        // On every path the CPU view and memory now agree on this piece, so this copy makes all
        // three arrays equal, the starting point for the next comparison.
        std::memcpy(sh, cpu, n);
        a = lineEnd;
    }
    // The counter grows by the number of lines, while the violation is raised once per call.
    if (conflicts) {
        count(&mpp_standin_counters::cacheConflicts, static_cast<uint32_t>(conflicts));
        violation(fn,
                  "%" PRIu64 " cache lines of block '%s' (first at offset %" PRIu64
                  ") were changed by both the CPU and an engine since the last sync",
                  conflicts, b.name.c_str(), firstConflict);
    }
}

// Resolves [phys, phys + len) inside one block in use; callers hold mu.
Block *resolve_range(State &s, const char *fn, uint64_t phys, uint64_t len, uint64_t *off) {
    Block *b = find_block(s, phys);
    if (!b || !b->usable()) {
        violation(fn, "physical address 0x%" PRIx64 " is in no media block in use", phys);
        return nullptr;
    }
    *off = phys - b->phys;
    // Compares len with the room behind the offset instead of adding the two, which could
    // overflow. In a block of 100 bytes, offset 60 leaves 40, so a len of 41 is refused.
    if (len > b->len - *off) {
        violation(fn, "%" PRIu64 " bytes at offset %" PRIu64 " overrun block '%s' of %" PRIu64 " bytes", len, *off,
                  b->name.c_str(), b->len);
        return nullptr;
    }
    return b;
}

}  // namespace

// The caller gets the engines' memory itself, so CPU writes need no flush.
MPP_EXPORT int32_t HI_MPI_SYS_MmzAlloc(uint64_t *phyAddr, void **virAddr, const char *name,
                                       const char *zone, uint32_t len) {
    return mmz_alloc("HI_MPI_SYS_MmzAlloc", false, phyAddr, virAddr, name, zone, len);
}

// The caller gets a separate CPU view; writes on either side reach the other only through
// HI_MPI_SYS_MmzFlushCache.
MPP_EXPORT int32_t HI_MPI_SYS_MmzAlloc_Cached(uint64_t *phyAddr, void **virAddr, const char *name,
                                              const char *zone, uint32_t len) {
    return mmz_alloc("HI_MPI_SYS_MmzAlloc_Cached", true, phyAddr, virAddr, name, zone, len);
}

// Takes the exact pair of addresses the allocation returned. Every check comes before the first
// change, so a refused call leaves the block fully usable.
MPP_EXPORT int32_t HI_MPI_SYS_MmzFree(uint64_t phyAddr, void *virAddr) {
    const char *fn = "HI_MPI_SYS_MmzFree";
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (inject(s, MPP_STANDIN_OP_MMZ_FREE, fn)) return kSys;
    auto it = s.mmz.find(phyAddr);
    if (it == s.mmz.end()) {
        // This second lookup only selects the message; the result is kBadAddr either way.
        Block *b = find_block(s, phyAddr);
        if (b && b->kind == Kind::VbBlock)
            violation(fn, "physical address 0x%" PRIx64 " is a pool block", phyAddr);
        else
            violation(fn, "physical address 0x%" PRIx64 " is not the start of a media block", phyAddr);
        return kBadAddr;
    }
    Block &b = *it->second;
    // An address from HI_MPI_SYS_Mmap is refused here, even one for the same physical start.
    if (virAddr != b.cpu) {
        violation(fn, "virtual address %p does not belong to block '%s' at 0x%" PRIx64, virAddr,
                  b.name.c_str(), phyAddr);
        return kBadAddr;
    }
    if (b.pins) {
        violation(fn, "block '%s' is in use by pending engine tasks or a loaded model (%d references)",
                  b.name.c_str(), b.pins);
        return kNotPerm;
    }
    // Each Mapping points back to its block, and HI_MPI_SYS_Munmap follows that pointer, so the
    // block has to outlive its mappings.
    if (!b.maps.empty()) {
        violation(fn, "block '%s' is still mapped %zu time(s)", b.name.c_str(), b.maps.size());
        return kNotPerm;
    }
    // Must run before the entry in mmz is erased, because that destroys the block b refers to.
    release_block_memory(s, b);
    s.byPhys.erase(phyAddr);
    s.mmz.erase(it);
    return 0;
}

MPP_EXPORT int32_t HI_MPI_SYS_MmzFlushCache(uint64_t phyAddr, void *virAddr, uint32_t len) {
    const char *fn = "HI_MPI_SYS_MmzFlushCache";
    if (phyAddr == 0 || !virAddr) {
        violation(fn, "physical 0x%" PRIx64 " / virtual %p: both addresses are required", phyAddr, virAddr);
        return kNull;
    }
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (inject(s, MPP_STANDIN_OP_FLUSH_CACHE, fn)) return kSys;
    // Set by resolve_range before it returns a block, so it is read only after the null check.
    uint64_t off;
    Block *b = resolve_range(s, fn, phyAddr, len, &off);
    if (!b) return kBadAddr;
    uintptr_t v = reinterpret_cast<uintptr_t>(virAddr);
    if (!virt_matches(b, off, len, v)) {
        violation(fn, "virtual address %p does not belong to physical address 0x%" PRIx64, virAddr, phyAddr);
        return kBadAddr;
    }
    // Only the block's own cached view has anything to synchronise; mappings
    // and non-cached memory are coherent.
    if (b->cached() && v == reinterpret_cast<uintptr_t>(b->cpu) + off) sync_cached(fn, *b, off, len);
    // Counts every accepted call, including those that had nothing to synchronise.
    count(&mpp_standin_counters::flushes);
    return 0;
}

// Maps the engines' memory, not the CPU view. For a cached block, writes through the result
// therefore look like engine changes at the next flush.
MPP_EXPORT void *HI_MPI_SYS_Mmap(uint64_t phyAddr, uint32_t len) {
    const char *fn = "HI_MPI_SYS_Mmap";
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (inject(s, MPP_STANDIN_OP_MMAP, fn)) return nullptr;
    if (len == 0) {
        violation(fn, "length 0");
        return nullptr;
    }
    uint64_t off;
    Block *b = resolve_range(s, fn, phyAddr, len, &off);
    if (!b) return nullptr;
    // Mappings start on page boundaries, so the range is widened to whole pages and the offset
    // added back for the caller. With pages of 4096 bytes, offset 5000 and length 100 map one page
    // from 4096, and the caller gets base + 904.
    uint64_t pageOff = off / kPage * kPage;
    uint64_t baseLen = (off - pageOff + len + kPage - 1) / kPage * kPage;
    uint8_t *base = map_phys(s, b->phys + pageOff, baseLen);
    if (!base) {
        log_line("%s: cannot map %u bytes", fn, len);
        return nullptr;
    }
    auto m = std::make_unique<Mapping>();
    m->base = base;
    m->baseLen = static_cast<size_t>(baseLen);
    m->virt = base + (off - pageOff);
    m->len = len;
    m->block = b;
    m->off = off;
    // The block only borrows the pointer; s.maps owns the mapping, keyed by the address the caller
    // will pass back.
    b->maps.push_back(m.get());
    void *v = m->virt;
    s.maps[reinterpret_cast<uintptr_t>(v)] = std::move(m);
    return v;
}

// Undoes one HI_MPI_SYS_Mmap as a whole: the address must be the one returned and the length the
// one requested, so unmapping a part is refused.
MPP_EXPORT int32_t HI_MPI_SYS_Munmap(void *virAddr, uint32_t len) {
    const char *fn = "HI_MPI_SYS_Munmap";
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.maps.find(reinterpret_cast<uintptr_t>(virAddr));
    if (it == s.maps.end()) {
        violation(fn, "%p is not a mapping made by HI_MPI_SYS_Mmap", virAddr);
        return kBadAddr;
    }
    Mapping &m = *it->second;
    if (len != m.len) {
        violation(fn, "length %u differs from the mapped %" PRIu64 " bytes", len, m.len);
        return kIllegal;
    }
    auto &maps = m.block->maps;
    // The search finds its entry because HI_MPI_SYS_Mmap registers each mapping in both places.
    maps.erase(std::find(maps.begin(), maps.end(), &m));
    // Uses the page-aligned base and length, not the caller's values. It has to precede the erase,
    // which destroys m.
    munmap(m.base, m.baseLen);
    s.maps.erase(it);
    return 0;
}
