/*
 * Each lookup opens its own X connection, lists the root window's children, picks the one whose
 * title and owner pid both match, reads what it needs and closes the connection on return.
 * FindTopLevel, FindTopLevelId and CaptureWindow share that path through OpenDisplay and
 * ListTopLevels, so results are plain values that outlive the connection. Failures come back as
 * nullopt, 0 or an empty picture, never as exceptions. The one state kept between calls is the
 * process-wide X error handler, installed before the first of these connections. CaptureWindow has
 * to be called repeatedly, since its first call may only prepare the window.
 */
#include "XWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <vector>

namespace ptest {
namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

XErrorHandler gPreviousHandler = nullptr;

// Tests share one X server: a window of a test running beside this one can vanish between
// listing it and asking for its name. Xlib's default handler would end the whole process
// for that; such a window is simply not ours.
int IgnoreVanishedWindows(Display* display, XErrorEvent* error) {
    // BadMatch also covers XGetImage on a window unmapped after its attributes were read. The
    // failed call then reports zero or null to its caller, which treats the window as absent.
    if (error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code == BadMatch) {
        return 0;
    }
    return gPreviousHandler != nullptr ? gPreviousHandler(display, error) : 0;
}

DisplayPtr OpenDisplay() {
    // Runs once per process. A second XSetErrorHandler would hand back IgnoreVanishedWindows
    // itself as the previous handler, and forwarding any other error would then recurse without
    // end.
    static const bool handlerSet = [] {
        gPreviousHandler = XSetErrorHandler(IgnoreVanishedWindows);
        return true;
    }();
    static_cast<void>(handlerSet);
    return DisplayPtr(XOpenDisplay(nullptr), XCloseDisplay);
}

std::optional<long> OwnerPid(Display* display, Window window) {
    // With True the atom is looked up, not created: None means no client has ever used the name,
    // so no window can carry a pid.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) {
        return std::nullopt;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1) {
        pid = *reinterpret_cast<long*>(data); // format 32 arrives as long
    }
    // Freed outside the check above, because Xlib can allocate a buffer even when type, format or
    // count is not the expected one.
    if (data != nullptr) {
        XFree(data);
    }
    return pid;
}

bool Titled(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) == 0 || name == nullptr) {
        return false;
    }
    const bool match = title == name;
    XFree(name);
    return match;
}

// `ours` is an index into `stacking`, unset when no window matched.
struct TopLevels {
    std::vector<Window> stacking; // bottom to top
    std::optional<std::size_t> ours;
};

TopLevels ListTopLevels(Display* display, const std::string& title, long pid) {
    TopLevels result;
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count) == 0) {
        return result;
    }
    result.stacking.assign(children, children + count);
    if (children != nullptr) {
        XFree(children);
    }
    // Stops at the lowest match in the stack. A window without a pid yields nullopt, which never
    // equals `pid`.
    for (std::size_t i = 0; i < result.stacking.size() && !result.ours; ++i) {
        if (Titled(display, result.stacking[i], title) && OwnerPid(display, result.stacking[i]) == pid) {
            result.ours = i;
        }
    }
    return result;
}

std::optional<WindowPlace> PlaceOf(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) {
        return std::nullopt;
    }
    WindowPlace place;
    Window ignored = 0;
    // The attributes give a position relative to the parent; translating the window's own (0, 0)
    // gives it relative to the root, inside any border.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &place.x, &place.y, &ignored);
    place.width = attributes.width;
    place.height = attributes.height;
    place.viewable = attributes.map_state == IsViewable;
    return place;
}

} // namespace

std::optional<WindowPlace> FindTopLevel(const std::string& title, long pid) {
    const DisplayPtr display = OpenDisplay();
    if (!display) {
        return std::nullopt;
    }
    const TopLevels levels = ListTopLevels(display.get(), title, pid);
    if (!levels.ours) {
        return std::nullopt;
    }
    return PlaceOf(display.get(), levels.stacking[*levels.ours]);
}

unsigned long FindTopLevelId(const std::string& title, long pid) {
    const DisplayPtr display = OpenDisplay();
    if (!display) {
        return 0;
    }
    const TopLevels levels = ListTopLevels(display.get(), title, pid);
    return levels.ours ? levels.stacking[*levels.ours] : 0;
}

// A failed open leaves null, which the destructor must check because XCloseDisplay does not accept
// it.
DisplayKeepAlive::DisplayKeepAlive() : display(XOpenDisplay(nullptr)) {}

DisplayKeepAlive::~DisplayKeepAlive() {
    if (display != nullptr) {
        XCloseDisplay(static_cast<Display*>(display));
    }
}

cv::Mat CaptureWindow(const std::string& title, long pid) {
    const DisplayPtr display = OpenDisplay();
    if (!display) {
        return {};
    }
    const TopLevels levels = ListTopLevels(display.get(), title, pid);
    if (!levels.ours) {
        return {};
    }
    const Window window = levels.stacking[*levels.ours];
    XWindowAttributes attributes{};
    // XGetImage fails on a window that is not viewable.
    if (XGetWindowAttributes(display.get(), window, &attributes) == 0 || attributes.map_state != IsViewable) {
        return {};
    }
    if (attributes.backing_store != WhenMapped) {
        // Kept by the server from the next paint on, so windows of tests running beside
        // this one cannot hide ours; nothing taken until then.
        XSetWindowAttributes keep{};
        keep.backing_store = WhenMapped;
        XChangeWindowAttributes(display.get(), window, CWBackingStore, &keep);
        XSync(display.get(), False);
        return {};
    }
    XImage* image = XGetImage(display.get(), window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return {};
    }
    cv::Mat shown(attributes.height, attributes.width, CV_8UC3);
    for (int y = 0; y < shown.rows; ++y) {
        for (int x = 0; x < shown.cols; ++x) {
            // The shifts fit masks of 0xff, 0xff00 and 0xff0000: pixel 0x336699 becomes blue 0x99,
            // green 0x66, red 0x33.
            const unsigned long pixel = XGetPixel(image, x, y);
            shown.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(pixel & image->blue_mask),
                                                  static_cast<uchar>((pixel & image->green_mask) >> 8),
                                                  static_cast<uchar>((pixel & image->red_mask) >> 16));
        }
    }
    XDestroyImage(image);
    return shown;
}

} // namespace ptest
