/* Software watchdog device. Loaded with LD_PRELOAD, it takes over open,
 * open64, openat, openat64, the fortified __open_2, __open64_2, __openat_2
 * and __openat64_2 (what _FORTIFY_SOURCE builds call when the flags are not
 * a constant), ioctl and close for the path "/dev/watchdog", so programs
 * that drive the watchdog run unchanged on a machine where a real one would
 * reboot it. Every other path and descriptor goes to the C library.
 *
 * What it cannot catch: opens made inside the C library itself (fopen,
 * freopen and the like call the kernel without passing through these
 * symbols), direct system calls (syscall(SYS_openat, ...), openat2), and
 * any other name for the device (a relative path, a symbolic link).
 * A program that opens the device that way reaches the real device where
 * one exists; the tests using this stand-in refuse to run where
 * "/dev/watchdog" exists.
 *
 * The device behaves like a driver under the Linux watchdog core, with the
 * limits of softdog:
 *   - opening starts it; there is one opener at a time, across processes:
 *     a second open gets EBUSY. The open device holds an exclusive flock on
 *     the state file (WATCHDOG_STANDIN_STATE), so a process that ends
 *     without closing it, however it ends, releases it as the kernel would;
 *     without a state file only openers in one process exclude each other;
 *   - WDIOC_SETTIMEOUT accepts 1..65535 s (else EINVAL), restarts the
 *     countdown and writes back the timeout it settled on;
 *   - WDIOC_GETTIMEOUT reads the timeout; WDIOC_KEEPALIVE restarts the
 *     countdown;
 *   - a null argument fails with EFAULT, any other request with ENOTTY;
 *   - writes (and so the magic character) are not modelled: closing always
 *     leaves it running, as closing without the magic character does.
 *
 * Test controls, read from the environment at each open:
 *   WATCHDOG_STANDIN_STATE  file that keeps the timeout in seconds across
 *                           processes (60 when it is absent, empty or
 *                           unreadable); created by the first open
 *   WATCHDOG_STANDIN_LOG    file that gets one line per event
 *   WATCHDOG_STANDIN_FAIL   "open" fails the open with ENOENT (no device);
 *                           "settimeout", "gettimeout" or "keepalive" fails
 *                           that request with EIO
 */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/watchdog.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define WATCHDOG_EXPORT __attribute__((visibility("default")))

static const char kDevicePath[] = "/dev/watchdog";
enum { kMinTimeout = 1, kMaxTimeout = 65535, kDefaultTimeout = 60 };

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*open2_fn)(const char *, int);
typedef int (*openat2_fn)(int, const char *, int);
typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*close_fn)(int);

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_fd = -1;           /* descriptor of the open device, -1 if closed */
static int g_lock_fd = -1;      /* state file, flock'ed while the device is open */
static int g_timeout = kDefaultTimeout;
static unsigned g_pings;         /* countdown restarts since the open */
static char g_fail[16];          /* request to fail, from WATCHDOG_STANDIN_FAIL */

/* The C library's function behind one taken over, looked up on first use
 * and kept in *slot; any thread may be first, so the slot is atomic. NULL
 * (errno ENOSYS) when there is none. */
static void *next_symbol(void **slot, const char *name) {
    void *fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!fn) {
        fn = dlsym(RTLD_NEXT, name);
        __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
    }
    if (!fn) errno = ENOSYS;
    return fn;
}

static int real_open(const char *path, int flags, mode_t mode) {
    static void *slot;
    open_fn fn = (open_fn)next_symbol(&slot, "open");
    return fn ? fn(path, flags, mode) : -1;
}

static int real_close(int fd) {
    static void *slot;
    close_fn fn = (close_fn)next_symbol(&slot, "close");
    return fn ? fn(fd) : -1;
}

static const char *errno_name(int e) {
    switch (e) {
    case 0: return "ok";
    case EINVAL: return "EINVAL";
    case EFAULT: return "EFAULT";
    case ENOTTY: return "ENOTTY";
    case EIO: return "EIO";
    case ENOENT: return "ENOENT";
    case EBUSY: return "EBUSY";
    default: return "error";
    }
}

/* One line to the event log; a missing log setting or file is ignored. */
static void log_event(const char *fmt, ...) {
    const char *path = getenv("WATCHDOG_STANDIN_LOG");
    if (!path || !*path) return;
    char line[160];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
    line[n++] = '\n';
    int fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t w = write(fd, line, (size_t)n);
    (void)w;
    real_close(fd);
}

