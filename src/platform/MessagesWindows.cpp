// The calling thread's own windows, served while it scans: a host that scans on its GUI
// thread keeps its windows painting and its timers firing.
#include "Platform.h"

#include <windows.h>

namespace vindrel::platform {
namespace {

// Bounds the work per picture when messages keep coming.
constexpr int kMostMessages = 64;

} // namespace

void ServeCallerMessages() {
    // Only a thread that has windows has messages to serve; asking any other would make
    // it one.
    if (IsGUIThread(FALSE) == FALSE) {
        return;
    }
    MSG message;
    for (int served = 0; served < kMostMessages && PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) != FALSE;
         ++served) {
        // A message for no window (the quit message among them) is the host's own loop's
        // to handle: it stays, and waits there with what came after it.
        if (message.hwnd == nullptr ||
            PeekMessageW(&message, message.hwnd, message.message, message.message, PM_REMOVE) == FALSE) {
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

} // namespace vindrel::platform
