/* Symbols of the bus libraries that their users link against. */
#ifndef UBUS_STANDIN_EXPORT_H
#define UBUS_STANDIN_EXPORT_H

#define UBUS_EXPORT __attribute__((visibility("default")))

#endif
