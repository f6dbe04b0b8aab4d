// Video-buffer pools: fixed blocks of media memory handed out and taken
// back by handle. Pool blocks are coherent; the CPU reaches them through
// HI_MPI_SYS_Mmap.

#include "mpp_core.h"

#include <sys/mman.h>

#include <cinttypes>

using namespace mpp;

namespace {

// All calls work under the one lock in State, on tables kept there: pools by id, blocks by
// physical address, and taken blocks by handle. Creating a pool reserves and maps every block up
// front, so taking a block only marks it and gives it a new handle, and releasing it only drops
// that handle. Lookups by handle therefore succeed only between the two. A pool can be destroyed
// only once all its blocks have been released.
constexpr int32_t kUnexist = MPP_ERR_CODE(MPP_MOD_VB, MPP_CAUSE_UNEXIST);
constexpr int32_t kNotPerm = MPP_ERR_CODE(MPP_MOD_VB, MPP_CAUSE_NOT_PERM);
constexpr uint32_t kMaxBlocks = 64;

// Also clears a half-built pool, where the last block may have no mapping. Needs s.mu held and no
// block taken: vbHandles is not touched here, and its raw pointers would dangle.
void free_pool_blocks(State &s, Pool &p) {
    for (auto &b : p.blocks) {
        if (b->mem) munmap(b->mem, static_cast<size_t>(b->mapped));
        s.byPhys.erase(b->phys);
        space_free(s, b->phys, b->mapped);
    }
    p.blocks.clear();
}

// Releasing a block removes its handle from the table, so a stale handle is reported just like one
// that was never issued. The pool keeps ownership of the returned block.
Block *taken_block(State &s, const char *fn, uint32_t block) {
    auto it = s.vbHandles.find(block);
    if (it != s.vbHandles.end()) return it->second;
    violation(fn, "block handle %u is not a taken pool block", block);
    return nullptr;
}

}  // namespace

MPP_EXPORT uint32_t HI_MPI_VB_CreatePool(const MPP_VB_POOL_CONFIG_ST *config) {
    const char *fn = "HI_MPI_VB_CreatePool";
    if (!config) {
        violation(fn, "null configuration");
        return MPP_VB_INVALID_POOLID;
    }
    if (config->blockSize == 0 || config->blockCount == 0 || config->blockCount > kMaxBlocks) {
        violation(fn, "%u blocks of %" PRIu64 " bytes (1 to %u blocks of at least 1 byte)",
                  config->blockCount, config->blockSize, kMaxBlocks);
        return MPP_VB_INVALID_POOLID;
    }
    if (config->remapMode != MPP_VB_REMAP_MODE_NONE) {
        violation(fn, "remap mode %u is not supported", config->remapMode);
        return MPP_VB_INVALID_POOLID;
    }
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (inject(s, MPP_STANDIN_OP_VB_CREATE_POOL, fn)) return MPP_VB_INVALID_POOLID;
    auto p = std::make_unique<Pool>();
    p->blockSize = config->blockSize;
    // Rounds up to whole pages: with a kPage of 4096, 5000 bytes become 8192. len keeps the
    // requested size, while mapping and freeing must use the rounded one.
    uint64_t mapped = (config->blockSize + kPage - 1) / kPage * kPage;
    for (uint32_t i = 0; i < config->blockCount; ++i) {
        auto b = std::make_unique<Block>();
        b->kind = Kind::VbBlock;
        b->len = config->blockSize;
        b->mapped = mapped;
        b->pool = p.get();
        // On failure this block is not in p->blocks yet and holds no address, so only the earlier
        // ones need freeing.
        if (!space_alloc(s, mapped, &b->phys)) {
            free_pool_blocks(s, *p);
            log_line("%s: no media memory for %u blocks of %" PRIu64 " bytes", fn, config->blockCount,
                     config->blockSize);
            return MPP_VB_INVALID_POOLID;
        }
        s.byPhys[b->phys] = b.get();
        b->mem = map_phys(s, b->phys, mapped);
        // b is empty after the move, hence the raw pointer. The block joins the pool before its
        // mapping is tested, so that the failure path also gives back its address and byPhys
        // entry.
        Block *raw = b.get();
        p->blocks.push_back(std::move(b));
        if (!raw->mem) {
            free_pool_blocks(s, *p);
            log_line("%s: cannot map the pool's blocks", fn);
            return MPP_VB_INVALID_POOLID;
        }
        raw->name = "pool block";
    }
    if (s.nextPoolId == MPP_VB_INVALID_POOLID) s.nextPoolId = 0;
    p->id = s.nextPoolId++;
    uint32_t id = p->id;
    // Only the pointer moves, not the Pool, so the pool pointers stored in its blocks stay valid.
    s.pools[id] = std::move(p);
    return id;
}

