// Win32 windows belong to the thread that made them and are served by its message loop:
// the library's display thread makes the preview's and runs its loop, whatever the host
// runs. A host scanning on its own GUI thread keeps its windows served through
// ServeCallerMessages.
#include "Platform.h"

namespace vindrel::platform {

WindowHome FindWindowHome(bool /*ownThreadStarted*/) {
    return WindowHome::OwnThread;
}

void PostToHostGui(void (* /*job*/)()) {
    // Never the home of a window here: nothing is posted.
}

void ProcessHostGuiEvents() {}

} // namespace vindrel::platform