static int load_timeout(void) {
    const char *path = getenv("WATCHDOG_STANDIN_STATE");
    if (!path || !*path) return kDefaultTimeout;
    int fd = real_open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return kDefaultTimeout;
    char buf[32];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    real_close(fd);
    if (n <= 0) return kDefaultTimeout;
    buf[n] = '\0';
    char *end;
    errno = 0;
    long v = strtol(buf, &end, 10);
    if (errno || end == buf || v < kMinTimeout || v > kMaxTimeout) return kDefaultTimeout;
    return (int)v;
}

static void store_timeout(int timeout) {
    const char *path = getenv("WATCHDOG_STANDIN_STATE");
    if (!path || !*path) return;
    int fd = real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%d\n", timeout);
    ssize_t w = write(fd, buf, (size_t)n);
    (void)w;
    real_close(fd);
}

static int fail_requested(const char *what) {
    return strcmp(g_fail, what) == 0;
}

static const char *access_name(int flags) {
    switch (flags & O_ACCMODE) {
    case O_RDONLY: return "O_RDONLY";
    case O_WRONLY: return "O_WRONLY";
    default: return "O_RDWR";
    }
}

/* Takes the cross-process lock: an exclusive flock on the state file, held
 * by g_lock_fd until the device is closed. 0, EBUSY when another process
 * has the device open, or the errno of a failed lock. No state file, no
 * lock. */
static int lock_device(int flags) {
    const char *path = getenv("WATCHDOG_STANDIN_STATE");
    if (!path || !*path) return 0;
    /* Inherited across exec exactly as the device descriptor is. */
    int cloexec = flags & O_CLOEXEC;
    int fd = real_open(path, O_RDWR | O_CREAT | cloexec, 0644);
    if (fd < 0) fd = real_open(path, O_RDONLY | cloexec, 0);
    if (fd < 0) return 0;  /* unreadable: the timeout falls back, no lock */
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno == EWOULDBLOCK ? EBUSY : errno;
        real_close(fd);
        return err;
    }
    g_lock_fd = fd;
    return 0;
}

static void unlock_device(void) {
    if (g_lock_fd >= 0) real_close(g_lock_fd);
    g_lock_fd = -1;
}

/* Opens the device: a descriptor on /dev/null stands for it, so the caller
 * holds a real descriptor that read, write, poll and close accept. */
static int device_open(int flags) {
    pthread_mutex_lock(&g_lock);
    const char *fail = getenv("WATCHDOG_STANDIN_FAIL");
    snprintf(g_fail, sizeof g_fail, "%s", fail ? fail : "");
    int fd = -1, err = 0;
    if (fail_requested("open")) {
        err = ENOENT;
    } else if (g_fd >= 0) {
        err = EBUSY;
    } else if ((err = lock_device(flags)) == 0) {
        fd = real_open("/dev/null", (flags & (O_ACCMODE | O_CLOEXEC | O_NONBLOCK)), 0);
        if (fd < 0) {
            err = errno;
            unlock_device();
        } else {
            g_fd = fd;
            g_timeout = load_timeout();
            g_pings = 0;
        }
    }
    if (err)
        log_event("open %s %s", access_name(flags), errno_name(err));
    else
        log_event("open %s ok timeout=%d", access_name(flags), g_timeout);
    pthread_mutex_unlock(&g_lock);
    errno = err;
    return err ? -1 : fd;
}

static int is_device(const char *path) {
    return path && strcmp(path, kDevicePath) == 0;
}

static mode_t mode_arg(int flags, va_list ap) {
    return ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? (mode_t)va_arg(ap, int) : 0;
}

/* The C library's function of that name, called as it would have been. */
static int pass_open(void **slot, const char *name, const char *path, int flags, mode_t mode) {
    open_fn fn = (open_fn)next_symbol(slot, name);
    return fn ? fn(path, flags, mode) : -1;
}

static int pass_openat(void **slot, const char *name, int dirfd, const char *path, int flags,
                       mode_t mode) {
    openat_fn fn = (openat_fn)next_symbol(slot, name);
    return fn ? fn(dirfd, path, flags, mode) : -1;
}

WATCHDOG_EXPORT int open(const char *path, int flags, ...) {
    static void *slot;
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return is_device(path) ? device_open(flags) : pass_open(&slot, "open", path, flags, mode);
}

WATCHDOG_EXPORT int open64(const char *path, int flags, ...) {
    static void *slot;
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return is_device(path) ? device_open(flags) : pass_open(&slot, "open64", path, flags, mode);
}

