#ifndef PLATFORM_SKF_DEVICE_CONTROL_H
#define PLATFORM_SKF_DEVICE_CONTROL_H

/*
 * Test controls of the software security device (libskf.so and its build
 * variants). They are not part of the device interface: tests reach them
 * through dlsym, like the SKF_* functions, and use them to put the device in
 * a known state, to inject faults and to watch handles and calls.
 *
 * Every control takes the device's lock. Controls that return int give 0 on
 * success and -1 for an argument they refuse (unknown application or
 * container, bad length, unknown function name); a refusal changes nothing.
 */

#include "skf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start states for skfdev_reset. */
#define SKFDEV_STATE_EMPTY 0       /* no application */
#define SKFDEV_STATE_PROVISIONED 1 /* "app" with container "con", no keys */

/* Handle kinds for skfdev_open_handles. */
#define SKFDEV_HANDLE_ANY 0
#define SKFDEV_HANDLE_DEVICE 1
#define SKFDEV_HANDLE_APPLICATION 2
#define SKFDEV_HANDLE_CONTAINER 3
#define SKFDEV_HANDLE_HASH 4
#define SKFDEV_HANDLE_KEY 5

/*
 * The controls, as (name, return type, arguments). Function names given to
 * the controls are the SKF names with or without the "SKF_" prefix
 * ("VerifyPIN" or "SKF_VerifyPIN").
 *
 * skfdev_reset: back to the start state (SKFDEV_STATE_*): every handle is
 *   invalidated, all settings below return to their defaults, faults,
 *   signature modes and call counters are cleared. The defaults: one device
 *   "skfdev0", the build's device-authentication key, the build's PIN for
 *   the provisioned application (administrator and user, 6 retries, create
 *   file rights SECURE_ANYONE_ACCOUNT), "file exists" as
 *   SAR_FILE_ALREADY_EXIST, 65536 bytes of file storage.
 * skfdev_set_device_list: the names SKF_EnumDev lists (a NUL-separated list
 *   ending in an empty name, len bytes, at most 1024); all of them reach the
 *   one emulated device. An empty list ("\0", len 1) leaves none.
 * skfdev_set_dev_auth_key: the 16-byte device-authentication key.
 * skfdev_set_pin: the PIN (6 to 16 characters) of type ADMIN_TYPE or
 *   USER_TYPE of an application; its retry counter is reset.
 * skfdev_set_retry_count: the maximum and remaining tries (remaining 0
 *   locks the PIN; max 1 to 255, remaining at most max).
 * skfdev_install_key_pair: installs a known private key (32 bytes,
 *   big-endian, 1 to n-2) with its public key as the container's signing
 *   (sign non-zero) or encryption pair.
 * skfdev_inject_fault: the nth call (1 = the next one) of the function,
 *   counted from now, returns code without doing anything. Several faults
 *   may be pending; code must not be SAR_OK.
 * skfdev_clear_faults: drops pending faults.
 * skfdev_short_signatures: the next count signatures of SKF_ECCSignData are
 *   well-formed but short (r below 2^247, so their DER is under 70 bytes);
 *   they are not valid signatures and exist only to exercise re-signing.
 * skfdev_leading_zero_signatures: the next count signatures are valid and
 *   have r or s in [2^247, 2^248): a zero first octet in the 32-byte value,
 *   DER still 70 to 72 bytes. Found by signing repeatedly, so each costs
 *   some hundred signatures. Short signatures are given first when both
 *   modes are pending.
 * skfdev_next_signature: the next signature of SKF_ECCSignData is r || s
 *   as given (len 64: two 32-byte big-endian values), whatever it is asked
 *   to sign; it comes before the short and leading-zero modes. For fixed
 *   signing vectors: the test knows which signature the device answers.
 * skfdev_set_file_exists_code: the code SKF_CreateFile gives for an
 *   existing file (SAR_FILE_ALREADY_EXIST, or SKF_SW_FILE_EXISTS as some
 *   devices answer); not SAR_OK.
 * skfdev_set_file_capacity: bytes of file storage shared by all files.
 * skfdev_open_handles: open handles of a kind (SKFDEV_HANDLE_*), -1 for an
 *   unknown kind.
 * skfdev_call_count: calls of a function since the last reset (failed and
 *   faulted calls included), -1 for an unknown name.
 * skfdev_reset_call_counts: sets every call counter to 0.
 */
#define SKFDEV_CONTROLS(X)                                                                   \
    X(skfdev_reset, int, (int state))                                                        \
    X(skfdev_set_device_list, int, (const char *names, ULONG len))                           \
    X(skfdev_set_dev_auth_key, int, (const BYTE *key, ULONG len))                            \
    X(skfdev_set_pin, int, (const char *app, ULONG pinType, const char *pin))                \
    X(skfdev_set_retry_count, int,                                                           \
      (const char *app, ULONG pinType, ULONG maxRetries, ULONG remaining))                   \
    X(skfdev_install_key_pair, int,                                                          \
      (const char *app, const char *container, BOOL sign, const BYTE *priv, ULONG len))      \
    X(skfdev_inject_fault, int, (const char *function, ULONG nth, ULONG code))               \
    X(skfdev_clear_faults, void, (void))                                                     \
    X(skfdev_short_signatures, void, (ULONG count))                                          \
    X(skfdev_leading_zero_signatures, void, (ULONG count))                                   \
    X(skfdev_next_signature, int, (const BYTE *rs, ULONG len))                               \
    X(skfdev_set_file_exists_code, int, (ULONG code))                                        \
    X(skfdev_set_file_capacity, void, (ULONG bytes))                                         \
    X(skfdev_open_handles, LONG, (int kind))                                                 \
    X(skfdev_call_count, LONG, (const char *function))                                       \
    X(skfdev_reset_call_counts, void, (void))

/* Prototypes and pointer types PFN_<name>. */
#define SKFDEV_DECLARE_PROTOTYPE(name, ret, args) ret name args;
#define SKFDEV_DECLARE_POINTER_TYPE(name, ret, args) typedef ret(*PFN_##name) args;
SKFDEV_CONTROLS(SKFDEV_DECLARE_PROTOTYPE)
SKFDEV_CONTROLS(SKFDEV_DECLARE_POINTER_TYPE)

#ifdef __cplusplus
}
#endif

#endif
