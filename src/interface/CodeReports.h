// Codes as the qr_code callbacks hand them to a host.
#pragma once

#include "vindrel/vindrel.h"

#include <array>
#include <string>

namespace vindrel {

// Calls `callback` with one code; whatever the callback throws is dropped. While the
// call lasts, qr_code_bytes knows the code handed to it as one of the library's.
void CallCodeCallback(qr_code_callback callback, void* user, const std::wstring& text, const std::string& format,
                      const std::array<int, 8>& corners, const std::string& bytes) noexcept;

} // namespace vindrel
