// How Windows handles travel through the descriptor-shaped interface, and UTF-8 paths
// meet the wide-character system calls. For the Windows platform files only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace vindrel::platform {

// Handle values fit in 32 bits (the system keeps them so, for 32-bit processes to share).
inline HANDLE ToHandle(int descriptor) {
    // A handle is a number, not an address: nothing to optimise through it.
    return descriptor < 0
               ? INVALID_HANDLE_VALUE
               : reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(descriptor)); // NOLINT(performance-no-int-to-ptr)
}

inline int ToDescriptor(HANDLE handle) {
    return handle == nullptr || handle == INVALID_HANDLE_VALUE
               ? -1
               : static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

// UTF-8 to UTF-16 (back: WideToUtf8); invalid sequences become U+FFFD, an empty text on
// failure.
std::wstring WideFromUtf8(const std::string& text);

} // namespace vindrel::platform
