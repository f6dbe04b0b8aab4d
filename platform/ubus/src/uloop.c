/* The event loop: epoll over the registered descriptors, a list of timers
 * sorted by expiry, and SIGINT / SIGTERM ending uloop_run. uloop_init takes
 * the signals over (and ignores SIGPIPE) where their default action is in
 * place; uloop_done gives them back. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <libubox/uloop.h>
#include <libubox/utils.h>

#include "export.h"

#define ULOOP_MAX_EVENTS 32

UBUS_EXPORT bool uloop_cancelled;

static int poll_fd = -1;
static struct list_head timeouts = LIST_HEAD_INIT(timeouts);
/* The signal that ended uloop_run, 0 if none did. */
static int uloop_status;

/* A signal handler writes a byte here, so an epoll_wait entered just after
 * the handler ran returns at once instead of sleeping through it. */
static int waker_pipe[2] = { -1, -1 };
static struct uloop_fd waker_fd;

/* Events of the current epoll batch; a descriptor deleted by a callback is
 * cleared here so the rest of the batch does not touch it. */
static struct epoll_event cur_events[ULOOP_MAX_EVENTS];
static int cur_nfds;
static int cur_idx;

static void waker_drain(struct uloop_fd *u, unsigned int events)
{
	char buf[16];

	(void)events;
	while (read(u->fd, buf, sizeof(buf)) > 0)
		;
}

static int waker_init(void)
{
	if (waker_pipe[0] >= 0)
		return 0;
	if (pipe2(waker_pipe, O_NONBLOCK | O_CLOEXEC) < 0) {
		waker_pipe[0] = waker_pipe[1] = -1;
		return -1;
	}
	memset(&waker_fd, 0, sizeof(waker_fd));
	waker_fd.fd = waker_pipe[0];
	waker_fd.cb = waker_drain;
	return uloop_fd_add(&waker_fd, ULOOP_READ);
}

static void waker_done(void)
{
	if (waker_pipe[0] < 0)
		return;
	uloop_fd_delete(&waker_fd);
	close(waker_pipe[0]);
	close(waker_pipe[1]);
	waker_pipe[0] = waker_pipe[1] = -1;
}

static void handle_signal(int signo)
{
	int saved = errno;

	uloop_status = signo;
	uloop_cancelled = true;
	if (waker_pipe[1] >= 0 && write(waker_pipe[1], "w", 1) < 0) {
		/* Full: a wake-up is already pending. */
	}
	errno = saved;
}

/* A signal uloop has taken over, and the action it found there. */
struct taken_signal {
	int signo;
	void (*handler)(int);
	bool taken;
	struct sigaction old;
};

static struct taken_signal taken_signals[] = {
	{ .signo = SIGINT, .handler = handle_signal },
	{ .signo = SIGTERM, .handler = handle_signal },
	{ .signo = SIGPIPE, .handler = SIG_IGN },
};

/* Only a signal with its default action is taken: a program's own handler,
 * or a signal it started with ignored, stays as it is. */
static void take_signal(struct taken_signal *t)
{
	struct sigaction cur, sa;

	if (t->taken || sigaction(t->signo, NULL, &cur) != 0 ||
	    (cur.sa_flags & SA_SIGINFO) || cur.sa_handler != SIG_DFL)
		return;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = t->handler;
	sigemptyset(&sa.sa_mask);
	t->taken = sigaction(t->signo, &sa, &t->old) == 0;
}

/* Gives a signal back, unless the program has set another action since. */
static void give_signal(struct taken_signal *t)
{
	struct sigaction cur;

	if (!t->taken)
		return;
	t->taken = false;
	if (sigaction(t->signo, NULL, &cur) == 0 && !(cur.sa_flags & SA_SIGINFO) &&
	    cur.sa_handler == t->handler)
		sigaction(t->signo, &t->old, NULL);
}

UBUS_EXPORT int uloop_init(void)
{
	size_t i;

	if (poll_fd < 0) {
		poll_fd = epoll_create1(EPOLL_CLOEXEC);
		if (poll_fd < 0)
			return -1;
	}
	if (waker_init() < 0) {
		uloop_done();
		return -1;
	}
	for (i = 0; i < ARRAY_SIZE(taken_signals); i++)
		take_signal(&taken_signals[i]);
	return 0;
}

UBUS_EXPORT int uloop_fd_add(struct uloop_fd *sock, unsigned int flags)
{
	struct epoll_event ev;
	int fl;

	if (!sock || sock->fd < 0)
		return -1;
	if (!(flags & ULOOP_EVENT_MASK))
		return uloop_fd_delete(sock);
	if (poll_fd < 0)
		return -1;

	if (!(flags & ULOOP_BLOCKING)) {
		fl = fcntl(sock->fd, F_GETFL);
		if (fl < 0 || fcntl(sock->fd, F_SETFL, fl | O_NONBLOCK) < 0)
			return -1;
	}

	memset(&ev, 0, sizeof(ev));
	if (flags & ULOOP_READ)
		ev.events |= EPOLLIN | EPOLLRDHUP;
	if (flags & ULOOP_WRITE)
		ev.events |= EPOLLOUT;
	if (flags & ULOOP_EDGE_TRIGGER)
		ev.events |= EPOLLET;
	ev.data.ptr = sock;

	if (epoll_ctl(poll_fd, sock->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD,
		      sock->fd, &ev) < 0)
		return -1;

	sock->flags = (uint8_t)flags;
	sock->registered = true;
	sock->eof = false;
	sock->error = false;
	return 0;
}

