/* ubusd: the bus daemon. Clients connect to a Unix socket in a directory
 * only the daemon's user may enter; the daemon names objects, looks them up
 * and relays method calls and their replies between clients.
 *
 * Usage: ubusd [-s SOCKET]  (default: $UBUS_STANDIN_SOCKET, else
 * /var/run/ubus/ubus.sock). Ends on SIGINT or SIGTERM and removes the
 * socket. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <libgen.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <libubus.h>

#include "wire.h"

/* A single-threaded event loop accepts clients, reads their frames and answers or relays them. Its
   state is three lists: the clients, the objects they own and the calls still in progress. A
   relayed call leaves a pending record that ties the sequence number sent to the owner to the
   caller's id and own number; DATA replies pass through it and a STATUS ends it. Removing a client
   also drops its objects and pending records, so no owner pointer outlives its client. */
#define UBUSD_MAX_PATH 256

struct client {
	struct list_head list;
	struct uloop_fd sock;
	struct ubus_rx rx;
	uint32_t id;
	uint16_t seq;		/* of calls relayed to this client */
};

struct object {
	struct list_head list;
	char *path;
	uint32_t id;
	struct client *owner;
};

/* A call relayed to an object's owner and not yet ended. */
struct pending {
	struct list_head list;
	/* The owner is held by pointer because remove_client deletes the records that name it. The
	   caller is held by id and looked up again for each reply. */
	struct client *owner;
	uint16_t owner_seq;
	uint32_t caller;
	uint16_t caller_seq;
};

static LIST_HEAD(clients);
static LIST_HEAD(objects);
static LIST_HEAD(pendings);
static struct uloop_fd listener = { .fd = -1 };
/* State of the id generator; main seeds it before the first client can connect. */
static uint32_t next_id;

static bool id_used(uint32_t id)
{
	struct list_head *p;

	list_for_each(p, &clients)
		if (list_entry(p, struct client, list)->id == id)
			return true;
	list_for_each(p, &objects)
		if (list_entry(p, struct object, list)->id == id)
			return true;
	return false;
}

/* Client and object ids share one space and are never 0. */
static uint32_t new_id(void)
{
	/* Arithmetic is modulo 2^32, and with this multiplier and odd increment the sequence visits
	   every 32-bit value before it repeats. The loop therefore ends as long as one id is free.
	   From 0 the next value is 12345. */
	do
		next_id = next_id * 1103515245u + 12345u;
	while (next_id == 0 || id_used(next_id));
	return next_id;
}

static struct client *find_client(uint32_t id)
{
	struct list_head *p;

	list_for_each(p, &clients) {
		struct client *c = list_entry(p, struct client, list);
		if (c->id == id)
			return c;
	}
	return NULL;
}

static struct object *find_object_by_path(const char *path)
{
	struct list_head *p;

	list_for_each(p, &objects) {
		struct object *o = list_entry(p, struct object, list);
		if (!strcmp(o->path, path))
			return o;
	}
	return NULL;
}

static struct object *find_object_by_id(uint32_t id)
{
	struct list_head *p;

	list_for_each(p, &objects) {
		struct object *o = list_entry(p, struct object, list);
		if (o->id == id)
			return o;
	}
	return NULL;
}

/* A client whose socket fails is shut down; its callback then sees the end
 * of the connection and removes it (never from inside another client's
 * handling). */
static void send_to(struct client *c, int type, uint16_t seq, uint32_t peer,
		    struct blob_buf *b)
{
	/* After a failed send the peer may hold part of a frame, so the stream can't be used again.
	   The send gives up after UBUS_WIRE_SEND_TIMEOUT_MS, which cuts off a client that stops
	   reading. */
	if (ubus_wire_send(c->sock.fd, type, seq, peer, b ? b->head : NULL) < 0)
		shutdown(c->sock.fd, SHUT_RDWR);
}

