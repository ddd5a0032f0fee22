// The camera list from V4L2: every /dev/videoN that answers VIDIOC_QUERYCAP as a
// video capture device.
#include "Platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace vindrel::platform {
namespace {

// Always tried, listed in /dev or not: a node may answer an open without an entry
// there (a sandbox's own /dev, a camera served in user space).
constexpr int kAlwaysProbed = 64;

// N of a /dev entry named videoN; -1 for any other name.
int VideoIndex(const char* name) {
    static const char kPrefix[] = "video";
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) {
        return -1;
    }
    const char* digits = name + sizeof kPrefix - 1;
    if (*digits == '\0') {
        return -1;
    }
    long index = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return -1;
        }
        index = index * 10 + (*p - '0');
        if (index > INT_MAX) {
            return -1;
        }
    }
    return static_cast<int>(index);
}

std::set<int> CandidateIndices() {
    std::set<int> indices;
    for (int index = 0; index < kAlwaysProbed; ++index) {
        indices.insert(index);
    }
    if (DIR* dev = opendir("/dev")) {
        while (const dirent* entry = readdir(dev)) {
            if (const int index = VideoIndex(entry->d_name); index >= 0) {
                indices.insert(index);
            }
        }
        closedir(dev);
    }
    return indices;
}

// Length of the UTF-8 character starting at text[0] (all of it present), or 0 when
// the bytes there form none.
std::size_t Utf8CharacterLength(const unsigned char* text, std::size_t available) {
    const unsigned char lead = text[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (length > available || text[1] < low || text[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Drivers cut long names to the field's size, which may split a character; bytes
// that form no UTF-8 character are dropped.
std::string ValidUtf8(const char* text, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::string valid;
    for (std::size_t at = 0; at < size && bytes[at] != 0;) {
        const std::size_t length = Utf8CharacterLength(bytes + at, size - at);
        if (length == 0) {
            ++at;
            continue;
        }
        valid.append(text + at, length);
        at += length;
    }
    return valid;
}

// The driver's name of /dev/video<index> when that node captures video.
bool QueryCaptureDevice(int index, std::string& name) {
    const std::string path = "/dev/video" + std::to_string(index);
    const int node = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (node < 0) {
        return false;
    }
    v4l2_capability capability{};
    int result = 0;
    do {
        result = ioctl(node, VIDIOC_QUERYCAP, &capability);
    } while (result != 0 && errno == EINTR);
    close(node);
    if (result != 0) {
        return false;
    }
    // `capabilities` describes the whole physical device, so a webcam's metadata node
    // claims video capture there; its own node's abilities are in device_caps.
    const __u32 abilities =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps : capability.capabilities;
    if ((abilities & V4L2_CAP_VIDEO_CAPTURE) == 0) {
        return false;
    }
    name = ValidUtf8(reinterpret_cast<const char*>(capability.card), sizeof capability.card);
    return true;
}

// strerror_r's two variants: the GNU one returns the text, the POSIX one fills the buffer.
[[maybe_unused]] const char* ChosenText(const char* text, const char* /*buffer*/) {
    return text;
}
[[maybe_unused]] const char* ChosenText(int result, const char* buffer) {
    return result == 0 ? buffer : "unknown error";
}

// The system's text for an errno value.
std::string ErrorText(int error) {
    char buffer[256] = "";
    return ChosenText(strerror_r(error, buffer, sizeof buffer), buffer);
}

} // namespace

std::vector<CameraDevice> ListCaptureCameras() {
    std::vector<CameraDevice> cameras;
    for (const int index : CandidateIndices()) {
        CameraDevice camera;
        if (QueryCaptureDevice(index, camera.name)) {
            camera.index = index;
            cameras.push_back(std::move(camera));
        }
    }
    return cameras;
}

std::string CameraOpenProblem(int index) {
    if (index < 0) {
        return std::string(); // a negative index means "any camera", no node of its own
    }
    const std::string path = "/dev/video" + std::to_string(index);
    // Opened as a capture does it, so a missing right to write shows too.
    const int node = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (node < 0) {
        return path + ": " + ErrorText(errno);
    }
    v4l2_capability capability{};
    int result = 0;
    do {
        result = ioctl(node, VIDIOC_QUERYCAP, &capability);
    } while (result != 0 && errno == EINTR);
    const int error = errno;
    close(node);
    if (result != 0) {
        return path + ": " + ErrorText(error);
    }
    const __u32 abilities =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps : capability.capabilities;
    if ((abilities & V4L2_CAP_VIDEO_CAPTURE) == 0) {
        return path + ": not a video capture device";
    }
    return std::string();
}

std::vector<CaptureBackend> CameraBackends(int index) {
    // Without a node there is nothing to open, and every back-end would print why.
    // (Looked up, not opened: a probe's open would reach the driver as a user.)
    struct stat node {};
    if (index >= 0 && stat(("/dev/video" + std::to_string(index)).c_str(), &node) != 0) {
        return {};
    }
    return {CaptureBackend::V4l2, CaptureBackend::Automatic};
}

} // namespace vindrel::platform
