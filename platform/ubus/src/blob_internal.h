/* Helpers shared by the blob and blobmsg sources. */
#ifndef UBUS_STANDIN_BLOB_INTERNAL_H
#define UBUS_STANDIN_BLOB_INTERNAL_H

#include <libubox/blob.h>

/* Cookie naming the current innermost attribute of buf, for blob_nest_end
 * after a member has been opened inside it. Offset-based (the buffer may
 * move) and never NULL. */
static inline void *blob_head_cookie(struct blob_buf *buf)
{
	return (void *)(uintptr_t)((size_t)((char *)buf->head - (char *)buf->buf) + BLOB_COOKIE);
}

/* Padded length of the attribute at pos when it lies inside the rem bytes
 * left (the last one may lack its padding), else 0. */
static inline size_t blob_member_len(const struct blob_attr *pos, size_t rem)
{
	size_t raw, pad;

	if (rem < sizeof(struct blob_attr))
		return 0;
	raw = blob_raw_len(pos);
	if (raw < sizeof(struct blob_attr) || raw > rem)
		return 0;
	pad = blob_pad_len(pos);
	return pad > rem ? rem : pad;
}

/* One step of a walk over blobmsg attributes, as the libraries' iteration
 * macros take it: the padded length of the attribute at pos when at least a
 * header is left and the padded attribute fits in the rem bytes left, else
 * 0 (the walk ends). The attribute itself is not checked. */
static inline size_t blob_walk_step(const struct blob_attr *pos, size_t rem)
{
	size_t pad;

	if (rem < sizeof(struct blob_attr))
		return 0;
	pad = blob_pad_len(pos);
	return pad >= sizeof(struct blob_attr) && pad <= rem ? pad : 0;
}

#endif
