// Media memory, pools, mappings and the live listing.

#include "mpp_test_util.h"

#include <fstream>
#include <set>
#include <sstream>

using namespace mpptest;

// C linkage keeps the name unmangled, so this declaration can link to a definition compiled as C.
extern "C" size_t mpp_header_c_sizes(void);

namespace {

// Permissions of the process mapping that holds addr ("" when unmapped).
std::string mapping_perms(uint64_t addr) {
    // The file is opened on every call, so the answer reflects the mappings of that moment. Linux
    // prints one mapping per line: a hexadecimal range "lo-hi", then the permissions.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms;
        in >> range >> perms;
        size_t dash = range.find('-');
        uint64_t lo = std::stoull(range.substr(0, dash), nullptr, 16);
        uint64_t hi = std::stoull(range.substr(dash + 1), nullptr, 16);
        // The end address is exclusive: for a range 1000-2000, 0x1fff matches and 0x2000 does not.
        if (addr >= lo && addr < hi) return perms;
    }
    return "";
}

TEST(Header, CompilesAsC) { EXPECT_GT(mpp_header_c_sizes(), sizeof(MPP_VGS_TASK_ST)); }

// An empty subclass gives these tests a suite name of their own, while Mpp still resets the state
// before each test and checks for leftovers after it.
class Memory : public Mpp {};

// Five lengths times cached and uncached give ten blocks. The vector keeps them alive together,
// because distinct addresses mean little once a block has been freed. Mmz cannot be copied, hence
// the unique_ptr.
TEST_F(Memory, BlocksArePageAlignedWithDistinctPhysicalAddressesBelow4G) {
    std::vector<std::unique_ptr<Mmz>> blocks;
    std::set<uint64_t> phys;
    for (uint32_t len : {1u, 100u, 4096u, 4097u, 300000u}) {
        for (bool cached : {false, true}) {
            blocks.push_back(std::make_unique<Mmz>(len, cached));
            const Mmz &m = *blocks.back();
            ASSERT_NE(nullptr, m.virt);
            EXPECT_NE(0u, m.phys);
            EXPECT_EQ(0u, m.phys % 4096);
            EXPECT_EQ(0u, m.v() % 4096);
            // phys is 64 bits wide, so the sum cannot wrap at 4 GiB and hide a block that crosses
            // the limit.
            EXPECT_LT(m.phys + len, 1ull << 32);
            EXPECT_TRUE(phys.insert(m.phys).second);
            std::memset(m.virt, 0x5A, len);  // the whole length is writable
            // A physical address used as a pointer faults instead of hitting memory.
            EXPECT_EQ("---p", mapping_perms(m.phys));
        }
    }
    // No physical address is also a virtual address of any block.
    for (const auto &b : blocks)
        for (const auto &c : blocks) {
            // The pairs include a block with itself, so a physical address may not lie in its own
            // block's virtual range either.
            EXPECT_FALSE(c->phys >= b->v() && c->phys < b->v() + b->len);
        }
    mpp_standin_live live;
    // The return value is the total over the kinds of object. Only media blocks exist here, so it
    // equals mmzBlocks.
    EXPECT_EQ(10u, mpp_standin_get_live(&live));
    EXPECT_EQ(10u, live.mmzBlocks);
}

