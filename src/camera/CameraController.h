// A gateway's access to its camera and to the preview window.
#pragma once

#include "CameraOutage.h"
#include "GuideOverlay.h"
#include "media/MediaCalls.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp> // its constants only: capture goes through `media`

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

// Picture size and rate asked of the camera when it is opened; 0: the driver's default.
struct CaptureRequest {
    int width = 0;
    int height = 0;
    int fps = 0;
};

struct CameraController {
    // Opens camera `cameraIndex` through `media`, which outlives the controller; throws
    // ExceptionMediaGateway::ErrorMediaGateway (CameraOpenFailed) when it cannot be
    // opened. The request is asked at every open; what the driver cannot give it adjusts
    // or ignores.
    CameraController(int cameraIndex, CaptureRequest request, const vindrel_media_calls& media);
    virtual ~CameraController();
    CameraController(const CameraController&) = delete;
    CameraController& operator=(const CameraController&) = delete;

    void InitCamera(int cameraIndex);
    // One fresh read into `image`; an empty picture when the camera gave none.
    void ReadCapture(cv::Mat& image);
    // A fresh read under the frame lock. The picture handed out keeps its pixels:
    // a later read never writes into a buffer already handed out. Once reads have
    // failed for a while, the device is opened again first (see CameraOutage); while
    // that fails, nothing is read and the picture is empty.
    void RequestCapture(cv::Mat& image);
    // How long a scan waits before its next request: zero while reads succeed.
    std::chrono::steady_clock::duration FailurePause();
    // Reads have kept failing: the camera is unplugged or not answering.
    bool IsGone();
    void SetBrightness(const int& brightness);

    // Preview window, created and placed at a scan start; window calls run on the
    // display thread and throw std::runtime_error when there is no display.
    void SetPreviewSettings(const std::pair<int, int>& location, const std::pair<int, int>& size);
    // Shows `image` with the guide window, composed on the display thread into pixels
    // of its own: `image` is only read, and kept until then. Throws here what
    // AddGuideWindow throws for a picture the overlay does not fit.
    void SetPreview(const cv::Mat& image);
    // The same, composed here (unmirrored: into `image`), giving back the picture shown
    // (shared with the window: read only).
    cv::Mat SetPreviewShown(const cv::Mat& image);
    // The picture the preview would show, composed without touching `image`; empty when
    // the picture cannot carry the overlay (too small, not 8-bit BGR).
    cv::Mat PreviewPicture(const cv::Mat& image);
    // The preview picture: mirrored when on, tinted bands, clear guide window, hint.
    // Any thread; see GuideOverlay::Compose for what it shares and throws.
    cv::Mat AddGuideWindow(cv::Mat image);
    // The same for a snapshot: composed into pixels of its own, never into a buffer the
    // preview reuses, so a snapshot taken on another thread shares nothing with the scan.
    cv::Mat AddGuideWindowOwnPixels(cv::Mat image);
    void SetPreviewMirrorOnOff(bool on);
    void StopPreview();

    const vindrel_media_calls& media;
    std::unique_ptr<vindrel_media_capture, void (*)(vindrel_media_capture*)> capture;
    // Where camera pictures are allocated; OpenCV's own allocator when null. Set before
    // the first read.
    cv::MatAllocator* frameAllocator = nullptr;
    std::atomic<bool> isPreviewMirror{true};
    cv::Mat frame;
    std::mutex frameMutex;
    std::string windowName{"Vindrel"};
    // Reused from frame to frame; the lock only meets a snapshot composing beside a scan.
    vindrel::GuideOverlay overlay;
    std::mutex overlayMutex;
    // The display thread's own, kept by the pictures queued to it.
    struct ShownOverlay;
    std::shared_ptr<ShownOverlay> shownOverlay;

private:
    void ReopenCamera(std::chrono::steady_clock::time_point now);
    // Asks the opened camera for the requested size and rate; call under the device lock.
    void AskCaptureRequest();

    int cameraIndex = 0;
    CaptureRequest captureRequest;
    // The back-end that opened the camera; a reopen asks it alone, since probing every
    // back-end for an absent device costs a large share of a core each time.
    int backend = cv::CAP_ANY;
    vindrel::CameraOutage outage; // guarded by frameMutex
};
