#include "CodeReports.h"

#include "platform/Platform.h"

namespace vindrel {
namespace {

// The codes this thread is handing to callbacks right now, innermost first: a callback
// may read another picture, whose codes are reported inside its own call.
struct Reporting {
    const qr_code* code;
    const std::string* bytes;
    const Reporting* outer;
};

thread_local const Reporting* tReporting = nullptr;

// Takes a code's place on the list for as long as its callback runs.
class ReportingScope {
public:
    ReportingScope(const qr_code* code, const std::string* bytes) : entry_{code, bytes, tReporting} {
        tReporting = &entry_;
    }
    ~ReportingScope() { tReporting = entry_.outer; }
    ReportingScope(const ReportingScope&) = delete;
    ReportingScope& operator=(const ReportingScope&) = delete;

private:
    Reporting entry_;
};

} // namespace

void CallCodeCallback(qr_code_callback callback, void* user, const std::wstring& text, const std::string& format,
                      const std::array<int, 8>& corners, const std::string& bytes) noexcept {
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
        const ReportingScope reporting(&code, &bytes);
        callback(&code, user);
    } catch (...) {
        // A host's exception must not cross into a C caller; the code is lost.
    }
}

} // namespace vindrel

extern "C" int qr_code_bytes(const qr_code* code, const unsigned char** bytes) {
    using vindrel::Reporting;
    // Only pointers compared, never followed: a code the host made, or one whose call is
    // over, is not on this thread's list.
    for (const Reporting* entry = vindrel::tReporting; entry != nullptr; entry = entry->outer) {
        if (code != nullptr && entry->code == code) {
            if (bytes != nullptr) {
                *bytes = reinterpret_cast<const unsigned char*>(entry->bytes->data());
            }
            return static_cast<int>(entry->bytes->size());
        }
    }
    if (bytes != nullptr) {
        *bytes = nullptr;
    }
    return -1;
}
