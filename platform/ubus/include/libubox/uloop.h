/* uloop: a single-threaded event loop over file descriptors and timers.
 * uloop_init sets SIGINT and SIGTERM to end the loop and ignores SIGPIPE,
 * each only where its default action is in place; uloop_done gives them
 * back. uloop_run returns after uloop_end() (0) or the signal that ended
 * it (its number); a signal before uloop_run does not end the next run. */
#ifndef LIBUBOX_ULOOP_H
#define LIBUBOX_ULOOP_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/time.h>

#include "list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct uloop_fd;
struct uloop_timeout;

typedef void (*uloop_fd_handler)(struct uloop_fd *u, unsigned int events);
typedef void (*uloop_timeout_handler)(struct uloop_timeout *t);

#define ULOOP_READ		(1 << 0)
#define ULOOP_WRITE		(1 << 1)
#define ULOOP_EDGE_TRIGGER	(1 << 2)
#define ULOOP_BLOCKING		(1 << 3)

#define ULOOP_EVENT_MASK	(ULOOP_READ | ULOOP_WRITE)

struct uloop_fd {
	uloop_fd_handler cb;
	int fd;
	bool eof;
	bool error;
	bool registered;
	uint8_t flags;
};

struct uloop_timeout {
	struct list_head list;
	bool pending;

	uloop_timeout_handler cb;
	struct timeval time;
};

extern bool uloop_cancelled;

/* Watch fd for the ULOOP_READ / ULOOP_WRITE events in flags (adding it again
 * changes the flags). Without ULOOP_BLOCKING the fd is made non-blocking. */
int uloop_fd_add(struct uloop_fd *sock, unsigned int flags);
int uloop_fd_delete(struct uloop_fd *sock);

int uloop_timeout_add(struct uloop_timeout *timeout);
int uloop_timeout_set(struct uloop_timeout *timeout, int msecs);
int uloop_timeout_cancel(struct uloop_timeout *timeout);

static inline void uloop_end(void)
{
	uloop_cancelled = true;
}

int uloop_init(void);
int uloop_run(void);
void uloop_done(void);

#ifdef __cplusplus
}
#endif

#endif