static void send_status(struct client *c, uint16_t seq, uint32_t peer, int status,
			const uint32_t *objid)
{
	struct blob_buf b;

	memset(&b, 0, sizeof(b));
	/* If the answer can't be built, the connection is shut down, since the peer would otherwise
	   wait for a status that never comes. */
	if (blob_buf_init(&b, 0) == 0 &&
	    blob_put_u32(&b, UBUS_ATTR_STATUS, (uint32_t)status) &&
	    (!objid || blob_put_u32(&b, UBUS_ATTR_OBJID, *objid)))
		send_to(c, UBUS_MSG_STATUS, seq, peer, &b);
	else
		shutdown(c->sock.fd, SHUT_RDWR);
	blob_buf_free(&b);
}

static void add_object(struct client *c, struct ubus_wire_msg *msg)
{
	const char *path = ubus_wire_str(msg, UBUS_ATTR_OBJPATH);
	struct object *o;

	if (!path || strlen(path) >= UBUSD_MAX_PATH) {
		send_status(c, msg->seq, 0, UBUS_STATUS_INVALID_ARGUMENT, NULL);
		return;
	}
	/* Paths are unique on the bus: the first registration stays, and a second one fails even when
	   it comes from the same client. */
	if (find_object_by_path(path)) {
		send_status(c, msg->seq, 0, UBUS_STATUS_INVALID_ARGUMENT, NULL);
		return;
	}
	o = calloc(1, sizeof(*o));
	if (o)
		o->path = strdup(path);
	/* If only strdup failed, o->path is NULL and freeing o is enough; if calloc failed, free gets
	   NULL and does nothing. */
	if (!o || !o->path) {
		free(o);
		send_status(c, msg->seq, 0, UBUS_STATUS_NO_MEMORY, NULL);
		return;
	}
	o->id = new_id();
	o->owner = c;
	list_add_tail(&o->list, &objects);
	send_status(c, msg->seq, 0, UBUS_STATUS_OK, &o->id);
}

static void lookup(struct client *c, struct ubus_wire_msg *msg)
{
	const char *path = ubus_wire_str(msg, UBUS_ATTR_OBJPATH);
	struct object *o = path ? find_object_by_path(path) : NULL;

	if (o)
		send_status(c, msg->seq, 0, UBUS_STATUS_OK, &o->id);
	else
		send_status(c, msg->seq, 0, UBUS_STATUS_NOT_FOUND, NULL);
}

static void invoke(struct client *c, struct ubus_wire_msg *msg)
{
	struct object *o = NULL;
	struct pending *pd;
	struct blob_buf b;
	const char *method = ubus_wire_str(msg, UBUS_ATTR_METHOD);
	struct blob_attr *data = msg->attr[UBUS_ATTR_DATA];

	/* A message without an object id is treated like one with an unknown id: o stays NULL and the
	   answer is NOT_FOUND. INVALID_ARGUMENT means the object exists but no method was given. */
	if (ubus_wire_has(msg, UBUS_ATTR_OBJID))
		o = find_object_by_id(ubus_wire_u32(msg, UBUS_ATTR_OBJID));
	if (!o || !method) {
		send_status(c, msg->seq, 0, o ? UBUS_STATUS_INVALID_ARGUMENT
					       : UBUS_STATUS_NOT_FOUND, NULL);
		return;
	}

	/* Zeroed before anything can fail, because the error branch frees b even when calloc failed
	   and blob_buf_init never ran. */
	memset(&b, 0, sizeof(b));
	pd = calloc(1, sizeof(*pd));
	/* The message is built anew with just these three members. DATA is put in even when the caller
	   sent none, as an empty member. */
	if (!pd || blob_buf_init(&b, 0) || !blob_put_u32(&b, UBUS_ATTR_OBJID, o->id) ||
	    !blob_put_string(&b, UBUS_ATTR_METHOD, method) ||
	    !blob_put(&b, UBUS_ATTR_DATA, data ? blob_data(data) : NULL,
		      data ? (unsigned int)blob_len(data) : 0)) {
		free(pd);
		blob_buf_free(&b);
		send_status(c, msg->seq, 0, UBUS_STATUS_NO_MEMORY, NULL);
		return;
	}
	pd->owner = o->owner;
	/* Numbers are counted per owner. If a caller with id 7 sends seq 3 and the owner's counter is
	   41, the owner sees seq 42 and peer 7, and its replies with seq 42 go back to client 7 as seq
	   3. */
	pd->owner_seq = ++o->owner->seq;
	pd->caller = c->id;
	pd->caller_seq = msg->seq;
	/* Queued before the send: if the send fails, the owner is shut down, and its removal finds
	   this record and ends the call with NOT_FOUND. */
	list_add_tail(&pd->list, &pendings);
	send_to(o->owner, UBUS_MSG_INVOKE, pd->owner_seq, c->id, &b);
	blob_buf_free(&b);
}

