/* Conversion between blobmsg attributes and JSON text. */
#ifndef LIBUBOX_BLOBMSG_JSON_H
#define LIBUBOX_BLOBMSG_JSON_H

#include <stdbool.h>

#include "blobmsg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adds the members of a JSON object text to buf. False when the text is not
 * a JSON object or memory runs out. */
bool blobmsg_add_json_from_string(struct blob_buf *b, const char *str);

/* Compact JSON text of attr, in attribute order with every duplicate name
 * kept. With list, attr is a container (a message head, table or array) and
 * its members are printed as an object (array: as an array); without, attr
 * is one blobmsg value. malloc'd (free() it); NULL on malformed data or when
 * memory runs out. */
char *blobmsg_format_json(struct blob_attr *attr, bool list);

#ifdef __cplusplus
}
#endif

#endif
