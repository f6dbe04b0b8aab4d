/* libubus: one connection to the bus daemon. Calls made by this client
 * (adding objects, lookups, invokes) wait synchronously on the socket; calls
 * to this client's objects are handled as they arrive, from the socket's
 * uloop callback or while such a wait is in progress. */
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <libubus.h>

#include "export.h"
#include "wire.h"

/* Bound on the daemon's answer to connecting and to adding an object. */
#define UBUS_SYNC_TIMEOUT_MS 5000

/* The user holds a pointer to the ctx member alone, and priv_of steps back from it to the whole. A
   context must therefore come from ubus_connect; one declared by the user has no rx or pending
   behind it. */
struct ubus_ctx_priv {
	struct ubus_context ctx;
	struct ubus_rx rx;
	/* Handles messages left in rx after a synchronous wait. */
	struct uloop_timeout pending;
};

/* One synchronous wait: for HELLO, or for the STATUS of request seq. */
struct ubus_wait {
	/* Selects what ends the wait: a HELLO when set, otherwise the STATUS whose sequence number
	   equals seq. */
	bool hello;
	uint16_t seq;
	bool done;
	int status;
	/* Tells an answer without an object id from one whose id is 0. */
	bool have_objid;
	uint32_t objid;
	/* Receives the DATA messages of an invoke; NULL for the other requests, whose DATA is dropped. */
	struct ubus_request *req;
};

static struct ubus_ctx_priv *priv_of(struct ubus_context *ctx)
{
	return container_of(ctx, struct ubus_ctx_priv, ctx);
}

/* Monotonic, so that setting the system clock neither shortens nor extends a wait. */
static long long now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* An explicit path wins, then a non-empty environment variable, then the built-in default. */
static const char *socket_path(const char *path)
{
	const char *env;

	if (path)
		return path;
	env = getenv(UBUS_SOCKET_ENV);
	return env && *env ? env : UBUS_UNIX_SOCKET;
}

static int open_socket(const char *path)
{
	struct sockaddr_un sun;
	int fd;

	memset(&sun, 0, sizeof(sun));
	sun.sun_family = AF_UNIX;
	/* With >= one byte is left for the terminator, which the strcpy below needs. */
	if (strlen(path) >= sizeof(sun.sun_path))
		return -1;
	strcpy(sun.sun_path, path);

	fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	if (connect(fd, (struct sockaddr *)&sun, sizeof(sun)) < 0) {
		close(fd);
		return -1;
	}
	return fd;
}

/* A header with no payload, given to handlers and data callbacks in place of absent data so that
   they never get NULL. */
static void empty_attr(struct blob_attr *attr)
{
	attr->id_len = cpu_to_be32(sizeof(*attr));
}

static int send_msg(struct ubus_context *ctx, int type, uint16_t seq, uint32_t peer,
		    struct blob_buf *b)
{
	return ubus_wire_send(ctx->sock.fd, type, seq, peer, b ? b->head : NULL) == 0
		       ? UBUS_STATUS_OK
		       : UBUS_STATUS_CONNECTION_FAILED;
}

static struct ubus_object *find_object(struct ubus_context *ctx, uint32_t id)
{
	struct list_head *p;

	list_for_each(p, &ctx->objects) {
		struct ubus_object *obj = list_entry(p, struct ubus_object, list);
		if (obj->id == id)
			return obj;
	}
	return NULL;
}

/* Runs the handler synchronously and sends its return value as the STATUS that ends the caller's
   request. Replies have to go out through ubus_send_reply before the handler returns, because a
   caller waiting in wait_for stops at the STATUS. The request data lives on this stack frame and
   is gone afterwards. */