// Creates at least one object of each kind the report covers. The total of 8 is three media blocks
// (named, img, assist) plus one each of pool, taken pool block, mapping, VGS job and IVE handle.
TEST_F(Memory, LiveReportNamesEveryKindOfObject) {
    Mmz named(1000, true, "model_src");
    MPP_VB_POOL_CONFIG_ST cfg{4096, 8, MPP_VB_REMAP_MODE_NONE};
    uint32_t pool = HI_MPI_VB_CreatePool(&cfg);
    ASSERT_NE(MPP_VB_INVALID_POOLID, pool);
    uint32_t blk = HI_MPI_VB_GetBlock(pool, 4096, nullptr);
    ASSERT_NE(MPP_VB_INVALID_HANDLE, blk);
    void *map = HI_MPI_SYS_Mmap(HI_MPI_VB_Handle2PhysAddr(blk), 4096);
    ASSERT_NE(nullptr, map);
    int32_t job;
    ASSERT_EQ(0, HI_MPI_VGS_BeginJob(&job));
    Mmz img(64 * 64 * 2), assist(MPP_IVE_RESIZE_ASSIST_BYTES);
    MPP_IVE_IMAGE_ST src = ive_image(img, MPP_IVE_IMAGE_TYPE_U8C1, 64, 64, 64);
    // Source and destination share img: the source fills 64 rows of 64 bytes, so the destination
    // starts at 4096 and ends at 4096 + 32 * 64 = 6144, within the 8192 bytes.
    MPP_IVE_IMAGE_ST dst = ive_image(img, MPP_IVE_IMAGE_TYPE_U8C1, 32, 32, 64, 64 * 64);
    MPP_IVE_RESIZE_CTRL_ST ctrl{MPP_IVE_RESIZE_MODE_LINEAR, {assist.phys, assist.v(), assist.len}, 1};
    int32_t h;
    ASSERT_EQ(0, HI_MPI_IVE_Resize(&h, &src, &dst, &ctrl, 1));

    mpp_standin_live live;
    EXPECT_EQ(8u, mpp_standin_get_live(&live));
    EXPECT_EQ(3u, live.mmzBlocks);
    EXPECT_EQ(1u, live.pools);
    EXPECT_EQ(1u, live.vbBlocksTaken);
    EXPECT_EQ(1u, live.mappings);
    EXPECT_EQ(1u, live.vgsJobs);
    EXPECT_EQ(1u, live.iveHandles);
    std::string report = live_report();
    for (const char *word : {"'model_src'", "cached", "pool ", "pool block", "mapping", "vgs job", "ive handle"})
        EXPECT_NE(std::string::npos, report.find(word)) << word << " missing from:\n" << report;

    // The order of the cleanup matters: a mapped block refuses its release, and a pool with a
    // taken block refuses to be destroyed. The three media blocks go last, through their
    // destructors.
    EXPECT_EQ(0, finish(h));
    EXPECT_EQ(0, HI_MPI_VGS_CancelJob(job));
    EXPECT_EQ(0, HI_MPI_SYS_Munmap(map, 4096));
    EXPECT_EQ(0, HI_MPI_VB_ReleaseBlock(blk));
    EXPECT_EQ(0, HI_MPI_VB_DestroyPool(pool));
}

// The refused calls must leave a and b allocated, since their destructors expect the correct free
// to succeed at the end of the test.
TEST_F(Memory, FreeNeedsTheExactPair) {
    Mmz a(8192), b(8192, true);
    EXPECT_NE(0, HI_MPI_SYS_MmzFree(a.phys, b.virt));
    expect_violation("does not belong");
    // Both addresses move by the same 16 bytes, so they still match each other and the refusal
    // concerns the block's start alone.
    EXPECT_NE(0, HI_MPI_SYS_MmzFree(a.phys + 16, a.virt + 16));
    expect_violation("not the start");
    EXPECT_NE(0, HI_MPI_SYS_MmzFree(a.v(), a.virt));  // virtual address passed as physical
    expect_violation("not the start");
    uint64_t p;
    void *v;
    ASSERT_EQ(0, HI_MPI_SYS_MmzAlloc(&p, &v, "once", nullptr, 100));
    EXPECT_EQ(0, HI_MPI_SYS_MmzFree(p, v));
    EXPECT_NE(0, HI_MPI_SYS_MmzFree(p, v));
    expect_violation("not the start");
}

TEST_F(Memory, AllocationRefusals) {
    uint64_t p;
    void *v;
    EXPECT_NE(0, HI_MPI_SYS_MmzAlloc(nullptr, &v, "x", nullptr, 10));
    expect_violation("null");
    EXPECT_NE(0, HI_MPI_SYS_MmzAlloc_Cached(&p, nullptr, "x", nullptr, 10));
    expect_violation("null");
    EXPECT_NE(0, HI_MPI_SYS_MmzAlloc(&p, &v, "x", nullptr, 0));
    expect_violation("length 0");
    EXPECT_NE(0, HI_MPI_SYS_MmzAlloc(&p, &v, "x", "anonymous", 10));
    expect_violation("zone");
    // Exhaustion is a condition, not a misuse.
    EXPECT_EQ(MPP_ERR_CODE(MPP_MOD_SYS, MPP_CAUSE_NOMEM), HI_MPI_SYS_MmzAlloc(&p, &v, "huge", nullptr, 0xFFFFFFFFu));
    // expect_violation cleared the earlier counts, so zero here shows that running out of memory
    // was not recorded as a violation.
    EXPECT_EQ(0u, mpp_standin_violations());
}

