/* libubus: client side of the ubus message bus. A context is one connection
 * to the bus daemon; objects registered on it answer method calls from other
 * clients, in the uloop callbacks of the connection's socket. */
#ifndef LIBUBUS_H
#define LIBUBUS_H

#include <stdbool.h>
#include <stdint.h>

#include <libubox/blobmsg.h>
#include <libubox/list.h>
#include <libubox/uloop.h>
#include <libubox/utils.h>

#include "ubusmsg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Socket used by ubus_connect(NULL) and ubusd when no path is given. The
 * environment variable UBUS_SOCKET_ENV overrides it (tests run a bus in a
 * temporary directory that way). */
#define UBUS_UNIX_SOCKET "/var/run/ubus/ubus.sock"
#define UBUS_SOCKET_ENV "UBUS_STANDIN_SOCKET"

struct ubus_context;
struct ubus_object;
struct ubus_request;
struct ubus_request_data;

typedef int (*ubus_handler_t)(struct ubus_context *ctx, struct ubus_object *obj,
			      struct ubus_request_data *req,
			      const char *method, struct blob_attr *msg);
typedef void (*ubus_data_handler_t)(struct ubus_request *req, int type,
				    struct blob_attr *msg);

struct ubus_method {
	const char *name;
	ubus_handler_t handler;

	unsigned long mask;
	unsigned long tags;
	const struct blobmsg_policy *policy;
	int n_policy;
};

struct ubus_object_type {
	const char *name;
	uint32_t id;

	const struct ubus_method *methods;
	int n_methods;
};

struct ubus_object {
	struct list_head list;	/* the context's registered objects */

	const char *name;
	uint32_t id;

	const char *path;
	struct ubus_object_type *type;

	const struct ubus_method *methods;
	int n_methods;
};

struct ubus_context {
	struct list_head objects;
	struct uloop_fd sock;

	uint32_t local_id;
	uint16_t request_seq;

	/* Called after the bus closed the connection; the socket has already
	 * left the loop. */
	void (*connection_lost)(struct ubus_context *ctx);
};

/* One incoming call, valid while its handler runs. */
struct ubus_request_data {
	uint32_t object;
	uint32_t peer;
	uint16_t seq;
};

/* One outgoing call. */
struct ubus_request {
	uint32_t peer;
	uint16_t seq;
	int status_code;
	ubus_data_handler_t data_cb;
	void *priv;
};

#define UBUS_METHOD(_name, _handler, _policy) \
	{ .name = _name, .handler = _handler, .mask = 0, .tags = 0, \
	  .policy = _policy, .n_policy = ARRAY_SIZE(_policy) }

#define UBUS_OBJECT_TYPE(_name, _methods) \
	{ .name = _name, .id = 0, .methods = _methods, .n_methods = ARRAY_SIZE(_methods) }

/* NULL path: UBUS_SOCKET_ENV when set, else UBUS_UNIX_SOCKET. */
struct ubus_context *ubus_connect(const char *path);
/* Closes the old connection, connects again and registers every object that
 * was added before. The socket is not in the loop afterwards. */
int ubus_reconnect(struct ubus_context *ctx, const char *path);
void ubus_free(struct ubus_context *ctx);

static inline void ubus_add_uloop(struct ubus_context *ctx)
{
	uloop_fd_add(&ctx->sock, ULOOP_BLOCKING | ULOOP_READ);
}

int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj);

int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id);

/* Calls a method and waits up to timeout ms (0: no limit) for its end; cb
 * sees every reply message. Returns the call's status. */
int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method,
		struct blob_attr *msg, ubus_data_handler_t cb, void *priv,
		int timeout);

int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req,
		    struct blob_attr *msg);

const char *ubus_strerror(int error);

#ifdef __cplusplus
}
#endif

#endif
