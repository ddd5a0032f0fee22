// The four scans each host test runs, written once against what a host's own loop
// offers; the Qt and the GTK test each give that with their toolkit.
#pragma once

#include "HostRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace hosttest {

// What a host's own loop offers the scenarios.
class HostLoop {
public:
    virtual ~HostLoop() = default;

    // Runs `job` once from the loop's thread, as soon as the loop runs.
    virtual void Soon(std::function<void()> job) = 0;
    // Ends the loop; from the loop's thread.
    virtual void Quit() = 0;
    virtual void QuitFromAnyThread() = 0;
    // The window's close was posted to the loop's thread: the loop has to run on until
    // it is gone (or 10 s have passed).
    virtual void QuitWhenPreviewGone() = 0;
    // The code appears only from one of the host's own timers, after it has fired ten
    // times while the preview was shown: it has to keep firing while the scan runs.
    virtual void ServeCodeOnceShown(WindowLookout& lookout) = 0;
    // A periodic timer of the loop that stops the scan once the window was seen at its
    // place and the code reported (at the latest after 20 s, to fail rather than hang).
    virtual void StopWhenSeen(WindowLookout& lookout, Reports& reports, std::function<void()> stop) = 0;
    // Runs the loop until quit; a hang becomes a failure.
    virtual void RunLoop() = 0;
    // How often the host's own periodic timer fired, and its window was drawn.
    virtual int Ticks() const = 0;
    virtual int Draws() const = 0;
};

inline void NormalScanOnTheLoopThread(HostLoop& host, void* gateway) {
    InitWithPreview(gateway, 20);
    std::string result;
    int ticksDuring = 0;
    int drawsDuring = 0;
    WindowLookout lookout;
    host.ServeCodeOnceShown(lookout);
    host.Soon([&] {
        const int ticksBefore = host.Ticks();
        const int drawsBefore = host.Draws();
        result = ScanAndRead(gateway);
        ticksDuring = host.Ticks() - ticksBefore;
        drawsDuring = host.Draws() - drawsBefore;
        host.Quit();
    });
    host.RunLoop();
    lookout.Stop();

    EXPECT_EQ(result, kCodeText);
    EXPECT_GE(ticksDuring, 10);
    EXPECT_GE(drawsDuring, 2);
    EXPECT_GE(lookout.SightingsAtPlacement(), 1);
    EXPECT_FALSE(PreviewShownNow());
}

inline void NormalScanOnAWorkerThread(HostLoop& host, void* gateway) {
    InitWithPreview(gateway, 20);
    std::string result;
    std::atomic<int> ticksDuring{0};
    WindowLookout lookout;
    host.ServeCodeOnceShown(lookout);
    std::thread worker;
    host.Soon([&] {
        worker = std::thread([&] {
            const int ticksBefore = host.Ticks();
            result = ScanAndRead(gateway);
            ticksDuring.store(host.Ticks() - ticksBefore);
            host.QuitFromAnyThread();
        });
    });
    host.RunLoop();
    worker.join();
    lookout.Stop();

    EXPECT_EQ(result, kCodeText);
    EXPECT_GE(ticksDuring.load(), 10);
    EXPECT_GE(lookout.SightingsAtPlacement(), 1);
}

// qr_stop on the loop's thread blocks it until the scan has ended: the scan must never
// wait for that thread meanwhile, not even to close its window.
inline void ContinuousScanOnAWorkerStoppedFromTheLoop(HostLoop& host, void* gateway) {
    using Clock = std::chrono::steady_clock;
    InitWithPreview(gateway, 5);
    ServeCode();
    Reports reports;
    qr_set_continous_mode_callback(gateway, &Reports::Callback, &reports);
    WindowLookout lookout;
    std::thread worker;
    double stopSeconds = -1;
    host.Soon([&] { worker = std::thread([&] { qr_start_continous(gateway); }); });
    host.StopWhenSeen(lookout, reports, [&] {
        const Clock::time_point start = Clock::now();
        qr_stop(gateway);
        stopSeconds = SecondsSince(start);
        worker.join();
        host.QuitWhenPreviewGone();
    });
    host.RunLoop();
    lookout.Stop();

    EXPECT_GE(reports.CountOf(kCodeText), 1);
    EXPECT_GE(stopSeconds, 0.0);
    EXPECT_LT(stopSeconds, 5.0);
    EXPECT_GE(lookout.SightingsAtPlacement(), 1);
    EXPECT_FALSE(PreviewShownNow());
}

// The scan on the loop's thread handles the host's events, among them the timer that
// stops it from inside.
inline void ContinuousScanOnTheLoopThreadStoppedByATimer(HostLoop& host, void* gateway) {
    using Clock = std::chrono::steady_clock;
    InitWithPreview(gateway, 5);
    ServeCode();
    Reports reports;
    qr_set_continous_mode_callback(gateway, &Reports::Callback, &reports);
    WindowLookout lookout;
    double scanSeconds = -1;
    host.StopWhenSeen(lookout, reports, [&] { qr_stop(gateway); });
    host.Soon([&] {
        const Clock::time_point start = Clock::now();
        qr_start_continous(gateway);
        scanSeconds = SecondsSince(start);
        host.Quit();
    });
    host.RunLoop();
    lookout.Stop();

    EXPECT_GE(reports.CountOf(kCodeText), 1);
    EXPECT_GT(scanSeconds, 0.0);
    EXPECT_LT(scanSeconds, 30.0);
    EXPECT_GE(lookout.SightingsAtPlacement(), 1);
    EXPECT_FALSE(PreviewShownNow());
}

} // namespace hosttest
