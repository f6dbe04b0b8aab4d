/* blobmsg: named typed attributes, their validation and parsing by policy. */
#include <errno.h>
#include <limits.h>
#include <string.h>

#include <libubox/blobmsg.h>

#include "blob_internal.h"
#include "export.h"

/* The name header fits and is terminated. A plain blob attribute has none
 * (its value is its whole payload) and passes only when no name is needed. */
static bool check_name(const struct blob_attr *attr, bool name)
{
	const struct blobmsg_hdr *hdr;
	size_t len = blob_len(attr);
	unsigned int namelen;

	if (!blob_is_extended(attr))
		return !name;
	/* Each length test comes before the read it covers: the header before namelen, the whole name
	   area before its terminator. */
	if (len < sizeof(struct blobmsg_hdr))
		return false;
	hdr = (const struct blobmsg_hdr *)blob_data(attr);
	namelen = be16_to_cpu(hdr->namelen);
	if (name && !namelen)
		return false;
	/* The header length includes terminator and padding: a 2-letter name takes 2 + 2 + 1 = 5
	   bytes, padded to 8. */
	return (size_t)blobmsg_hdrlen(namelen) <= len && hdr->name[namelen] == 0;
}

/* attr lies inside len bytes; see blobmsg_check_attr. */
static bool check_attr_len(const struct blob_attr *attr, bool name, size_t len)
{
	const char *data;
	size_t raw, dlen;

	if (len < sizeof(struct blob_attr))
		return false;
	raw = blob_raw_len(attr);
	if (raw < sizeof(struct blob_attr) || raw > len)
		return false;
	if (!check_name(attr, name))
		return false;

	data = blobmsg_data(attr);
	dlen = blobmsg_data_len(attr);
	switch (blob_id(attr)) {
	/* Members of a container are not looked at here; whoever walks them has to check each one. */
	case BLOBMSG_TYPE_UNSPEC:
	case BLOBMSG_TYPE_ARRAY:
	case BLOBMSG_TYPE_TABLE:
		return true;
	case BLOBMSG_TYPE_STRING:
		/* An empty string still holds its NUL, so zero bytes of data are no string. */
		return dlen > 0 && data[dlen - 1] == 0;
	case BLOBMSG_TYPE_INT8:
		return dlen == 1;
	case BLOBMSG_TYPE_INT16:
		return dlen == 2;
	case BLOBMSG_TYPE_INT32:
		return dlen == 4;
	case BLOBMSG_TYPE_INT64:
		return dlen == 8;
	case BLOBMSG_TYPE_DOUBLE:
		return dlen >= 8;
	default:
		return false;
	}
}

UBUS_EXPORT bool blobmsg_check_attr(const struct blob_attr *attr, bool name)
{
	/* The attribute's own length serves as the bound, so the caller must already know that it lies
	   inside its memory. */
	return attr && check_attr_len(attr, name, blob_raw_len(attr));
}

/* Whether the blobmsg attribute at pos is the one policy entry p asks for. */
static bool policy_matches(const struct blobmsg_policy *p, const struct blob_attr *pos)
{
	/* Read as a blobmsg header without a test: blobmsg_parse passes only extended attributes that
	   check_attr_len has accepted. */
	const struct blobmsg_hdr *hdr = (const struct blobmsg_hdr *)blob_data(pos);
	size_t namelen = be16_to_cpu(hdr->namelen);

	if (!p->name)
		return false;
	if (p->type != BLOBMSG_TYPE_UNSPEC && blobmsg_type(pos) != (int)p->type)
		return false;
	/* The whole name counts: one with a NUL inside matches nothing. */
	return strlen(p->name) == namelen && memcmp(p->name, hdr->name, namelen) == 0;
}

UBUS_EXPORT int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len,
			      struct blob_attr **tb, void *data, unsigned int len)
{
	char *p = data;
	size_t rem = len, step;
	int i;

	if (policy_len < 0 || (policy_len > 0 && (!policy || !tb)))
		return -EINVAL;
	/* Cleared before the data test, so that the entries are NULL even when empty data returns
	   -EINVAL. */
	if (policy_len > 0)
		memset(tb, 0, (size_t)policy_len * sizeof(*tb));
	if (!data || !len)
		return -EINVAL;

	for (; (step = blob_walk_step((struct blob_attr *)(void *)p, rem)) != 0;
	     p += step, rem -= step) {
		struct blob_attr *pos = (struct blob_attr *)(void *)p;

		/* One bad attribute ends the parse with -1, and tb keeps the matches made before it. A
		   tail too short for the walk merely ends it, with 0. */
		if (!check_attr_len(pos, false, rem))
			return -1;
		if (!blob_is_extended(pos))
			continue;
		/* The first of several equal names wins. There is no break, so one attribute can fill
		   several entries. The pointers lead into data, which must outlive tb. */
		for (i = 0; i < policy_len; i++)
			if (!tb[i] && policy_matches(&policy[i], pos))
				tb[i] = pos;
	}
	return 0;
}

static struct blob_attr *blobmsg_new(struct blob_buf *buf, int type, const char *name,
				     unsigned int payload, void **data)
{
	struct blob_attr *attr;
	struct blobmsg_hdr *hdr;
	size_t namelen;
	int hdrlen;

	if (!name)
		name = "";
	namelen = strlen(name);
	if (namelen > 0xffff)
		return NULL;
	hdrlen = blobmsg_hdrlen((unsigned int)namelen);
	/* Keeps hdrlen + payload within int, the type blob_new takes. */
	if (payload > (unsigned int)(INT_MAX - hdrlen))
		return NULL;
	attr = blob_new(buf, type, hdrlen + (int)payload);
	if (!attr)
		return NULL;
	attr->id_len |= cpu_to_be32(BLOB_ATTR_EXTENDED);
	hdr = (struct blobmsg_hdr *)blob_data(attr);
	hdr->namelen = cpu_to_be16((uint16_t)namelen);
	/* The terminator is not copied: blob_add has already zeroed the bytes after the name. */
	memcpy(hdr->name, name, namelen);
	*data = (char *)blob_data(attr) + hdrlen;
	return attr;
}

UBUS_EXPORT int blobmsg_add_field(struct blob_buf *buf, int type, const char *name,
				  const void *data, unsigned int len)
{
	void *dst;

	if (type < 0 || type > BLOBMSG_TYPE_LAST || (len && !data))
		return -1;
	if (!blobmsg_new(buf, type, name, len, &dst))
		return -1;
	if (len)
		memcpy(dst, data, len);
	return 0;
}

UBUS_EXPORT void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array)
{
	struct blob_attr *attr;
	void *cookie, *data;

	if (!buf || !buf->head)
		return NULL;
	/* Taken before blobmsg_new, while head is still the parent. Once head is the new attribute,
	   further members go inside it until blob_nest_end gets the cookie. */
	cookie = blob_head_cookie(buf);
	attr = blobmsg_new(buf, array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE, name, 0, &data);
	if (!attr)
		return NULL;
	buf->head = attr;
	return cookie;
}