UBUS_EXPORT int uloop_fd_delete(struct uloop_fd *sock)
{
	int i;

	if (!sock)
		return -1;
	for (i = cur_idx; i < cur_nfds; i++)
		if (cur_events[i].data.ptr == sock)
			cur_events[i].data.ptr = NULL;
	if (!sock->registered)
		return 0;
	/* The descriptor may already be closed; it has then left the set. */
	if (poll_fd >= 0)
		epoll_ctl(poll_fd, EPOLL_CTL_DEL, sock->fd, NULL);
	sock->registered = false;
	sock->flags = 0;
	return 0;
}

static void now_tv(struct timeval *tv)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	tv->tv_sec = ts.tv_sec;
	tv->tv_usec = ts.tv_nsec / 1000;
}

/* a - b in microseconds. */
static long long tv_diff_us(const struct timeval *a, const struct timeval *b)
{
	return ((long long)a->tv_sec - b->tv_sec) * 1000000 +
	       ((long long)a->tv_usec - b->tv_usec);
}

static bool tv_before(const struct timeval *a, const struct timeval *b)
{
	return a->tv_sec < b->tv_sec ||
	       (a->tv_sec == b->tv_sec && a->tv_usec < b->tv_usec);
}

UBUS_EXPORT int uloop_timeout_add(struct uloop_timeout *timeout)
{
	struct list_head *p;

	if (!timeout || timeout->pending)
		return -1;
	/* Keep the list sorted; timers with equal expiry fire in order added. */
	list_for_each(p, &timeouts) {
		struct uloop_timeout *t = list_entry(p, struct uloop_timeout, list);
		if (tv_before(&timeout->time, &t->time))
			break;
	}
	list_add_tail(&timeout->list, p);
	timeout->pending = true;
	return 0;
}

UBUS_EXPORT int uloop_timeout_cancel(struct uloop_timeout *timeout)
{
	if (!timeout || !timeout->pending)
		return -1;
	list_del(&timeout->list);
	timeout->pending = false;
	return 0;
}

UBUS_EXPORT int uloop_timeout_set(struct uloop_timeout *timeout, int msecs)
{
	struct timeval *tv;

	if (!timeout)
		return -1;
	if (timeout->pending)
		uloop_timeout_cancel(timeout);
	if (msecs < 0)
		msecs = 0;
	tv = &timeout->time;
	now_tv(tv);
	tv->tv_sec += msecs / 1000;
	tv->tv_usec += (msecs % 1000) * 1000;
	if (tv->tv_usec >= 1000000) {
		tv->tv_sec++;
		tv->tv_usec -= 1000000;
	}
	return uloop_timeout_add(timeout);
}

/* Runs expired timers; returns the milliseconds to the next one, or -1. */
static int process_timeouts(void)
{
	struct timeval now;

	while (!list_empty(&timeouts) && !uloop_cancelled) {
		struct uloop_timeout *t =
			list_first_entry(&timeouts, struct uloop_timeout, list);
		long long us;

		now_tv(&now);
		us = tv_diff_us(&t->time, &now);
		if (us > 0) {
			long long ms = (us + 999) / 1000;
			return ms > 0x7fffffff ? 0x7fffffff : (int)ms;
		}
		uloop_timeout_cancel(t);
		if (t->cb)
			t->cb(t);
	}
	return -1;
}

static void dispatch_events(int nfds)
{
	cur_nfds = nfds;
	for (cur_idx = 0; cur_idx < cur_nfds && !uloop_cancelled; cur_idx++) {
		struct uloop_fd *u = cur_events[cur_idx].data.ptr;
		uint32_t e = cur_events[cur_idx].events;
		unsigned int ev = 0;

		if (!u)
			continue;
		if (e & EPOLLIN)
			ev |= ULOOP_READ;
		if (e & EPOLLOUT)
			ev |= ULOOP_WRITE;
		if (e & EPOLLRDHUP)
			u->eof = true;
		if (e & (EPOLLERR | EPOLLHUP)) {
			u->error = true;
			uloop_fd_delete(u);
		}
		if (u->cb)
			u->cb(u, ev);
	}
	cur_nfds = 0;
	cur_idx = 0;
}

UBUS_EXPORT int uloop_run(void)
{
	int nfds, next;

	if (poll_fd < 0)
		return -1;
	uloop_status = 0;
	uloop_cancelled = false;
	while (!uloop_cancelled) {
		next = process_timeouts();
		if (uloop_cancelled)
			break;
		nfds = epoll_wait(poll_fd, cur_events, ULOOP_MAX_EVENTS, next);
		if (nfds < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		dispatch_events(nfds);
	}
	return uloop_status;
}

UBUS_EXPORT void uloop_done(void)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(taken_signals); i++)
		give_signal(&taken_signals[i]);
	while (!list_empty(&timeouts))
		uloop_timeout_cancel(list_first_entry(&timeouts, struct uloop_timeout, list));
	waker_done();
	if (poll_fd >= 0) {
		close(poll_fd);
		poll_fd = -1;
	}
}
