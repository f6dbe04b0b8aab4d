/* The bus's own wire format between clients and the daemon, over a Unix
 * stream socket. A message is an 8-byte header {version, type, big-endian
 * 16-bit sequence, big-endian 32-bit peer id} and one blob attribute (id 0)
 * holding UBUS_ATTR_* members.
 *
 *   HELLO       daemon -> client on accept; peer = the client's id
 *   ADD_OBJECT  OBJPATH                  -> STATUS (+ OBJID)
 *   LOOKUP      OBJPATH                  -> STATUS (+ OBJID)
 *   INVOKE      OBJID, METHOD, DATA      -> DATA* then STATUS, same seq
 *
 * The daemon forwards an INVOKE to the object's owner with a sequence number
 * of its own and peer = caller, and the owner's DATA and STATUS back to the
 * caller with the caller's sequence number and peer = owner. */
#ifndef UBUS_STANDIN_WIRE_H
#define UBUS_STANDIN_WIRE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <libubox/blob.h>
#include <ubusmsg.h>

#define UBUS_WIRE_VERSION 1
#define UBUS_WIRE_HDR_LEN 8
/* How long a sender waits for room in a peer's socket buffer. */
#define UBUS_WIRE_SEND_TIMEOUT_MS 5000

enum {
	UBUS_ATTR_UNSPEC,
	UBUS_ATTR_STATUS,	/* int32 */
	UBUS_ATTR_OBJPATH,	/* string */
	UBUS_ATTR_OBJID,	/* int32 */
	UBUS_ATTR_METHOD,	/* string */
	UBUS_ATTR_DATA,		/* blobmsg members */
	__UBUS_ATTR_MAX
};

struct ubus_wire_msg {
	uint8_t type;
	uint16_t seq;
	uint32_t peer;
	struct blob_attr *attr[__UBUS_ATTR_MAX];	/* point into frame */
	uint8_t *frame;
};

/* Bytes received from one socket and not yet taken as messages. */
struct ubus_rx {
	uint8_t *buf;
	size_t len, cap;
};

/* Sends one message; payload NULL is an empty one. 0, or -1 when the socket
 * fails or stays full for UBUS_WIRE_SEND_TIMEOUT_MS. */
int ubus_wire_send(int fd, int type, uint16_t seq, uint32_t peer,
		   const struct blob_attr *payload);

/* Reads what the socket has: 1 bytes read, 0 nothing waiting, -1 closed or
 * failed. Never blocks. */
int ubus_rx_fill(struct ubus_rx *rx, int fd);

/* Takes the first complete message: 1 taken (free it with
 * ubus_wire_msg_free), 0 incomplete, -1 malformed or out of memory. */
int ubus_rx_pop(struct ubus_rx *rx, struct ubus_wire_msg *msg);

/* True when ubus_rx_pop would not return 0. */
bool ubus_rx_ready(const struct ubus_rx *rx);

void ubus_rx_reset(struct ubus_rx *rx);
void ubus_wire_msg_free(struct ubus_wire_msg *msg);

static inline bool ubus_wire_has(const struct ubus_wire_msg *msg, int id)
{
	return msg->attr[id] != NULL;
}

static inline uint32_t ubus_wire_u32(const struct ubus_wire_msg *msg, int id)
{
	return blob_get_u32(msg->attr[id]);
}

static inline const char *ubus_wire_str(const struct ubus_wire_msg *msg, int id)
{
	return msg->attr[id] ? blob_get_string(msg->attr[id]) : NULL;
}

#endif
