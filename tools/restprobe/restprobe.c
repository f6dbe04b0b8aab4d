/* restprobe: student records over ubus. Everything runs in uloop callbacks
 * on one thread. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libubox/blobmsg_json.h>

#include "restprobe.h"

#define REST_RETRY_MS 2000

/* Slots of update's two arguments. The other methods take one argument each and use slot 0. */
enum { REST_ARG_INDEX, REST_ARG_CONFIG, __REST_ARG_MAX };

/* The enum constants place each entry, and the handlers read the parsed array by the same
   constants. A member with the right name but another type leaves its slot empty, so a filled slot
   can be read by its type's getter without a further check. */
static const struct blobmsg_policy g_stIndexPolicy[__REST_INDEX_MAX] = {
	[REST_INDEX_NAME] = { .name = "name", .type = BLOBMSG_TYPE_STRING },
	[REST_INDEX_ID] = { .name = "id", .type = BLOBMSG_TYPE_STRING },
	[REST_INDEX_GRADE] = { .name = "grade", .type = BLOBMSG_TYPE_INT32 },
};

static const struct blobmsg_policy g_stConfigPolicy[__REST_CONFIG_MAX] = {
	[REST_CONFIG_NAME] = { .name = "name", .type = BLOBMSG_TYPE_STRING },
	[REST_CONFIG_ID] = { .name = "id", .type = BLOBMSG_TYPE_STRING },
	[REST_CONFIG_AGE] = { .name = "age", .type = BLOBMSG_TYPE_INT32 },
	[REST_CONFIG_GENDER] = { .name = "gender", .type = BLOBMSG_TYPE_INT32 },
	[REST_CONFIG_GRADE] = { .name = "grade", .type = BLOBMSG_TYPE_INT32 },
};

/* Method arguments: the "index" and "config" tables. */
static const struct blobmsg_policy g_stListArgs[] = {
	{ .name = "index", .type = BLOBMSG_TYPE_TABLE },
};
static const struct blobmsg_policy g_stCreateArgs[] = {
	{ .name = "config", .type = BLOBMSG_TYPE_TABLE },
};
static const struct blobmsg_policy g_stUpdateArgs[__REST_ARG_MAX] = {
	[REST_ARG_INDEX] = { .name = "index", .type = BLOBMSG_TYPE_TABLE },
	[REST_ARG_CONFIG] = { .name = "config", .type = BLOBMSG_TYPE_TABLE },
};
static const struct blobmsg_policy g_stDeleteArgs[] = {
	{ .name = "index", .type = BLOBMSG_TYPE_TABLE },
};

static const struct ubus_method g_stRestMethods[] = {
	UBUS_METHOD("list", REST_TestAPIList, g_stListArgs),
	UBUS_METHOD("create", REST_TestAPICreate, g_stCreateArgs),
	UBUS_METHOD("update", REST_TestAPIUpdate, g_stUpdateArgs),
	UBUS_METHOD("delete", REST_TestAPIDelete, g_stDeleteArgs),
};

static struct ubus_object_type g_stRestObjType =
	UBUS_OBJECT_TYPE("TestAPI.Student", g_stRestMethods);

struct ubus_object g_stRestObj = {
	.name = "TestAPI.Student",
	.type = &g_stRestObjType,
	.methods = g_stRestMethods,
	.n_methods = ARRAY_SIZE(g_stRestMethods),
};

REST_StudentNode g_stStudentHead;
struct ubus_context *g_pstUbusCtx;
struct uloop_timeout g_stRetry = { .cb = REST_UbusReconnTimer };
/* Shared by list and create, each of which starts it afresh with blob_buf_init. This relies on one
   handler finishing before the next begins. */
struct blob_buf g_stReplyBuf;

/* The request as JSON text, as data; one that cannot be printed shows as an
 * empty object. */
static void REST_PrintRequest(const char *pcWhat, struct blob_attr *msg)
{
	char *pcJson = blobmsg_format_json(msg, true);

	printf("%s Recv: %s\n", pcWhat, pcJson ? pcJson : "{}");
	free(pcJson);
}

/* Fills tb from the attributes in len bytes at data; 0, or < 0 when they
 * are malformed. No bytes at all is a request without arguments (or a table
 * without members): every slot empty, not an error, although blobmsg_parse
 * refuses a length of 0. */
