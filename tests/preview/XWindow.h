// Looks at the preview window the way the desktop shows it: a top-level X window
// found by its title and the process that owns it.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>

namespace ptest {

struct WindowPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
};

inline bool operator==(const WindowPlace& a, const WindowPlace& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.viewable == b.viewable;
}

// The top-level window titled `title` whose _NET_WM_PID is `pid`, on $DISPLAY;
// nullopt when there is none (or no display). Tests running side by side on one
// display each see only their own window.
std::optional<WindowPlace> FindTopLevel(const std::string& title, long pid);
// The same window's X id, for clients of their own (0: none).
unsigned long FindTopLevelId(const std::string& title, long pid);

// One X client held open for as long as it lives. Xvfb resets itself whenever its
// last client leaves, and refuses connections meanwhile; the library probes the
// display with a connection of its own just before the window back-end connects, so
// without another client the back-end may find no server and abort the process.
class DisplayKeepAlive {
public:
    DisplayKeepAlive();
    ~DisplayKeepAlive();
    DisplayKeepAlive(const DisplayKeepAlive&) = delete;
    DisplayKeepAlive& operator=(const DisplayKeepAlive&) = delete;

private:
    void* display = nullptr;
};

// What that window shows (BGR), covered parts included: the window is given a
// backing store on the first call, which returns empty, as it does when there is no
// such window shown.
cv::Mat CaptureWindow(const std::string& title, long pid);

} // namespace ptest
