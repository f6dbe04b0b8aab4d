// Shared state, physical address space, range checks, reporting and the
// test controls of the software media chip.

#include "mpp_core.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mpp {

namespace {

// Reporting has its own lock so engines can report without the state lock.
struct Report {
    std::mutex mu;
    uint32_t violations = 0;
    std::string last;
    mpp_standin_counters counters{};
};

Report &report() {
    static Report *r = new Report;
    return *r;
}

int open_memory_file() {
#ifdef MFD_CLOEXEC
    int fd = memfd_create("mpp-standin", MFD_CLOEXEC);
    if (fd >= 0) return fd;
#endif
    char path[] = "/tmp/mpp-standin-XXXXXX";
    int fd2 = mkstemp(path);
    if (fd2 >= 0) unlink(path);
    return fd2;
}

// Reserves the window of physical addresses below 4 GiB and the memory file
// behind it. Without them every allocation fails.
void init_space(State &s) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#if defined(MAP_32BIT) && UINTPTR_MAX > 0xFFFFFFFFu
    flags |= MAP_32BIT;
#endif
    for (uint64_t size = 512ull << 20; size >= (64ull << 20); size /= 2) {
        void *w = mmap(nullptr, static_cast<size_t>(size), PROT_NONE, flags, -1, 0);
        if (w == MAP_FAILED) continue;
        uint64_t base = reinterpret_cast<uintptr_t>(w);
        if (base + size > (1ull << 32)) {
            munmap(w, static_cast<size_t>(size));
            continue;
        }
        int fd = open_memory_file();
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
            if (fd >= 0) close(fd);
            munmap(w, static_cast<size_t>(size));
            break;
        }
        s.winBase = base;
        s.winSize = size;
        s.memFd = fd;
        s.freeRanges[0] = size;
        s.spaceReady = true;
        return;
    }
    log_line("cannot reserve the physical address window; media memory is unavailable");
}

uint64_t round_page(uint64_t n) { return (n + kPage - 1) / kPage * kPage; }

}  // namespace

uint32_t Pool::takenCount() const {
    uint32_t n = 0;
    for (const auto &b : blocks) n += b->taken ? 1 : 0;
    return n;
}

State &state() {
    static State *s = [] {
        State *st = new State;
        init_space(*st);
        return st;
    }();
    return *s;
}

bool space_alloc(State &s, uint64_t bytes, uint64_t *phys) {
    if (!s.spaceReady || bytes == 0 || bytes > s.winSize) return false;
    uint64_t need = round_page(bytes) + kPage;  // one inaccessible page after each block
    for (auto it = s.freeRanges.begin(); it != s.freeRanges.end(); ++it) {
        if (it->second < need) continue;
        uint64_t off = it->first, len = it->second;
        s.freeRanges.erase(it);
        if (len > need) s.freeRanges[off + need] = len - need;
        *phys = s.winBase + off;
        return true;
    }
    return false;
}

void space_free(State &s, uint64_t phys, uint64_t bytes) {
    uint64_t off = phys - s.winBase;
    uint64_t len = round_page(bytes) + kPage;
#ifdef FALLOC_FL_PUNCH_HOLE
    // Give the pages back; the next owner of the range starts from zeros.
    (void)fallocate(s.memFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(off),
                    static_cast<off_t>(len));
#endif
    auto next = s.freeRanges.lower_bound(off);
    if (next != s.freeRanges.end() && off + len == next->first) {
        len += next->second;
        next = s.freeRanges.erase(next);
    }
    if (next != s.freeRanges.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == off) {
            prev->second += len;
            return;
        }
    }
    s.freeRanges[off] = len;
}

uint8_t *map_phys(State &s, uint64_t phys, uint64_t bytes) {
    void *p = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, s.memFd,
                   static_cast<off_t>(phys - s.winBase));
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
}

Block *find_block(State &s, uint64_t phys) {
    auto it = s.byPhys.upper_bound(phys);
    if (it == s.byPhys.begin()) return nullptr;
    Block *b = std::prev(it)->second;
    return phys - b->phys < b->len ? b : nullptr;
}

