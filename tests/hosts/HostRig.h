// What the Qt and GTK host tests share: the pictures the camera serves, one scan and
// its text, a look-out for the preview window on the X server, and the counts that
// show whether the host's own loop kept running.
#pragma once

#include "HostSide.h"
#include "TestPictures.h"
#include "XWindow.h"
#include "virtual_webcam.h"

#include <vindrel/vindrel.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hosttest {

using namespace std::chrono_literals;

constexpr const char* kCodeText = "hosted scan";
constexpr int kPreviewX = 100;
constexpr int kPreviewY = 100;

inline void Serve(const cv::Mat& picture) {
    vwebcam::SetFrame(0, picture.cols, picture.rows, picture.data, picture.step);
}

inline void ServeCode() {
    Serve(vtest::PlaceInGuide(vtest::RenderSymbol(ZXing::BarcodeFormat::QRCode, L"hosted scan", 4)));
}

inline void ServeNothing() {
    Serve(vtest::BlankFrame());
}

// A camera at 30 fps serving no code, a gateway with the preview placed at 100,100.
struct Camera {
    Camera() {
        vwebcam::Reset();
        vwebcam::AddDevice(0);
        vwebcam::SetFramePeriod(0, 33ms);
        ServeNothing();
    }
    ~Camera() { vwebcam::Reset(); }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;
};

inline void InitWithPreview(void* gateway, int timeout) {
    qr_gateway_init(gateway, timeout, false, true, kPreviewX, kPreviewY, 640, 480, 0);
}

using vtest::ScanAndRead;

// Looks for the preview window from a thread of its own while it lives.
class WindowLookout {
public:
    WindowLookout()
        : thread([this] {
              while (!done.load()) {
                  if (const auto place = ptest::FindTopLevel("Vindrel", static_cast<long>(getpid()));
                      place && place->viewable) {
                      std::lock_guard<std::mutex> guard(mutex);
                      seen.push_back(*place);
                  }
                  std::this_thread::sleep_for(50ms);
              }
          }) {}
    ~WindowLookout() { Stop(); }
    WindowLookout(const WindowLookout&) = delete;
    WindowLookout& operator=(const WindowLookout&) = delete;

    void Stop() {
        done.store(true);
        if (thread.joinable()) {
            thread.join();
        }
    }
    // How often the window was seen shown at the preview's placement.
    int SightingsAtPlacement() {
        std::lock_guard<std::mutex> guard(mutex);
        int count = 0;
        for (const ptest::WindowPlace& place : seen) {
            count += place.x == kPreviewX && place.y == kPreviewY ? 1 : 0;
        }
        return count;
    }
    int Sightings() {
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<int>(seen.size());
    }

private:
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::vector<ptest::WindowPlace> seen;
    std::thread thread;
};

inline bool PreviewShownNow() {
    const auto place = ptest::FindTopLevel("Vindrel", static_cast<long>(getpid()));
    return place && place->viewable;
}

// Continuous-scan reports, as the callback gets them.
struct Reports {
    std::mutex mutex;
    std::vector<std::string> texts;

    static void Callback(char* text, char* /*format*/, void* user) {
        auto* self = static_cast<Reports*>(user);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->texts.emplace_back(text != nullptr ? text : "<null>");
    }
    int CountOf(const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex);
        int count = 0;
        for (const std::string& t : texts) {
            count += t == text ? 1 : 0;
        }
        return count;
    }
};

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace hosttest