/* DATA or STATUS from an owner: relayed to the caller of that call. */
static void relay_reply(struct client *owner, struct ubus_wire_msg *msg)
{
	struct list_head *p;
	struct pending *pd = NULL;
	struct client *caller;
	struct blob_buf b;
	int i;

	list_for_each(p, &pendings) {
		struct pending *q = list_entry(p, struct pending, list);
		/* Both parts must match. Two owners can have the same number in use, and a client must not
		   answer a call that was relayed to another. */
		if (q->owner == owner && q->owner_seq == msg->seq) {
			pd = q;
			break;
		}
	}
	/* Replies without a record are dropped without an answer, for example when the caller has
	   disconnected in the meantime. */
	if (!pd)
		return;

	caller = find_client(pd->caller);
	if (caller) {
		memset(&b, 0, sizeof(b));
		if (blob_buf_init(&b, 0) == 0) {
			for (i = 0; i < __UBUS_ATTR_MAX; i++)
				if (msg->attr[i] &&
				    !blob_put(&b, i, blob_data(msg->attr[i]),
					      (unsigned int)blob_len(msg->attr[i])))
					break;
			/* The loop stops early when a member can't be copied, so i reaches the end only for a
			   complete message. */
			if (i == __UBUS_ATTR_MAX)
				send_to(caller, msg->type, pd->caller_seq, owner->id, &b);
		}
		blob_buf_free(&b);
	}
	/* An owner may send several DATA messages, so the record stays until the STATUS. */
	if (msg->type == UBUS_MSG_STATUS) {
		list_del(&pd->list);
		free(pd);
	}
}

static void handle_msg(struct client *c, struct ubus_wire_msg *msg)
{
	switch (msg->type) {
	case UBUS_MSG_ADD_OBJECT:
		add_object(c, msg);
		break;
	case UBUS_MSG_LOOKUP:
		lookup(c, msg);
		break;
	case UBUS_MSG_INVOKE:
		invoke(c, msg);
		break;
	case UBUS_MSG_DATA:
	case UBUS_MSG_STATUS:
		relay_reply(c, msg);
		break;
	/* HELLO also ends here, as only the daemon sends it. Types outside the enum don't get this
	   far: frame_len rejects them. */
	default:
		send_status(c, msg->seq, 0, UBUS_STATUS_INVALID_COMMAND, NULL);
		break;
	}
}

static void remove_client(struct client *c)
{
	struct list_head *p, *n;

	/* Must come before close, while the descriptor is still open for epoll. It also clears events
	   for this client that wait in the current batch. */
	uloop_fd_delete(&c->sock);
	close(c->sock.fd);
	/* Unlinked before the pending calls are ended, so that find_client can't return this client
	   when it was calling an object of its own. */
	list_del(&c->list);

	list_for_each_safe(p, n, &objects) {
		struct object *o = list_entry(p, struct object, list);
		if (o->owner == c) {
			list_del(&o->list);
			free(o->path);
			free(o);
		}
	}
	/* Calls this client was answering end with NOT_FOUND for their callers. */
	list_for_each_safe(p, n, &pendings) {
		struct pending *pd = list_entry(p, struct pending, list);
		struct client *caller;

		if (pd->owner != c && pd->caller != c->id)
			continue;
		/* If the leaving client was the caller, nobody is told; the owner's later replies just
		   find no record. A failed send here only shuts the other client down, so removal doesn't
		   nest. */
		caller = pd->owner == c ? find_client(pd->caller) : NULL;
		if (caller)
			send_status(caller, pd->caller_seq, c->id, UBUS_STATUS_NOT_FOUND, NULL);
		list_del(&pd->list);
		free(pd);
	}
	ubus_rx_reset(&c->rx);
	free(c);
}