static void dispatch_invoke(struct ubus_context *ctx, struct ubus_wire_msg *msg)
{
	struct ubus_request_data req;
	struct ubus_object *obj = NULL;
	const struct ubus_method *m = NULL;
	const char *method = ubus_wire_str(msg, UBUS_ATTR_METHOD);
	struct blob_attr empty, *data = msg->attr[UBUS_ATTR_DATA];
	struct blob_buf b;
	int status, i;

	memset(&req, 0, sizeof(req));
	/* The caller's peer and sequence number are echoed in DATA and STATUS, so that the answer can
	   be matched to its request. */
	req.peer = msg->peer;
	req.seq = msg->seq;
	if (ubus_wire_has(msg, UBUS_ATTR_OBJID)) {
		req.object = ubus_wire_u32(msg, UBUS_ATTR_OBJID);
		obj = find_object(ctx, req.object);
	}

	if (!obj) {
		status = UBUS_STATUS_NOT_FOUND;
	} else if (!method) {
		status = UBUS_STATUS_INVALID_ARGUMENT;
	} else {
		for (i = 0; i < obj->n_methods && obj->methods; i++)
			if (obj->methods[i].name && !strcmp(obj->methods[i].name, method)) {
				m = &obj->methods[i];
				break;
			}
		if (!m) {
			status = UBUS_STATUS_METHOD_NOT_FOUND;
		} else if (!m->handler) {
			status = UBUS_STATUS_NOT_SUPPORTED;
		} else {
			if (!data) {
				empty_attr(&empty);
				data = &empty;
			}
			status = m->handler(ctx, obj, &req, m->name, data);
		}
	}

	/* Sent for failed lookups of object or method too; otherwise the caller would wait until its
	   timeout. */
	memset(&b, 0, sizeof(b));
	if (blob_buf_init(&b, 0) == 0 && blob_put_u32(&b, UBUS_ATTR_STATUS, (uint32_t)status))
		send_msg(ctx, UBUS_MSG_STATUS, req.seq, req.peer, &b);
	blob_buf_free(&b);
}

/* w is NULL when called from the loop; then only invokes have an effect. During a wait, invokes
   are still dispatched, so a handler can run in the middle of this client's own call. */
static void handle_msg(struct ubus_context *ctx, struct ubus_wire_msg *msg,
		       struct ubus_wait *w)
{
	struct blob_attr empty, *data;

	switch (msg->type) {
	case UBUS_MSG_INVOKE:
		dispatch_invoke(ctx, msg);
		break;
	case UBUS_MSG_HELLO:
		if (w && w->hello && !w->done) {
			ctx->local_id = msg->peer;
			w->status = UBUS_STATUS_OK;
			w->done = true;
		}
		break;
	case UBUS_MSG_STATUS:
		/* The sequence number keeps out a late answer: if request 7 timed out and 8 is waiting, a
		   STATUS for 7 is ignored. */
		if (w && !w->hello && !w->done && msg->seq == w->seq) {
			w->status = ubus_wire_has(msg, UBUS_ATTR_STATUS)
					    ? (int)ubus_wire_u32(msg, UBUS_ATTR_STATUS)
					    : UBUS_STATUS_UNKNOWN_ERROR;
			if (ubus_wire_has(msg, UBUS_ATTR_OBJID)) {
				w->have_objid = true;
				w->objid = ubus_wire_u32(msg, UBUS_ATTR_OBJID);
			}
			w->done = true;
		}
		break;
	case UBUS_MSG_DATA:
		/* May happen several times per request, since only STATUS sets done. The data belongs to
		   msg, which process_rx frees right after, so a callback must copy what it wants to keep. */
		if (w && !w->hello && !w->done && msg->seq == w->seq && w->req &&
		    w->req->data_cb) {
			data = msg->attr[UBUS_ATTR_DATA];
			if (!data) {
				empty_attr(&empty);
				data = &empty;
			}
			w->req->peer = msg->peer;
			w->req->data_cb(w->req, UBUS_MSG_DATA, data);
		}
		break;
	default:
		break;
	}
}

/* Handles the complete messages in rx, stopping once w is done. 0, or -1
 * when the daemon sent something malformed. */
static int process_rx(struct ubus_context *ctx, struct ubus_wait *w)
{
	struct ubus_ctx_priv *p = priv_of(ctx);
	struct ubus_wire_msg msg;
	int r;

	/* Stopping at done leaves later messages in rx, so the code that waited can act on its result
	   before they are handled. */
	while (!(w && w->done)) {
		r = ubus_rx_pop(&p->rx, &msg);
		if (r <= 0)
			return r;
		handle_msg(ctx, &msg, w);
		ubus_wire_msg_free(&msg);
	}
	return 0;
}

/* Leaves the loop before closing the descriptor, so that uloop never watches a closed or reused
   number. The -1 makes request fail at once, and resetting rx keeps a partial message from running
   into the next connection's data. */
static void close_socket(struct ubus_context *ctx)
{
	struct ubus_ctx_priv *p = priv_of(ctx);

	if (ctx->sock.registered)
		uloop_fd_delete(&ctx->sock);
	if (p->pending.pending)
		uloop_timeout_cancel(&p->pending);
	if (ctx->sock.fd >= 0)
		close(ctx->sock.fd);
	ctx->sock.fd = -1;
	ubus_rx_reset(&p->rx);
}

