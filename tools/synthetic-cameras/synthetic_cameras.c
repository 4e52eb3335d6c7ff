/* Synthetic cameras for Wine's own video capture, preloaded (LD_PRELOAD) into Wine processes
 * so that a Windows program's real capture path (DirectShow -> Wine's qcap and avicap32 ->
 * V4L2) runs end to end on a machine without a camera.
 *
 * Active only while the environment variable TAVLO_SYNTHETIC_CAMERAS names a folder; then the
 * paths /dev/video0 ... /dev/video63 belong to it and everything else passes through. Camera N
 * is plugged in while the folder holds a file "videoN"; its text sets the camera up with
 * space-separated words:
 *   sizes=WxH,.. the sizes the camera lists, the first its own (the one it delivers until it is
 *                asked for another); without this word and without size=, 640x480, 1280x720,
 *                1920x1080 and 3840x2160
 *   size=WxH     the one size the camera lists
 *   fps=N        frames a second, paced by read() (default 30)
 *   deliver=WxH  draw frames of this size instead of the announced one (bad input)
 *   frames=N     each opening delivers N frames and then fails as an unplugged camera does
 *   picture=page dark ink on light paper instead of the test card
 * After each frame a camera writes how many it has delivered in this process to "videoN.delivered".
 * Deleting the file unplugs the camera: stat and open fail with ENOENT, and every descriptor
 * opened before fails every read with ENODEV from then on, also after the file is back, as a
 * real device's does; the camera must be opened again. The pictures are described in
 * synthetic_picture.h.
 *
 * What Wine calls: stat on each path to list the devices, open (a real descriptor is handed out,
 * an eventfd, since Wine calls fcntl on it), ioctl, read (read/write I/O, no buffer queues) and
 * close. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "synthetic_picture.h"

enum { kMaxCameras = 64, kMaxFds = 4096, kMaxSizes = 8 };

struct Setup {
    int sizes, widths[kMaxSizes], heights[kMaxSizes]; /* listed; the first is the camera's own */
    int deliverWidth, deliverHeight;                  /* drawn */
    int fps;
    long frames; /* frames per opening, -1 without limit */
    int kind;    /* of picture */
};

struct Device {
    int camera;
    int width, height; /* as set by S_FMT */
    unsigned frame;
    long delivered;
    int dead;
    struct timespec due;
    uint8_t* scratch;
    size_t scratchSize;
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct Device* devices[kMaxFds];
static unsigned long delivered[kMaxCameras];
/* Read without the lock on every read(), ioctl() and close() of the process. */
static atomic_char owned[kMaxFds];

#define BIND(name)                                                                  \
    static __typeof__(&name) real_##name;                                           \
    static __typeof__(&name) bind_##name(void) {                                    \
        if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name); \
        return real_##name;                                                         \
    }

BIND(stat)
BIND(open)
BIND(open64)
BIND(openat)
BIND(openat64)
BIND(read)
BIND(close)
BIND(ioctl)

static const char* ControlFolder(void) {
    const char* folder = getenv("TAVLO_SYNTHETIC_CAMERAS");
    return folder && *folder ? folder : NULL;
}

/* The camera index of a path this library owns, or -1. */
static int CameraOf(const char* path) {
    if (!path || !ControlFolder() || strncmp(path, "/dev/video", 10) != 0) return -1;
    const char* p = path + 10;
    if (*p < '0' || *p > '9') return -1;
    int n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n >= kMaxCameras) return -1;
    }
    return *p == '\0' ? n : -1;
}

static int ParseSize(const char* text, int* w, int* h) { return sscanf(text, "%dx%d", w, h) == 2 && *w > 0 && *h > 0; }

/* Reads the camera's file; returns 0 while it is unplugged. */
static int ReadSetup(int camera, struct Setup* s) {
    char path[4096], text[512];
    snprintf(path, sizeof path, "%s/video%d", ControlFolder(), camera);
    FILE* f = fopen(path, "re");
    if (!f) return 0;
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    static const int standard[4][2] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};
    *s = (struct Setup){4, {0}, {0}, 0, 0, 30, -1, kSyntheticTestCard};
    for (int i = 0; i < 4; ++i) s->widths[i] = standard[i][0], s->heights[i] = standard[i][1];
    char* rest = NULL;
    for (char* word = strtok_r(text, " \t\r\n", &rest); word; word = strtok_r(NULL, " \t\r\n", &rest)) {
        if (strncmp(word, "size=", 5) == 0) {
            if (ParseSize(word + 5, &s->widths[0], &s->heights[0])) s->sizes = 1;
        } else if (strncmp(word, "sizes=", 6) == 0) {
            int n = 0;
            char* inner = NULL;
            for (char* size = strtok_r(word + 6, ",", &inner); size && n < kMaxSizes;
                 size = strtok_r(NULL, ",", &inner))
                if (ParseSize(size, &s->widths[n], &s->heights[n])) ++n;
            if (n > 0) s->sizes = n;
        } else if (strncmp(word, "picture=page", 12) == 0)
            s->kind = kSyntheticPage;
        else if (strncmp(word, "deliver=", 8) == 0)
            ParseSize(word + 8, &s->deliverWidth, &s->deliverHeight);
        else if (strncmp(word, "fps=", 4) == 0 && atoi(word + 4) > 0)
            s->fps = atoi(word + 4);
        else if (strncmp(word, "frames=", 7) == 0)
            s->frames = atol(word + 7);
    }
    return 1;
}

