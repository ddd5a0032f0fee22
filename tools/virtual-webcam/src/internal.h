// Glue between the libc interposers and the device model.
#pragma once

namespace vwebcam::detail {

// If `path` names /dev/videoN, opens (or refuses) it and returns true with the result in *result.
bool TryOpen(const char* path, int flags, int* result);
// Forgets the device state bound to `fd`, if any; the caller then closes the fd itself.
void ForgetFd(int fd);
// If `fd` is a device handle, performs the request and returns true with the result in *result.
bool TryIoctl(int fd, unsigned long request, void* arg, int* result);

// Next definitions of close/ioctl, for use by the device model.
int RealClose(int fd);

} // namespace vwebcam::detail
