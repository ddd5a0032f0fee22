#include "CameraController.h"

#include "CameraDeviceLock.h"
#include "DisplayThread.h"
#include "GuideOverlay.h"
#include "log/LogLine.h"
#include "platform/Platform.h"
#include "vindrel/vindrel.hpp"

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio/registry.hpp>

#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

namespace {

constexpr int kMinimumWindowSide = 200;
// The window shows the picture alone: the Qt back-end's default style adds a toolbar and a
// status bar and shrinks the picture inside the window.
constexpr int kPictureOnly = cv::WINDOW_GUI_NORMAL;
// A placed window is filled by the picture, whatever its proportions.
constexpr int kFillPlacedWindow = cv::WINDOW_FREERATIO;

// A negative index opens the default camera; below this one none, as it always did (the
// automatic choice read such a number as a back-end's, not a camera's).
constexpr int kLowestDefaultCamera = -100;

// The identifier of the back-end serving an opened capture; CAP_ANY when unknown.
int BackendOf(const cv::VideoCapture& capture) {
    try {
        const std::string name = capture.getBackendName();
        for (const cv::VideoCaptureAPIs api : cv::videoio_registry::getCameraBackends()) {
            if (cv::videoio_registry::getBackendName(api) == name) {
                return api;
            }
        }
    } catch (const cv::Exception&) {
    }
    return cv::CAP_ANY;
}

int CaptureApi(vindrel::platform::CaptureBackend backend) {
    switch (backend) {
    case vindrel::platform::CaptureBackend::V4l2:
        return cv::CAP_V4L2;
    case vindrel::platform::CaptureBackend::DirectShow:
        return cv::CAP_DSHOW;
    case vindrel::platform::CaptureBackend::Automatic:
        break;
    }
    return cv::CAP_ANY;
}

} // namespace

CameraController::CameraController(int index, CaptureRequest request) : captureRequest(request) {
    VINDREL_LOG("CameraController::CameraController");
    InitCamera(index);
}

CameraController::~CameraController() {
    VINDREL_LOG("CameraController::~CameraController");
    std::lock_guard<std::mutex> devices(vindrel::CameraDeviceLock());
    capture.reset();
}

void CameraController::InitCamera(int index) {
    VINDREL_LOG("CameraController::InitCamera");
    cameraIndex = index;
    bool opened = false;
    {
        std::lock_guard<std::mutex> devices(vindrel::CameraDeviceLock());
        capture.reset(new (std::nothrow) cv::VideoCapture());
        if (!capture) {
            VINDREL_LOG("CameraController::InitCamera") << "NULL Ptr";
            return;
        }
        const std::vector<vindrel::platform::CaptureBackend> backends =
            index > kLowestDefaultCamera ? vindrel::platform::CameraBackends(index)
                                         : std::vector<vindrel::platform::CaptureBackend>();
        for (const vindrel::platform::CaptureBackend choice : backends) {
            if (capture->open(index, CaptureApi(choice)) && capture->isOpened()) {
                opened = true;
                break;
            }
        }
        if (opened) {
            backend = BackendOf(*capture);
            AskCaptureRequest();
        } else {
            capture.reset(); // closed here, under the lock, not while the exception unwinds
        }
    }
    if (!opened) {
        std::fputs("ERROR! Unable to open camera\n", stderr);
        throw ExceptionMediaGateway::CameraOpenFailed;
    }
}

void CameraController::ReopenCamera(std::chrono::steady_clock::time_point now) {
    VINDREL_LOG("CameraController::ReopenCamera") << "Reopen camera " << cameraIndex;
    outage.ReopenTried(now);
    bool opened = false;
    {
        std::lock_guard<std::mutex> devices(vindrel::CameraDeviceLock());
        capture->release();
        opened = capture->open(cameraIndex, backend) && capture->isOpened();
        if (opened) {
            AskCaptureRequest();
        }
    }
    if (opened) {
        VINDREL_LOG("CameraController::ReopenCamera") << "Camera reopened";
    } else {
        std::fputs("ERROR! Unable to open camera\n", stderr);
        VINDREL_LOG("CameraController::ReopenCamera") << "Reopen failed";
    }
}

void CameraController::AskCaptureRequest() {
    // A back-end that refuses a property says so by its result or by throwing: either
    // way the camera keeps its own setting.
    try {
        if (captureRequest.width > 0) {
            capture->set(cv::CAP_PROP_FRAME_WIDTH, captureRequest.width);
        }
        if (captureRequest.height > 0) {
            capture->set(cv::CAP_PROP_FRAME_HEIGHT, captureRequest.height);
        }
        if (captureRequest.fps > 0) {
            capture->set(cv::CAP_PROP_FPS, captureRequest.fps);
        }
    } catch (const cv::Exception&) {
        VINDREL_LOG("CameraController::InitCamera") << "Capture size refused";
    }
}

void CameraController::ReadCapture(cv::Mat& image) {
    VINDREL_LOG("CameraController::ReadCapture");
    if (!capture) {
        return;
    }
    capture->read(image);
    if (image.empty()) {
        std::fputs("ERROR! blank frame grabbed\n", stderr);
    }
}

