/* ubus message kinds and call status codes. */
#ifndef UBUSMSG_H
#define UBUSMSG_H

#include <stdint.h>

#define UBUS_MAX_MSGLEN 1048576

enum ubus_msg_type {
	UBUS_MSG_HELLO,		/* bus to client: the client's id */
	UBUS_MSG_STATUS,	/* end of a request, with its status */
	UBUS_MSG_DATA,		/* a reply message of a request */
	UBUS_MSG_LOOKUP,	/* object path to id */
	UBUS_MSG_INVOKE,	/* method call */
	UBUS_MSG_ADD_OBJECT,
	__UBUS_MSG_LAST,
};

enum ubus_msg_status {
	UBUS_STATUS_OK,
	UBUS_STATUS_INVALID_COMMAND,
	UBUS_STATUS_INVALID_ARGUMENT,
	UBUS_STATUS_METHOD_NOT_FOUND,
	UBUS_STATUS_NOT_FOUND,
	UBUS_STATUS_NO_DATA,
	UBUS_STATUS_PERMISSION_DENIED,
	UBUS_STATUS_TIMEOUT,
	UBUS_STATUS_NOT_SUPPORTED,
	UBUS_STATUS_UNKNOWN_ERROR,
	UBUS_STATUS_CONNECTION_FAILED,
	UBUS_STATUS_NO_MEMORY,
	UBUS_STATUS_PARSE_ERROR,
	UBUS_STATUS_SYSTEM_ERROR,
	__UBUS_STATUS_LAST
};

#endif
