#include "CodeReports.h"

#include "platform/Platform.h"

namespace vindrel {

void CallCodeCallback(qr_code_callback callback, void* user, const std::wstring& text, const std::string& format,
                      const std::array<int, 8>& corners) noexcept {
    if (callback == nullptr) {
        return;
    }
    try {
        const std::string utf8 = platform::WideToUtf8Whole(text);
        qr_code code{};
        code.text = utf8.c_str();
        code.text_length = static_cast<int>(utf8.size());
        code.format = format.c_str();
        for (std::size_t i = 0; i < corners.size(); ++i) {
            code.corners[i] = corners[i];
        }
        callback(&code, user);
    } catch (...) {
        // A host's exception must not cross into a C caller; the code is lost.
    }
}

} // namespace vindrel