MPP_EXPORT int32_t HI_MPI_VB_DestroyPool(uint32_t poolId) {
    const char *fn = "HI_MPI_VB_DestroyPool";
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.pools.find(poolId);
    if (it == s.pools.end()) {
        violation(fn, "pool %u does not exist", poolId);
        return kUnexist;
    }
    uint32_t taken = it->second->takenCount();
    if (taken) {
        violation(fn, "pool %u still has %u block(s) taken", poolId, taken);
        return kNotPerm;
    }
    free_pool_blocks(s, *it->second);
    s.pools.erase(it);
    return 0;
}

MPP_EXPORT uint32_t HI_MPI_VB_GetBlock(uint32_t poolId, uint64_t size, const char *zone) {
    const char *fn = "HI_MPI_VB_GetBlock";
    if (zone && *zone) {
        violation(fn, "zone '%s' does not exist (only the default zone)", zone);
        return MPP_VB_INVALID_HANDLE;
    }
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (inject(s, MPP_STANDIN_OP_VB_GET_BLOCK, fn)) return MPP_VB_INVALID_HANDLE;
    auto it = s.pools.find(poolId);
    if (it == s.pools.end()) {
        violation(fn, "pool %u does not exist", poolId);
        return MPP_VB_INVALID_HANDLE;
    }
    Pool &p = *it->second;
    // The size is only compared with the block size: 0 passes, and a small request still takes a
    // whole block.
    if (size > p.blockSize) {
        log_line("%s: %" PRIu64 " bytes exceed the %" PRIu64 "-byte blocks of pool %u", fn, size, p.blockSize,
                 poolId);
        return MPP_VB_INVALID_HANDLE;
    }
    for (auto &b : p.blocks) {
        if (b->taken) continue;
        // Steps over 0 and the invalid handle when the counter reaches them, so neither ever names
        // a block.
        if (s.nextVbHandle == MPP_VB_INVALID_HANDLE || s.nextVbHandle == 0) s.nextVbHandle = 1;
        b->taken = true;
        b->handle = s.nextVbHandle++;
        s.vbHandles[b->handle] = b.get();
        return b->handle;
    }
    log_line("%s: pool %u has no free block", fn, poolId);
    return MPP_VB_INVALID_HANDLE;
}

MPP_EXPORT int32_t HI_MPI_VB_ReleaseBlock(uint32_t block) {
    const char *fn = "HI_MPI_VB_ReleaseBlock";
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    Block *b = taken_block(s, fn, block);
    if (!b) return kUnexist;
    // Counts planes, not tasks: a pending frame with both planes in this block holds two
    // references.
    if (b->pins) {
        violation(fn, "block %u is in use by pending engine tasks (%d plane references)", block, b->pins);
        return kNotPerm;
    }
    // A mapping left open would let the CPU write into the block after it has been handed out
    // again.
    if (!b->maps.empty()) {
        violation(fn, "block %u is still mapped %zu time(s)", block, b->maps.size());
        return kNotPerm;
    }
    b->taken = false;
    b->handle = MPP_VB_INVALID_HANDLE;
    // Erases by the argument, because b->handle has just been overwritten.
    s.vbHandles.erase(block);
    return 0;
}

// Returns 0 for a handle that is not taken.
MPP_EXPORT uint64_t HI_MPI_VB_Handle2PhysAddr(uint32_t block) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    Block *b = taken_block(s, "HI_MPI_VB_Handle2PhysAddr", block);
    return b ? b->phys : 0;
}

MPP_EXPORT uint32_t HI_MPI_VB_Handle2PoolId(uint32_t block) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    Block *b = taken_block(s, "HI_MPI_VB_Handle2PoolId", block);
    return b ? b->pool->id : MPP_VB_INVALID_POOLID;
}
