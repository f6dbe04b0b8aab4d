/* blob buffers: one growing allocation holding a head attribute and its
 * members. Positions are kept as offsets so growing may move the memory. */
#include <stdlib.h>
#include <string.h>

#include <libubox/blob.h>

#include "blob_internal.h"
#include "export.h"

/* The largest attribute the 24-bit length can describe, padding included. */
#define BLOB_MAX_RAW (BLOB_ATTR_LEN_MASK & ~(BLOB_ATTR_ALIGN - 1))

/* Adds whole 256-byte steps, one more than minlen / 256: from a buflen of 0, minlen 4 gives 256
   and minlen 256 gives 512. */
static bool blob_buffer_grow(struct blob_buf *buf, int minlen)
{
	size_t delta = ((size_t)minlen / 256 + 1) * 256;
	size_t size = (size_t)buf->buflen + delta;
	void *p;

	/* Near the limit the step is cut short, and growth fails when even that lacks minlen bytes. */
	if (size > BLOB_MAX_RAW)
		size = BLOB_MAX_RAW;
	if (size < (size_t)buf->buflen + (size_t)minlen)
		return false;
	/* The result goes to p first, so that a failed realloc leaves buf->buf valid and still owned
	   by buf. */
	p = realloc(buf->buf, size);
	if (!p)
		return false;
	memset((char *)p + buf->buflen, 0, size - buf->buflen);
	buf->buf = p;
	buf->buflen = (int)size;
	return true;
}

static size_t attr_to_offset(struct blob_buf *buf, struct blob_attr *attr)
{
	return (size_t)((char *)attr - (char *)buf->buf);
}

static struct blob_attr *offset_to_attr(struct blob_buf *buf, size_t offset)
{
	return (struct blob_attr *)(void *)((char *)buf->buf + offset);
}

/* Changes the length bits alone; the id and the extended flag share the same big-endian word and
   stay. */
static void blob_set_raw_len(struct blob_attr *attr, size_t len)
{
	uint32_t v = be32_to_cpu(attr->id_len);

	v = (v & ~(uint32_t)BLOB_ATTR_LEN_MASK) | ((uint32_t)len & BLOB_ATTR_LEN_MASK);
	attr->id_len = cpu_to_be32(v);
}

static void blob_init_attr(struct blob_attr *attr, int id, size_t len)
{
	uint32_t v = (((uint32_t)id << BLOB_ATTR_ID_SHIFT) & BLOB_ATTR_ID_MASK) |
		     ((uint32_t)len & BLOB_ATTR_LEN_MASK);
	attr->id_len = cpu_to_be32(v);
}

/* The grow hook may move the memory, so head becomes an offset before the call and a pointer again
   after it. Other attribute pointers into buf are stale once it has grown. */
UBUS_EXPORT bool blob_buf_grow(struct blob_buf *buf, int required)
{
	size_t head = buf->head ? attr_to_offset(buf, buf->head) : 0;

	if (required <= 0)
		return true;
	if (!buf->grow || !buf->grow(buf, required))
		return false;
	buf->head = offset_to_attr(buf, head);
	return true;
}

/* Places an attribute of payload bytes at offset, growing the buffer. */
static struct blob_attr *blob_add(struct blob_buf *buf, size_t offset, int id,
				  size_t payload)
{
	struct blob_attr *attr;
	size_t raw = sizeof(struct blob_attr) + payload;
	size_t padded = (raw + BLOB_ATTR_ALIGN - 1) & ~(size_t)(BLOB_ATTR_ALIGN - 1);

	if (payload > BLOB_MAX_RAW || offset > BLOB_MAX_RAW - padded)
		return NULL;
	if (offset + padded > (size_t)buf->buflen &&
	    !blob_buf_grow(buf, (int)(offset + padded - (size_t)buf->buflen)))
		return NULL;
	attr = offset_to_attr(buf, offset);
	/* Clears bytes left from an earlier use of the buffer, padding included; blobmsg_new relies on
	   the zeros to end its names. */
	memset(attr, 0, padded);
	blob_init_attr(attr, id, raw);
	return attr;
}

/* buf must be zeroed before its first init. A later init keeps the allocation and starts again at
   offset 0. On failure head is NULL, which makes blob_new refuse. */
UBUS_EXPORT int blob_buf_init(struct blob_buf *buf, int id)
{
	if (!buf)
		return -1;
	if (!buf->grow)
		buf->grow = blob_buffer_grow;
	buf->head = buf->buf;
	buf->head = blob_add(buf, 0, id, 0);
	return buf->head ? 0 : -1;
}

UBUS_EXPORT void blob_buf_free(struct blob_buf *buf)
{
	if (!buf)
		return;
	free(buf->buf);
	buf->buf = NULL;
	buf->head = NULL;
	buf->buflen = 0;
}

UBUS_EXPORT struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload)
{
	struct blob_attr *attr;
	size_t head, offset;

	if (!buf || !buf->head || payload < 0)
		return NULL;
	head = attr_to_offset(buf, buf->head);
	offset = head + blob_pad_len(buf->head);
	attr = blob_add(buf, offset, id, (size_t)payload);
	if (!attr)
		return NULL;
	/* The new attribute keeps its unpadded length, but the parent counts it padded: 5 payload
	   bytes after a bare 4-byte head give the attribute 9 and the head 4 + 12 = 16. */
	blob_set_raw_len(buf->head, offset - head + blob_pad_len(attr));
	return attr;
}

UBUS_EXPORT struct blob_attr *blob_put(struct blob_buf *buf, int id,
				       const void *ptr, unsigned int len)
{
	struct blob_attr *attr;

	if (len > BLOB_MAX_RAW)
		return NULL;
	attr = blob_new(buf, id, (int)len);
	if (attr && len)
		memcpy(blob_data(attr), ptr, len);
	return attr;
}

UBUS_EXPORT void *blob_nest_start(struct blob_buf *buf, int id)
{
	struct blob_attr *attr;
	void *cookie;

	if (!buf || !buf->head)
		return NULL;
	cookie = blob_head_cookie(buf);
	attr = blob_new(buf, id, 0);
	if (!attr)
		return NULL;
	buf->head = attr;
	return cookie;
}

/* The open attribute is the last member of its parent: the parent now ends
 * where it ends. */
UBUS_EXPORT void blob_nest_end(struct blob_buf *buf, void *cookie)
{
	struct blob_attr *parent;
	size_t offset, child;

	if (!buf || !buf->head || !cookie)
		return;
	offset = (size_t)((uintptr_t)cookie - BLOB_COOKIE);
	child = attr_to_offset(buf, buf->head);
	if (offset >= child)
		return;
	parent = offset_to_attr(buf, offset);
	/* Sets the total anew instead of adding to it, as blob_nest_start counted just the child's
	   header. With the parent at 0 and the child at 12, padded to 20, it becomes 32. */
	blob_set_raw_len(parent, child - offset + blob_pad_len(buf->head));
	buf->head = parent;
}
