// The C++ functions: same handle and null rule as the qr_ functions.
#include "vindrel/vindrel.hpp"

#include "GatewayHandle.h"
#include "platform/Platform.h"

using vindrel::AsGateway;

void* create_gateway() {
    return vindrel::NewGateway();
}

// Creates and initialises in one step. The result is null only when the gateway cannot be
// allocated; a failing Init throws instead, after the new gateway has been freed.
void* create_gateway(int timeout, bool ignoredFlag, bool showPreview, std::pair<int, int> previewLocation,
                     std::pair<int, int> previewSize) {
    (void)ignoredFlag;
    MediaGateway* gateway = AsGateway(vindrel::NewGateway());
    if (gateway == nullptr) {
        return nullptr;
    }
    try {
        // This form always uses camera index 0. For another camera, call create_gateway() without
        // arguments and then gateway_init with the index.
        gateway->Init(vindrel::MakeSettings(timeout, showPreview, previewLocation, previewSize), 0);
    } catch (...) {
        delete gateway; // the host never sees this handle, so it could never free it
        throw;
    }
    return gateway;
}

// Returns null in every case, for handle = destroy_gateway(handle).
void* destroy_gateway(void* gateway) {
    MediaGateway::Destroy(AsGateway(gateway));
    return nullptr;
}

// `ignoredFlag` has no effect, and the preview's location and size count only when showPreview is
// true. Exceptions from Init pass to the caller.
void gateway_init(void* gateway, int timeout, bool ignoredFlag, bool showPreview, std::pair<int, int> previewLocation,
                  std::pair<int, int> previewSize, int cameraIndex) {
    (void)ignoredFlag;
    if (gateway != nullptr) {
        AsGateway(gateway)->Init(vindrel::MakeSettings(timeout, showPreview, previewLocation, previewSize),
                                 cameraIndex);
    }
}

void update_brightness(void* gateway, int brightness) {
    if (gateway != nullptr) {
        AsGateway(gateway)->UpdateBrighness(brightness);
    }
}

void logs_enable(void* gateway, int option) {
    if (gateway != nullptr) {
        AsGateway(gateway)->SetLogsOption(option);
    }
}

void set_ean_support(void* gateway, bool enable) {
    if (gateway != nullptr) {
        AsGateway(gateway)->UpdateEAN(enable);
    }
}

void set_preview_mirror(void* gateway, bool mirror) {
    if (gateway != nullptr) {
        AsGateway(gateway)->SetPreviewMirror(mirror);
    }
}

void set_scan_interval(void* gateway, int interval) {
    if (gateway != nullptr) {
        AsGateway(gateway)->SetScanInterval(interval);
    }
}

void set_timeout(void* gateway, int timeout) {
    if (gateway != nullptr) {
        AsGateway(gateway)->SetTimeout(timeout);
    }
}

void stop(void* gateway) {
    if (gateway != nullptr) {
        AsGateway(gateway)->Stop();
    }
}

// With a null handle `version` keeps its old content, unlike the barcode getters below, which
// empty their argument first.
void get_current_version(void* gateway, std::string& version) {
    if (gateway != nullptr) {
        AsGateway(gateway)->GetSDKVersion(version);
    }
}

void getConnectedCameraList(void* gateway, std::vector<std::pair<int, std::string>>& cameras) {
    (void)gateway;
    (void)cameras;
}

// Replaces the caller's list rather than adding to it; a null handle leaves it as it was. The
// handle is not used for the listing itself.
void list_cameras(void* gateway, std::vector<std::pair<int, std::string>>& cameras) {
    if (gateway == nullptr) {
        return;
    }
    // Filled aside and swapped in at the end: if listing or growing the vector throws, the
    // caller's list is still unchanged.
    std::vector<std::pair<int, std::string>> found;
    for (auto& camera : vindrel::platform::ListCaptureCameras()) {
        // The number stored is the device's own index, not its position in this list, so it need
        // not run 0, 1, 2.
        found.emplace_back(camera.index, std::move(camera.name));
    }
    cameras.swap(found);
}

void start_normal(void* gateway) {
    if (gateway != nullptr) {
        AsGateway(gateway)->StartNormal();
    }
}

void get_barcode_data(void* gateway, std::wstring& data) {
    // Emptied before the handle is tested, so after a null handle the caller has an empty text and
    // not the one from an earlier scan.
    data.clear();
    if (gateway != nullptr) {
        data = AsGateway(gateway)->GetBarCodeData();
    }
}

void get_barcode_format(void* gateway, std::string& format) {
    format.clear();
    if (gateway != nullptr) {
        format = AsGateway(gateway)->GetBarCodeFormat();
    }
}

void set_continous_mode_cb(void* gateway, ContinousModeCallbackFn callback, void* user) {
    // All three are required, `user` too. A call with one of them null changes nothing, so it does
    // not unregister an earlier callback.
    if (gateway == nullptr || callback == nullptr || user == nullptr) {
        return;
    }
    // The callback goes to the gateway directly, without the forwarder of the qr_ functions, so
    // there is no text encoding to choose here.
    AsGateway(gateway)->SetContinousModeCallback(callback, user);
}

void start_continous(void* gateway) {
    if (gateway != nullptr) {
        AsGateway(gateway)->StartContinous();
    }
}

void get_current_preview(void* gateway, std::string path) {
    // Only the handle is tested; an empty path is passed on as it is.
    if (gateway != nullptr) {
        AsGateway(gateway)->GetCurrentPreview(path);
    }
}
