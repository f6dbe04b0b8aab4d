/* ubus: command-line client of the bus.
 *
 *   ubus [-s SOCKET] [-t SECONDS] call OBJECT METHOD [JSON]
 *
 * Prints each reply as one line of JSON; the exit status is the call's
 * status (0 on success). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <libubox/blobmsg_json.h>
#include <libubus.h>

/* Parses the options, builds the message from the optional JSON argument, connects, turns the
   object's path into an id and invokes the method on that id. Replies are printed from a callback
   while the invocation runs. Errors and usage go to stderr, so stdout carries reply lines only. */
static void usage(const char *prog)
{
	fprintf(stderr, "usage: %s [-s socket] [-t timeout] call <object> <method> [<message>]\n",
		prog);
}

static void print_reply(struct ubus_request *req, int type, struct blob_attr *msg)
{
	char *json;

	(void)req;
	(void)type;
	json = blobmsg_format_json(msg, true);
	if (json) {
		printf("%s\n", json);
		free(json);
	}
}

int main(int argc, char **argv)
{
	const char *path = NULL;
	struct ubus_context *ctx;
	struct blob_buf b;
	uint32_t id;
	int opt, timeout = 30, ret;
	char *end;

	while ((opt = getopt(argc, argv, "s:t:")) != -1) {
		switch (opt) {
		case 's':
			path = optarg;
			break;
		case 't':
			timeout = (int)strtol(optarg, &end, 10);
			/* The upper limit also keeps the later conversion to milliseconds within an int: 86400
			   * 1000 is 86,400,000. */
			if (*end || timeout < 0 || timeout > 86400) {
				usage(argv[0]);
				return UBUS_STATUS_INVALID_ARGUMENT;
			}
			break;
		default:
			usage(argv[0]);
			return UBUS_STATUS_INVALID_ARGUMENT;
		}
	}
	argc -= optind;
	argv += optind;
	/* After the shift by optind, argv[0] is the command word and no longer the program's name,
	   hence the literal name passed to usage. */
	if (argc < 3 || argc > 4 || strcmp(argv[0], "call") != 0) {
		usage("ubus");
		return UBUS_STATUS_INVALID_ARGUMENT;
	}

	memset(&b, 0, sizeof(b));
	if (blob_buf_init(&b, 0) != 0)
		return UBUS_STATUS_NO_MEMORY;
	if (argc == 4 && !blobmsg_add_json_from_string(&b, argv[3])) {
		fprintf(stderr, "Failed to parse message data\n");
		blob_buf_free(&b);
		return UBUS_STATUS_PARSE_ERROR;
	}

	ctx = ubus_connect(path);
	if (!ctx) {
		fprintf(stderr, "Failed to connect to ubus\n");
		blob_buf_free(&b);
		return UBUS_STATUS_CONNECTION_FAILED;
	}

	ret = ubus_lookup_id(ctx, argv[1], &id);
	/* A failed lookup skips the call, as id is then not set; both failures share the message
	   below. */
	if (ret == UBUS_STATUS_OK)
		ret = ubus_invoke(ctx, id, argv[2], b.head, print_reply, NULL, timeout * 1000);
	if (ret != UBUS_STATUS_OK)
		fprintf(stderr, "Command failed: %s\n", ubus_strerror(ret));

	ubus_free(ctx);
	blob_buf_free(&b);
	return ret;
}
