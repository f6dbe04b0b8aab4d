/* The public headers used from C as a service would use them, compiled
 * with the project's warnings as errors. */
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>
#include <libubox/uloop.h>
#include <libubus.h>

#include "header_use.h"

static int noop_handler(struct ubus_context *ctx, struct ubus_object *obj,
			struct ubus_request_data *req, const char *method,
			struct blob_attr *msg)
{
	(void)ctx;
	(void)obj;
	(void)req;
	(void)method;
	(void)msg;
	return UBUS_STATUS_OK;
}

static const struct blobmsg_policy policy[] = {
	{ .name = "a", .type = BLOBMSG_TYPE_INT32 },
};

static const struct ubus_method methods[] = {
	UBUS_METHOD("m", noop_handler, policy),
};

static struct ubus_object_type type = UBUS_OBJECT_TYPE("c.object", methods);

struct ubus_object header_use_object = {
	.name = "c.object",
	.type = &type,
	.methods = methods,
	.n_methods = ARRAY_SIZE(methods),
};

int header_use_count(struct blob_attr *head, int *nested)
{
	struct blob_attr *cur, *inner;
	unsigned int rem, irem;
	int n = 0;

	*nested = 0;
	blob_for_each_attr(cur, head, rem) {
		n++;
		if (blobmsg_type(cur) == BLOBMSG_TYPE_TABLE || blobmsg_type(cur) == BLOBMSG_TYPE_ARRAY)
			blobmsg_for_each_attr(inner, cur, irem)
				(*nested)++;
	}
	return n;
}