static void client_cb(struct uloop_fd *u, unsigned int events)
{
	struct client *c = container_of(u, struct client, sock);
	struct ubus_wire_msg msg;
	int r, m;

	(void)events;
	/* Messages are taken out after each read, even one that reported the end of the connection, so
	   requests sent just before a close are still handled. Handlers never free c, which keeps it
	   valid through the loop. */
	do {
		r = ubus_rx_fill(&c->rx, u->fd);
		while ((m = ubus_rx_pop(&c->rx, &msg)) > 0) {
			handle_msg(c, &msg);
			ubus_wire_msg_free(&msg);
		}
		/* A malformed frame ends the connection, since the stream has no mark from which reading
		   could resume. */
		if (m < 0 || r < 0) {
			remove_client(c);
			return;
		}
	} while (r > 0);
}

static void listener_cb(struct uloop_fd *u, unsigned int events)
{
	struct client *c;
	int fd;

	(void)events;
	/* Takes all waiting connections. The loop ends because uloop_fd_add made the listening socket
	   non-blocking, so accept4 fails once the queue is empty. */
	for (;;) {
		fd = accept4(u->fd, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
		if (fd < 0)
			return;
		c = calloc(1, sizeof(*c));
		if (!c) {
			close(fd);
			continue;
		}
		c->sock.fd = fd;
		c->sock.cb = client_cb;
		c->id = new_id();
		/* Linked before registration, because remove_client, used when registration fails, unlinks
		   the client. */
		list_add_tail(&c->list, &clients);
		if (uloop_fd_add(&c->sock, ULOOP_READ) < 0) {
			remove_client(c);
			continue;
		}
		send_to(c, UBUS_MSG_HELLO, 0, c->id, NULL);
	}
}

/* The socket's directory is created owner-only, and an existing one must be
 * owner-only: otherwise others could replace the socket. */
static int prepare_dir(const char *path)
{
	char copy[UBUSD_MAX_PATH];
	struct stat st;
	char *dir;

	/* dirname may change its argument, so it gets a copy. open_listener has already limited the
	   path to the size of sun_path, so nothing is cut off. */
	snprintf(copy, sizeof(copy), "%s", path);
	dir = dirname(copy);
	/* Creates the last directory only; its parent must exist. One that is already there goes on to
	   the checks below. */
	if (mkdir(dir, 0700) < 0 && errno != EEXIST) {
		fprintf(stderr, "ubusd: cannot create %s: %s\n", dir, strerror(errno));
		return -1;
	}
	/* lstat doesn't follow a symbolic link, so a link in place of the directory is refused. The
	   mask catches any group or other permission: 0750 & 077 is 050 and fails, 0700 gives 0. */
	if (lstat(dir, &st) < 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
	    (st.st_mode & 077)) {
		fprintf(stderr, "ubusd: %s must be a directory that only its owner may use\n",
			dir);
		return -1;
	}
	return 0;
}

/* A socket left by a daemon that died is removed; a live one is not. */
static int clear_stale(const char *path, const struct sockaddr_un *sun)
{
	struct stat st;
	int fd;

	if (lstat(path, &st) < 0)
		return errno == ENOENT ? 0 : -1;
	if (!S_ISSOCK(st.st_mode)) {
		fprintf(stderr, "ubusd: %s exists and is not a socket\n", path);
		return -1;
	}
	fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	/* A connection that succeeds proves that a process is listening, so the socket is left alone. */
	if (fd >= 0 && connect(fd, (const struct sockaddr *)sun, sizeof(*sun)) == 0) {
		close(fd);
		fprintf(stderr, "ubusd: a bus is already running on %s\n", path);
		return -1;
	}
	if (fd >= 0)
		close(fd);
	return unlink(path);
}

static int open_listener(const char *path)
{
	struct sockaddr_un sun;
	int fd;

	memset(&sun, 0, sizeof(sun));
	sun.sun_family = AF_UNIX;
	/* Equal length is refused too, as strcpy below needs room for the terminating zero. */
	if (strlen(path) >= sizeof(sun.sun_path)) {
		fprintf(stderr, "ubusd: socket path too long: %s\n", path);
		return -1;
	}
	strcpy(sun.sun_path, path);
	/* The directory is checked first, so clear_stale unlinks only inside one that belongs to this
	   user. */
	if (prepare_dir(path) < 0 || clear_stale(path, &sun) < 0)
		return -1;

	fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0 || bind(fd, (struct sockaddr *)&sun, sizeof(sun)) < 0 ||
	    listen(fd, 64) < 0) {
		fprintf(stderr, "ubusd: cannot listen on %s: %s\n", path, strerror(errno));
		if (fd >= 0)
			close(fd);
		return -1;
	}
	return fd;
}

