// The C++ functions of vindrel.hpp as inline code over the C exports of vindrel.h.
// Included by vindrel.hpp when VINDREL_CPP_OVER_C is in force; not for direct use.
//
// Everything here is compiled into the host with the host's own compiler and standard
// library: only C functions and plain C values reach the library, and no exception ever
// crosses into it (the non-throwing exports report, this code throws on the host's side).
#ifndef VINDREL_CPP_OVER_C_HPP
#define VINDREL_CPP_OVER_C_HPP

#include "vindrel.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vindrel_over_c_detail {

// Statuses of the non-throwing exports that decide what is thrown here.
constexpr int kNoCamera = 1;
constexpr int kInitFailed = 3;
constexpr int kNoDisplay = 3;
constexpr int kOtherFailure = 5;

// What the exported function throws for a failure that the C export only reports.
[[noreturn]] inline void ThrowLastError() {
    const char* why = qr_last_error_utf8();
    const std::string text = why != nullptr && *why != '\0' ? why : "Vindrel: unknown failure";
    if (text == "out of memory") {
        throw std::bad_alloc();
    }
    throw std::runtime_error(text);
}

// Scans and snapshots: a status that is no failure of the call itself returns, as does
// a scan that ran while its decode helper failed (its result says no code).
inline void ThrowUnlessRan(int status) {
    static constexpr char kHelperFailed[] = "no picture could be read: ";
    if (status == kOtherFailure && std::strncmp(qr_last_error_utf8(), kHelperFailed, sizeof kHelperFailed - 1) == 0) {
        return;
    }
    if (status == kNoDisplay || status == kOtherFailure) {
        ThrowLastError();
    }
}

inline void InitOrThrow(void* gateway, int timeout, bool ignoredFlag, bool showPreview, std::pair<int, int> location,
                        std::pair<int, int> size, int cameraIndex) {
    const int status = qr_gateway_try_init(gateway, timeout, ignoredFlag, showPreview, location.first, location.second,
                                           size.first, size.second, cameraIndex);
    if (status == kNoCamera) {
        throw ExceptionMediaGateway::CameraOpenFailed;
    }
    if (status == kInitFailed) {
        ThrowLastError();
    }
}

// A result text copied whole (NULs included) through one of the copying exports.
template <typename Copy> std::string CopyText(void* gateway, Copy copy) {
    std::string text(64, '\0');
    for (;;) {
        const int length = copy(gateway, &text[0], static_cast<int>(text.size()));
        if (length == -2) {
            throw std::bad_alloc();
        }
        if (length < 0) {
            return std::string();
        }
        if (static_cast<std::size_t>(length) < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            return text;
        }
        text.assign(static_cast<std::size_t>(length) + 1, '\0'); // grown meanwhile, or cut
    }
}

// UTF-8 from the library as wide text: code points on 32-bit wchar_t, UTF-16 on Windows.
inline std::wstring WideFromUtf8(const char* text, std::size_t size) {
    std::wstring wide;
    wide.reserve(size);
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = static_cast<unsigned char>(text[i++]);
        unsigned long code = lead;
        std::size_t more = 0;
        if (lead >= 0xF0) {
            code = lead & 0x07u;
            more = 3;
        } else if (lead >= 0xE0) {
            code = lead & 0x0Fu;
            more = 2;
        } else if (lead >= 0xC0) {
            code = lead & 0x1Fu;
            more = 1;
        } else if (lead >= 0x80) {
            code = 0xFFFD; // a continuation byte without its lead
        }
        for (; more > 0; --more) {
            if (i >= size || (static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u) {
                code = 0xFFFD;
                break;
            }
            code = (code << 6) | (static_cast<unsigned char>(text[i++]) & 0x3Fu);
        }
        if (sizeof(wchar_t) == 2 && code >= 0x10000) {
            code -= 0x10000;
            wide += static_cast<wchar_t>(0xD800 + (code >> 10));
            wide += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(code);
        }
    }
    return wide;
}

// The C++ continuous-mode callback of each gateway, kept on the host's side. The
// library holds the process's C callback (ReportToCpp) and, per gateway, the gateway's
// own handle as its user value, and releases that as the exported form releases the
// C++ callback (stop, qr_stop, destruction).
struct Registration {
    ContinousModeCallbackFn callback = nullptr;
    void* user = nullptr;
};

inline std::mutex& RegistrationMutex() {
    static std::mutex mutex;
    return mutex;
}

inline std::map<void*, Registration>& Registrations() {
    static std::map<void*, Registration> registrations;
    return registrations;
}

// Called by the library on the scanning thread; nothing may leave it.
inline void ReportToCpp(char* text, char* format, void* gateway) noexcept {
    try {
        Registration registration;
        {
            std::lock_guard<std::mutex> guard(RegistrationMutex());
            const auto found = Registrations().find(gateway);
            if (found == Registrations().end()) {
                return;
            }
            registration = found->second;
        }
        const std::string utf8 = text != nullptr ? text : "";
        registration.callback(WideFromUtf8(utf8.data(), utf8.size()), std::string(format != nullptr ? format : ""),
                              registration.user);
    } catch (...) {
        // As with the exports: what the callback throws costs only its own turn.
    }
}

} // namespace vindrel_over_c_detail

