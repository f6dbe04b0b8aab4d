/* Framing and validation of bus messages, shared by libubus and ubusd. */
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

#include "blob_internal.h"
#include "wire.h"

/* Writes a message as a header and one blob attribute, and cuts messages back out of a byte
   stream. A receiver alternates ubus_rx_fill, which appends socket data to a growing buffer, with
   ubus_rx_pop, which removes one frame and returns pointers into a copy of it. frame_len judges
   the frame for both ubus_rx_pop and ubus_rx_ready. Members are validated while popping, so users
   of a message can read its numbers and strings directly. */
#define UBUS_WIRE_MAX_FRAME (UBUS_WIRE_HDR_LEN + UBUS_MAX_MSGLEN)
#define UBUS_RX_CHUNK 4096

static long long now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int ubus_wire_send(int fd, int type, uint16_t seq, uint32_t peer,
		   const struct blob_attr *payload)
{
	uint8_t hdr[UBUS_WIRE_HDR_LEN];
	struct blob_attr empty;
	struct iovec iov[2];
	struct msghdr mh;
	long long deadline = now_ms() + UBUS_WIRE_SEND_TIMEOUT_MS;
	uint16_t seq_be = cpu_to_be16(seq);
	uint32_t peer_be = cpu_to_be32(peer);
	size_t plen;

	if (fd < 0)
		return -1;
	if (!payload) {
		/* A blob attribute's length includes its own 4-byte header, so an empty one has length 4,
		   not 0. */
		empty.id_len = cpu_to_be32(sizeof(empty));
		payload = &empty;
	}
	plen = blob_pad_len(payload);
	if (plen > UBUS_MAX_MSGLEN)
		return -1;

	hdr[0] = UBUS_WIRE_VERSION;
	hdr[1] = (uint8_t)type;
	memcpy(hdr + 2, &seq_be, 2);
	memcpy(hdr + 4, &peer_be, 4);
	iov[0].iov_base = hdr;
	iov[0].iov_len = sizeof(hdr);
	iov[1].iov_base = (void *)(uintptr_t)payload;
	iov[1].iov_len = plen;

	memset(&mh, 0, sizeof(mh));
	mh.msg_iov = iov;
	mh.msg_iovlen = 2;
	while (mh.msg_iovlen) {
		ssize_t n = sendmsg(fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);

		if (n < 0) {
			struct pollfd pfd = { .fd = fd, .events = POLLOUT, .revents = 0 };
			/* The deadline was set once at the start, so it limits the whole message and not each
			   wait. */
			long long left = deadline - now_ms();

			if (errno == EINTR)
				continue;
			if ((errno != EAGAIN && errno != EWOULDBLOCK) || left <= 0)
				return -1;
			if (poll(&pfd, 1, (int)left) < 0 && errno != EINTR)
				return -1;
			continue;
		}
		/* Steps past what a partial send took. With an 8-byte header, a 20-byte payload and n =
		   12, the header is dropped, n becomes 4, and the payload continues at offset 4 with 16
		   bytes left. */
		while (mh.msg_iovlen && (size_t)n >= mh.msg_iov->iov_len) {
			n -= (ssize_t)mh.msg_iov->iov_len;
			mh.msg_iov++;
			mh.msg_iovlen--;
		}
		if (mh.msg_iovlen) {
			mh.msg_iov->iov_base = (char *)mh.msg_iov->iov_base + n;
			mh.msg_iov->iov_len -= (size_t)n;
		}
	}
	return 0;
}

int ubus_rx_fill(struct ubus_rx *rx, int fd)
{
	ssize_t n;

	if (fd < 0)
		return -1;
	if (rx->cap - rx->len < UBUS_RX_CHUNK) {
		/* Grows 8192, 16384 and so on, up to one largest frame plus a chunk. */
		size_t cap = rx->cap ? rx->cap * 2 : 2 * UBUS_RX_CHUNK;
		uint8_t *p;

		if (cap > UBUS_WIRE_MAX_FRAME + UBUS_RX_CHUNK)
			cap = UBUS_WIRE_MAX_FRAME + UBUS_RX_CHUNK;
		if (cap <= rx->len)
			return 0;	/* full: the pending frame is complete */
		p = realloc(rx->buf, cap);
		if (!p)
			return -1;
		rx->buf = p;
		rx->cap = cap;
	}
	do {
		n = recv(fd, rx->buf + rx->len, rx->cap - rx->len, MSG_DONTWAIT);
	} while (n < 0 && errno == EINTR);
	if (n > 0) {
		rx->len += (size_t)n;
		return 1;
	}
	if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
		return 0;
	/* A result of 0 from recv, the peer's orderly close, is reported like an error. */
	return -1;
}

