#ifndef PLATFORM_MPP_STANDIN_H
#define PLATFORM_MPP_STANDIN_H

/*
 * Test controls of the software media chip (libmpp_standin). Production code
 * never calls these; tests use them to inject failures, slow the engines
 * down, read counters and list what is still alive.
 *
 * Every misuse the chip detects (a bad address or range, a mismatched
 * physical/virtual pair, a malformed task, an engine reading CPU data that
 * was not flushed, the CPU and an engine changing the same cache line
 * between two syncs, ...) logs one line to standard error and counts as a
 * violation. Test fixtures assert that the count stays 0.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Operations whose Nth call can be made to fail. */
typedef enum {
    MPP_STANDIN_OP_MMZ_ALLOC = 0, /* HI_MPI_SYS_MmzAlloc and HI_MPI_SYS_MmzAlloc_Cached */
    MPP_STANDIN_OP_FLUSH_CACHE,   /* HI_MPI_SYS_MmzFlushCache */
    MPP_STANDIN_OP_MMAP,          /* HI_MPI_SYS_Mmap */
    MPP_STANDIN_OP_VB_CREATE_POOL,
    MPP_STANDIN_OP_VB_GET_BLOCK,
    MPP_STANDIN_OP_VGS_BEGIN_JOB,
    MPP_STANDIN_OP_VGS_ADD_TASK,
    MPP_STANDIN_OP_VGS_END_JOB,
    MPP_STANDIN_OP_IVE_SUBMIT, /* HI_MPI_IVE_Resize, HI_MPI_IVE_CSC, HI_MPI_IVE_MagAndAng */
    MPP_STANDIN_OP_IVE_QUERY,
    MPP_STANDIN_OP_MMZ_FREE,       /* HI_MPI_SYS_MmzFree: the block stays allocated */
    MPP_STANDIN_OP_NNIE_LOAD,      /* HI_MPI_SVP_NNIE_LoadModel */
    MPP_STANDIN_OP_NNIE_UNLOAD,    /* HI_MPI_SVP_NNIE_UnloadModel: the model stays loaded */
    MPP_STANDIN_OP_NNIE_TSK_BUF,   /* HI_MPI_SVP_NNIE_GetTskBufSize */
    MPP_STANDIN_OP_NNIE_FORWARD,   /* HI_MPI_SVP_NNIE_Forward */
    MPP_STANDIN_OP_NNIE_QUERY,     /* HI_MPI_SVP_NNIE_Query: the pass is abandoned */
    MPP_STANDIN_OP_COUNT
} mpp_standin_op;

/* The nth call of op from now on (1 = the next one) fails with the error
 * the chip reports for that operation; 0 cancels. An injected failure is
 * logged but is not a violation. An injected query failure abandons the
 * task: its handle is spent and its output is not written. */
void mpp_standin_fail_nth(mpp_standin_op op, uint32_t n);

/* Every IVE task answers HI_MPI_IVE_Query with the busy code n times
 * before it finishes. */
void mpp_standin_set_ive_busy(uint32_t n);

/* Every NNIE pass answers HI_MPI_SVP_NNIE_Query with the busy code n times
 * before it finishes. The setting applies to passes already started too, so
 * a test can end an endless busy spell. */
void mpp_standin_set_nnie_busy(uint32_t n);

/*
 * Forward gate, for deterministic batching tests. While the gate is closed,
 * HI_MPI_SVP_NNIE_Forward checks its pass and then waits until the gate
 * opens. A pass held longer than timeoutMs fails with a violation instead
 * of hanging the test. mpp_standin_reset opens the gate.
 */
void mpp_standin_nnie_gate_close(uint32_t timeoutMs);
void mpp_standin_nnie_gate_open(void);
/* Waits until at least n forwards are held at the gate, at most timeoutMs;
 * returns the number held. */
uint32_t mpp_standin_nnie_gate_wait(uint32_t n, uint32_t timeoutMs);

/* Byte written into the row padding of every destination blob (between
 * width x element size and the stride): a reader that takes padding for data
 * sees 0x7F7F7F7F, a Q12 value above 500,000. */
#define MPP_STANDIN_NNIE_PAD_BYTE 0x7Fu

typedef struct {
    uint32_t vgsTasksRun;      /* scale tasks done by HI_MPI_VGS_EndJob */
    uint32_t vgsJobsEnded;     /* jobs ended successfully */
    uint32_t iveResizeImages;  /* images scaled by HI_MPI_IVE_Resize tasks */
    uint32_t iveCscRun;        /* CSC tasks done */
    uint32_t iveMagAndAngRun;  /* MagAndAng tasks done */
    uint32_t iveBusyAnswers;   /* busy codes returned by HI_MPI_IVE_Query */
    uint32_t flushes;          /* successful HI_MPI_SYS_MmzFlushCache calls */
    uint32_t staleEngineReads; /* engine reads of CPU changes not flushed (also violations) */
    uint32_t cacheConflicts;   /* lines changed by CPU and engine between syncs (also violations) */
    uint32_t injectedFailures; /* failures made by mpp_standin_fail_nth */
    uint32_t nnieLoads;        /* models loaded */
    uint32_t nnieForwards;     /* passes started by HI_MPI_SVP_NNIE_Forward */
    uint32_t nniePassesRun;    /* passes computed and reported finished */
    uint32_t nnieImages;       /* images (or sequences) of the passes run */
    uint32_t nnieBusyAnswers;  /* busy codes returned by HI_MPI_SVP_NNIE_Query */
    uint32_t nnieGateHolds;    /* forwards that waited at the closed gate */
} mpp_standin_counters;

void mpp_standin_get_counters(mpp_standin_counters *out);

/* Violations since the last reset. */
uint32_t mpp_standin_violations(void);

/* Copies the text of the latest violation (empty when none) into buf,
 * NUL-terminated and truncated to size; returns its full length. */
size_t mpp_standin_last_violation(char *buf, size_t size);

/* Clears counters, violations, injected failures and the busy settings, and
 * opens the forward gate. Live objects are kept. */
void mpp_standin_reset(void);

/* Everything alive: media blocks (with their names), pools, pool blocks
 * taken, mappings, open VGS jobs, IVE handles not yet reported finished,
 * loaded models and NNIE passes not yet reported finished. */
typedef struct {
    uint32_t mmzBlocks;
    uint32_t pools;
    uint32_t vbBlocksTaken;
    uint32_t mappings;
    uint32_t vgsJobs;
    uint32_t iveHandles;
    uint32_t models;
    uint32_t nnieTasks;
} mpp_standin_live;

/* Returns the total of all counts. */
uint32_t mpp_standin_get_live(mpp_standin_live *out);

/* One line a live object, into buf (NUL-terminated, truncated to size);
 * returns the full length. */
size_t mpp_standin_live_report(char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
