#ifndef IA_ANALYSER_UTIL_H
#define IA_ANALYSER_UTIL_H

/*
 * Pieces both analysers build on, inside the libraries (nothing here is
 * exported): the gate where host operations meet an analyser's stop, zeroed
 * blocks, queues made and deleted with the analyser's messages, and the
 * reading of a model stream file.
 */

#include "ia_base_type.h"
#include "ia_que.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Host operations that use an analyser's queues pass the gate, which lets
 * them in only while it is open; the stop closes it, wakes the threads
 * waiting in the queues and then waits until every operation inside has
 * left. lock also guards the small fields the analyser shares with its
 * thread (the callback pairs). */
typedef struct {
    pthread_mutex_t lock;
    pthread_cond_t idle;  /* signalled when users drops to 0 */
    int open;             /* inited: host operations may use the queues */
    uint32_t users;       /* host operations inside now */
} IA_HOST_GATE_ST;

#define IA_HOST_GATE_INITIALIZER {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0}

#ifdef __cplusplus
}

#include <cstdio>
#include <cstring>

namespace ia {

class GateLock {
  public:
    explicit GateLock(IA_HOST_GATE_ST *g) : g_(g) { pthread_mutex_lock(&g_->lock); }
    ~GateLock() { pthread_mutex_unlock(&g_->lock); }
    GateLock(const GateLock &) = delete;
    GateLock &operator=(const GateLock &) = delete;

  private:
    IA_HOST_GATE_ST *g_;
};

// One host operation inside the gate while the object lives; ok() says
// whether the gate was open.
class HostUse {
  public:
    explicit HostUse(IA_HOST_GATE_ST *g) : g_(g) {
        GateLock l(g_);
        ok_ = g_->open != 0;
        if (ok_) ++g_->users;
    }
    ~HostUse() {
        if (!ok_) return;
        GateLock l(g_);
        if (--g_->users == 0) pthread_cond_broadcast(&g_->idle);
    }
    HostUse(const HostUse &) = delete;
    HostUse &operator=(const HostUse &) = delete;
    bool ok() const { return ok_; }

  private:
    IA_HOST_GATE_ST *g_;
    bool ok_;
};

inline void gate_set_open(IA_HOST_GATE_ST *g, bool open) {
    GateLock l(g);
    g->open = open ? 1 : 0;
}

// After the gate was closed: waits until no host operation is inside.
inline void gate_wait_idle(IA_HOST_GATE_ST *g) {
    GateLock l(g);
    while (g->users != 0) pthread_cond_wait(&g->idle, &g->lock);
}

inline void *zeroed(size_t bytes) {
    void *p = ia_base_mem_malloc(bytes);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

// A queue of len entries into *q; false, with fn's line, when it cannot be made.
inline bool make_queue(const char *fn, void **q, uint32_t len) {
    const int rc = IA_queCreate(q, len);
    if (rc != 0) std::printf("[%s|%d] IA_queCreate failed(%d) .\n", fn, __LINE__, rc);
    return rc == 0;
}

// Deletes the queue *q, when there is one, and clears *q; the deletion's
// result, a failure with fn's line.
inline int delete_queue(const char *fn, void **q) {
    if (*q == nullptr) return 0;
    const int rc = IA_queDelete(*q);
    if (rc != 0) std::printf("[%s|%d] IA_queDelete failed(%d) .\n", fn, __LINE__, rc);
    *q = nullptr;
    return rc;
}

// Destroys the model holder *h (a head detector or density estimation)
// with destroy, named in fn's line when it fails, and clears *h. One that
// cannot be released yet, because the engine may still run a forward pass
// of its model, stays in *h with its model and resize-pool reference for a
// later call to release; false then.
inline bool release_model_holder(const char *fn, const char *name, void **h, int (*destroy)(void *)) {
    if (*h == nullptr) return true;
    const int rc = destroy(*h);
    if (rc != 0) {
        std::printf("[%s|%d] %s failed(%d) .\n", fn, __LINE__, name, rc);
        return false;
    }
    *h = nullptr;
    return true;
}

// "<dir>/<file>" into buf; false, with fn's "Can't open stream file" line,
// when it does not fit: a cut path would name another file.
inline bool stream_path(const char *fn, char *buf, size_t size, const char *dir, const char *file) {
    const int len = std::snprintf(buf, size, "%s/%s", dir, file);
    if (len >= 0 && static_cast<size_t>(len) < size) return true;
    std::printf("[%s|%d] Can't open stream file: %s/%s\n", fn, __LINE__, dir, file);
    return false;
}

// The model file opened for reading at its start and its size in *size;
// null, with fn's line, when it cannot be opened, is empty or does not fit
// 32 bits.
inline std::FILE *open_stream(const char *fn, const char *path, uint32_t *size) {
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::printf("[%s|%d] Can't open stream file: %s\n", fn, __LINE__, path);
        return nullptr;
    }
    long bytes = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) bytes = std::ftell(f);
    if (bytes <= 0 || static_cast<unsigned long>(bytes) > UINT32_MAX || std::fseek(f, 0, SEEK_SET) != 0) {
        std::printf("[%s|%d] stream file is empty or unreadable: %s\n", fn, __LINE__, path);
        std::fclose(f);
        return nullptr;
    }
    *size = static_cast<uint32_t>(bytes);
    return f;
}

// Reads the rest of the file whole into buf and closes it; false, with fn's
// "size is not matched!" line, on a short read.
inline bool read_stream(const char *fn, std::FILE *f, void *buf, uint32_t size) {
    const bool whole = std::fread(buf, 1, size, f) == size;
    std::fclose(f);
    if (!whole) std::printf("[%s|%d] size is not matched!\n", fn, __LINE__);
    return whole;
}

}  // namespace ia
#endif

#endif