inline namespace vindrel_over_c {

inline void* create_gateway() {
    return qr_create_gateway();
}

inline void* create_gateway(int timeout, bool ignoredFlag, bool showPreview, std::pair<int, int> previewLocation,
                            std::pair<int, int> previewSize) {
    void* gateway = qr_create_gateway();
    if (gateway == nullptr) {
        return nullptr;
    }
    try {
        vindrel_over_c_detail::InitOrThrow(gateway, timeout, ignoredFlag, showPreview, previewLocation, previewSize, 0);
    } catch (...) {
        qr_destroy_gateway(gateway); // the host never sees this handle
        throw;
    }
    return gateway;
}

inline void* destroy_gateway(void* gateway) {
    qr_destroy_gateway(gateway);
    std::lock_guard<std::mutex> guard(vindrel_over_c_detail::RegistrationMutex());
    vindrel_over_c_detail::Registrations().erase(gateway);
    return nullptr;
}

inline void gateway_init(void* gateway, int timeout, bool ignoredFlag, bool showPreview,
                         std::pair<int, int> previewLocation, std::pair<int, int> previewSize, int cameraIndex) {
    if (gateway != nullptr) {
        vindrel_over_c_detail::InitOrThrow(gateway, timeout, ignoredFlag, showPreview, previewLocation, previewSize,
                                           cameraIndex);
    }
}

inline void update_brightness(void* gateway, int brightness) {
    qr_update_brightness(gateway, brightness);
}

inline void logs_enable(void* gateway, int option) {
    qr_logs_enable(gateway, option);
}

inline void set_ean_support(void* gateway, bool enable) {
    qr_set_ean_support(gateway, enable);
}

inline void set_preview_mirror(void* gateway, bool mirror) {
    qr_set_preview_mirror(gateway, mirror);
}

inline void set_scan_interval(void* gateway, int interval) {
    qr_set_scan_interval(gateway, interval);
}

inline void set_timeout(void* gateway, int timeout) {
    qr_set_timeout(gateway, timeout);
}

inline void stop(void* gateway) {
    qr_stop(gateway);
}

inline void get_current_version(void* gateway, std::string& version) {
    if (gateway == nullptr) {
        return;
    }
    const char* text = qr_get_current_version(gateway);
    if (text == nullptr) {
        throw std::bad_alloc();
    }
    try {
        version = text;
    } catch (...) {
        qr_clear_db(gateway, 0);
        throw;
    }
    qr_clear_db(gateway, 0);
}

inline void getConnectedCameraList(void* gateway, std::vector<std::pair<int, std::string>>& cameras) {
    (void)gateway;
    (void)cameras;
}

inline void list_cameras(void* gateway, std::vector<std::pair<int, std::string>>& cameras) {
    if (gateway == nullptr) {
        return;
    }
    std::vector<qr_camera_info> found(8);
    for (;;) {
        const int count = qr_list_cameras(gateway, found.data(), static_cast<int>(found.size()));
        if (count <= static_cast<int>(found.size())) {
            found.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
            break;
        }
        found.resize(static_cast<std::size_t>(count)); // cameras came meanwhile
    }
    std::vector<std::pair<int, std::string>> listed;
    listed.reserve(found.size());
    for (const qr_camera_info& camera : found) {
        listed.emplace_back(camera.index, std::string(camera.name));
    }
    cameras.swap(listed);
}

inline void start_normal(void* gateway) {
    if (gateway != nullptr) {
        vindrel_over_c_detail::ThrowUnlessRan(qr_try_start_normal(gateway));
    }
}

inline void get_barcode_data(void* gateway, std::wstring& data) {
    data.clear();
    if (gateway != nullptr) {
        const std::string text = vindrel_over_c_detail::CopyText(gateway, qr_copy_barcode_data_utf8);
        data = vindrel_over_c_detail::WideFromUtf8(text.data(), text.size());
    }
}

inline void get_barcode_format(void* gateway, std::string& format) {
    format.clear();
    if (gateway != nullptr) {
        format = vindrel_over_c_detail::CopyText(gateway, qr_copy_barcode_format);
    }
}

inline void set_continous_mode_cb(void* gateway, ContinousModeCallbackFn callback, void* user) {
    if (gateway == nullptr || callback == nullptr || user == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(vindrel_over_c_detail::RegistrationMutex());
        vindrel_over_c_detail::Registrations()[gateway] = vindrel_over_c_detail::Registration{callback, user};
    }
    qr_set_continous_mode_callback_utf8(gateway, vindrel_over_c_detail::ReportToCpp, gateway);
}

inline void start_continous(void* gateway) {
    if (gateway != nullptr) {
        vindrel_over_c_detail::ThrowUnlessRan(qr_try_start_continous(gateway));
    }
}

inline void get_current_preview(void* gateway, std::string path) {
    if (gateway != nullptr && !path.empty()) {
        vindrel_over_c_detail::ThrowUnlessRan(qr_try_get_current_preview(gateway, path.c_str()));
    }
}

} // namespace vindrel_over_c

#endif // VINDREL_CPP_OVER_C_HPP
