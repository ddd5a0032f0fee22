#include "CodeReports.h"

namespace vindrel {
namespace {

void Append(std::string& out, char32_t code) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        code = 0xFFFD;
    }
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::string WholeTextUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto code = static_cast<char32_t>(text[i]);
        // Two-byte wide characters carry the rest in surrogate pairs.
        if constexpr (sizeof(wchar_t) == 2) {
            code &= 0xFFFF;
            if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size()) {
                const auto low = static_cast<char32_t>(text[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        Append(out, code);
    }
    return out;
}

void CallCodeCallback(qr_code_callback callback, void* user, const std::wstring& text, const std::string& format,
                      const std::array<int, 8>& corners) noexcept {
    if (callback == nullptr) {
        return;
    }
    try {
        const std::string utf8 = WholeTextUtf8(text);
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