/* Stops watching the socket but leaves it open; close_socket closes it later, from ubus_reconnect
   or ubus_free. Without a connection_lost callback the loop is ended, though only if this socket
   was part of it, hence the flag saved before the delete. */
static void lose_connection(struct ubus_context *ctx)
{
	struct ubus_ctx_priv *p = priv_of(ctx);
	bool was_registered = ctx->sock.registered;

	if (ctx->sock.registered)
		uloop_fd_delete(&ctx->sock);
	if (p->pending.pending)
		uloop_timeout_cancel(&p->pending);
	ctx->sock.eof = true;
	if (ctx->connection_lost)
		ctx->connection_lost(ctx);
	else if (was_registered)
		uloop_end();
}

static void sock_cb(struct uloop_fd *u, unsigned int events)
{
	struct ubus_context *ctx = container_of(u, struct ubus_context, sock);
	int r;

	(void)events;
	do {
		r = ubus_rx_fill(&priv_of(ctx)->rx, u->fd);
		/* Messages are processed before r is judged, so those that arrived just ahead of the end
		   of the connection are still handled. */
		if (process_rx(ctx, NULL) < 0 || r < 0) {
			lose_connection(ctx);
			/* Leaves without touching ctx again, as connection_lost is the user's code and may
			   have reconnected. */
			return;
		}
	} while (r > 0);
}

static void pending_cb(struct uloop_timeout *t)
{
	struct ubus_ctx_priv *p = container_of(t, struct ubus_ctx_priv, pending);

	if (process_rx(&p->ctx, NULL) < 0)
		lose_connection(&p->ctx);
}

/* Messages that arrived together with the end of a wait are handled from
 * the loop, since the socket may not signal again. */
static void schedule_pending(struct ubus_context *ctx)
{
	struct ubus_ctx_priv *p = priv_of(ctx);

	if (ubus_rx_ready(&p->rx))
		uloop_timeout_set(&p->pending, 0);
}

/* Looks in rx before polling, since the answer may already be there and the socket would not
   signal it again. A timeout of 0 or less waits without limit. */
static int wait_for(struct ubus_context *ctx, struct ubus_wait *w, int timeout)
{
	struct ubus_ctx_priv *p = priv_of(ctx);
	long long deadline = now_ms() + timeout;
	int r;

	for (;;) {
		if (process_rx(ctx, w) < 0) {
			/* Let the socket callback see the end of the connection. */
			shutdown(ctx->sock.fd, SHUT_RDWR);
			return UBUS_STATUS_CONNECTION_FAILED;
		}
		if (w->done) {
			/* For a socket outside the loop, the remaining messages stay in rx, and the next wait
			   handles them first. */
			if (ctx->sock.registered)
				schedule_pending(ctx);
			return w->status;
		}

		r = ubus_rx_fill(&p->rx, ctx->sock.fd);
		if (r < 0)
			return UBUS_STATUS_CONNECTION_FAILED;
		if (r == 0) {
			struct pollfd pfd = { .fd = ctx->sock.fd, .events = POLLIN, .revents = 0 };
			/* Taken from a fixed deadline, so waking for other messages or a signal does not
			   restart the time: with a timeout of 5000 and 1200 ms gone, poll gets 3800. */
			long long left = deadline - now_ms();

			if (timeout > 0 && left <= 0)
				return UBUS_STATUS_TIMEOUT;
			if (poll(&pfd, 1, timeout > 0 ? (int)left : -1) < 0 && errno != EINTR)
				return UBUS_STATUS_CONNECTION_FAILED;
		}
	}
}

static int request(struct ubus_context *ctx, int type, struct blob_buf *b,
		   struct ubus_wait *w, int timeout)
{
	int r;

	if (ctx->sock.fd < 0)
		return UBUS_STATUS_CONNECTION_FAILED;
	/* Set before sending, so that the wait knows which STATUS is its own. */
	w->seq = ++ctx->request_seq;
	r = send_msg(ctx, type, w->seq, 0, b);
	if (r)
		return r;
	return wait_for(ctx, w, timeout);
}

