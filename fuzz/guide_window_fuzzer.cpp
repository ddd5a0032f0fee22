// Random pictures through the preview composition. A picture it cannot compose must come
// back as cv::Exception with its pixels untouched; one it can keeps its size and type.
#include "FuzzFrame.h"
#include "camera/CameraController.h"
#include "virtual_webcam.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "guide_window_fuzzer: %s\n", what);
    std::abort();
}

bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
    if (a.empty() && b.empty()) {
        return true; // a clone of a 0 x N picture is 0 x 0
    }
    if (a.size() != b.size() || a.type() != b.type()) {
        return false;
    }
    const std::size_t row = static_cast<std::size_t>(a.cols) * a.elemSize();
    for (int y = 0; y < a.rows; ++y) {
        if (std::memcmp(a.ptr(y), b.ptr(y), row) != 0) {
            return false;
        }
    }
    return true;
}

CameraController& Camera() {
    // The controller needs an open camera; the virtual one stands in.
    static CameraController* camera = [] {
        vwebcam::AddDevice(0);
        return new CameraController(0, {}, *vindrel_media_table(VINDREL_MEDIA_ABI));
    }();
    return *camera;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vfuzz::FuzzFrame frame = vfuzz::MakeFrame(data, size);
    CameraController& camera = Camera();
    camera.SetPreviewMirrorOnOff((frame.flags & vfuzz::Mirror) != 0);
    const cv::Mat before = frame.picture.clone();
    try {
        const cv::Mat composed = camera.AddGuideWindow(frame.picture);
        if (composed.size() != before.size() || composed.type() != before.type()) {
            Broken("the composition changed the picture's size or type");
        }
    } catch (const cv::Exception&) {
        if (!SamePixels(frame.picture, before)) {
            Broken("a refused picture was changed");
        }
    }
    return 0;
}
