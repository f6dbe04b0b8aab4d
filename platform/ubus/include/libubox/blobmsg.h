/* blobmsg: named, typed blob attributes (strings, integers, tables, arrays)
 * in the extended blob format: header {big-endian 16-bit name length, name,
 * NUL, padding to 4 bytes}, then the value. Integers are big-endian. */
#ifndef LIBUBOX_BLOBMSG_H
#define LIBUBOX_BLOBMSG_H

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "blob.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLOBMSG_ALIGN	2
#define BLOBMSG_PADDING(len) (((len) + (1 << BLOBMSG_ALIGN) - 1) & ~((1 << BLOBMSG_ALIGN) - 1))

enum blobmsg_type {
	BLOBMSG_TYPE_UNSPEC,
	BLOBMSG_TYPE_ARRAY,
	BLOBMSG_TYPE_TABLE,
	BLOBMSG_TYPE_STRING,
	BLOBMSG_TYPE_INT64,
	BLOBMSG_TYPE_INT32,
	BLOBMSG_TYPE_INT16,
	BLOBMSG_TYPE_INT8,
	BLOBMSG_TYPE_DOUBLE,
	__BLOBMSG_TYPE_LAST,
	BLOBMSG_TYPE_LAST = __BLOBMSG_TYPE_LAST - 1,
	BLOBMSG_TYPE_BOOL = BLOBMSG_TYPE_INT8,
};

struct blobmsg_hdr {
	uint16_t namelen;
	uint8_t name[];
} __packed;

struct blobmsg_policy {
	const char *name;
	enum blobmsg_type type;
};

static inline int blobmsg_hdrlen(unsigned int namelen)
{
	return BLOBMSG_PADDING(sizeof(struct blobmsg_hdr) + namelen + 1);
}

static inline int blobmsg_type(const struct blob_attr *attr)
{
	return blob_id(attr);
}

static inline const char *blobmsg_name(const struct blob_attr *attr)
{
	const struct blobmsg_hdr *hdr = (const struct blobmsg_hdr *)blob_data(attr);
	return (const char *)hdr->name;
}

/* The value: after the name header for a blobmsg attribute, the whole
 * payload for a plain blob attribute (such as a message head). */
static inline void *blobmsg_data(const struct blob_attr *attr)
{
	const struct blobmsg_hdr *hdr;
	char *data;

	if (!attr)
		return NULL;
	data = (char *)blob_data(attr);
	if (blob_is_extended(attr)) {
		hdr = (const struct blobmsg_hdr *)data;
		data += blobmsg_hdrlen(be16_to_cpu(hdr->namelen));
	}
	return data;
}

/* Value length. For an attribute whose name header does not fit this is
 * meaningless (check it first). */
static inline size_t blobmsg_data_len(const struct blob_attr *attr)
{
	char *start, *end;

	if (!attr)
		return 0;
	start = (char *)blob_data(attr);
	end = start + blob_len(attr);
	return (size_t)(end - (char *)blobmsg_data(attr));
}

static inline size_t blobmsg_len(const struct blob_attr *attr)
{
	return blobmsg_data_len(attr);
}

/* Checks one attribute by itself: a name header that fits and is
 * terminated (and a non-empty name when name is true; a plain blob
 * attribute passes only when name is false), a known type, a terminated
 * string, an integer of its exact size, a double of at least 8 bytes.
 * Members of tables and arrays are not looked at. */
bool blobmsg_check_attr(const struct blob_attr *attr, bool name);

/* Fills tb[i] with the first attribute named policy[i].name and of type
 * policy[i].type (UNSPEC accepts any type); other attributes, and plain
 * blob attributes, are skipped. Only the top level is checked; members of
 * tables and arrays are not (parse the table to check them).
 * Returns 0; -EINVAL for NULL data or a length of 0 (tb cleared); -1 at
 * the first attribute that fails blobmsg_check_attr (slots filled before it
 * stay). An attribute longer than what is left ends the walk with 0. */
int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len,
		  struct blob_attr **tb, void *data, unsigned int len);

