// One thread, alive for the rest of the process, on which every window call runs.
// The window back-end binds itself to the first thread that opens a window and
// hangs when another thread uses it after that one ended; scans come from any
// host thread, so they hand their window work over instead.
#pragma once

#include <functional>

namespace vindrel {

class DisplayThread {
public:
    static DisplayThread& Instance();

    // Runs `task` on the display thread and waits for it; its exception is rethrown
    // here. Throws std::runtime_error when no window system can be reached (checked
    // until it succeeds once), before anything reaches the window back-end.
    void Run(std::function<void()> task);

private:
    DisplayThread() = default;
    struct Queue;
    Queue& StartedQueue();
};

} // namespace vindrel
