#include "QrCallback.h"

#include "platform/Platform.h"

#include <mutex>

namespace vindrel {
namespace {

// Callback and encoding change together: a registration may meet a running scan on
// another thread, which must never pair one callback with the other's encoding.
struct Registration {
    qr_continous_mode_callback callback = nullptr;
    QrTextEncoding encoding = QrTextEncoding::Locale;
};
std::mutex registrationMutex;
Registration registration;

Registration Current() {
    std::lock_guard<std::mutex> guard(registrationMutex);
    return registration;
}

} // namespace

void SetQrCallback(qr_continous_mode_callback callback, QrTextEncoding encoding) {
    std::lock_guard<std::mutex> guard(registrationMutex);
    registration = Registration{callback, encoding};
}

void ForwardToQrCallback(std::wstring text, std::string format, void* user) {
    const Registration current = Current();
    if (current.callback == nullptr) {
        return;
    }
    std::string narrow =
        current.encoding == QrTextEncoding::Utf8 ? platform::WideToUtf8(text) : platform::WideToMultibyte(text);
    current.callback(narrow.data(), format.data(), user);
}

} // namespace vindrel