static int REST_Parse(const struct blobmsg_policy *policy, int n, struct blob_attr **tb,
		      void *data, size_t len)
{
	if (!data || !len) {
		memset(tb, 0, (size_t)n * sizeof(*tb));
		return 0;
	}
	return blobmsg_parse(policy, n, tb, data, (unsigned int)len);
}

/* The method's arguments; a call may come without a message. */
static int REST_ParseMsg(const struct blobmsg_policy *policy, int n, struct blob_attr **tb,
			 struct blob_attr *msg)
{
	return REST_Parse(policy, n, tb, msg ? blob_data(msg) : NULL, msg ? blob_len(msg) : 0);
}

/* The members of an "index" or "config" table. */
static int REST_ParseTable(const struct blobmsg_policy *policy, int n,
			   struct blob_attr **tb, struct blob_attr *table)
{
	/* blobmsg_data steps over the table's own name. A message as a whole has no such name, hence
	   blob_data in REST_ParseMsg. */
	return REST_Parse(policy, n, tb, blobmsg_data(table), blobmsg_data_len(table));
}

/* True when the record matches every criterion given, false when none is. */
static int REST_NodeMatches(const REST_StudentNode *node, struct blob_attr **tb)
{
	/* An absent grade and a grade of 0 both become 0 and add no criterion: name Tom with grade 0
	   matches on the name alone. */
	uint32_t grade = tb[REST_INDEX_GRADE] ? blobmsg_get_u32(tb[REST_INDEX_GRADE]) : 0;
	int criteria = 0;

	if (tb[REST_INDEX_NAME]) {
		criteria++;
		if (strcmp(node->name, blobmsg_get_string(tb[REST_INDEX_NAME])) != 0)
			return 0;
	}
	if (tb[REST_INDEX_ID]) {
		criteria++;
		if (strcmp(node->id, blobmsg_get_string(tb[REST_INDEX_ID])) != 0)
			return 0;
	}
	if (grade) {
		criteria++;
		if (node->grade != grade)
			return 0;
	}
	/* This keeps an empty index from matching every record, which in REST_TestAPIDelete would
	   empty the list. */
	return criteria > 0;
}

/* Counts the matches, then fills an array of just that size; nothing changes the list between the
   two passes, so they agree. The caller frees the array but not the records, and its pointers last
   only while those records stay in the list. */
int REST_FindNode(struct blob_attr **tb, REST_StudentNode ***found, size_t *count)
{
	REST_StudentNode *node;
	size_t n = 0;

	*found = NULL;
	*count = 0;
	for (node = g_stStudentHead.next; node; node = node->next)
		n += REST_NodeMatches(node, tb) ? 1 : 0;
	/* Leaving here avoids malloc(0), which may return NULL and would then look like running out of
	   memory. */
	if (!n)
		return 0;
	*found = malloc(n * sizeof(**found));
	if (!*found)
		return -1;
	for (node = g_stStudentHead.next; node; node = node->next)
		if (REST_NodeMatches(node, tb))
			(*found)[(*count)++] = node;
	return 0;
}

static void REST_FreeNode(REST_StudentNode *node)
{
	free(node->name);
	free(node->id);
	free(node);
}

void REST_FreeAllNodes(void)
{
	while (g_stStudentHead.next) {
		REST_StudentNode *node = g_stStudentHead.next;

		g_stStudentHead.next = node->next;
		REST_FreeNode(node);
	}
}

/* One record as a table named after it; the name itself inside too when
 * withName. */
static int REST_AddRecord(struct blob_buf *buf, const REST_StudentNode *node, int withName)
{
	/* On an error the table stays open, so the buffer must not be sent; list returns
	   UBUS_STATUS_NO_MEMORY instead. */
	void *cookie = blobmsg_open_table(buf, node->name);

	if (!cookie)
		return -1;
	if ((withName && blobmsg_add_string(buf, "name", node->name)) ||
	    blobmsg_add_string(buf, "id", node->id) ||
	    blobmsg_add_u32(buf, "age", node->age) ||
	    blobmsg_add_u32(buf, "gender", node->gender) ||
	    blobmsg_add_u32(buf, "grade", node->grade))
		return -1;
	blobmsg_close_table(buf, cookie);
	return 0;
}

