/* blobmsg: named typed attributes, their validation and parsing by policy. */
#include <limits.h>
#include <string.h>

#include <libubox/blobmsg.h>

#include "blob_internal.h"
#include "export.h"

/* Tables and arrays nest at most this deep; deeper data counts as malformed
 * so checking and printing never recurse without bound. */
#define BLOBMSG_MAX_DEPTH 64

static bool check_attr(const struct blob_attr *attr, bool name, int depth);

/* Members of a table (named) or array, each a blobmsg attribute. */
static bool check_members(const char *data, size_t len, bool name, int depth)
{
	while (len) {
		const struct blob_attr *pos = (const struct blob_attr *)(const void *)data;
		size_t step = blob_member_len(pos, len);

		if (!step || !blob_is_extended(pos) || !check_attr(pos, name, depth))
			return false;
		data += step;
		len -= step;
	}
	return true;
}

static bool check_attr(const struct blob_attr *attr, bool name, int depth)
{
	const struct blobmsg_hdr *hdr;
	const char *data;
	size_t len, hdrlen, dlen;
	unsigned int namelen;

	if (!attr)
		return false;
	if (!blob_is_extended(attr))
		return !name;
	if (depth > BLOBMSG_MAX_DEPTH)
		return false;

	len = blob_len(attr);
	if (len < sizeof(struct blobmsg_hdr))
		return false;
	hdr = (const struct blobmsg_hdr *)blob_data(attr);
	namelen = be16_to_cpu(hdr->namelen);
	if (name && !namelen)
		return false;
	hdrlen = (size_t)blobmsg_hdrlen(namelen);
	if (hdrlen > len || hdr->name[namelen] != 0)
		return false;

	data = (const char *)blob_data(attr) + hdrlen;
	dlen = len - hdrlen;
	switch (blob_id(attr)) {
	case BLOBMSG_TYPE_UNSPEC:
		return true;
	case BLOBMSG_TYPE_STRING:
		return dlen > 0 && data[dlen - 1] == 0;
	case BLOBMSG_TYPE_INT8:
		return dlen == 1;
	case BLOBMSG_TYPE_INT16:
		return dlen == 2;
	case BLOBMSG_TYPE_INT32:
		return dlen == 4;
	case BLOBMSG_TYPE_INT64:
	case BLOBMSG_TYPE_DOUBLE:
		return dlen == 8;
	case BLOBMSG_TYPE_TABLE:
		return check_members(data, dlen, true, depth + 1);
	case BLOBMSG_TYPE_ARRAY:
		return check_members(data, dlen, false, depth + 1);
	default:
		return false;
	}
}

UBUS_EXPORT bool blobmsg_check_attr(const struct blob_attr *attr, bool name)
{
	return check_attr(attr, name, 0);
}

UBUS_EXPORT int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len,
			      struct blob_attr **tb, void *data, unsigned int len)
{
	char *p = data;
	size_t rem = len;
	int i;

	if (policy_len < 0 || (policy_len > 0 && (!policy || !tb)))
		return -1;
	if (policy_len > 0)
		memset(tb, 0, (size_t)policy_len * sizeof(*tb));
	if (!data || !len)
		return 0;

	while (rem) {
		struct blob_attr *pos = (struct blob_attr *)(void *)p;
		size_t step = blob_member_len(pos, rem);

		if (!step || !blobmsg_check_attr(pos, true))
			goto malformed;
		for (i = 0; i < policy_len; i++) {
			if (!policy[i].name)
				continue;
			if (policy[i].type != BLOBMSG_TYPE_UNSPEC &&
			    blobmsg_type(pos) != (int)policy[i].type)
				continue;
			if (strcmp(policy[i].name, blobmsg_name(pos)) != 0)
				continue;
			tb[i] = pos;
		}
		p += step;
		rem -= step;
	}
	return 0;

malformed:
	if (policy_len > 0)
		memset(tb, 0, (size_t)policy_len * sizeof(*tb));
	return -1;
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
	if (payload > (unsigned int)(INT_MAX - hdrlen))
		return NULL;
	attr = blob_new(buf, type, hdrlen + (int)payload);
	if (!attr)
		return NULL;
	attr->id_len |= cpu_to_be32(BLOB_ATTR_EXTENDED);
	hdr = (struct blobmsg_hdr *)blob_data(attr);
	hdr->namelen = cpu_to_be16((uint16_t)namelen);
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
	cookie = blob_head_cookie(buf);
	attr = blobmsg_new(buf, array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE, name, 0, &data);
	if (!attr)
		return NULL;
	buf->head = attr;
	return cookie;
}