/* Length of the frame at the start of the buffer: > 0 complete, 0 more bytes
 * needed, -1 malformed. */
static long frame_len(const struct ubus_rx *rx)
{
	const struct blob_attr *payload;
	size_t pad;

	/* No length is read before the header and the attribute's own 4 bytes are there, 12 in total. */
	if (rx->len < UBUS_WIRE_HDR_LEN + sizeof(struct blob_attr))
		return 0;
	if (rx->buf[0] != UBUS_WIRE_VERSION || rx->buf[1] >= __UBUS_MSG_LAST)
		return -1;
	payload = (const struct blob_attr *)(const void *)(rx->buf + UBUS_WIRE_HDR_LEN);
	if (blob_id(payload) != 0 || blob_is_extended(payload) ||
	    blob_raw_len(payload) < sizeof(struct blob_attr))
		return -1;
	pad = blob_pad_len(payload);
	if (pad > UBUS_MAX_MSGLEN)
		return -1;
	if (rx->len < UBUS_WIRE_HDR_LEN + pad)
		return 0;
	return (long)(UBUS_WIRE_HDR_LEN + pad);
}

bool ubus_rx_ready(const struct ubus_rx *rx)
{
	/* A malformed frame counts as ready, so the reader goes on to ubus_rx_pop and gets the error
	   instead of waiting for more bytes. */
	return frame_len(rx) != 0;
}

static bool valid_attr(const struct blob_attr *a)
{
	size_t len = blob_len(a);
	const char *s = blob_data(a);

	switch (blob_id(a)) {
	case UBUS_ATTR_STATUS:
	case UBUS_ATTR_OBJID:
		return len == 4;
	case UBUS_ATTR_OBJPATH:
	case UBUS_ATTR_METHOD:
		/* The last byte is tested first, which keeps strlen inside the attribute. The string needs
		   at least one character and no inner zero: "ab" has len 3 and strlen 2. */
		return len > 1 && s[len - 1] == 0 && strlen(s) == len - 1;
	case UBUS_ATTR_DATA:
		return true;
	default:
		return false;
	}
}

int ubus_rx_pop(struct ubus_rx *rx, struct ubus_wire_msg *msg)
{
	long total = frame_len(rx);
	struct blob_attr *payload;
	uint16_t seq;
	uint32_t peer;
	uint8_t *p;
	size_t rem;

	memset(msg, 0, sizeof(*msg));
	if (total <= 0)
		return (int)total;

	msg->frame = malloc((size_t)total);
	if (!msg->frame)
		return -1;
	/* The attr pointers refer to this copy, so they stay valid when rx->buf is shifted here or
	   reallocated by a later fill. */
	memcpy(msg->frame, rx->buf, (size_t)total);
	memmove(rx->buf, rx->buf + total, rx->len - (size_t)total);
	rx->len -= (size_t)total;

	msg->type = msg->frame[1];
	memcpy(&seq, msg->frame + 2, 2);
	memcpy(&peer, msg->frame + 4, 4);
	msg->seq = be16_to_cpu(seq);
	msg->peer = be32_to_cpu(peer);

	payload = (struct blob_attr *)(void *)(msg->frame + UBUS_WIRE_HDR_LEN);
	p = blob_data(payload);
	rem = blob_len(payload);
	while (rem) {
		struct blob_attr *a = (struct blob_attr *)(void *)p;
		size_t step = blob_member_len(a, rem);

		/* A step of 0 means the member doesn't fit in the remaining bytes. valid_attr also rejects
		   unknown ids, which keeps the index into attr below in range. */
		if (!step || blob_is_extended(a) || !valid_attr(a)) {
			ubus_wire_msg_free(msg);
			return -1;
		}
		/* If a member occurs twice, the last one counts. */
		msg->attr[blob_id(a)] = a;
		p += step;
		rem -= step;
	}
	return 1;
}

void ubus_rx_reset(struct ubus_rx *rx)
{
	free(rx->buf);
	/* Cleared so that the same ubus_rx can be filled again from scratch. */
	rx->buf = NULL;
	rx->len = rx->cap = 0;
}

void ubus_wire_msg_free(struct ubus_wire_msg *msg)
{
	free(msg->frame);
	memset(msg, 0, sizeof(*msg));
}