/* Without an index the reply is one StudentInfo array in list order, or empty when there are no
   records. With one, each match is a table at the top level under its name. A malformed request is
   reported inside the reply as ResponseCode 400, while the call's own status stays UBUS_STATUS_OK. */
int REST_TestAPIList(struct ubus_context *ctx, struct ubus_object *obj,
		     struct ubus_request_data *req, const char *method,
		     struct blob_attr *msg)
{
	struct blob_attr *tbArg[ARRAY_SIZE(g_stListArgs)];
	struct blob_attr *tb[__REST_INDEX_MAX];
	REST_StudentNode **found, *node;
	size_t count, i;
	void *cookie;
	int err = 0;

	(void)obj;
	(void)method;
	REST_PrintRequest("List", msg);
	if (blob_buf_init(&g_stReplyBuf, 0) != 0) {
		printf("\tmalloc failed!\n");
		return UBUS_STATUS_NO_MEMORY;
	}

	if (REST_ParseMsg(g_stListArgs, ARRAY_SIZE(g_stListArgs), tbArg, msg) < 0 ||
	    (tbArg[0] && REST_ParseTable(g_stIndexPolicy, __REST_INDEX_MAX, tb, tbArg[0]) < 0)) {
		if (blobmsg_add_u32(&g_stReplyBuf, "ResponseCode", 400))
			return UBUS_STATUS_NO_MEMORY;
		ubus_send_reply(ctx, req, g_stReplyBuf.head);
		return UBUS_STATUS_OK;
	}

	if (tbArg[0]) {
		/* No match gives count 0 and a NULL array: the loop below is skipped, free does nothing
		   and an empty reply goes out. With count 3 the loop takes elements 2, 1 and 0. */
		if (REST_FindNode(tb, &found, &count) < 0) {
			printf("\tmalloc failed!\n");
			return UBUS_STATUS_NO_MEMORY;
		}
		/* Last found first. */
		for (i = count; i-- > 0 && !err;)
			err = REST_AddRecord(&g_stReplyBuf, found[i], 0);
		free(found);
	} else if (g_stStudentHead.next) {
		cookie = blobmsg_open_array(&g_stReplyBuf, "StudentInfo");
		err = cookie ? 0 : -1;
		for (node = g_stStudentHead.next; node && !err; node = node->next)
			err = REST_AddRecord(&g_stReplyBuf, node, 1);
		blobmsg_close_array(&g_stReplyBuf, cookie);
	}
	if (err) {
		printf("\tmalloc failed!\n");
		return UBUS_STATUS_NO_MEMORY;
	}
	ubus_send_reply(ctx, req, g_stReplyBuf.head);
	return UBUS_STATUS_OK;
}

/* Checks all the values first, then builds the record and the reply, and links the record just
   before sending. Names and ids are not compared with existing records, so equal ones may stand in
   the list together. */
int REST_TestAPICreate(struct ubus_context *ctx, struct ubus_object *obj,
		       struct ubus_request_data *req, const char *method,
		       struct blob_attr *msg)
{
	struct blob_attr *tbArg[ARRAY_SIZE(g_stCreateArgs)];
	struct blob_attr *tb[__REST_CONFIG_MAX];
	REST_StudentNode *node, *tail;
	uint32_t gender, grade;
	void *cookie;
	int i;

	(void)obj;
	(void)method;
	REST_PrintRequest("Create", msg);
	if (REST_ParseMsg(g_stCreateArgs, ARRAY_SIZE(g_stCreateArgs), tbArg, msg) < 0 || !tbArg[0] ||
	    REST_ParseTable(g_stConfigPolicy, __REST_CONFIG_MAX, tb, tbArg[0]) < 0)
		return UBUS_STATUS_INVALID_ARGUMENT;

	/* All five fields are required, as the getters below read the slots untested. An age sent as
	   the string "7" counts as missing, since its slot stays empty. */
	for (i = 0; i < __REST_CONFIG_MAX; i++) {
		if (!tb[i]) {
			printf("\tParams not enough!\n");
			return UBUS_STATUS_INVALID_ARGUMENT;
		}
	}
	gender = blobmsg_get_u32(tb[REST_CONFIG_GENDER]);
	/* The value is unsigned, so a gender of -1 arrives as 4294967295 and is refused here too. */
	if (gender > 1) {
		printf("Gender Not Passed!\n");
		return UBUS_STATUS_INVALID_ARGUMENT;
	}
	grade = blobmsg_get_u32(tb[REST_CONFIG_GRADE]);
	if (grade < 1 || grade > 3) {
		printf("\tGrade Not Passed!\n");
		return UBUS_STATUS_INVALID_ARGUMENT;
	}

