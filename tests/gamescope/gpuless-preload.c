/* gpuless-preload.c: what gamescope needs from a machine without a GPU,
 * mended in its own process (LD_PRELOAD), for the tests alone.
 *
 * - Lavapipe exports its buffers as dma-bufs made by /dev/udmabuf from
 *   memfds; without the device gamescope cannot start. Opening the device
 *   gives a stand-in here, and UDMABUF_CREATE hands back the memfd itself,
 *   which imports and maps as a dma-buf would.
 * - gamescope waits on each client buffer's dma-buf with epoll, which
 *   refuses a memfd (EPERM). Such a buffer is always ready, so epoll gets
 *   an eventfd that always is, under the same event data.
 * - Xwayland's shared-memory buffers of 24-bit windows leave the fourth byte
 *   of each pixel 0, and gamescope's copy of such a buffer into a texture
 *   takes that byte as alpha: an overlay would be drawn fully transparent.
 *   The copy out of a client's shared memory sets it to 255.
 * Only gamescope's own process is mended; in any other (Xwayland inherits
 * the preload) every call passes straight through. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ioctl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define UDMABUF_PATH "/dev/udmabuf"
struct udmabuf_create {
    uint32_t memfd;
    uint32_t flags;
    uint64_t offset;
    uint64_t size;
};
#define UDMABUF_CREATE _IOW('u', 0x42, struct udmabuf_create)

#define MAX_STANDINS 256
#define MAX_REGIONS 256
#define BYTES_PER_PIXEL 4
#define ALPHA_BYTE 3
#define XWAYLAND_POOL "xwayland"

static int mended = -1; /* whether this process is gamescope's */
static int udmabuf_standin = -1;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

/* Eventfds standing in for refused fds: epoll instance, fd, eventfd. */
static struct {
    int epoll, fd, standin;
} standins[MAX_STANDINS];
static int standin_count;

/* Xwayland's shared-memory pools as gamescope maps them. */
static struct {
    const char *start;
    size_t length;
} regions[MAX_REGIONS];
static int region_count;

static void *(*real_memcpy)(void *, const void *, size_t);
static int (*real_close)(int);

static void *next(const char *name) {
    return dlsym(RTLD_NEXT, name);
}

static void copy_bytes(void *to, const void *from, size_t count) {
    unsigned char *t = to;
    const unsigned char *f = from;
    while (count--)
        *t++ = *f++;
}

__attribute__((constructor)) static void start(void) {
    char path[256];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    const char *name = strrchr(path, '/');
    real_memcpy = next("memcpy");
    real_close = next("close");
    mended = name && strcmp(name + 1, "gamescope") == 0;
}

static int is_udmabuf(const char *path) {
    return mended > 0 && path && strcmp(path, UDMABUF_PATH) == 0;
}

static int open_standin(void) {
    if (udmabuf_standin < 0)
        udmabuf_standin = memfd_create("udmabuf-standin", MFD_CLOEXEC);
    return fcntl(udmabuf_standin, F_DUPFD_CLOEXEC, 0);
}

#define OPEN_LIKE(function, ...)                                                                   \
    int function(__VA_ARGS__, int flags, ...) {                                                    \
        mode_t mode = 0;                                                                           \
        if (flags & (O_CREAT | O_TMPFILE)) {                                                       \
            va_list arguments;                                                                     \
            va_start(arguments, flags);                                                            \
            mode = va_arg(arguments, mode_t);                                                      \
            va_end(arguments);                                                                     \
        }

OPEN_LIKE(open, const char *path)
if (is_udmabuf(path))
    return open_standin();
int (*real)(const char *, int, ...) = next("open");
return real(path, flags, mode);
}

OPEN_LIKE(open64, const char *path)
if (is_udmabuf(path))
    return open_standin();
int (*real)(const char *, int, ...) = next("open64");
return real(path, flags, mode);
}

OPEN_LIKE(openat, int folder, const char *path)
if (is_udmabuf(path))
    return open_standin();
int (*real)(int, const char *, int, ...) = next("openat");
return real(folder, path, flags, mode);
}

OPEN_LIKE(openat64, int folder, const char *path)
if (is_udmabuf(path))
    return open_standin();
int (*real)(int, const char *, int, ...) = next("openat64");
return real(folder, path, flags, mode);
}

/* Whether fd is one of our stand-ins for the device (same memfd). */
static int is_standin(int fd) {
    struct stat a, b;
    return udmabuf_standin >= 0 && fstat(fd, &a) == 0 && fstat(udmabuf_standin, &b) == 0 &&
           a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    if (mended > 0 && request == UDMABUF_CREATE && is_standin(fd)) {
        const struct udmabuf_create *create = argument;
        if (create->offset != 0) {
            errno = EINVAL;
            return -1;
        }
        return fcntl((int)create->memfd, F_DUPFD_CLOEXEC, 0);
    }
    int (*real)(int, unsigned long, ...) = next("ioctl");
    return real(fd, request, argument);
}

