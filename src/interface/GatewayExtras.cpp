// Additions beside the original exports: a gateway's own report callback, its formats,
// camera indices from device paths, the camera's picture size, the frames shown. Each accepts a NULL handle like the
// others and lets nothing through.
#include "vindrel/vindrel.h"

#include "CodeReports.h"
#include "GatewayHandle.h"
#include "platform/Platform.h"

#include <opencv2/core.hpp>

#include <array>
#include <string>

using vindrel::AsGateway;

extern "C" {

void qr_set_code_callback(void* gateway, qr_code_callback callback, void* user) {
    if (gateway == nullptr) {
        return;
    }
    try {
        CodeReportCallback report;
        if (callback != nullptr) {
            report = [callback, user](const std::wstring& text, const std::string& format, const CodeDetails& details) {
                vindrel::CallCodeCallback(callback, user, text, format, details.corners, details.bytes);
            };
        }
        AsGateway(gateway)->SetCodeReportCallback(std::move(report));
    } catch (...) {
        // Out of memory: the earlier registration stays.
    }
}

int qr_set_formats(void* gateway, const char* names) {
    if (gateway == nullptr) {
        return -1;
    }
    try {
        return AsGateway(gateway)->SetFormats(names) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int qr_camera_index_of(const char* device) {
    if (device == nullptr) {
        return -1;
    }
    try {
        return vindrel::platform::CameraIndexOfDevice(device);
    } catch (...) {
        return -1;
    }
}

void qr_set_capture_size(void* gateway, int width, int height, int fps) {
    if (gateway != nullptr) {
        AsGateway(gateway)->SetCaptureSize(width, height, fps);
    }
}

void qr_set_frame_callback(void* gateway, qr_frame_callback callback, void* user) {
    if (gateway == nullptr) {
        return;
    }
    try {
        FrameCallback frames;
        if (callback != nullptr) {
            frames = [callback, user](const cv::Mat& picture) {
                try {
                    callback(picture.data, picture.cols, picture.rows, static_cast<int>(picture.step[0]), user);
                } catch (...) {
                    // A host's exception must not cross into the scan; the frame goes on.
                }
            };
        }
        AsGateway(gateway)->SetFrameCallback(std::move(frames));
    } catch (...) {
        // Out of memory: the earlier registration stays.
    }
}

} // extern "C"
