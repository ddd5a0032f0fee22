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
    // A service's window station shows nothing.
    USEROBJECTFLAGS station{};
    if (GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &station, sizeof station, nullptr) != FALSE &&
        (station.dwFlags & WSF_VISIBLE) == 0) {
        return false;
    }
    // Where no display can be reached (wine without an X server) no window can be made:
    // a hidden one is tried.
    HWND probe =
        CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (probe == nullptr) {
        return false;
    }
    DestroyWindow(probe);
    return true;
}

} // namespace vindrel::platform