/* SIGINT or SIGTERM, read from the signal descriptor: stop serving. */
static void signal_cb(struct uloop_fd *u, unsigned int events)
{
	struct signalfd_siginfo si;

	(void)events;
	/* Reads until the non-blocking descriptor is empty, so several pending signals are consumed in
	   one go. */
	while (read(u->fd, &si, sizeof(si)) == (ssize_t)sizeof(si))
		uloop_end();
}

int main(int argc, char **argv)
{
	struct uloop_fd sigfd = { .fd = -1 };
	const char *path = NULL;
	sigset_t sigs;
	int opt;

	while ((opt = getopt(argc, argv, "s:")) != -1) {
		if (opt != 's') {
			fprintf(stderr, "usage: %s [-s socket]\n", argv[0]);
			return 1;
		}
		path = optarg;
	}
	if (!path)
		path = getenv(UBUS_SOCKET_ENV);
	if (!path || !*path)
		path = UBUS_UNIX_SOCKET;

	/* GRND_NONBLOCK makes this fail rather than wait at early boot; time and process id then serve
	   as the seed. */
	if (getrandom(&next_id, sizeof(next_id), GRND_NONBLOCK) != sizeof(next_id))
		next_id = (uint32_t)time(NULL) ^ (uint32_t)getpid();

	/* Blocked and read through a descriptor of the loop: one that comes
	 * before uloop_run (even right after the "listening" line) waits
	 * there and still ends the daemon cleanly. */
	sigemptyset(&sigs);
	sigaddset(&sigs, SIGINT);
	sigaddset(&sigs, SIGTERM);
	sigprocmask(SIG_BLOCK, &sigs, NULL);

	if (uloop_init() < 0)
		return 1;
	sigfd.fd = signalfd(-1, &sigs, SFD_NONBLOCK | SFD_CLOEXEC);
	sigfd.cb = signal_cb;
	if (sigfd.fd < 0 || uloop_fd_add(&sigfd, ULOOP_READ) < 0) {
		fprintf(stderr, "ubusd: cannot watch signals: %s\n", strerror(errno));
		goto fail;
	}
	listener.fd = open_listener(path);
	listener.cb = listener_cb;
	if (listener.fd < 0 || uloop_fd_add(&listener, ULOOP_READ) < 0)
		goto fail;
	fprintf(stderr, "ubusd: listening on %s\n", path);

	uloop_run();

	/* Runs while the loop still exists. Objects and pending calls go with their clients, which
	   empties the other two lists as well. */
	while (!list_empty(&clients))
		remove_client(list_first_entry(&clients, struct client, list));
	uloop_fd_delete(&listener);
	close(listener.fd);
	uloop_fd_delete(&sigfd);
	close(sigfd.fd);
	unlink(path);
	uloop_done();
	return 0;

/* Both descriptors start as -1, so only those that were opened are closed. */
fail:
	if (listener.fd >= 0)
		close(listener.fd);
	if (sigfd.fd >= 0)
		close(sigfd.fd);
	uloop_done();
	return 1;
}
