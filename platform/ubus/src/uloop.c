/* The event loop: epoll over the registered descriptors, a list of timers
 * sorted by expiry, and SIGINT / SIGTERM ending uloop_run. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <libubox/uloop.h>

#include "export.h"

#define ULOOP_MAX_EVENTS 32

UBUS_EXPORT bool uloop_cancelled;

static int poll_fd = -1;
static struct list_head timeouts = LIST_HEAD_INIT(timeouts);
static int run_depth;

/* Events of the current epoll batch; a descriptor deleted by a callback is
 * cleared here so the rest of the batch does not touch it. */
static struct epoll_event cur_events[ULOOP_MAX_EVENTS];
static int cur_nfds;
static int cur_idx;

UBUS_EXPORT int uloop_init(void)
{
	if (poll_fd >= 0)
		return 0;
	poll_fd = epoll_create1(EPOLL_CLOEXEC);
	return poll_fd < 0 ? -1 : 0;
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

static void handle_signal(int signo)
{
	(void)signo;
	uloop_cancelled = true;
}

static struct signal_state {
	struct sigaction old_int, old_term;
	sigset_t old_mask;
	sigset_t wait_mask;
} sig_state;

/* SIGINT and SIGTERM stay blocked while callbacks run and are let in only
 * inside epoll_pwait, so one that arrives between checks is never lost. */
static void signals_install(struct signal_state *st)
{
	struct sigaction sa;
	sigset_t block;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = handle_signal;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, &st->old_int);
	sigaction(SIGTERM, &sa, &st->old_term);

	sigemptyset(&block);
	sigaddset(&block, SIGINT);
	sigaddset(&block, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &block, &st->old_mask);
	st->wait_mask = st->old_mask;
	sigdelset(&st->wait_mask, SIGINT);
	sigdelset(&st->wait_mask, SIGTERM);
}

static void signals_restore(struct signal_state *st)
{
	/* Unblock first: a signal still pending reaches our handler, not the
	 * default action. */
	pthread_sigmask(SIG_SETMASK, &st->old_mask, NULL);
	sigaction(SIGINT, &st->old_int, NULL);
	sigaction(SIGTERM, &st->old_term, NULL);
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
	if (run_depth++ == 0) {
		uloop_cancelled = false;
		signals_install(&sig_state);
	}

	while (!uloop_cancelled) {
		next = process_timeouts();
		if (uloop_cancelled)
			break;
		nfds = epoll_pwait(poll_fd, cur_events, ULOOP_MAX_EVENTS, next,
				   &sig_state.wait_mask);
		if (nfds < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		dispatch_events(nfds);
	}

	if (--run_depth == 0)
		signals_restore(&sig_state);
	return 0;
}

UBUS_EXPORT void uloop_done(void)
{
	while (!list_empty(&timeouts))
		uloop_timeout_cancel(list_first_entry(&timeouts, struct uloop_timeout, list));
	if (poll_fd >= 0) {
		close(poll_fd);
		poll_fd = -1;
	}
}
