#include "CameraController.h"

#include "CameraDeviceLock.h"
#include "DisplayThread.h"
#include "GuideOverlay.h"
#include "log/LogLine.h"
#include "platform/Platform.h"
#include "vindrel/vindrel.hpp"

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp> // its constants only: windows go through `media`
#include <opencv2/imgproc.hpp>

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

struct CameraController::ShownOverlay {
    std::mutex mutex; // window work may run on more than one thread over time
    vindrel::GuideOverlay overlay;
};

CameraController::CameraController(int index, CaptureRequest request, const vindrel_media_calls& calls)
    : media(calls), capture(nullptr, calls.capture_delete), shownOverlay(std::make_shared<ShownOverlay>()),
      captureRequest(request) {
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
        capture.reset(media.capture_new());
        if (!capture) {
            VINDREL_LOG("CameraController::InitCamera") << "NULL Ptr";
            return;
        }
        const std::vector<vindrel::platform::CaptureBackend> backends =
            index > kLowestDefaultCamera ? vindrel::platform::CameraBackends(index)
                                         : std::vector<vindrel::platform::CaptureBackend>();
        vindrel_media_failure failure{};
        for (const vindrel::platform::CaptureBackend choice : backends) {
            if (vindrel::MediaChecked(media.capture_open(capture.get(), index, CaptureApi(choice), &failure),
                                      failure) == 1) {
                opened = true;
                break;
            }
        }
        if (opened) {
            backend = media.capture_api(capture.get());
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
        media.capture_release(capture.get());
        vindrel_media_failure failure{};
        opened = vindrel::MediaChecked(media.capture_open(capture.get(), cameraIndex, backend, &failure), failure) == 1;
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
    // A back-end that refuses a property says so by its result or by failing: either
    // way the camera keeps its own setting.
    const std::pair<int, int> asked[] = {{cv::CAP_PROP_FRAME_WIDTH, captureRequest.width},
                                         {cv::CAP_PROP_FRAME_HEIGHT, captureRequest.height},
                                         {cv::CAP_PROP_FPS, captureRequest.fps}};
    for (const auto& [property, value] : asked) {
        vindrel_media_failure failure{};
        if (value > 0 && media.capture_set(capture.get(), property, value, &failure) < 0) {
            if (failure.kind != VINDREL_MEDIA_OPENCV) {
                vindrel::RaiseMediaFailure(failure);
            }
            VINDREL_LOG("CameraController::InitCamera") << "Capture size refused";
            return;
        }
    }
}

void CameraController::ReadCapture(cv::Mat& image) {
    VINDREL_LOG("CameraController::ReadCapture");
    if (!capture) {
        return;
    }
    vindrel_media_failure failure{};
    vindrel::MediaChecked(media.capture_read(capture.get(), &image, &failure), failure);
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
    if (!capture || media.capture_is_opened(capture.get()) != 0) {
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
    vindrel_media_failure failure{};
    if (media.capture_set(capture.get(), cv::CAP_PROP_BRIGHTNESS, static_cast<double>(brightness), &failure) < 0) {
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
    const vindrel_media_calls& calls = media;
    vindrel::DisplayThread::Instance().Open(calls, [=, &calls] {
        vindrel_media_failure failure{};
        const auto check = [&failure](int result) { vindrel::MediaChecked(result, failure); };
        if (!fits) {
            check(calls.named_window(name.c_str(), cv::WINDOW_AUTOSIZE | kPictureOnly, &failure));
            return;
        }
        check(calls.named_window(name.c_str(), cv::WINDOW_NORMAL | kFillPlacedWindow | kPictureOnly, &failure));
        if (width >= kMinimumWindowSide && height >= kMinimumWindowSide) {
            check(calls.resize_window(name.c_str(), width, height, &failure));
        } else {
            check(calls.set_window_property(name.c_str(), cv::WND_PROP_AUTOSIZE, cv::WINDOW_AUTOSIZE, &failure));
        }
        check(calls.move_window(name.c_str(), x, y, &failure));
    });
}

void CameraController::SetPreview(const cv::Mat& image) {
    VINDREL_LOG("CameraController::SetPreview");
    VINDREL_LOG("CameraController::AddGuideWindow");
    vindrel::GuideOverlay::CheckFits(image);
    // Composed where it is shown, off the scan's thread; the reader may be reading the
    // same pixels meanwhile, so they are never drawn into.
    vindrel::DisplayThread::Instance().Show(
        media, [name = windowName, image, mirror = isPreviewMirror.load(), own = shownOverlay, &calls = media] {
            cv::Mat result;
            {
                std::lock_guard<std::mutex> guard(own->mutex);
                result = own->overlay.ComposeApart(image, mirror);
            }
            vindrel_media_failure failure{};
            vindrel::MediaChecked(calls.show_picture(name.c_str(), &result, &failure), failure);
        });
}

cv::Mat CameraController::SetPreviewShown(const cv::Mat& image) {
    VINDREL_LOG("CameraController::SetPreview");
    cv::Mat result = AddGuideWindow(image);
    // Shown later on the window's thread, so nothing may write into these pixels now.
    vindrel::DisplayThread::Instance().Show(media, [name = windowName, result, &calls = media] {
        vindrel_media_failure failure{};
        vindrel::MediaChecked(calls.show_picture(name.c_str(), &result, &failure), failure);
    });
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
    vindrel::DisplayThread::Instance().Close(media, [name, &calls = media] {
        // Another gateway's scan may have closed the shared window already, and the
        // window back-end then refuses; there is nothing left to close.
        vindrel_media_failure failure{};
        if (calls.destroy_window(name.c_str(), &failure) < 0 && failure.kind != VINDREL_MEDIA_OPENCV) {
            vindrel::RaiseMediaFailure(failure);
        }
    });
}
