// Glue between the libc interposers and the device model.
#pragma once

#include <cstddef>

struct stat;

namespace vwebcam::detail {

// If `path` names /dev/videoN, opens (or refuses) it and returns true with the result in *result.
bool TryOpen(const char* path, int flags, int* result);
// Forgets the device state bound to `fd`, if any; the caller then closes the fd itself.
void ForgetFd(int fd);
// If `fd` is a device handle, performs the request and returns true with the result in *result.
bool TryIoctl(int fd, unsigned long request, void* arg, int* result);

// If `fd` is a device handle, reads one picture into `data` and returns true with the
// byte count (or -1, errno set) in *result.
bool TryRead(int fd, void* data, std::size_t size, long* result);
// If `path` names /dev/videoN, describes its node (or refuses it) and returns true with the result in *result.
bool TryStat(const char* path, struct stat* info, int* result);

// Next definitions of close/ioctl, for use by the device model.
int RealClose(int fd);

} // namespace vwebcam::detail