void CameraController::RequestCapture(cv::Mat& image) {
    VINDREL_LOG("CameraController::RequestCapture");
    std::lock_guard<std::mutex> guard(frameMutex);
    // Dropping our reference first makes the read allocate anew whenever the last
    // picture is still held elsewhere, so no holder ever sees its pixels change; the
    // allocator hands back a buffer nobody holds any more when there is one.
    frame.release();
    frame.allocator = frameAllocator;
    const auto now = std::chrono::steady_clock::now();
    if (capture && outage.ReopenDue(now)) {
        ReopenCamera(now);
    }
    // After a failed reopen there is no device to read from, and no read to fail.
    if (!capture || capture->isOpened()) {
        ReadCapture(frame);
    }
    if (!frame.empty()) {
        if (outage.Succeeded()) {
            VINDREL_LOG("CameraController::RequestCapture") << "Camera back, index " << cameraIndex;
        }
    } else if (outage.Failed(now)) {
        VINDREL_LOG("CameraController::RequestCapture") << "Camera lost, index " << cameraIndex;
    }
    image = frame;
}

std::chrono::steady_clock::duration CameraController::FailurePause() {
    std::lock_guard<std::mutex> guard(frameMutex);
    return outage.Pause();
}

bool CameraController::IsGone() {
    std::lock_guard<std::mutex> guard(frameMutex);
    return outage.Gone();
}

void CameraController::SetBrightness(const int& brightness) {
    VINDREL_LOG("CameraController::SetBrightness");
    // Taken so that the control never meets a read on another thread.
    std::lock_guard<std::mutex> guard(frameMutex);
    if (!capture) {
        return;
    }
    try {
        capture->set(cv::CAP_PROP_BRIGHTNESS, static_cast<double>(brightness));
    } catch (...) {
        VINDREL_LOG("CameraController::SetBrightness") << "Exception!!";
    }
}

void CameraController::SetPreviewSettings(const std::pair<int, int>& location, const std::pair<int, int>& size) {
    VINDREL_LOG("CameraController::SetPreviewSettings") << "Location:" << location.first << location.second;
    VINDREL_LOG("CameraController::SetPreviewSettings") << "Size:" << size.first << size.second;
    int right = 0;
    int bottom = 0;
    vindrel::platform::DesktopSize(right, bottom);
    VINDREL_LOG("CameraController::SetPreviewSettings") << "Max Horizontal: " << right << " Vertical: " << bottom;

    const int x = location.first;
    const int y = location.second;
    const int width = size.first;
    const int height = size.second;
    // Sums in 64 bits: values near INT_MAX must not wrap into an accepted placement.
    const bool fits = width >= 0 && height >= 0 && x >= 0 && y >= 0 && std::int64_t{x} + width < right &&
                      std::int64_t{y} + height < bottom;
    const std::string name = windowName;
    vindrel::DisplayThread::Instance().Open([=] {
        if (!fits) {
            cv::namedWindow(name, cv::WINDOW_AUTOSIZE | kPictureOnly);
            return;
        }
        cv::namedWindow(name, cv::WINDOW_NORMAL | kFillPlacedWindow | kPictureOnly);
        if (width >= kMinimumWindowSide && height >= kMinimumWindowSide) {
            cv::resizeWindow(name, width, height);
        } else {
            cv::setWindowProperty(name, cv::WND_PROP_AUTOSIZE, cv::WINDOW_AUTOSIZE);
        }
        cv::moveWindow(name, x, y);
    });
}

void CameraController::SetPreview(const cv::Mat& image) {
    SetPreviewShown(image);
}

cv::Mat CameraController::SetPreviewShown(const cv::Mat& image) {
    VINDREL_LOG("CameraController::SetPreview");
    cv::Mat result = AddGuideWindow(image);
    // Shown later on the window's thread, so nothing may write into these pixels now.
    vindrel::DisplayThread::Instance().Show([name = windowName, result] { cv::imshow(name, result); });
    return result;
}

cv::Mat CameraController::PreviewPicture(const cv::Mat& image) {
    try {
        // Unmirrored, the overlay is drawn into the picture handed in: never the decoder's.
        return isPreviewMirror.load() ? AddGuideWindow(image) : AddGuideWindow(image.clone());
    } catch (const cv::Exception&) {
        return {};
    }
}

cv::Mat CameraController::AddGuideWindow(cv::Mat image) {
    VINDREL_LOG("CameraController::AddGuideWindow");
    const bool mirror = isPreviewMirror.load();
    std::lock_guard<std::mutex> guard(overlayMutex);
    return overlay.Compose(image, mirror);
}

cv::Mat CameraController::AddGuideWindowOwnPixels(cv::Mat image) {
    VINDREL_LOG("CameraController::AddGuideWindow");
    vindrel::GuideOverlay own;
    return own.Compose(image, isPreviewMirror.load());
}

void CameraController::SetPreviewMirrorOnOff(bool on) {
    VINDREL_LOG("CameraController::SetPreviewMirrorOnOff") << "isPreviewMirror: " << isPreviewMirror.load();
    isPreviewMirror.store(on);
}

void CameraController::StopPreview() {
    VINDREL_LOG("CameraController::StopPreview");
    const std::string name = windowName;
    vindrel::DisplayThread::Instance().Close([name] {
        // Another gateway's scan may have closed the shared window already, and the
        // window back-end then refuses; there is nothing left to close.
        try {
            cv::destroyWindow(name);
        } catch (const cv::Exception&) {
        }
    });
}
