// Wide text as UTF-8, the same on every system: wchar_t holds a code point (Linux) or a
// UTF-16 unit (Windows, where characters beyond the first plane take two).
#include "Platform.h"

#include <new>
#include <string>
#include <type_traits>

namespace vindrel::platform {
namespace {

constexpr unsigned long kNoCharacter = 0xFFFFFFFF;

// The code point at `i`, moving `i` past it; kNoCharacter for a value that is none.
unsigned long NextCodePoint(const std::wstring& wide, std::size_t& i) {
    const auto unit = [&wide](std::size_t at) {
        return static_cast<unsigned long>(static_cast<std::make_unsigned_t<wchar_t>>(wide[at]));
    };
    unsigned long code = unit(i++);
    if constexpr (sizeof(wchar_t) == 2) {
        if (code >= 0xD800 && code <= 0xDBFF && i < wide.size() && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unit(i++) - 0xDC00);
        }
    }
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return kNoCharacter;
    }
    return code;
}

// UTF-8 of the wide text up to its end, or up to its first NUL when `atNul` says so.
// Throws std::bad_alloc.
std::string EncodeUtf8(const std::wstring& wide, bool atNul) {
    std::string text;
    text.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size();) {
        unsigned long code = NextCodePoint(wide, i);
        code = code == kNoCharacter ? 0xFFFD : code;
        if (code == 0 && atNul) {
            break;
        }
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (code >> 18));
            text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

} // namespace

std::string WideToUtf8(const std::wstring& wide) {
    try {
        return EncodeUtf8(wide, true);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string WideToUtf8Whole(const std::wstring& wide) {
    return EncodeUtf8(wide, false);
}

bool HoldsOnlyCharacters(const std::wstring& wide) {
    for (std::size_t i = 0; i < wide.size();) {
        if (NextCodePoint(wide, i) == kNoCharacter) {
            return false;
        }
    }
    return true;
}

} // namespace vindrel::platform
