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
 * kept. With list, the members of attr (a message head, table or array)
 * are printed as an object (array: as an array); without, attr itself,
 * after its name when it has one ("name":value). A member that fails
 * blobmsg_check_attr prints nothing (its comma stays), a member without a
 * name prints its value alone, and the walk ends at a member longer than
 * what is left. Doubles print as "%lf" (1.5 is 1.500000). malloc'd (free()
 * it); NULL when memory runs out or tables nest too deep. */
char *blobmsg_format_json(struct blob_attr *attr, bool list);

#ifdef __cplusplus
}
#endif

#endif