// The countdown is shared by the plain and the cached allocation: "a" and "b" use one each, and
// "c" is the third call. The fourth succeeds again.
TEST_F(Memory, InjectedAllocationFailureHitsTheNthCallOnly) {
    mpp_standin_fail_nth(MPP_STANDIN_OP_MMZ_ALLOC, 3);
    uint64_t p[4];
    void *v[4];
    EXPECT_EQ(0, HI_MPI_SYS_MmzAlloc(&p[0], &v[0], "a", nullptr, 10));
    EXPECT_EQ(0, HI_MPI_SYS_MmzAlloc_Cached(&p[1], &v[1], "b", nullptr, 10));
    EXPECT_EQ(MPP_ERR_CODE(MPP_MOD_SYS, MPP_CAUSE_NOMEM), HI_MPI_SYS_MmzAlloc(&p[2], &v[2], "c", nullptr, 10));
    EXPECT_EQ(0, HI_MPI_SYS_MmzAlloc(&p[3], &v[3], "d", nullptr, 10));
    EXPECT_EQ(1u, counters().injectedFailures);
    // Index 2 is left out because its allocation failed and there is no block to free.
    for (int i : {0, 1, 3}) EXPECT_EQ(0, HI_MPI_SYS_MmzFree(p[i], v[i]));
}

TEST_F(Memory, FlushChecksItsRange) {
    Mmz m(10000, true), other(100, true);
    // 100 + 9900 ends exactly at the block's 10000 bytes. The next call asks for one byte more and
    // is refused.
    EXPECT_EQ(0, HI_MPI_SYS_MmzFlushCache(m.phys + 100, m.virt + 100, 9900));
    EXPECT_NE(0, HI_MPI_SYS_MmzFlushCache(m.phys + 100, m.virt + 100, 9901));
    expect_violation("overrun");
    EXPECT_NE(0, HI_MPI_SYS_MmzFlushCache(m.phys, other.virt, 10));
    expect_violation("does not belong");
    EXPECT_NE(0, HI_MPI_SYS_MmzFlushCache(m.v(), m.virt, 10));
    expect_violation("no media block");
    EXPECT_NE(0, HI_MPI_SYS_MmzFlushCache(0, m.virt, 10));
    expect_violation("required");
    // Set after the last expect_violation, because that helper resets the test controls and would
    // drop the pending failure.
    mpp_standin_fail_nth(MPP_STANDIN_OP_FLUSH_CACHE, 1);
    EXPECT_NE(0, HI_MPI_SYS_MmzFlushCache(m.phys, m.virt, 10));
    EXPECT_EQ(0, HI_MPI_SYS_MmzFlushCache(m.phys, m.virt, 10));
    // The successful flush at the top of the test is not in this count either: the resets inside
    // expect_violation have cleared the counters since.
    EXPECT_EQ(1u, counters().flushes);  // the refused and the injected ones do not count
}

class Pools : public Mpp {
  protected:
    // Returns MPP_VB_INVALID_POOLID when the pool cannot be created; callers check that
    // themselves. The default size matters to the tests, which ask for 10000 bytes as the largest
    // fit and 10001 as too big.
    uint32_t make(uint64_t size = 10000, uint32_t count = 8) {
        MPP_VB_POOL_CONFIG_ST cfg{size, count, MPP_VB_REMAP_MODE_NONE};
        return HI_MPI_VB_CreatePool(&cfg);
    }
};