bool virt_matches(const Block *b, uint64_t off, uint64_t len, uint64_t virt) {
    if (b->cpu && virt == reinterpret_cast<uintptr_t>(b->cpu) + off) return true;
    for (const Mapping *m : b->maps) {
        if (off >= m->off && off - m->off <= m->len && len <= m->len - (off - m->off) &&
            virt == reinterpret_cast<uintptr_t>(m->virt) + (off - m->off))
            return true;
    }
    return false;
}

bool check_plane(State &s, const char *fn, const char *what, uint64_t phys, uint64_t virt,
                 uint64_t pitch, uint64_t rowBytes, uint64_t rows, Span *out) {
    if (phys == 0) {
        violation(fn, "%s has no physical address", what);
        return false;
    }
    if (rows == 0 || rowBytes == 0 || pitch < rowBytes) {
        violation(fn, "%s: %" PRIu64 " rows of %" PRIu64 " bytes with pitch %" PRIu64 " is not a plane",
                  what, rows, rowBytes, pitch);
        return false;
    }
    Block *b = find_block(s, phys);
    if (!b) {
        violation(fn, "%s: physical address 0x%" PRIx64 " is in no media block", what, phys);
        return false;
    }
    if (!b->usable()) {
        violation(fn, "%s: physical address 0x%" PRIx64 " is in a pool block that is not taken", what,
                  phys);
        return false;
    }
    uint64_t off = phys - b->phys;
    // rows and pitch are 32-bit values, so the span fits in 64 bits.
    uint64_t span = (rows - 1) * pitch + rowBytes;
    if (span > b->len - off) {
        violation(fn, "%s: %" PRIu64 " bytes at offset %" PRIu64 " overrun block '%s' of %" PRIu64 " bytes",
                  what, span, off, b->name.c_str(), b->len);
        return false;
    }
    if (virt != 0 && !virt_matches(b, off, span, virt)) {
        violation(fn, "%s: virtual address 0x%" PRIx64 " does not belong to physical address 0x%" PRIx64,
                  what, virt, phys);
        return false;
    }
    out->block = b;
    out->off = off;
    out->pitch = pitch;
    out->rowBytes = rowBytes;
    out->rows = rows;
    return true;
}

void pin(const Span &sp) { sp.block->pins++; }
void unpin(const Span &sp) { sp.block->pins--; }

void read_span(const char *fn, const Span &sp, uint8_t *out) {
    const Block *b = sp.block;
    uint64_t stale = 0;
    for (uint64_t r = 0; r < sp.rows; ++r) {
        uint64_t o = sp.off + r * sp.pitch;
        std::memcpy(out + r * sp.rowBytes, b->mem + o, sp.rowBytes);
        if (b->cached() && std::memcmp(b->cpu + o, b->shadow + o, sp.rowBytes) != 0) {
            for (uint64_t i = 0; i < sp.rowBytes; ++i) stale += b->cpu[o + i] != b->shadow[o + i];
        }
    }
    if (stale) {
        count(&mpp_standin_counters::staleEngineReads);
        violation(fn, "engine read %" PRIu64 " bytes of cached block '%s' that the CPU changed without a flush",
                  stale, b->name.c_str());
    }
}

void write_span(const Span &sp, const uint8_t *in) {
    for (uint64_t r = 0; r < sp.rows; ++r)
        std::memcpy(sp.block->mem + sp.off + r * sp.pitch, in + r * sp.rowBytes, sp.rowBytes);
}

uint32_t check_query_args(const char *fn, int32_t *finish, int32_t block) {
    if (!finish) {
        violation(fn, "null finish pointer");
        return MPP_CAUSE_NULL_PTR;
    }
    *finish = 0;
    if (block != 0 && block != 1) {
        violation(fn, "block %d is neither 0 nor 1", block);
        return MPP_CAUSE_ILLEGAL_PARAM;
    }
    return 0;
}

bool inject(State &s, mpp_standin_op op, const char *fn) {
    uint32_t &n = s.failNth[op];
    if (n == 0 || --n != 0) return false;
    count(&mpp_standin_counters::injectedFailures);
    log_line("%s: injected failure", fn);
    return true;
}

void log_line(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "mpp-standin: %s\n", buf);
}

void violation(const char *fn, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::string text = std::string(fn) + ": " + buf;
    {
        Report &r = report();
        std::lock_guard<std::mutex> g(r.mu);
        r.violations++;
        r.last = text;
    }
    std::fprintf(stderr, "mpp-standin: VIOLATION %s\n", text.c_str());
}

