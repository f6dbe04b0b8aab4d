#ifndef IA_QUE_H
#define IA_QUE_H

/*
 * Bounded, thread-safe ring of opaque pointers with blocking, timed and
 * non-blocking put and get at both ends. The queue stores the pointers only;
 * it never owns or frees what they point at.
 *
 * timeout (milliseconds): -1 (or any other negative value) waits without
 * limit, 0 does not wait, N > 0 waits at most N ms. Results: 0 success, -1
 * failure (null handle, nothing to take / no room with timeout 0), -2 when a
 * timed wait ran out.
 */

#include "ia_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t curRd;   /* slot of the oldest entry */
    uint32_t curWr;   /* slot for the next appended entry */
    uint32_t len;     /* capacity, fixed at creation */
    uint32_t count;   /* entries held */
    void **queue;     /* len slots */
    pthread_mutex_t lock;
    pthread_cond_t condRd;  /* readers wait here while empty */
    pthread_cond_t condWr;  /* writers wait here while full */
    /* Library-internal state, after the fields above. */
    int stopped;       /* set by the owner's stop: waits fail at once */
    uint32_t waitRd;   /* threads waiting in a get */
    uint32_t waitWr;   /* threads waiting in a put */
} IA_queObj;

IA_EXPORT int IA_queCreate(void **handle, uint32_t len);
/* No thread may be inside an operation on the queue, or enter one later. */
IA_EXPORT int IA_queDelete(void *handle);
IA_EXPORT int IA_quePut(void *handle, void *value, int timeout);
/* The value becomes the next one to be read. */
IA_EXPORT int IA_quePutToHead(void *handle, void *value, int timeout);
IA_EXPORT int IA_queGet(void *handle, void **value, int timeout);
/* Takes the newest entry. */
IA_EXPORT int IA_queGetFromTail(void *handle, void **value, int timeout);
IA_EXPORT int IA_queGetLength(void *handle);
IA_EXPORT int IA_queGetCount(void *handle);
/* 1 or 0; -1 for a null handle, which is not "true". */
IA_EXPORT int IA_queIsEmpty(void *handle);
IA_EXPORT int IA_queIsFull(void *handle);
/* Copies the oldest entry without removing it; -1 when empty. */
IA_EXPORT int IA_quePeek(void *handle, void **value);
/* Copies every entry, oldest first, into values (room for *pCount) and sets
 * *pCount to their number; -1 when the room is too small (nothing copied)
 * or the queue is empty (*pCount = 0). */
IA_EXPORT int IA_quePeekAll(void *handle, void **values, uint32_t *pCount);

#ifdef __cplusplus
}

/*
 * Library-internal (not exported): wakes every thread waiting in a put or
 * get of the queue and makes those waits, and every later one, return -1 at
 * once without a message. Operations that need no wait still complete. Used
 * by an analyser's stop so that its worker and host threads leave the queue
 * without polling.
 */
int ia_que_stop(void *handle);
#endif

#endif
