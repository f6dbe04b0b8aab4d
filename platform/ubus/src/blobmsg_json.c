/* JSON for blobmsg: text is written straight from the attributes (order and
 * duplicate names kept); json-c only reads JSON text into attributes. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <json-c/json.h>

#include <libubox/blobmsg_json.h>

#include "blob_internal.h"
#include "export.h"

/* ---- JSON text to blobmsg ---- */

static bool add_json_object(struct blob_buf *b, json_object *obj);
static bool add_json_array(struct blob_buf *b, json_object *arr);

static bool add_json_element(struct blob_buf *b, const char *name, json_object *obj)
{
	void *c;
	int64_t v;

	switch (json_object_get_type(obj)) {
	case json_type_null:
		return blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, name, NULL, 0) == 0;
	case json_type_boolean:
		return blobmsg_add_u8(b, name, json_object_get_boolean(obj) ? 1 : 0) == 0;
	case json_type_int:
		v = json_object_get_int64(obj);
		if (v >= INT32_MIN && v <= INT32_MAX)
			return blobmsg_add_u32(b, name, (uint32_t)(int32_t)v) == 0;
		return blobmsg_add_u64(b, name, (uint64_t)v) == 0;
	case json_type_double:
		return blobmsg_add_double(b, name, json_object_get_double(obj)) == 0;
	case json_type_string:
		return blobmsg_add_string(b, name, json_object_get_string(obj)) == 0;
	case json_type_object:
		c = blobmsg_open_table(b, name);
		if (!c || !add_json_object(b, obj))
			return false;
		blobmsg_close_table(b, c);
		return true;
	case json_type_array:
		c = blobmsg_open_array(b, name);
		if (!c || !add_json_array(b, obj))
			return false;
		blobmsg_close_array(b, c);
		return true;
	}
	return false;
}

static bool add_json_object(struct blob_buf *b, json_object *obj)
{
	json_object_object_foreach(obj, key, val) {
		if (!add_json_element(b, key, val))
			return false;
	}
	return true;
}

static bool add_json_array(struct blob_buf *b, json_object *arr)
{
	size_t i, n = json_object_array_length(arr);

	for (i = 0; i < n; i++)
		if (!add_json_element(b, NULL, json_object_array_get_idx(arr, i)))
			return false;
	return true;
}

UBUS_EXPORT bool blobmsg_add_json_from_string(struct blob_buf *b, const char *str)
{
	json_object *obj;
	bool ok;

	if (!b || !b->head || !str)
		return false;
	obj = json_tokener_parse(str);
	if (!obj)
		return false;
	ok = json_object_get_type(obj) == json_type_object && add_json_object(b, obj);
	json_object_put(obj);
	return ok;
}

/* ---- blobmsg to JSON text ---- */

struct strbuf {
	char *p;
	size_t len, cap;
	bool failed;
};

static void sb_put(struct strbuf *s, const char *data, size_t n)
{
	if (s->failed)
		return;
	if (s->cap - s->len <= n) {
		size_t cap = s->cap ? s->cap : 256;
		char *p;

		while (cap - s->len <= n) {
			if (cap > SIZE_MAX / 2) {
				s->failed = true;
				return;
			}
			cap *= 2;
		}
		p = realloc(s->p, cap);
		if (!p) {
			s->failed = true;
			return;
		}
		s->p = p;
		s->cap = cap;
	}
	memcpy(s->p + s->len, data, n);
	s->len += n;
	s->p[s->len] = 0;
}

static void sb_puts(struct strbuf *s, const char *str)
{
	sb_put(s, str, strlen(str));
}

static void sb_string(struct strbuf *s, const char *str)
{
	static const char hex[] = "0123456789abcdef";
	const unsigned char *c;

	sb_put(s, "\"", 1);
	for (c = (const unsigned char *)str; *c; c++) {
		char esc[7];

		switch (*c) {
		case '"': sb_put(s, "\\\"", 2); break;
		case '\\': sb_put(s, "\\\\", 2); break;
		case '\b': sb_put(s, "\\b", 2); break;
		case '\f': sb_put(s, "\\f", 2); break;
		case '\n': sb_put(s, "\\n", 2); break;
		case '\r': sb_put(s, "\\r", 2); break;
		case '\t': sb_put(s, "\\t", 2); break;
		default:
			if (*c < 0x20) {
				memcpy(esc, "\\u00", 4);
				esc[4] = hex[*c >> 4];
				esc[5] = hex[*c & 15];
				sb_put(s, esc, 6);
			} else {
				sb_put(s, (const char *)c, 1);
			}
		}
	}
	sb_put(s, "\"", 1);
}