static int Fail(int error) {
    errno = error;
    return -1;
}

static int OpenCamera(int camera, int flags) {
    struct Setup setup;
    if (!ReadSetup(camera, &setup)) return Fail(ENOENT);
    const int fd = eventfd(0, (flags & O_CLOEXEC) ? EFD_CLOEXEC : 0);
    if (fd < 0) return -1;
    if (fd >= kMaxFds) {
        bind_close()(fd);
        return Fail(EMFILE);
    }
    struct Device* d = calloc(1, sizeof *d);
    if (!d) {
        bind_close()(fd);
        return Fail(ENOMEM);
    }
    d->camera = camera;
    d->width = setup.widths[0];
    d->height = setup.heights[0];
    clock_gettime(CLOCK_MONOTONIC, &d->due);
    pthread_mutex_lock(&lock);
    devices[fd] = d;
    atomic_store(&owned[fd], 1);
    pthread_mutex_unlock(&lock);
    return fd;
}

static int Owned(int fd) { return fd >= 0 && fd < kMaxFds && atomic_load_explicit(&owned[fd], memory_order_acquire); }

int stat(const char* restrict path, struct stat* restrict buf) {
    const int camera = CameraOf(path);
    if (camera < 0) return bind_stat()(path, buf);
    struct Setup setup;
    if (!ReadSetup(camera, &setup)) return Fail(ENOENT);
    memset(buf, 0, sizeof *buf);
    buf->st_mode = S_IFCHR | 0660;
    buf->st_rdev = makedev(81, camera);
    buf->st_nlink = 1;
    return 0;
}

#define OPEN_WRAPPER(name, ...)                                      \
    {                                                                \
        mode_t mode = 0;                                             \
        if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) { \
            va_list args;                                            \
            va_start(args, flags);                                   \
            mode = va_arg(args, mode_t);                             \
            va_end(args);                                            \
        }                                                            \
        const int camera = CameraOf(path);                           \
        if (camera >= 0) return OpenCamera(camera, flags);           \
        return bind_##name()(__VA_ARGS__, mode);                     \
    }

int open(const char* path, int flags, ...) OPEN_WRAPPER(open, path, flags) int open64(const char* path, int flags, ...)
    OPEN_WRAPPER(open64, path, flags) int openat(int dir, const char* path, int flags, ...)
        OPEN_WRAPPER(openat, dir, path, flags) int openat64(int dir, const char* path, int flags, ...)
            OPEN_WRAPPER(openat64, dir, path, flags)

                int close(int fd) {
    if (Owned(fd)) {
        pthread_mutex_lock(&lock);
        struct Device* d = devices[fd];
        devices[fd] = NULL;
        atomic_store(&owned[fd], 0);
        pthread_mutex_unlock(&lock);
        if (d) free(d->scratch);
        free(d);
    }
    return bind_close()(fd);
}

static void Later(struct timespec* t, long nanos) {
    t->tv_nsec += nanos;
    while (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        ++t->tv_sec;
    }
}

static int Before(const struct timespec* a, const struct timespec* b) {
    return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

/* A dead device fails at once, as a real one does; the short pause keeps a caller that retries
 * at once from spinning a core. */
static ssize_t Dead(void) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, NULL);
    return Fail(ENODEV);
}

/* Written whole under a temporary name, then moved over: a reader never sees half a number. */
static void Report(int camera, unsigned long total) {
    char path[4096], next[4096];
    snprintf(path, sizeof path, "%s/video%d.delivered", ControlFolder(), camera);
    snprintf(next, sizeof next, "%s/.video%d.delivered.%d", ControlFolder(), camera, (int)getpid());
    FILE* f = fopen(next, "we");
    if (!f) return;
    fprintf(f, "%lu", total);
    fclose(f);
    rename(next, path);
}

