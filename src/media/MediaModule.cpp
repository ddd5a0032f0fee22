// The media calls served by OpenCV's videoio, highgui and imgcodecs. Nothing here logs or
// keeps state of its own: the library around it does both.
#include "MediaCalls.h"

#include "platform/Platform.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

struct vindrel_media_capture {
    cv::VideoCapture capture;
};

namespace {

void Copy(char* into, std::size_t size, const std::string& text) {
    std::snprintf(into, size, "%s", text.c_str());
}

// Runs `body`, giving back its result, or -1 with what it threw in `failure`.
template <typename Body> int Guarded(vindrel_media_failure* failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const cv::Exception& e) {
        failure->kind = VINDREL_MEDIA_OPENCV;
        failure->code = e.code;
        failure->line = e.line;
        Copy(failure->text, sizeof failure->text, e.err);
        Copy(failure->function, sizeof failure->function, e.func);
        Copy(failure->file, sizeof failure->file, e.file);
    } catch (const std::bad_alloc&) {
        failure->kind = VINDREL_MEDIA_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        failure->kind = VINDREL_MEDIA_OTHER;
        Copy(failure->text, sizeof failure->text, e.what());
    } catch (...) {
        failure->kind = VINDREL_MEDIA_OTHER;
        Copy(failure->text, sizeof failure->text, "unknown exception");
    }
    return -1;
}

vindrel_media_capture* CaptureNew() {
    return new (std::nothrow) vindrel_media_capture();
}

void CaptureDelete(vindrel_media_capture* capture) {
    delete capture;
}

int CaptureOpen(vindrel_media_capture* capture, int index, int api, vindrel_media_failure* failure) {
    return Guarded(failure, [&] { return capture->capture.open(index, api) && capture->capture.isOpened() ? 1 : 0; });
}

void CaptureRelease(vindrel_media_capture* capture) {
    try {
        capture->capture.release();
    } catch (...) {
        // Released or not, the next open starts afresh.
    }
}

int CaptureIsOpened(vindrel_media_capture* capture) {
    return capture->capture.isOpened() ? 1 : 0;
}

int CaptureApi(vindrel_media_capture* capture) {
    try {
        const std::string name = capture->capture.getBackendName();
        for (const cv::VideoCaptureAPIs api : cv::videoio_registry::getCameraBackends()) {
            if (cv::videoio_registry::getBackendName(api) == name) {
                return api;
            }
        }
    } catch (...) {
    }
    return cv::CAP_ANY;
}

int CaptureRead(vindrel_media_capture* capture, cv::Mat* picture, vindrel_media_failure* failure) {
    return Guarded(failure, [&] { return capture->capture.read(*picture) ? 1 : 0; });
}

int CaptureSet(vindrel_media_capture* capture, int property, double value, vindrel_media_failure* failure) {
    return Guarded(failure, [&] { return capture->capture.set(property, value) ? 1 : 0; });
}

int NamedWindow(const char* name, int flags, vindrel_media_failure* failure) {
    return Guarded(failure, [&] {
        cv::namedWindow(name, flags);
        return 0;
    });
}

int ResizeWindow(const char* name, int width, int height, vindrel_media_failure* failure) {
    return Guarded(failure, [&] {
        cv::resizeWindow(name, width, height);
        return 0;
    });
}

int SetWindowProperty(const char* name, int property, double value, vindrel_media_failure* failure) {
    return Guarded(failure, [&] {
        cv::setWindowProperty(name, property, value);
        return 0;
    });
}

int MoveWindow(const char* name, int x, int y, vindrel_media_failure* failure) {
    return Guarded(failure, [&] {
        cv::moveWindow(name, x, y);
        return 0;
    });
}

int ShowPicture(const char* name, const cv::Mat* picture, vindrel_media_failure* failure) {
    return Guarded(failure, [&] {
        cv::imshow(name, *picture);
        return 0;
    });
}

int DestroyWindow(const char* name, vindrel_media_failure* failure) {
    return Guarded(failure, [&] {
        cv::destroyWindow(name);
        return 0;
    });
}

int WaitKey(int milliseconds, vindrel_media_failure* failure) {
    return Guarded(failure, [&] {
        cv::waitKey(milliseconds);
        return 0;
    });
}

int WindowHome(int ownThreadStarted) {
    return static_cast<int>(vindrel::platform::FindWindowHome(ownThreadStarted != 0));
}

void PostToHostGui(void (*job)()) {
    vindrel::platform::PostToHostGui(job);
}

void ProcessHostGuiEvents() {
    vindrel::platform::ProcessHostGuiEvents();
}

int EncodePicture(const char* extension, const cv::Mat* picture, std::vector<unsigned char>* encoded,
                  vindrel_media_failure* failure) {
    return Guarded(failure, [&] {
        if (!cv::haveImageWriter(std::string("picture") + extension)) {
            // As OpenCV's own writing refuses it, so the log and the reason stay the same.
            CV_Error(cv::Error::StsError, "could not find a writer for the specified extension");
        }
        return cv::imencode(extension, *picture, *encoded) ? 1 : 0;
    });
}

int DecodePicture(const unsigned char* bytes, std::size_t size, cv::Mat* picture, vindrel_media_failure* failure) {
    return Guarded(failure, [&] {
        if (size == 0 || size > static_cast<std::size_t>(INT_MAX)) {
            picture->release();
            return 0;
        }
        const cv::Mat encoded(1, static_cast<int>(size), CV_8U, const_cast<unsigned char*>(bytes));
        *picture = cv::imdecode(encoded, cv::IMREAD_COLOR);
        return picture->empty() ? 0 : 1;
    });
}

constexpr vindrel_media_calls kCalls{
    VINDREL_MEDIA_ABI, CaptureNew, CaptureDelete, CaptureOpen,   CaptureRelease,       CaptureIsOpened, CaptureApi,
    CaptureRead,       CaptureSet, NamedWindow,   ResizeWindow,  SetWindowProperty,    MoveWindow,      ShowPicture,
    DestroyWindow,     WaitKey,    WindowHome,    PostToHostGui, ProcessHostGuiEvents, EncodePicture,   DecodePicture,
};

} // namespace

const vindrel_media_calls* vindrel_media_table(int abi) {
    return abi == VINDREL_MEDIA_ABI ? &kCalls : nullptr;
}
