/* Usage: virtual_webcam_v4l2_probe COUNT INDEX...
 * Does what wine does with cameras: lists /dev/videoN through libc (stat, open,
 * VIDIOC_QUERYCAP, close), then captures through the libv4l2.so.0 found by the loader
 * (dlopen by name, requests passed through an int, read() of whole pictures). Prints per
 * INDEX "INDEX none" or "INDEX CARD fps N WxH", then one line per read: the first pixel's
 * B G R, or "gone" (after which it waits 100 ms). First line: the library's file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*CloseFn)(int);
typedef int (*IoctlFn)(int, unsigned long, ...);
typedef ssize_t (*ReadFn)(int, void*, size_t);

static IoctlFn v4l2Ioctl;

/* Wine keeps the request in an int. */
static int Request(int fd, int request, void* arg) {
    return v4l2Ioctl(fd, (unsigned long)(long)request, arg);
}

static int Listed(const char* path, char* card, size_t size) {
    struct stat node;
    if (stat(path, &node) != 0 || !S_ISCHR(node.st_mode))
        return 0;
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct v4l2_capability cap;
    memset(&cap, 0, sizeof cap);
    const int answered = ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    close(fd);
    snprintf(card, size, "%.32s", (const char*)cap.card);
    return answered;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s COUNT INDEX...\n", argv[0]);
        return 2;
    }
    void* lib = dlopen("libv4l2.so.0", RTLD_NOW);
    if (!lib) {
        printf("no libv4l2\n");
        return 1;
    }
    OpenFn v4l2Open = (OpenFn)dlsym(lib, "v4l2_open");
    CloseFn v4l2Close = (CloseFn)dlsym(lib, "v4l2_close");
    ReadFn v4l2Read = (ReadFn)dlsym(lib, "v4l2_read");
    v4l2Ioctl = (IoctlFn)dlsym(lib, "v4l2_ioctl");
    Dl_info info;
    if (!v4l2Open || !v4l2Close || !v4l2Read || !v4l2Ioctl || !dladdr((void*)v4l2Open, &info))
        return 1;
    printf("%s\n", info.dli_fname);

    const int count = atoi(argv[1]);
    for (int i = 2; i < argc; ++i) {
        char path[32], card[40];
        snprintf(path, sizeof path, "/dev/video%s", argv[i]);
        if (!Listed(path, card, sizeof card)) {
            printf("%s none\n", argv[i]);
            continue;
        }
        const int fd = v4l2Open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        struct v4l2_format format;
        memset(&format, 0, sizeof format);
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        struct v4l2_frmivalenum interval;
        memset(&interval, 0, sizeof interval);
        if (fd < 0 || Request(fd, (int)VIDIOC_G_FMT, &format) != 0)
            return 1;
        interval.pixel_format = format.fmt.pix.pixelformat;
        interval.width = format.fmt.pix.width;
        interval.height = format.fmt.pix.height;
        if (Request(fd, (int)VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0 ||
            Request(fd, (int)VIDIOC_S_FMT, &format) != 0)
            return 1;
        printf("%s %s fps %u %ux%u\n", argv[i], card, interval.discrete.denominator / interval.discrete.numerator,
               format.fmt.pix.width, format.fmt.pix.height);
        unsigned char* picture = malloc(format.fmt.pix.sizeimage);
        for (int n = 0; n < count; ++n) {
            if (v4l2Read(fd, picture, format.fmt.pix.sizeimage) != (ssize_t)format.fmt.pix.sizeimage) {
                printf("gone\n");
                const struct timespec pause = {0, 100 * 1000 * 1000};
                nanosleep(&pause, NULL);
                continue;
            }
            printf("%u %u %u\n", picture[0], picture[1], picture[2]);
        }
        free(picture);
        v4l2Close(fd);
    }
    return 0;
}
