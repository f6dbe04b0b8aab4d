#ifndef UBUS_TESTS_HEADER_USE_H
#define UBUS_TESTS_HEADER_USE_H

#include <libubus.h>

#ifdef __cplusplus
extern "C" {
#endif

extern struct ubus_object header_use_object;

/* Members of head, and members of its tables and arrays, counted with the
 * iteration macros. */
int header_use_count(struct blob_attr *head, int *nested);

#ifdef __cplusplus
}
#endif

#endif
