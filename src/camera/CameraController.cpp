#include "CameraController.h"

#include "DisplayThread.h"
#include "log/LogLine.h"
#include "platform/Platform.h"
#include "vindrel/vindrel.hpp"

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <new>

namespace {

const cv::Scalar kTint(255, 153, 51, 0);
const cv::Scalar kHintColour(0, 0, 255, 0);
constexpr const char* kHint = "Keep your code within below Window for Best Results";
constexpr int kMinimumWindowSide = 200;

} // namespace

CameraController::CameraController(int cameraIndex) {
    VINDREL_LOG("CameraController::CameraController");
    InitCamera(cameraIndex);
}

CameraController::~CameraController() {
    VINDREL_LOG("CameraController::~CameraController");
    capture.reset();
}

void CameraController::InitCamera(int cameraIndex) {
    VINDREL_LOG("CameraController::InitCamera");
    capture.reset(new (std::nothrow) cv::VideoCapture());
    if (!capture) {
        VINDREL_LOG("CameraController::InitCamera") << "NULL Ptr";
        return;
    }
    capture->open(cameraIndex, cv::CAP_ANY);
    if (!capture->isOpened()) {
        std::fputs("ERROR! Unable to open camera\n", stderr);
        throw ExceptionMediaGateway::CameraOpenFailed;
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
    ReadCapture(frame);
    image = frame;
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
            cv::namedWindow(name, cv::WINDOW_AUTOSIZE);
            return;
        }
        cv::namedWindow(name, cv::WINDOW_NORMAL);
        if (width >= kMinimumWindowSide && height >= kMinimumWindowSide) {
            cv::resizeWindow(name, width, height);
        } else {
            cv::setWindowProperty(name, cv::WND_PROP_AUTOSIZE, cv::WINDOW_AUTOSIZE);
        }
        cv::moveWindow(name, x, y);
    });
}

void CameraController::SetPreview(const cv::Mat& image) {
    VINDREL_LOG("CameraController::SetPreview");
    const cv::Mat result = AddGuideWindow(image);
    // Shown later on the window's thread, so nothing may write into these pixels now.
    vindrel::DisplayThread::Instance().Show([name = windowName, result] { cv::imshow(name, result); });
}

cv::Mat CameraController::AddGuideWindow(cv::Mat image) {
    VINDREL_LOG("CameraController::AddGuideWindow");
    cv::Mat result;
    if (isPreviewMirror.load()) {
        cv::flip(image, result, 1);
    } else {
        result = image;
    }
    // Every band is cut out before any pixel changes, so a picture too small for
    // the guide geometry fails untouched.
    const cv::Rect bands[] = {
        {0, 0, result.cols, 100},
        {0, 100, 100, result.rows - 100},
        {100, 350, 400, result.rows - 350},
        {500, 100, result.cols - 500, result.rows - 100},
    };
    cv::Mat regions[4];
    cv::Mat patches[4];
    for (int i = 0; i < 4; ++i) {
        regions[i] = cv::Mat(result, bands[i]);
        patches[i] = cv::Mat(regions[i].size(), CV_8UC3, kTint);
    }
    for (int i = 0; i < 4; ++i) {
        cv::addWeighted(patches[i], 0.2, regions[i], 0.8, 0.0, regions[i], -1);
    }
    cv::putText(result, kHint, cv::Point(100, 90), cv::FONT_HERSHEY_SIMPLEX, 0.5, kHintColour, 1, cv::LINE_AA, false);
    return result;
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