TEST_F(Pools, EightBlocksThenNone) {
    uint32_t pool = make();
    ASSERT_NE(MPP_VB_INVALID_POOLID, pool);
    std::vector<uint32_t> blocks;
    std::set<uint64_t> phys;
    for (int i = 0; i < 8; ++i) {
        // The first request takes the full block size and the others half of it. Each still uses
        // up a whole block, so the pool is empty after eight.
        uint32_t b = HI_MPI_VB_GetBlock(pool, i == 0 ? 10000 : 5000, nullptr);
        ASSERT_NE(MPP_VB_INVALID_HANDLE, b);
        EXPECT_EQ(pool, HI_MPI_VB_Handle2PoolId(b));
        uint64_t p = HI_MPI_VB_Handle2PhysAddr(b);
        EXPECT_NE(0u, p);
        EXPECT_EQ(0u, p % 4096);
        EXPECT_TRUE(phys.insert(p).second);
        blocks.push_back(b);
    }
    EXPECT_EQ(MPP_VB_INVALID_HANDLE, HI_MPI_VB_GetBlock(pool, 100, nullptr));  // none free
    EXPECT_EQ(0u, mpp_standin_violations());
    ASSERT_EQ(0, HI_MPI_VB_ReleaseBlock(blocks[3]));
    uint32_t again = HI_MPI_VB_GetBlock(pool, 100, nullptr);
    EXPECT_NE(MPP_VB_INVALID_HANDLE, again);
    EXPECT_NE(blocks[3], again);  // a released handle is not reused at once
    // Slot 3 takes the new handle, so the loop below releases eight taken blocks and not the stale
    // handle a second time.
    blocks[3] = again;
    for (uint32_t b : blocks) EXPECT_EQ(0, HI_MPI_VB_ReleaseBlock(b));
    EXPECT_EQ(0, HI_MPI_VB_DestroyPool(pool));
}

TEST_F(Pools, RefusalsAndFailures) {
    uint32_t pool = make();
    ASSERT_NE(MPP_VB_INVALID_POOLID, pool);
    EXPECT_EQ(MPP_VB_INVALID_HANDLE, HI_MPI_VB_GetBlock(pool, 10001, nullptr));  // too big: not a misuse
    EXPECT_EQ(0u, mpp_standin_violations());
    EXPECT_EQ(MPP_VB_INVALID_HANDLE, HI_MPI_VB_GetBlock(pool + 1000, 100, nullptr));
    expect_violation("does not exist");
    uint32_t b = HI_MPI_VB_GetBlock(pool, 100, nullptr);
    ASSERT_NE(MPP_VB_INVALID_HANDLE, b);
    EXPECT_NE(0, HI_MPI_VB_DestroyPool(pool));
    expect_violation("taken");
    EXPECT_NE(0, HI_MPI_VB_ReleaseBlock(b + 1000));
    expect_violation("not a taken pool block");
    // The three lookups report a bad handle differently: a nonzero code, address 0 and the invalid
    // pool id.
    EXPECT_EQ(0u, HI_MPI_VB_Handle2PhysAddr(b + 1000));
    expect_violation("not a taken pool block");
    EXPECT_EQ(MPP_VB_INVALID_POOLID, HI_MPI_VB_Handle2PoolId(b + 1000));
    expect_violation("not a taken pool block");
    // Read while the block is still taken, so that the address can be tried again after the
    // release.
    uint64_t phys = HI_MPI_VB_Handle2PhysAddr(b);
    EXPECT_NE(0, HI_MPI_SYS_MmzFree(phys, nullptr));
    expect_violation("pool block");
    EXPECT_EQ(0, HI_MPI_VB_ReleaseBlock(b));
    EXPECT_NE(0, HI_MPI_VB_ReleaseBlock(b));
    expect_violation("not a taken pool block");
    // A released block is no longer reachable by address.
    EXPECT_EQ(nullptr, HI_MPI_SYS_Mmap(phys, 100));
    expect_violation("no media block in use");
    EXPECT_EQ(0, HI_MPI_VB_DestroyPool(pool));
    EXPECT_NE(0, HI_MPI_VB_DestroyPool(pool));
    expect_violation("does not exist");

    // Each row breaks one setting: size 0, no blocks, 65 blocks, remap mode 1.
    MPP_VB_POOL_CONFIG_ST bad[] = {{0, 8, 0}, {100, 0, 0}, {100, 65, 0}, {100, 8, 1}};
    for (const auto &cfg : bad) {
        EXPECT_EQ(MPP_VB_INVALID_POOLID, HI_MPI_VB_CreatePool(&cfg));
        expect_violation("");
    }
    EXPECT_EQ(MPP_VB_INVALID_POOLID, HI_MPI_VB_CreatePool(nullptr));
    expect_violation("null");
    // Eight blocks of 2^40 bytes come to 8 TiB. A violation recorded here would show up in
    // TearDown.
    EXPECT_EQ(MPP_VB_INVALID_POOLID, make(uint64_t{1} << 40));  // no memory: not a misuse
    mpp_standin_fail_nth(MPP_STANDIN_OP_VB_CREATE_POOL, 1);
    EXPECT_EQ(MPP_VB_INVALID_POOLID, make());
    pool = make();
    ASSERT_NE(MPP_VB_INVALID_POOLID, pool);
    // The pool still has free blocks when the second request fails, so the failure comes from the
    // injection and only b needs releasing.
    mpp_standin_fail_nth(MPP_STANDIN_OP_VB_GET_BLOCK, 2);
    b = HI_MPI_VB_GetBlock(pool, 100, nullptr);
    EXPECT_EQ(MPP_VB_INVALID_HANDLE, HI_MPI_VB_GetBlock(pool, 100, nullptr));
    EXPECT_EQ(2u, counters().injectedFailures);
    EXPECT_EQ(0, HI_MPI_VB_ReleaseBlock(b));
    EXPECT_EQ(0, HI_MPI_VB_DestroyPool(pool));
}

