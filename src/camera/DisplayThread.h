// Where the preview window's calls run, and the hand-over of pictures to it. The scan
// only queues window work: it never waits for the window system to draw a picture.
// Without a host toolkit the work runs on one thread of the library's, alive for the
// rest of the process (the window back-end binds itself to the first thread that opens
// a window and hangs when another thread uses it after that one ended), which also
// handles the window's events between pictures. In a host that owns a Qt application
// or runs a GLib main loop, the work runs on that host's GUI thread: right away when
// the caller is that thread, else posted to its event loop.
#pragma once

#include "media/MediaCalls.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vindrel {

class DisplayThread {
public:
    static DisplayThread& Instance();

    // Every call below gives the window calls the work uses (one table for the process,
    // which outlives it), with which the thread also handles the window's events. Each
    // first throws NoDisplayError (a std::runtime_error) when no
    // window system can be reached (checked until it succeeds once), before anything
    // reaches the window back-end.

    // Creates and places a window. Done before returning, its error thrown here, unless
    // the work has to be posted to another thread (the host's GUI thread); forgets an
    // error left over from the window before.
    void Open(const vindrel_media_calls& media, std::function<void()> work);
    // Shows a picture: replaces a picture queued earlier and not shown yet. First
    // rethrows an error that window work not waited for raised since.
    void Show(const vindrel_media_calls& media, std::function<void()> work);
    // Closes a window after what was queued before. Done before returning unless posted;
    // its own error is thrown here only when it was waited for.
    void Close(const vindrel_media_calls& media, std::function<void()> work);

    struct Counts {
        std::uint64_t shown = 0;
        std::uint64_t dropped = 0; // replaced by a newer picture before being shown
    };
    // Pictures since the process started.
    Counts Totals() const;

private:
    DisplayThread();
    enum class Kind { Open, Picture, Close };
    struct State;
    void Queue(Kind kind, const vindrel_media_calls& media, std::function<void()> work);
    void Serve();
    static void Drain();
    static void DrainPosted();
    std::unique_ptr<State> state;
};

} // namespace vindrel