	/* Zeroed memory gives the new last record its NULL next, and lets REST_FreeNode run on a
	   record whose strings were only partly copied. */
	node = calloc(1, sizeof(*node));
	if (node) {
		node->name = strdup(blobmsg_get_string(tb[REST_CONFIG_NAME]));
		node->id = strdup(blobmsg_get_string(tb[REST_CONFIG_ID]));
	}
	/* The reply is built before the record joins the list, so a failure
	 * leaves the list as it was. */
	if (!node || !node->name || !node->id || blob_buf_init(&g_stReplyBuf, 0) != 0 ||
	    blobmsg_add_u32(&g_stReplyBuf, "status", 200) ||
	    !(cookie = blobmsg_open_table(&g_stReplyBuf, "respones")) ||
	    blobmsg_add_string(&g_stReplyBuf, "CreateStudentInfo", "Success")) {
		printf("\tmalloc failed!\n");
		if (node)
			REST_FreeNode(node);
		return UBUS_STATUS_INVALID_ARGUMENT;
	}
	blobmsg_close_table(&g_stReplyBuf, cookie);
	node->age = blobmsg_get_u32(tb[REST_CONFIG_AGE]);
	node->gender = gender;
	node->grade = grade;

	/* Starting from the head record makes the empty list no special case: tail is then the head
	   itself. */
	for (tail = &g_stStudentHead; tail->next; tail = tail->next)
		;
	tail->next = node;

	ubus_send_reply(ctx, req, g_stReplyBuf.head);
	return UBUS_STATUS_OK;
}

/* New name and id strings for one record of an update. */
struct REST_Copies {
	/* NULL when the update gives no new value; the record then keeps its own. */
	char *name;
	char *id;
};

/* Works in stages: parse, check the values, find the records, copy the strings, and only then
   assign. It sends no reply data. A missing or malformed index, or one that matches nothing, ends
   with UBUS_STATUS_OK and no change once the config has passed its own checks or was never
   reached; a missing or malformed config after a good index is an invalid argument. */
int REST_TestAPIUpdate(struct ubus_context *ctx, struct ubus_object *obj,
		       struct ubus_request_data *req, const char *method,
		       struct blob_attr *msg)
{
	struct blob_attr *tbArg[__REST_ARG_MAX];
	struct blob_attr *tbIndex[__REST_INDEX_MAX];
	struct blob_attr *tb[__REST_CONFIG_MAX];
	struct REST_Copies *copies = NULL;
	REST_StudentNode **found;
	size_t count, i;
	int failed = 0;

	(void)ctx;
	(void)obj;
	(void)req;
	(void)method;
	REST_PrintRequest("Update", msg);
	if (REST_ParseMsg(g_stUpdateArgs, __REST_ARG_MAX, tbArg, msg) < 0 || !tbArg[REST_ARG_INDEX] ||
	    REST_ParseTable(g_stIndexPolicy, __REST_INDEX_MAX, tbIndex, tbArg[REST_ARG_INDEX]) < 0)
		return UBUS_STATUS_OK;
	if (!tbArg[REST_ARG_CONFIG] ||
	    REST_ParseTable(g_stConfigPolicy, __REST_CONFIG_MAX, tb, tbArg[REST_ARG_CONFIG]) < 0)
		return UBUS_STATUS_INVALID_ARGUMENT;

	if (tb[REST_CONFIG_GENDER] && blobmsg_get_u32(tb[REST_CONFIG_GENDER]) > 1) {
		printf("Gender Not Passed!\n");
		return UBUS_STATUS_INVALID_ARGUMENT;
	}
	if (tb[REST_CONFIG_GRADE] && (blobmsg_get_u32(tb[REST_CONFIG_GRADE]) < 1 ||
				      blobmsg_get_u32(tb[REST_CONFIG_GRADE]) > 3)) {
		printf("\tGrade Not Passed!\n");
		return UBUS_STATUS_INVALID_ARGUMENT;
	}