static int register_object(struct ubus_context *ctx, struct ubus_object *obj)
{
	struct ubus_wait w;
	struct blob_buf b;
	int r;

	memset(&w, 0, sizeof(w));
	memset(&b, 0, sizeof(b));
	if (blob_buf_init(&b, 0) || !blob_put_string(&b, UBUS_ATTR_OBJPATH, obj->name)) {
		blob_buf_free(&b);
		return UBUS_STATUS_NO_MEMORY;
	}
	r = request(ctx, UBUS_MSG_ADD_OBJECT, &b, &w, UBUS_SYNC_TIMEOUT_MS);
	blob_buf_free(&b);
	/* Success without an id is an error, as invokes could not be routed to the object. */
	if (r == UBUS_STATUS_OK && !w.have_objid)
		r = UBUS_STATUS_UNKNOWN_ERROR;
	/* Also overwrites the id from an earlier connection when ubus_reconnect registers the object
	   again. */
	if (r == UBUS_STATUS_OK)
		obj->id = w.objid;
	return r;
}

/* Closes the old socket, waits for HELLO, then registers the listed objects again in the order
   they were added. The objects stay listed on failure, so the call can be repeated. The new socket
   is not in uloop, even if the old one was; a caller using the loop has to add it. */
UBUS_EXPORT int ubus_reconnect(struct ubus_context *ctx, const char *path)
{
	struct ubus_wait w;
	struct list_head *p;
	int r;

	if (!ctx)
		return UBUS_STATUS_INVALID_ARGUMENT;
	close_socket(ctx);
	ctx->sock.fd = open_socket(socket_path(path));
	if (ctx->sock.fd < 0)
		return UBUS_STATUS_CONNECTION_FAILED;
	ctx->sock.eof = false;
	ctx->sock.error = false;

	memset(&w, 0, sizeof(w));
	/* Nothing is sent first: the daemon speaks on its own after the connect. */
	w.hello = true;
	r = wait_for(ctx, &w, UBUS_SYNC_TIMEOUT_MS);
	list_for_each(p, &ctx->objects) {
		/* Covers a failed HELLO as well as a failed registration; after either, no further object
		   is sent. */
		if (r != UBUS_STATUS_OK)
			break;
		r = register_object(ctx, list_entry(p, struct ubus_object, list));
	}
	if (r != UBUS_STATUS_OK) {
		close_socket(ctx);
		return UBUS_STATUS_CONNECTION_FAILED;
	}
	schedule_pending(ctx);
	return UBUS_STATUS_OK;
}

UBUS_EXPORT struct ubus_context *ubus_connect(const char *path)
{
	struct ubus_ctx_priv *p = calloc(1, sizeof(*p));

	if (!p)
		return NULL;
	/* The list and the descriptor must be set before ubus_reconnect, which closes any descriptor
	   that is not negative and walks the list. The 0 from calloc would count as an open one. */
	INIT_LIST_HEAD(&p->ctx.objects);
	p->ctx.sock.fd = -1;
	p->ctx.sock.cb = sock_cb;
	p->pending.cb = pending_cb;
	if (ubus_reconnect(&p->ctx, path) != UBUS_STATUS_OK) {
		free(p);
		return NULL;
	}
	return &p->ctx;
}

/* Objects belong to the user: they are unlinked and their id is cleared, but they are not freed. */
UBUS_EXPORT void ubus_free(struct ubus_context *ctx)
{
	if (!ctx)
		return;
	close_socket(ctx);
	while (!list_empty(&ctx->objects)) {
		struct ubus_object *obj = list_first_entry(&ctx->objects, struct ubus_object, list);

		list_del(&obj->list);
		obj->id = 0;
	}
	free(priv_of(ctx));
}

UBUS_EXPORT int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj)
{
	int r;

	/* A non-NULL list.next marks an object as already added, so a new one must be zeroed by its
	   owner. */
	if (!ctx || !obj || !obj->name || !*obj->name || obj->list.next)
		return UBUS_STATUS_INVALID_ARGUMENT;
	r = register_object(ctx, obj);
	/* Listed only after success. An invoke arriving right behind the STATUS finds it, because
	   process_rx stops at the STATUS and leaves the invoke for later. */
	if (r == UBUS_STATUS_OK)
		list_add_tail(&obj->list, &ctx->objects);
	return r;
}

