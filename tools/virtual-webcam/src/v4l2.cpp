// A stand-in for libv4l2.so.0, for clients that reach cameras through it (wine's
// DirectShow capture dlopens it). Its entry points pass straight to the process's
// open/ioctl/read/close, which the virtual webcam answers for its devices: the pictures
// need no conversion, since the devices serve BGR24 and read() whole pictures. Any other
// file, a real camera too, gets libc's answers, without libv4l2's format conversion.

// The plain symbol names, and calls that reach the interposed entry points.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>

#define VWEBCAM_V4L2_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

bool NeedsMode(int flags) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

VWEBCAM_V4L2_EXPORT int v4l2_open(const char* file, int flags, ...) {
    mode_t mode = 0;
    if (NeedsMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return open(file, flags, mode);
}

VWEBCAM_V4L2_EXPORT int v4l2_close(int fd) {
    return close(fd);
}

VWEBCAM_V4L2_EXPORT int v4l2_dup(int fd) {
    return dup(fd);
}

// Callers that hold the request in an int (wine does) hand it over sign-extended; the
// kernel's request is 32 bits wide, so only those count.
VWEBCAM_V4L2_EXPORT int v4l2_ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return ioctl(fd, request & 0xffffffffUL, arg);
}

VWEBCAM_V4L2_EXPORT ssize_t v4l2_read(int fd, void* buffer, size_t size) {
    return read(fd, buffer, size);
}

VWEBCAM_V4L2_EXPORT ssize_t v4l2_write(int fd, const void* buffer, size_t size) {
    return write(fd, buffer, size);
}

VWEBCAM_V4L2_EXPORT void* v4l2_mmap(void* start, size_t length, int prot, int flags, int fd, int64_t offset) {
    return mmap(start, length, prot, flags, fd, static_cast<off_t>(offset));
}

VWEBCAM_V4L2_EXPORT int v4l2_munmap(void* start, size_t length) {
    return munmap(start, length);
}

// Nothing to set up per descriptor: the descriptor is used as it is.
VWEBCAM_V4L2_EXPORT int v4l2_fd_open(int fd, int /*flags*/) {
    return fd;
}