/* Adding: 0 on success, -1 when the buffer cannot grow. A NULL name is
 * empty (array members). */
int blobmsg_add_field(struct blob_buf *buf, int type, const char *name,
		      const void *data, unsigned int len);

static inline int blobmsg_add_double(struct blob_buf *buf, const char *name, double val)
{
	union { double d; uint64_t u; } v;
	v.d = val;
	v.u = cpu_to_be64(v.u);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_DOUBLE, name, &v.u, 8);
}

static inline int blobmsg_add_u8(struct blob_buf *buf, const char *name, uint8_t val)
{
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT8, name, &val, 1);
}

static inline int blobmsg_add_u16(struct blob_buf *buf, const char *name, uint16_t val)
{
	val = cpu_to_be16(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT16, name, &val, 2);
}

static inline int blobmsg_add_u32(struct blob_buf *buf, const char *name, uint32_t val)
{
	val = cpu_to_be32(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT32, name, &val, 4);
}

static inline int blobmsg_add_u64(struct blob_buf *buf, const char *name, uint64_t val)
{
	val = cpu_to_be64(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT64, name, &val, 8);
}

static inline int blobmsg_add_string(struct blob_buf *buf, const char *name, const char *string)
{
	if (!string)
		return -1;
	return blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, name, string, strlen(string) + 1);
}

/* Tables and arrays: members are added between open and close; the cookie
 * (NULL on failure) goes to the matching close. */
void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array);

static inline void *blobmsg_open_array(struct blob_buf *buf, const char *name)
{
	return blobmsg_open_nested(buf, name, true);
}

static inline void *blobmsg_open_table(struct blob_buf *buf, const char *name)
{
	return blobmsg_open_nested(buf, name, false);
}

static inline void blobmsg_close_array(struct blob_buf *buf, void *cookie)
{
	blob_nest_end(buf, cookie);
}

static inline void blobmsg_close_table(struct blob_buf *buf, void *cookie)
{
	blob_nest_end(buf, cookie);
}

static inline int blobmsg_buf_init(struct blob_buf *buf)
{
	return blob_buf_init(buf, BLOBMSG_TYPE_TABLE);
}

static inline uint8_t blobmsg_get_u8(struct blob_attr *attr)
{
	return *(uint8_t *)blobmsg_data(attr);
}

static inline bool blobmsg_get_bool(struct blob_attr *attr)
{
	return *(uint8_t *)blobmsg_data(attr) != 0;
}

static inline uint16_t blobmsg_get_u16(struct blob_attr *attr)
{
	uint16_t v;
	memcpy(&v, blobmsg_data(attr), sizeof(v));
	return be16_to_cpu(v);
}

static inline uint32_t blobmsg_get_u32(struct blob_attr *attr)
{
	uint32_t v;
	memcpy(&v, blobmsg_data(attr), sizeof(v));
	return be32_to_cpu(v);
}

static inline uint64_t blobmsg_get_u64(struct blob_attr *attr)
{
	uint64_t v;
	memcpy(&v, blobmsg_data(attr), sizeof(v));
	return be64_to_cpu(v);
}

static inline double blobmsg_get_double(struct blob_attr *attr)
{
	union { double d; uint64_t u; } v;
	memcpy(&v.u, blobmsg_data(attr), sizeof(v.u));
	v.u = be64_to_cpu(v.u);
	return v.d;
}

static inline char *blobmsg_get_string(struct blob_attr *attr)
{
	if (!attr)
		return NULL;
	return (char *)blobmsg_data(attr);
}

#define blobmsg_for_each_attr(pos, attr, rem) \
	for (rem = attr ? (unsigned int)blobmsg_data_len(attr) : 0, \
	     pos = (struct blob_attr *)(attr ? blobmsg_data(attr) : NULL); \
	     rem >= sizeof(struct blob_attr) && (blob_pad_len(pos) <= rem) && \
	     (blob_pad_len(pos) >= sizeof(struct blob_attr)); \
	     rem -= blob_pad_len(pos), pos = blob_next(pos))

#ifdef __cplusplus
}
#endif

#endif