void count(uint32_t mpp_standin_counters::*field, uint32_t n) {
    Report &r = report();
    std::lock_guard<std::mutex> g(r.mu);
    r.counters.*field += n;
}

}  // namespace mpp

using namespace mpp;

namespace {

size_t copy_out(const std::string &text, char *buf, size_t size) {
    if (buf && size) {
        size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return text.size();
}

void append(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string &out, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out += buf;
    out += '\n';
}

// Collects the live objects; callers hold mu.
uint32_t collect_live(State &s, mpp_standin_live *live, std::string *text) {
    mpp_standin_live l{};
    std::string t;
    for (const auto &kv : s.mmz) {
        const Block &b = *kv.second;
        l.mmzBlocks++;
        append(t, "mmz block '%s' phys 0x%" PRIx64 " %" PRIu64 " bytes %s", b.name.c_str(), b.phys, b.len,
               b.cached() ? "cached" : "non-cached");
    }
    for (const auto &kv : s.pools) {
        const Pool &p = *kv.second;
        l.pools++;
        append(t, "pool %u: %zu blocks of %" PRIu64 " bytes, %u taken", p.id, p.blocks.size(), p.blockSize,
               p.takenCount());
    }
    for (const auto &kv : s.vbHandles) {
        l.vbBlocksTaken++;
        append(t, "pool block %u of pool %u phys 0x%" PRIx64, kv.first, kv.second->pool->id,
               kv.second->phys);
    }
    for (const auto &kv : s.maps) {
        const Mapping &m = *kv.second;
        l.mappings++;
        append(t, "mapping %p %" PRIu64 " bytes of phys 0x%" PRIx64, static_cast<void *>(m.virt), m.len,
               m.block->phys + m.off);
    }
    for (const auto &kv : s.vgsJobs) {
        l.vgsJobs++;
        append(t, "vgs job %d with %zu tasks", kv.first, kv.second->tasks.size());
    }
    std::string ive;
    ive_live(s, ive, &l.iveHandles);
    t += ive;
    nnie_live(s, t, &l.models, &l.nnieTasks);
    if (live) *live = l;
    if (text) *text = t;
    return l.mmzBlocks + l.pools + l.vbBlocksTaken + l.mappings + l.vgsJobs + l.iveHandles + l.models +
           l.nnieTasks;
}

}  // namespace

MPP_EXPORT void mpp_standin_fail_nth(mpp_standin_op op, uint32_t n) {
    if (op < 0 || op >= MPP_STANDIN_OP_COUNT) return;
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    s.failNth[op] = n;
}

MPP_EXPORT void mpp_standin_set_ive_busy(uint32_t n) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    s.iveBusy = n;
}

MPP_EXPORT void mpp_standin_get_counters(mpp_standin_counters *out) {
    if (!out) return;
    Report &r = report();
    std::lock_guard<std::mutex> g(r.mu);
    *out = r.counters;
}

MPP_EXPORT uint32_t mpp_standin_violations(void) {
    Report &r = report();
    std::lock_guard<std::mutex> g(r.mu);
    return r.violations;
}

MPP_EXPORT size_t mpp_standin_last_violation(char *buf, size_t size) {
    Report &r = report();
    std::lock_guard<std::mutex> g(r.mu);
    return copy_out(r.last, buf, size);
}

MPP_EXPORT void mpp_standin_reset(void) {
    {
        State &s = state();
        std::lock_guard<std::mutex> g(s.mu);
        for (uint32_t &n : s.failNth) n = 0;
        s.iveBusy = 0;
        nnie_reset_controls(s);
    }
    Report &r = report();
    std::lock_guard<std::mutex> g(r.mu);
    r.violations = 0;
    r.last.clear();
    r.counters = mpp_standin_counters{};
}

MPP_EXPORT uint32_t mpp_standin_get_live(mpp_standin_live *out) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    return collect_live(s, out, nullptr);
}

MPP_EXPORT size_t mpp_standin_live_report(char *buf, size_t size) {
    State &s = state();
    std::string text;
    {
        std::lock_guard<std::mutex> g(s.mu);
        collect_live(s, nullptr, &text);
    }
    return copy_out(text, buf, size);
}
