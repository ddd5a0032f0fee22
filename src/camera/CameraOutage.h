// Pacing of a camera whose reads keep failing (unplugged, reset): how long a scan
// waits before its next read, when the device is opened again, and when the camera
// counts as gone. Times are handed in, so the rules do not depend on a real clock.
#pragma once

#include <chrono>

namespace vindrel {

class CameraOutage {
public:
    using Clock = std::chrono::steady_clock;

    // About one frame of a 30 fps camera; doubled after every further failure.
    static constexpr std::chrono::milliseconds kFirstPause{33};
    static constexpr std::chrono::milliseconds kLongestPause{1000};
    // Failing this long, the device is opened again, at most once per this time.
    static constexpr std::chrono::milliseconds kReopenPace{1000};
    // Failed reads in a row after which the camera counts as gone; a single blank
    // read of a working camera does not.
    static constexpr int kGoneAfterFailures = 3;

    // A request delivered a picture; true when that ends an outage of a gone camera.
    bool Succeeded();
    // A request delivered no picture; true when that makes the camera count as gone.
    bool Failed(Clock::time_point now);
    // Wait before the next read: zero while reads succeed.
    Clock::duration Pause() const;
    bool Gone() const { return failures >= kGoneAfterFailures; }
    bool ReopenDue(Clock::time_point now) const;
    void ReopenTried(Clock::time_point now);

private:
    int failures = 0;
    Clock::time_point firstFailure;
    Clock::time_point lastReopen;
    bool reopenTried = false;
};

} // namespace vindrel
