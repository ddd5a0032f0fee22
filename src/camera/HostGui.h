// The host's own GUI toolkit, as far as the preview window has to live with it. The
// window back-end is Qt: once an application object exists, every window call must be
// made on that application's thread; a host running a GLib main loop (GTK) owns GLib's
// default context, which a Qt application made on any other thread would try to take.
#pragma once

#include <functional>

namespace vindrel {

enum class WindowHome {
    OwnThread,     // no host toolkit: the library's display thread makes the windows
    CallingThread, // the caller is the host's GUI thread: window calls run right here
    HostGuiThread, // another thread is the host's GUI thread: window work is posted there
};

// Where window calls made for the calling thread belong. `ownThreadStarted`: the
// library's display thread already holds the window back-end, which stays there.
WindowHome FindWindowHome(bool ownThreadStarted);

// Has `job` run later on the host's GUI thread, from its event loop; never runs it here.
void PostToHostGui(void (*job)());

// Lets the host's GUI thread, which is the calling one, handle its pending events
// without waiting for more.
void ProcessHostGuiEvents();

} // namespace vindrel
