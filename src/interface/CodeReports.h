// Codes as the qr_code callbacks hand them to a host.
#pragma once

#include "vindrel/vindrel.h"

#include <array>
#include <string>

namespace vindrel {

// UTF-8 of the whole text, characters after a NUL included; a value that is no
// character becomes U+FFFD.
std::string WholeTextUtf8(const std::wstring& text);

// Calls `callback` with one code; whatever the callback throws is dropped.
void CallCodeCallback(qr_code_callback callback, void* user, const std::wstring& text, const std::string& format,
                      const std::array<int, 8>& corners) noexcept;

} // namespace vindrel
