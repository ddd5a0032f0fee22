#include "StopSignals.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <windows.h>

namespace scan {
namespace {

std::atomic<bool> gStopAsked{false};

// Runs on a thread of the system's own: the waiting thread sees the flag.
BOOL WINAPI OnConsoleControl(DWORD) {
    gStopAsked.store(true);
    return TRUE;
}

} // namespace

// Ctrl+C, Ctrl+Break and closing the console ask for a stop instead of ending the process.
void HoldStopSignals() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

int StopSignalWithin50ms() {
    for (int i = 0; i < 10; ++i) {
        if (gStopAsked.exchange(false)) {
            return SIGINT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return gStopAsked.exchange(false) ? SIGINT : 0;
}

} // namespace scan
