#include "QrCallback.h"

#include "platform/Platform.h"

#include <atomic>

namespace vindrel {
namespace {

// Atomic: a registration may meet a running scan on another thread.
std::atomic<qr_continous_mode_callback> qrCallback{nullptr};

} // namespace

void SetQrCallback(qr_continous_mode_callback callback) {
    qrCallback.store(callback);
}

void ForwardToQrCallback(std::wstring text, std::string format, void* user) {
    const qr_continous_mode_callback callback = qrCallback.load();
    if (callback == nullptr) {
        return;
    }
    std::string narrow = platform::WideToMultibyte(text);
    callback(narrow.data(), format.data(), user);
}

} // namespace vindrel
