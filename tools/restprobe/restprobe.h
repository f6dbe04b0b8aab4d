/* restprobe: a ubus service "TestAPI.Student" over an in-memory list of
 * student records, with the methods list, create, update and delete. */
#ifndef RESTPROBE_H
#define RESTPROBE_H

#include <stddef.h>
#include <stdint.h>

#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct REST_StudentNode {
	struct REST_StudentNode *next;
	char *name;
	char *id;
	uint32_t age;
	uint32_t gender;
	uint32_t grade;
} REST_StudentNode;

/* Fields of the "index" table (search criteria). */
enum {
	REST_INDEX_NAME,
	REST_INDEX_ID,
	REST_INDEX_GRADE,
	__REST_INDEX_MAX
};

/* Fields of the "config" table (record values). */
enum {
	REST_CONFIG_NAME,
	REST_CONFIG_ID,
	REST_CONFIG_AGE,
	REST_CONFIG_GENDER,
	REST_CONFIG_GRADE,
	__REST_CONFIG_MAX
};

/* The list head: a zeroed record whose next is the first record. */
extern REST_StudentNode g_stStudentHead;
extern struct ubus_context *g_pstUbusCtx;
extern struct ubus_object g_stRestObj;
extern struct uloop_timeout g_stRetry;
extern struct blob_buf g_stReplyBuf;

/* Every record matching all criteria present in tb (parsed with the index
 * policy; a grade of 0 counts as absent), in list order, as a malloc'd array
 * in *found (NULL when none). No criterion finds nothing. 0, or -1 when
 * memory runs out. */
int REST_FindNode(struct blob_attr **tb, REST_StudentNode ***found, size_t *count);

int REST_TestAPIList(struct ubus_context *ctx, struct ubus_object *obj,
		     struct ubus_request_data *req, const char *method,
		     struct blob_attr *msg);
int REST_TestAPICreate(struct ubus_context *ctx, struct ubus_object *obj,
		       struct ubus_request_data *req, const char *method,
		       struct blob_attr *msg);
int REST_TestAPIUpdate(struct ubus_context *ctx, struct ubus_object *obj,
		       struct ubus_request_data *req, const char *method,
		       struct blob_attr *msg);
int REST_TestAPIDelete(struct ubus_context *ctx, struct ubus_object *obj,
		       struct ubus_request_data *req, const char *method,
		       struct blob_attr *msg);

void REST_UbusConnectionLost(struct ubus_context *ctx);
void REST_UbusReconnTimer(struct uloop_timeout *timeout);

/* Unlinks and frees every record. */
void REST_FreeAllNodes(void);

#ifdef __cplusplus
}
#endif

#endif