UBUS_EXPORT int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id)
{
	struct ubus_wait w;
	struct blob_buf b;
	int r;

	if (!ctx || !path || !*path || !id)
		return UBUS_STATUS_INVALID_ARGUMENT;
	memset(&w, 0, sizeof(w));
	memset(&b, 0, sizeof(b));
	if (blob_buf_init(&b, 0) || !blob_put_string(&b, UBUS_ATTR_OBJPATH, path)) {
		blob_buf_free(&b);
		return UBUS_STATUS_NO_MEMORY;
	}
	r = request(ctx, UBUS_MSG_LOOKUP, &b, &w, UBUS_SYNC_TIMEOUT_MS);
	blob_buf_free(&b);
	/* The daemon's success counts only with an id; on any failure *id is left as it was. */
	if (r == UBUS_STATUS_OK && !w.have_objid)
		r = UBUS_STATUS_NOT_FOUND;
	if (r == UBUS_STATUS_OK)
		*id = w.objid;
	return r;
}

/* Blocks until the method's STATUS or the timeout; cb runs inside this call, once per DATA
   message. The request passed to cb is on this stack frame, so neither it nor its address may be
   kept. */
UBUS_EXPORT int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method,
			    struct blob_attr *msg, ubus_data_handler_t cb, void *priv,
			    int timeout)
{
	struct ubus_request req;
	struct ubus_wait w;
	struct blob_buf b;
	int r;

	if (!ctx || !method || !*method)
		return UBUS_STATUS_INVALID_ARGUMENT;
	memset(&req, 0, sizeof(req));
	memset(&w, 0, sizeof(w));
	memset(&b, 0, sizeof(b));
	req.data_cb = cb;
	req.priv = priv;
	w.req = &req;
	/* Only the content of msg is copied, under a new DATA header. A NULL msg still sends DATA,
	   with no payload. */
	if (blob_buf_init(&b, 0) || !blob_put_u32(&b, UBUS_ATTR_OBJID, obj) ||
	    !blob_put_string(&b, UBUS_ATTR_METHOD, method) ||
	    !blob_put(&b, UBUS_ATTR_DATA, msg ? blob_data(msg) : NULL,
		      msg ? (unsigned int)blob_len(msg) : 0)) {
		blob_buf_free(&b);
		return UBUS_STATUS_NO_MEMORY;
	}
	r = request(ctx, UBUS_MSG_INVOKE, &b, &w, timeout);
	blob_buf_free(&b);
	req.seq = w.seq;
	req.status_code = r;
	return r;
}

/* Can be called several times by one handler; each call sends a DATA message of its own, and the
   STATUS follows from dispatch_invoke. */
UBUS_EXPORT int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req,
				struct blob_attr *msg)
{
	struct blob_buf b;
	int r;

	if (!ctx || !req || !msg)
		return UBUS_STATUS_INVALID_ARGUMENT;
	memset(&b, 0, sizeof(b));
	if (blob_buf_init(&b, 0) ||
	    !blob_put(&b, UBUS_ATTR_DATA, blob_data(msg), (unsigned int)blob_len(msg))) {
		blob_buf_free(&b);
		return UBUS_STATUS_NO_MEMORY;
	}
	r = send_msg(ctx, UBUS_MSG_DATA, req->seq, req->peer, &b);
	blob_buf_free(&b);
	return r;
}

UBUS_EXPORT const char *ubus_strerror(int error)
{
	/* Indexed by status code; a code added to the enum needs a text here, as a gap would return
	   NULL. */
	static const char *const texts[] = {
		[UBUS_STATUS_OK] = "Success",
		[UBUS_STATUS_INVALID_COMMAND] = "Invalid command",
		[UBUS_STATUS_INVALID_ARGUMENT] = "Invalid argument",
		[UBUS_STATUS_METHOD_NOT_FOUND] = "Method not found",
		[UBUS_STATUS_NOT_FOUND] = "Not found",
		[UBUS_STATUS_NO_DATA] = "No response",
		[UBUS_STATUS_PERMISSION_DENIED] = "Permission denied",
		[UBUS_STATUS_TIMEOUT] = "Request timed out",
		[UBUS_STATUS_NOT_SUPPORTED] = "Operation not supported",
		[UBUS_STATUS_UNKNOWN_ERROR] = "Unknown error",
		[UBUS_STATUS_CONNECTION_FAILED] = "Connection failed",
		[UBUS_STATUS_NO_MEMORY] = "Out of memory",
		[UBUS_STATUS_PARSE_ERROR] = "Parsing message data failed",
		[UBUS_STATUS_SYSTEM_ERROR] = "System error",
	};

	if (error < 0 || error >= __UBUS_STATUS_LAST)
		return "Unknown error";
	return texts[error];
}