ssize_t read(int fd, void* buf, size_t count) {
    if (!Owned(fd)) return bind_read()(fd, buf, count);
    pthread_mutex_lock(&lock);
    struct Device* d = devices[fd];
    if (!d || d->dead) {
        pthread_mutex_unlock(&lock);
        return Dead();
    }
    struct Setup setup;
    if (!ReadSetup(d->camera, &setup) || (setup.frames >= 0 && d->delivered >= setup.frames)) {
        d->dead = 1;
        pthread_mutex_unlock(&lock);
        return Dead();
    }
    /* Paced: the caller reads in a loop and would take frames as fast as they are drawn. */
    const long period = 1000000000L / setup.fps;
    struct timespec now, due = d->due;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec late = due;
    Later(&late, period);
    if (Before(&late, &now)) due = now;
    d->due = due;
    Later(&d->due, period);
    pthread_mutex_unlock(&lock);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL);

    pthread_mutex_lock(&lock);
    d = devices[fd];
    if (!d) {
        pthread_mutex_unlock(&lock);
        return Fail(EBADF);
    }
    const int w = setup.deliverWidth > 0 ? setup.deliverWidth : d->width;
    const int h = setup.deliverHeight > 0 ? setup.deliverHeight : d->height;
    const size_t size = (size_t)w * h * 3;
    uint8_t* target = buf;
    if (count < size) {
        if (d->scratchSize < size) {
            free(d->scratch);
            d->scratch = malloc(size);
            d->scratchSize = d->scratch ? size : 0;
        }
        if (!d->scratch) {
            pthread_mutex_unlock(&lock);
            return Fail(ENOMEM);
        }
        target = d->scratch;
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t micros = (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u;
    SyntheticDraw(target, w, h, w * 3, (unsigned)d->camera, d->frame++, micros, setup.kind);
    ++d->delivered;
    const size_t n = count < size ? count : size;
    if (target != buf) memcpy(buf, target, n);
    const int camera = d->camera;
    const unsigned long total = ++delivered[camera];
    pthread_mutex_unlock(&lock);
    Report(camera, total);
    return (ssize_t)n;
}

/* Which listed size (width, height) is; 0, the camera's own, when it is none of them. */
static int Listed(const struct Setup* s, int width, int height) {
    for (int i = 0; i < s->sizes; ++i)
        if (s->widths[i] == width && s->heights[i] == height) return i;
    return 0;
}

static void Format(struct v4l2_format* f, int width, int height) {
    f->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f->fmt.pix.width = (unsigned)width;
    f->fmt.pix.height = (unsigned)height;
    f->fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    f->fmt.pix.field = V4L2_FIELD_NONE;
    f->fmt.pix.bytesperline = (unsigned)width * 3;
    f->fmt.pix.sizeimage = (unsigned)(width * height * 3);
    f->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (!Owned(fd)) return bind_ioctl()(fd, request, arg);

    pthread_mutex_lock(&lock);
    struct Device* d = devices[fd];
    struct Setup setup;
    if (!d || d->dead || !ReadSetup(d->camera, &setup)) {
        if (d) d->dead = 1;
        pthread_mutex_unlock(&lock);
        return Fail(ENODEV);
    }
    int result = 0;
    /* Wine passes the request as an int: it arrives sign-extended. */
    switch ((unsigned)request) {
        case (unsigned)VIDIOC_QUERYCAP: {
            struct v4l2_capability* c = arg;
            memset(c, 0, sizeof *c);
            snprintf((char*)c->driver, sizeof c->driver, "tavlo-synthetic");
            snprintf((char*)c->card, sizeof c->card, "Synthetic camera %d", d->camera);
            snprintf((char*)c->bus_info, sizeof c->bus_info, "platform:synthetic-%d", d->camera);
            c->version = 0x060100;
            c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
            c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS;
            break;
        }
        case (unsigned)VIDIOC_G_FMT:
            Format(arg, d->width, d->height);
            break;
        case (unsigned)VIDIOC_TRY_FMT: {
            /* A listed size is taken as asked, any other becomes the camera's own. */
            struct v4l2_format* f = arg;
            const int listed = Listed(&setup, (int)f->fmt.pix.width, (int)f->fmt.pix.height);
            Format(f, setup.widths[listed], setup.heights[listed]);
            break;
        }
        case (unsigned)VIDIOC_S_FMT: {
            struct v4l2_format* f = arg;
            const int listed = Listed(&setup, (int)f->fmt.pix.width, (int)f->fmt.pix.height);
            d->width = setup.widths[listed];
            d->height = setup.heights[listed];
            Format(f, d->width, d->height);
            break;
        }
        case (unsigned)VIDIOC_ENUM_FRAMESIZES: {
            struct v4l2_frmsizeenum* s = arg;
            if (s->index >= (unsigned)setup.sizes || s->pixel_format != V4L2_PIX_FMT_BGR24) {
                result = Fail(EINVAL);
                break;
            }
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete.width = (unsigned)setup.widths[s->index];
            s->discrete.height = (unsigned)setup.heights[s->index];
            break;
        }
        case (unsigned)VIDIOC_ENUM_FRAMEINTERVALS: {
            struct v4l2_frmivalenum* i = arg;
            if (i->index != 0) {
                result = Fail(EINVAL);
                break;
            }
            i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            i->discrete.numerator = 1;
            i->discrete.denominator = (unsigned)setup.fps;
            break;
        }
        default:
            result = Fail(EINVAL);
            break;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

__attribute__((constructor)) static void Announce(void) {
    /* Where libv4l2 is installed, Wine's qcap reads through it with system calls of its own that
     * no preloaded library sees: say so rather than leave a test without cameras unexplained. */
    if (ControlFolder() && (access("/usr/lib/x86_64-linux-gnu/libv4l2.so.0", F_OK) == 0))
        fprintf(stderr, "synthetic cameras: libv4l2 is installed; Wine's qcap opens cameras through it and "
                        "will not see these\n");
}