TEST_F(Pools, MappingsAreCoherentAliases) {
    uint32_t pool = make(8192, 8);
    uint32_t b = HI_MPI_VB_GetBlock(pool, 8192, nullptr);
    uint64_t phys = HI_MPI_VB_Handle2PhysAddr(b);
    auto *m1 = static_cast<uint8_t *>(HI_MPI_SYS_Mmap(phys, 8192));
    // This mapping starts inside the block at an offset that is not page aligned. It covers bytes
    // 5000 to 5099, so m2[99] and m1[5099] are the same byte.
    auto *m2 = static_cast<uint8_t *>(HI_MPI_SYS_Mmap(phys + 5000, 100));
    ASSERT_NE(nullptr, m1);
    ASSERT_NE(nullptr, m2);
    EXPECT_NE(m1 + 5000, m2);  // a mapping of its own
    m1[5000] = 77;
    EXPECT_EQ(77, m2[0]);
    m2[99] = 78;
    EXPECT_EQ(78, m1[5099]);
    // Flushing coherent memory is allowed and changes nothing.
    EXPECT_EQ(0, HI_MPI_SYS_MmzFlushCache(phys + 5000, m2, 100));
    EXPECT_NE(0, HI_MPI_VB_ReleaseBlock(b));
    expect_violation("mapped");
    EXPECT_NE(0, HI_MPI_SYS_Munmap(m2, 99));
    expect_violation("length");
    // m2 + 1 with length 99 ends where the mapping ends, but Munmap wants the address that Mmap
    // returned.
    EXPECT_NE(0, HI_MPI_SYS_Munmap(m2 + 1, 99));
    expect_violation("not a mapping");
    // 8000 + 193 = 8193, one byte past the 8192-byte block.
    EXPECT_EQ(nullptr, HI_MPI_SYS_Mmap(phys + 8000, 193));
    expect_violation("overrun");
    EXPECT_EQ(nullptr, HI_MPI_SYS_Mmap(phys, 0));
    expect_violation("length 0");
    EXPECT_EQ(0, HI_MPI_SYS_Munmap(m2, 100));
    EXPECT_EQ(0, HI_MPI_SYS_Munmap(m1, 8192));
    // A failed Mmap must leave no mapping behind, or the release below would be refused.
    mpp_standin_fail_nth(MPP_STANDIN_OP_MMAP, 1);
    EXPECT_EQ(nullptr, HI_MPI_SYS_Mmap(phys, 10));
    EXPECT_EQ(0, HI_MPI_VB_ReleaseBlock(b));
    EXPECT_EQ(0, HI_MPI_VB_DestroyPool(pool));
}

TEST_F(Memory, MappedMediaBlockCannotBeFreed) {
    Mmz m(5000, true);
    void *map = HI_MPI_SYS_Mmap(m.phys, 5000);
    ASSERT_NE(nullptr, map);
    // The pair is the correct one, so the live mapping is the sole reason for the refusal.
    EXPECT_NE(0, HI_MPI_SYS_MmzFree(m.phys, m.virt));
    expect_violation("still mapped");
    // Must come before m goes out of scope, because its destructor expects the free to succeed.
    EXPECT_EQ(0, HI_MPI_SYS_Munmap(map, 5000));
}

}  // namespace
