// The qr_ functions: null handle does nothing, everything else is forwarded.
#include "vindrel/vindrel.h"

#include "CameraList.h"
#include "GatewayHandle.h"
#include "LastError.h"
#include "QrCallback.h"
#include "TextSlots.h"
#include "platform/Platform.h"
#include "vindrel/vindrel.hpp"

#include <cstdio>
#include <new>
#include <string>

using vindrel::AsGateway;

namespace {

// "camera N cannot be opened", with the system's reason when it gives one.
void SetCameraOpenError(int cameraIndex) noexcept {
    // Room is ample: "camera " takes 7 characters, an int at most 11, " cannot be opened" 17 and
    // the terminator 1, so 36 of the 64 bytes.
    char camera[64];
    std::snprintf(camera, sizeof camera, "camera %d cannot be opened", cameraIndex);
    try {
        const std::string problem = vindrel::platform::CameraOpenProblem(cameraIndex);
        // The message is joined from pieces, and the brackets are empty pieces when there is no
        // reason. For camera 2 and the reason "busy" it reads "camera 2 cannot be opened (busy)",
        // otherwise just "camera 2 cannot be opened".
        vindrel::SetLastError({camera, problem.empty() ? "" : " (", problem.c_str(), problem.empty() ? "" : ")"});
    } catch (...) {
        // Asking for the reason builds strings and may throw, and an exception leaving this
        // noexcept function would end the process. The text in the stack buffer is complete by
        // then, so it is reported alone.
        vindrel::SetLastError({camera});
    }
}

} // namespace