/* Whether fd is a memfd whose name starts with prefix. */
static int is_memfd(int fd, const char *prefix) {
    char link[64], target[128];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return 0;
    target[length] = '\0';
    return strncmp(target, "/memfd:", 7) == 0 && strncmp(target + 7, prefix, strlen(prefix)) == 0;
}

static int find_standin(int epoll, int fd) {
    for (int i = 0; i < standin_count; i++)
        if (standins[i].fd == fd && (epoll < 0 || standins[i].epoll == epoll))
            return i;
    return -1;
}

/* Called with the lock held, so it closes through the real close. */
static void drop_standin(int index) {
    real_close(standins[index].standin);
    standins[index] = standins[--standin_count];
}

int epoll_ctl(int epoll, int operation, int fd, struct epoll_event *event) {
    int (*real)(int, int, int, struct epoll_event *) = next("epoll_ctl");
    if (mended <= 0)
        return real(epoll, operation, fd, event);
    pthread_mutex_lock(&lock);
    int index = find_standin(epoll, fd), result;
    if (index >= 0) {
        result = real(epoll, operation, standins[index].standin, event);
        if (operation == EPOLL_CTL_DEL)
            drop_standin(index);
    } else {
        result = real(epoll, operation, fd, event);
        if (result < 0 && errno == EPERM && operation == EPOLL_CTL_ADD && is_memfd(fd, "") &&
            standin_count < MAX_STANDINS) {
            int standin = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
            result = real(epoll, operation, standin, event);
            standins[standin_count].epoll = epoll;
            standins[standin_count].fd = fd;
            standins[standin_count].standin = standin;
            standin_count++;
        }
    }
    pthread_mutex_unlock(&lock);
    return result;
}

/* A closed fd leaves its epoll sets; so does its stand-in. */
int close(int fd) {
    if (!real_close)
        real_close = next("close");
    if (mended > 0) {
        pthread_mutex_lock(&lock);
        int index;
        while ((index = find_standin(-1, fd)) >= 0)
            drop_standin(index);
        pthread_mutex_unlock(&lock);
    }
    return real_close(fd);
}

static void *map_like(void *mapped, size_t length, int flags, int fd) {
    if (mended > 0 && mapped != MAP_FAILED && (flags & MAP_SHARED) && fd >= 0 &&
        is_memfd(fd, XWAYLAND_POOL)) {
        pthread_mutex_lock(&lock);
        if (region_count < MAX_REGIONS) {
            regions[region_count].start = mapped;
            regions[region_count].length = length;
            region_count++;
        }
        pthread_mutex_unlock(&lock);
    }
    return mapped;
}

void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) {
    void *(*real)(void *, size_t, int, int, int, off_t) = next("mmap");
    return map_like(real(address, length, protection, flags, fd, offset), length, flags, fd);
}

void *mmap64(void *address, size_t length, int protection, int flags, int fd, off_t offset) {
    void *(*real)(void *, size_t, int, int, int, off_t) = next("mmap64");
    return map_like(real(address, length, protection, flags, fd, offset), length, flags, fd);
}

int munmap(void *address, size_t length) {
    int (*real)(void *, size_t) = next("munmap");
    if (mended > 0) {
        pthread_mutex_lock(&lock);
        for (int i = 0; i < region_count; i++)
            if (regions[i].start == address) {
                regions[i] = regions[--region_count];
                break;
            }
        pthread_mutex_unlock(&lock);
    }
    return real(address, length);
}

static int from_shared(const void *from, size_t count) {
    const char *start = from;
    int found = 0;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < region_count && !found; i++)
        found = start >= regions[i].start && start + count <= regions[i].start + regions[i].length;
    pthread_mutex_unlock(&lock);
    return found;
}

void *memcpy(void *to, const void *from, size_t count) {
    if (!real_memcpy) {
        copy_bytes(to, from, count);
        return to;
    }
    real_memcpy(to, from, count);
    /* Only whole pixel rows of a client's buffer: the texture uploads. */
    if (mended > 0 && count >= 64 * BYTES_PER_PIXEL && count % BYTES_PER_PIXEL == 0 &&
        from_shared(from, count)) {
        unsigned char *pixel = to;
        for (size_t i = ALPHA_BYTE; i < count; i += BYTES_PER_PIXEL)
            pixel[i] = 0xff;
    }
    return to;
}
