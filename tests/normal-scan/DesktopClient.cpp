/*
 * Holds one connection to the default X display, closed on destruction if it opened.
 */
#include "DesktopClient.h"

#include <X11/Xlib.h>

namespace ntest {

DesktopClient::DesktopClient() : display(XOpenDisplay(nullptr)) {}

DesktopClient::~DesktopClient() {
    if (display != nullptr) {
        XCloseDisplay(static_cast<Display*>(display));
    }
}

} // namespace ntest
