// What Windows says of a camera beyond its list.
#include "Platform.h"

namespace vindrel::platform {

std::string CameraOpenProblem(int /*index*/) {
    // DirectShow names no reason a device cannot be opened.
    return {};
}

std::vector<CaptureBackend> CameraBackends(int /*index*/) {
    // The list's own numbering: another back-end may count the cameras otherwise.
    return {CaptureBackend::DirectShow};
}

int CameraIndexOfDevice(const std::string& /*path*/) {
    // Devices have no paths a host would hand over here: cameras go by index.
    return -1;
}

} // namespace vindrel::platform