extern "C" {

// Allocates with the nothrow form of new, so a host sees a null handle when there is no memory for
// the gateway.
void* qr_create_gateway(void) {
    return vindrel::NewGateway();
}

// The result is null in every case, which lets a host write handle = qr_destroy_gateway(handle)
// and keep no stale pointer.
void* qr_destroy_gateway(void* gateway) {
    MediaGateway::Destroy(AsGateway(gateway));
    return nullptr;
}

// Has no result and no catch: what Init throws goes on to the host. qr_gateway_try_init does the
// same job with return codes.
void qr_gateway_init(void* gateway, int timeout, bool ignoredFlag, bool showPreview, int x, int y, int width,
                     int height, int cameraIndex) {
    (void)ignoredFlag;
    if (gateway == nullptr) {
        return;
    }
    // MakeSettings zeroes the placement when no preview is wanted: x 10, y 20, width 640, height
    // 480 with showPreview false arrive as 0, 0, 0, 0.
    AsGateway(gateway)->Init(vindrel::MakeSettings(timeout, showPreview, {x, y}, {width, height}), cameraIndex);
}

// Returns 0 when initialised, 1 when the camera cannot be opened, 2 when a scan is running, 3 for
// missing media, lack of memory or another failure, and -1 for a null handle. Each outcome also
// sets or clears the last error, so code and text belong together.
int qr_gateway_try_init(void* gateway, int timeout, bool ignoredFlag, bool showPreview, int x, int y, int width,
                        int height, int cameraIndex) {
    (void)ignoredFlag;
    if (gateway == nullptr) {
        vindrel::SetLastError({"NULL gateway handle"});
        return -1;
    }
    // For hosts that cannot catch: nothing may leave this function.
    try {
        const GatewaySettings settings = vindrel::MakeSettings(timeout, showPreview, {x, y}, {width, height});
        // Passed to TryInit by address; its text is used only for NoMedia, the other outcomes have
        // fixed messages.
        std::string trouble;
        switch (AsGateway(gateway)->TryInit(settings, cameraIndex, &trouble)) {
        case InitOutcome::Initialised:
            // Clearing on success keeps the text of an earlier failed attempt from being taken for
            // this one's.
            vindrel::ClearLastError();
            return 0;
        case InitOutcome::ScanRunning:
            vindrel::SetLastError({"refused: a scan is running on this gateway"});
            return 2;
        case InitOutcome::OutOfMemory:
            vindrel::SetLastError({"out of memory"});
            return 3;
        case InitOutcome::NoMedia:
            vindrel::SetLastError({trouble.c_str()});
            return 3;
        }
    } catch (ExceptionMediaGateway::ErrorMediaGateway) {
        // This one exception type is reported as a camera that cannot be opened, with code 1. Its
        // handler has to stand before the catch-all, which would otherwise take it.
        SetCameraOpenError(cameraIndex);
        return 1;
    } catch (...) {
        // Whatever else is thrown shares the code and text of OutOfMemory.
        vindrel::SetLastError({"out of memory"});
        return 3;
    }
    // Reached only if TryInit returns a value that has no case above; it then counts as a failure,
    // and the last error is left as it was.
    return 3;
}

void qr_update_brightness(void* gateway, int brightness) {
    if (gateway != nullptr) {
        AsGateway(gateway)->UpdateBrighness(brightness);
    }
}

void qr_set_preview_mirror(void* gateway, bool mirror) {
    if (gateway != nullptr) {
        AsGateway(gateway)->SetPreviewMirror(mirror);
    }
}

void qr_set_timeout(void* gateway, int timeout) {
    if (gateway != nullptr) {
        AsGateway(gateway)->SetTimeout(timeout);
    }
}

void qr_set_scan_interval(void* gateway, int interval) {
    if (gateway != nullptr) {
        AsGateway(gateway)->SetScanInterval(interval);
    }
}

void qr_set_ean_support(void* gateway, bool enable) {
    if (gateway != nullptr) {
        AsGateway(gateway)->UpdateEAN(enable);
    }
}

void qr_stop(void* gateway) {
    if (gateway != nullptr) {
        AsGateway(gateway)->Stop();
    }
}

void qr_logs_enable(void* gateway, int option) {
    if (gateway != nullptr) {
        AsGateway(gateway)->SetLogsOption(option);
    }
}

char* qr_get_current_version(void* gateway) {
    if (gateway == nullptr) {
        return nullptr;
    }
    std::string version;
    AsGateway(gateway)->GetSDKVersion(version);
    return vindrel::HandOut(vindrel::TextSlot::Version, version);
}

void qr_clear_db(void* gateway, int which) {
    if (gateway != nullptr) {
        // The gateway only decides whether the call counts; the slot is chosen by `which` alone,
        // passed on unchecked.
        vindrel::ClearSlot(which);
    }
}

void qr_start_normal(void* gateway) {
    if (gateway != nullptr) {
        AsGateway(gateway)->StartNormal();
    }
}

char* qr_get_barcode_data(void* gateway) {
    if (gateway == nullptr) {
        return nullptr;
    }
    const std::string text = vindrel::platform::WideToMultibyte(AsGateway(gateway)->GetBarCodeData());
    // The UTF-8 variant below hands out through this same Data slot; version and format have slots
    // of their own.
    return vindrel::HandOut(vindrel::TextSlot::Data, text);
}

char* qr_get_barcode_data_utf8(void* gateway) {
    if (gateway == nullptr) {
        return nullptr;
    }
    const std::string text = vindrel::platform::WideToUtf8(AsGateway(gateway)->GetBarCodeData());
    return vindrel::HandOut(vindrel::TextSlot::Data, text);
}

char* qr_get_barcode_format(void* gateway) {
    if (gateway == nullptr) {
        return nullptr;
    }
    return vindrel::HandOut(vindrel::TextSlot::Format, AsGateway(gateway)->GetBarCodeFormat());
}

void qr_set_continous_mode_callback(void* gateway, qr_continous_mode_callback callback, void* user) {
    // A null callback or a null user is ignored like a null handle, so this call cannot remove a
    // registration: the earlier one stays.
    if (gateway == nullptr || callback == nullptr || user == nullptr) {
        return;
    }
    // The host's callback and its encoding are stored apart from the gateway, which is only given
    // the forwarder and `user`. They are set first so that the forwarder already finds them when
    // the gateway calls it.
    vindrel::SetQrCallback(callback, vindrel::QrTextEncoding::Locale);
    AsGateway(gateway)->SetContinousModeCallback(vindrel::ForwardToQrCallback, user);
}

void qr_set_continous_mode_callback_utf8(void* gateway, qr_continous_mode_callback callback, void* user) {
    if (gateway == nullptr || callback == nullptr || user == nullptr) {
        return;
    }
    // The gateway gets the same forwarder as in the locale variant; only the encoding stored here
    // makes the difference.
    vindrel::SetQrCallback(callback, vindrel::QrTextEncoding::Utf8);
    AsGateway(gateway)->SetContinousModeCallback(vindrel::ForwardToQrCallback, user);
}

void qr_start_continous(void* gateway) {
    if (gateway != nullptr) {
        AsGateway(gateway)->StartContinous();
    }
}

void qr_get_current_preview(void* gateway, const char* path) {
    if (gateway != nullptr && path != nullptr) {
        AsGateway(gateway)->GetCurrentPreview(path);
    }
}

// Returns the number of cameras, not of records written: with three cameras and a capacity of 2,
// two records are filled and the result is 3. Null `cameras` therefore just asks for the count.
// The handle is tested but takes no part in the listing.
int qr_list_cameras(void* gateway, qr_camera_info* cameras, int capacity) {
    if (gateway == nullptr) {
        return -1;
    }
    try {
        return vindrel::CopyCameraList(vindrel::platform::ListCaptureCameras(), cameras, capacity);
    } catch (const std::bad_alloc&) {
        return 0; // a C host cannot catch it
    }
}

} // extern "C"
