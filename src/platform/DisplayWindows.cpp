// The desktop the preview window is placed on. Apart from the rest, so that the helper
// programs, which show nothing, do not load the window system.
#include "Platform.h"

#include <windows.h>

namespace vindrel::platform {

bool DesktopSize(int& right, int& bottom) {
    RECT desktop{};
    if (GetWindowRect(GetDesktopWindow(), &desktop) == FALSE) {
        return false;
    }
    right = desktop.right;
    bottom = desktop.bottom;
    return true;
}

bool DisplayReachable() {
    // A service's or a display-less session's desktop has no size.
    return GetDesktopWindow() != nullptr && GetSystemMetrics(SM_CXSCREEN) > 0;
}

} // namespace vindrel::platform