/* The device path is absolute, so the directory descriptor does not matter. */
WATCHDOG_EXPORT int openat(int dirfd, const char *path, int flags, ...) {
    static void *slot;
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return is_device(path) ? device_open(flags)
                           : pass_openat(&slot, "openat", dirfd, path, flags, mode);
}

WATCHDOG_EXPORT int openat64(int dirfd, const char *path, int flags, ...) {
    static void *slot;
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return is_device(path) ? device_open(flags)
                           : pass_openat(&slot, "openat64", dirfd, path, flags, mode);
}

/* The fortified entries take no mode (the C library's own ones refuse
 * flags that need one). */
static int pass_open2(void **slot, const char *name, const char *path, int flags) {
    open2_fn fn = (open2_fn)next_symbol(slot, name);
    return fn ? fn(path, flags) : -1;
}

static int pass_openat2(void **slot, const char *name, int dirfd, const char *path, int flags) {
    openat2_fn fn = (openat2_fn)next_symbol(slot, name);
    return fn ? fn(dirfd, path, flags) : -1;
}

WATCHDOG_EXPORT int __open_2(const char *path, int flags) {
    static void *slot;
    return is_device(path) ? device_open(flags) : pass_open2(&slot, "__open_2", path, flags);
}

WATCHDOG_EXPORT int __open64_2(const char *path, int flags) {
    static void *slot;
    return is_device(path) ? device_open(flags) : pass_open2(&slot, "__open64_2", path, flags);
}

WATCHDOG_EXPORT int __openat_2(int dirfd, const char *path, int flags) {
    static void *slot;
    return is_device(path) ? device_open(flags)
                           : pass_openat2(&slot, "__openat_2", dirfd, path, flags);
}

WATCHDOG_EXPORT int __openat64_2(int dirfd, const char *path, int flags) {
    static void *slot;
    return is_device(path) ? device_open(flags)
                           : pass_openat2(&slot, "__openat64_2", dirfd, path, flags);
}

/* The watchdog core's handling of the three requests; returns 0 or an errno. */
static int device_ioctl(unsigned long request, int *arg) {
    switch (request) {
    case WDIOC_SETTIMEOUT: {
        if (!arg) { log_event("WDIOC_SETTIMEOUT EFAULT"); return EFAULT; }
        int value = *arg;
        int err = 0;
        if (fail_requested("settimeout"))
            err = EIO;
        else if (value < kMinTimeout || value > kMaxTimeout)
            err = EINVAL;
        if (!err) {
            g_timeout = value;
            g_pings++;
            store_timeout(value);
            *arg = g_timeout;
        }
        log_event("WDIOC_SETTIMEOUT %d %s", value, errno_name(err));
        return err;
    }
    case WDIOC_GETTIMEOUT:
        if (!arg) { log_event("WDIOC_GETTIMEOUT EFAULT"); return EFAULT; }
        if (fail_requested("gettimeout")) {
            log_event("WDIOC_GETTIMEOUT EIO");
            return EIO;
        }
        *arg = g_timeout;
        log_event("WDIOC_GETTIMEOUT %d ok", g_timeout);
        return 0;
    case WDIOC_KEEPALIVE:
        /* The argument is not used by this request. */
        if (fail_requested("keepalive")) {
            log_event("WDIOC_KEEPALIVE EIO");
            return EIO;
        }
        g_pings++;
        log_event("WDIOC_KEEPALIVE ok");
        return 0;
    default:
        log_event("ioctl 0x%lx ENOTTY", request);
        return ENOTTY;
    }
}

WATCHDOG_EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);

    pthread_mutex_lock(&g_lock);
    if (fd >= 0 && fd == g_fd) {
        int err = device_ioctl(request, (int *)arg);
        pthread_mutex_unlock(&g_lock);
        errno = err;
        return err ? -1 : 0;
    }
    pthread_mutex_unlock(&g_lock);

    static void *slot;
    ioctl_fn fn = (ioctl_fn)next_symbol(&slot, "ioctl");
    return fn ? fn(fd, request, arg) : -1;
}

WATCHDOG_EXPORT int close(int fd) {
    pthread_mutex_lock(&g_lock);
    if (fd >= 0 && fd == g_fd) {
        g_fd = -1;
        unlock_device();
        log_event("close running pings=%u", g_pings);
    }
    pthread_mutex_unlock(&g_lock);
    return real_close(fd);
}

/* Marks each process that runs with the device, so a test can tell that the
 * stand-in was loaded even when the program never opened it. */
__attribute__((constructor)) static void announce(void) {
    log_event("load");
}
