// Codes as the qr_code callbacks hand them to a host.
#pragma once

#include "vindrel/vindrel.h"

#include <array>
#include <string>

namespace vindrel {

// Calls `callback` with one code; whatever the callback throws is dropped.
void CallCodeCallback(qr_code_callback callback, void* user, const std::wstring& text, const std::string& format,
                      const std::array<int, 8>& corners) noexcept;

} // namespace vindrel