/* Tables and arrays nested deeper than this make the whole print fail, so
 * printing never recurses without bound. */
#define JSON_MAX_DEPTH 64

static void format_list(struct strbuf *s, const char *data, size_t len, bool array, int depth);

/* The name printed before a value. A plain blob attribute has no name
 * header, yet a name is read where one would start (offset 2 of its value);
 * here only one that ends inside the attribute. */
static const char *member_name(const struct blob_attr *attr)
{
	const char *data = blob_data(attr);
	size_t len = blob_len(attr);

	if (blob_is_extended(attr))
		return blobmsg_name(attr);
	return len > 2 && memchr(data + 2, 0, len - 2) ? data + 2 : "";
}

/* One member: an attribute that fails blobmsg_check_attr prints nothing
 * (its separator stays); an empty name is left out. */
static void format_element(struct strbuf *s, const struct blob_attr *attr, bool without_name,
			   int depth)
{
	const void *data;
	const char *name;
	char num[340];
	uint16_t u16;
	uint32_t u32;
	uint64_t u64;
	double d;

	if (!blobmsg_check_attr(attr, false))
		return;
	name = member_name(attr);
	if (!without_name && *name) {
		sb_string(s, name);
		sb_put(s, ":", 1);
	}

	data = blobmsg_data(attr);
	switch (blob_id(attr)) {
	case BLOBMSG_TYPE_STRING:
		sb_string(s, data);
		return;
	case BLOBMSG_TYPE_INT8:
		sb_puts(s, *(const uint8_t *)data ? "true" : "false");
		return;
	case BLOBMSG_TYPE_INT16:
		memcpy(&u16, data, 2);
		snprintf(num, sizeof(num), "%d", (int16_t)be16_to_cpu(u16));
		break;
	case BLOBMSG_TYPE_INT32:
		memcpy(&u32, data, 4);
		snprintf(num, sizeof(num), "%" PRId32, (int32_t)be32_to_cpu(u32));
		break;
	case BLOBMSG_TYPE_INT64:
		memcpy(&u64, data, 8);
		snprintf(num, sizeof(num), "%" PRId64, (int64_t)be64_to_cpu(u64));
		break;
	case BLOBMSG_TYPE_DOUBLE:
		memcpy(&u64, data, 8);
		u64 = be64_to_cpu(u64);
		memcpy(&d, &u64, 8);
		/* Six decimals, as the libraries print it (1.5 is 1.500000). */
		snprintf(num, sizeof(num), "%lf", d);
		break;
	case BLOBMSG_TYPE_TABLE:
		format_list(s, data, blobmsg_data_len(attr), false, depth + 1);
		return;
	case BLOBMSG_TYPE_ARRAY:
		format_list(s, data, blobmsg_data_len(attr), true, depth + 1);
		return;
	default:
		snprintf(num, sizeof(num), "null");
		break;
	}
	sb_puts(s, num);
}

/* The attributes in len bytes at data, as an object (array: as an array).
 * The walk ends at the first attribute that does not fit. */
static void format_list(struct strbuf *s, const char *data, size_t len, bool array, int depth)
{
	bool first = true;
	size_t step;

	if (depth > JSON_MAX_DEPTH) {
		s->failed = true;
		return;
	}
	sb_put(s, array ? "[" : "{", 1);
	for (; (step = blob_walk_step((const struct blob_attr *)(const void *)data, len)) != 0;
	     data += step, len -= step) {
		if (!first)
			sb_put(s, ",", 1);
		first = false;
		format_element(s, (const struct blob_attr *)(const void *)data, array, depth);
	}
	sb_put(s, array ? "]" : "}", 1);
}

UBUS_EXPORT char *blobmsg_format_json(struct blob_attr *attr, bool list)
{
	struct strbuf s = { NULL, 0, 0, false };
	const char *data, *end;

	if (!attr)
		return NULL;
	if (list) {
		/* The members of a message head, table or array; a value whose
		 * name header does not fit has none. */
		data = blob_data(attr);
		end = data + blob_len(attr);
		if (blob_is_extended(attr))
			data = blob_len(attr) < sizeof(struct blobmsg_hdr) ? end : blobmsg_data(attr);
		format_list(&s, data, data < end ? (size_t)(end - data) : 0,
			    blob_is_extended(attr) && blobmsg_type(attr) == BLOBMSG_TYPE_ARRAY, 0);
	} else {
		format_element(&s, attr, false, 0);
	}
	if (s.failed) {
		free(s.p);
		return NULL;
	}
	/* A value that prints nothing gives empty text (NULL when it is empty
	 * itself), as the libraries' buffer sized by the value does. */
	if (!s.p && blob_len(attr))
		s.p = calloc(1, 1);
	return s.p;
}
