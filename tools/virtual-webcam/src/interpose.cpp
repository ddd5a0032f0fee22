// libc entry points that answer for /dev/videoN and forward everything else to the
// next definition (a sanitizer's interceptor or libc itself).

// Our definitions must carry the plain symbol names: no fortify wrappers, no open -> open64 redirect.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include "internal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace {

// dlsym may allocate, and allocators or sanitizers may open files: a re-entrant
// call made while resolving goes straight to the kernel.
thread_local bool tResolving = false;
// Set once every entry point below was looked up at load time; from then on nothing
// reaches the dynamic loader again.
std::atomic<bool> gAllResolved{false};

template <typename Fn> Fn Next(std::atomic<Fn>& slot, const char* name) {
    Fn fn = slot.load(std::memory_order_acquire);
    if (fn || tResolving || gAllResolved.load(std::memory_order_acquire))
        return fn;
    tResolving = true;
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    tResolving = false;
    slot.store(fn, std::memory_order_release);
    return fn;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using OpenAt2Fn = int (*)(int, const char*, int);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using ReadChkFn = ssize_t (*)(int, void*, size_t, size_t);
using StatFn = int (*)(const char*, struct stat*);
using Stat64Fn = int (*)(const char*, struct stat64*);
using FstatatFn = int (*)(int, const char*, struct stat*, int);
using Fstatat64Fn = int (*)(int, const char*, struct stat64*, int);

std::atomic<OpenFn> gOpen{nullptr}, gOpen64{nullptr};
std::atomic<OpenAtFn> gOpenAt{nullptr}, gOpenAt64{nullptr};
std::atomic<Open2Fn> gOpen2{nullptr}, gOpen64_2{nullptr};
std::atomic<OpenAt2Fn> gOpenAt2{nullptr}, gOpenAt64_2{nullptr};
std::atomic<CloseFn> gClose{nullptr};
std::atomic<IoctlFn> gIoctl{nullptr};
std::atomic<ReadFn> gRead{nullptr};
std::atomic<ReadChkFn> gReadChk{nullptr};
std::atomic<StatFn> gStat{nullptr}, gLstat{nullptr};
std::atomic<Stat64Fn> gStat64{nullptr}, gLstat64{nullptr};
std::atomic<FstatatFn> gFstatat{nullptr};
std::atomic<Fstatat64Fn> gFstatat64{nullptr};

// A ThreadSanitizer symbolizer opens files through these entry points while its
// malloc/free lead to its internal allocator; dlsym called there frees the loader's
// previous error text (made by the ordinary allocator) into the wrong one, and the
// sanitizer stops on its own check and hangs. So every lookup happens here, at load.
__attribute__((constructor)) void ResolveAll() {
    Next(gOpen, "open");
    Next(gOpen64, "open64");
    Next(gOpenAt, "openat");
    Next(gOpenAt64, "openat64");
    Next(gOpen2, "__open_2");
    Next(gOpen64_2, "__open64_2");
    Next(gOpenAt2, "__openat_2");
    Next(gOpenAt64_2, "__openat64_2");
    Next(gClose, "close");
    Next(gIoctl, "ioctl");
    Next(gRead, "read");
    Next(gReadChk, "__read_chk");
    Next(gStat, "stat");
    Next(gLstat, "lstat");
    Next(gStat64, "stat64");
    Next(gLstat64, "lstat64");
    Next(gFstatat, "fstatat");
    Next(gFstatat64, "fstatat64");
    gAllResolved.store(true, std::memory_order_release);
}

bool NeedsMode(int flags) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

mode_t ModeArg(int flags, va_list ap) {
    return NeedsMode(flags) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

int KernelOpenAt(int dirfd, const char* path, int flags, mode_t mode) {
    return static_cast<int>(syscall(SYS_openat, dirfd, path, flags, mode));
}

int OpenPath(std::atomic<OpenFn>& slot, const char* name, const char* path, int flags, mode_t mode) {
    int fd;
    if (vwebcam::detail::TryOpen(path, flags, &fd))
        return fd;
    if (auto next = Next(slot, name))
        return next(path, flags, mode);
    return KernelOpenAt(AT_FDCWD, path, flags, mode);
}

int OpenAtPath(std::atomic<OpenAtFn>& slot, const char* name, int dirfd, const char* path, int flags, mode_t mode) {
    int fd;
    if (path && path[0] == '/' && vwebcam::detail::TryOpen(path, flags, &fd))
        return fd;
    if (auto next = Next(slot, name))
        return next(dirfd, path, flags, mode);
    return KernelOpenAt(dirfd, path, flags, mode);
}

int Open2Path(std::atomic<Open2Fn>& slot, const char* name, const char* path, int flags) {
    int fd;
    if (vwebcam::detail::TryOpen(path, flags, &fd))
        return fd;
    if (auto next = Next(slot, name))
        return next(path, flags);
    return KernelOpenAt(AT_FDCWD, path, flags, 0);
}

int OpenAt2Path(std::atomic<OpenAt2Fn>& slot, const char* name, int dirfd, const char* path, int flags) {
    int fd;
    if (path && path[0] == '/' && vwebcam::detail::TryOpen(path, flags, &fd))
        return fd;
    if (auto next = Next(slot, name))
        return next(dirfd, path, flags);
    return KernelOpenAt(dirfd, path, flags, 0);
}

// The node of a device looks the same through every stat variant; on this ABI the
// 64-bit structure is the plain one.
static_assert(sizeof(struct stat) == sizeof(struct stat64), "stat and stat64 differ");

template <typename Info> bool TryStatAny(const char* path, Info* info, int* result) {
    return vwebcam::detail::TryStat(path, reinterpret_cast<struct stat*>(info), result);
}

template <typename Fn, typename Info>
int StatPath(std::atomic<Fn>& slot, const char* name, const char* path, Info* info) {
    int result;
    if (TryStatAny(path, info, &result))
        return result;
    if (auto next = Next(slot, name))
        return next(path, info);
    errno = ENOSYS;
    return -1;
}

template <typename Fn, typename Info>
int StatAtPath(std::atomic<Fn>& slot, const char* name, int dirfd, const char* path, Info* info, int flags) {
    int result;
    if (path && path[0] == '/' && TryStatAny(path, info, &result))
        return result;
    if (auto next = Next(slot, name))
        return next(dirfd, path, info, flags);
    errno = ENOSYS;
    return -1;
}

ssize_t ReadFd(int fd, void* data, size_t size) {
    long result;
    if (vwebcam::detail::TryRead(fd, data, size, &result))
        return result;
    if (auto next = Next(gRead, "read"))
        return next(fd, data, size);
    return syscall(SYS_read, fd, data, size);
}

} // namespace

namespace vwebcam::detail {

int RealClose(int fd) {
    if (auto next = Next(gClose, "close"))
        return next(fd);
    return static_cast<int>(syscall(SYS_close, fd));
}

} // namespace vwebcam::detail

extern "C" {

// Referenced by the link options of the static library so this object is always linked.
__attribute__((used, visibility("default"))) int vwebcam_interposers_linked = 1;

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenPath(gOpen, "open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenPath(gOpen64, "open64", path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAtPath(gOpenAt, "openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAtPath(gOpenAt64, "openat64", dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) {
    return Open2Path(gOpen2, "__open_2", path, flags);
}
int __open64_2(const char* path, int flags) {
    return Open2Path(gOpen64_2, "__open64_2", path, flags);
}
int __openat_2(int dirfd, const char* path, int flags) {
    return OpenAt2Path(gOpenAt2, "__openat_2", dirfd, path, flags);
}
int __openat64_2(int dirfd, const char* path, int flags) {
    return OpenAt2Path(gOpenAt64_2, "__openat64_2", dirfd, path, flags);
}

int close(int fd) {
    // Forget first: once the fd is closed its number may be reused by another thread.
    vwebcam::detail::ForgetFd(fd);
    return vwebcam::detail::RealClose(fd);
}

ssize_t read(int fd, void* data, size_t size) {
    return ReadFd(fd, data, size);
}

ssize_t __read_chk(int fd, void* data, size_t size, size_t capacity) {
    if (size > capacity) {
        if (auto next = Next(gReadChk, "__read_chk"))
            return next(fd, data, size, capacity); // reports the overflow as libc does
        abort();
    }
    return ReadFd(fd, data, size);
}

// Device nodes are character devices to whoever checks before opening them.
int stat(const char* path, struct stat* info) {
    return StatPath(gStat, "stat", path, info);
}
int lstat(const char* path, struct stat* info) {
    return StatPath(gLstat, "lstat", path, info);
}
int stat64(const char* path, struct stat64* info) {
    return StatPath(gStat64, "stat64", path, info);
}
int lstat64(const char* path, struct stat64* info) {
    return StatPath(gLstat64, "lstat64", path, info);
}
int fstatat(int dirfd, const char* path, struct stat* info, int flags) {
    return StatAtPath(gFstatat, "fstatat", dirfd, path, info, flags);
}
int fstatat64(int dirfd, const char* path, struct stat64* info, int flags) {
    return StatAtPath(gFstatat64, "fstatat64", dirfd, path, info, flags);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    int result;
    if (vwebcam::detail::TryIoctl(fd, request, arg, &result))
        return result;
    if (auto next = Next(gIoctl, "ioctl"))
        return next(fd, request, arg);
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

} // extern "C"