	if (REST_FindNode(tbIndex, &found, &count) < 0) {
		printf("\tmalloc failed!\n");
		return UBUS_STATUS_NO_MEMORY;
	}
	if (!count)
		return UBUS_STATUS_OK;

	/* Every string is copied before any record changes: a failed copy
	 * leaves all records as they were. */
	copies = calloc(count, sizeof(*copies));
	failed = !copies;
	/* Each record gets copies of its own because each later frees its own strings; one shared copy
	   would be freed once per record. */
	for (i = 0; i < count && !failed; i++) {
		if (tb[REST_CONFIG_NAME] &&
		    !(copies[i].name = strdup(blobmsg_get_string(tb[REST_CONFIG_NAME]))))
			failed = 1;
		if (tb[REST_CONFIG_ID] &&
		    !(copies[i].id = strdup(blobmsg_get_string(tb[REST_CONFIG_ID]))))
			failed = 1;
	}
	if (failed) {
		printf("\tmalloc failed!\n");
		for (i = 0; copies && i < count; i++) {
			free(copies[i].name);
			free(copies[i].id);
		}
		free(copies);
		free(found);
		return UBUS_STATUS_NO_MEMORY;
	}

	/* Nothing from here on can fail, so either all matches change or none do. */
	for (i = 0; i < count; i++) {
		REST_StudentNode *node = found[i];

		/* The new string now belongs to the record, which is why only the copies array itself is
		   freed afterwards. */
		if (copies[i].name) {
			free(node->name);
			node->name = copies[i].name;
		}
		if (copies[i].id) {
			free(node->id);
			node->id = copies[i].id;
		}
		if (tb[REST_CONFIG_AGE])
			node->age = blobmsg_get_u32(tb[REST_CONFIG_AGE]);
		if (tb[REST_CONFIG_GENDER])
			node->gender = blobmsg_get_u32(tb[REST_CONFIG_GENDER]);
		if (tb[REST_CONFIG_GRADE])
			node->grade = blobmsg_get_u32(tb[REST_CONFIG_GRADE]);
	}
	free(copies);
	free(found);
	return UBUS_STATUS_OK;
}

/* Removes all matches in one pass and returns UBUS_STATUS_OK on every path, also for a malformed
   request, which removes nothing. */
int REST_TestAPIDelete(struct ubus_context *ctx, struct ubus_object *obj,
		       struct ubus_request_data *req, const char *method,
		       struct blob_attr *msg)
{
	struct blob_attr *tbArg[ARRAY_SIZE(g_stDeleteArgs)];
	struct blob_attr *tb[__REST_INDEX_MAX];
	REST_StudentNode *prev, *node;

	(void)ctx;
	(void)obj;
	(void)req;
	(void)method;
	REST_PrintRequest("Delete", msg);
	if (REST_ParseMsg(g_stDeleteArgs, ARRAY_SIZE(g_stDeleteArgs), tbArg, msg) < 0 || !tbArg[0] ||
	    REST_ParseTable(g_stIndexPolicy, __REST_INDEX_MAX, tb, tbArg[0]) < 0)
		return UBUS_STATUS_OK;

	prev = &g_stStudentHead;
	while ((node = prev->next) != NULL) {
		if (REST_NodeMatches(node, tb)) {
			/* prev stays put after a removal, since its next is now a record not yet tested; two
			   matches in a row are both taken out this way. */
			prev->next = node->next;
			REST_FreeNode(node);
		} else {
			prev = node;
		}
	}
	return UBUS_STATUS_OK;
}

/* Reconnects at once; while that fails, again every REST_RETRY_MS. */
void REST_UbusReconnTimer(struct uloop_timeout *timeout)
{
	(void)timeout;
	if (ubus_reconnect(g_pstUbusCtx, NULL) != UBUS_STATUS_OK) {
		g_stRetry.cb = REST_UbusReconnTimer;
		/* Waiting on a timer returns control to the loop between attempts, so signals and other
		   events are still handled. */
		uloop_timeout_set(&g_stRetry, REST_RETRY_MS);
		return;
	}
	/* Reconnecting opened a new socket, which the loop must watch before calls can arrive again. */
	ubus_add_uloop(g_pstUbusCtx);
}

void REST_UbusConnectionLost(struct ubus_context *ctx)
{
	(void)ctx;
	REST_UbusReconnTimer(NULL);
}
