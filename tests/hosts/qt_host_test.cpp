// A host that owns a Qt application and runs its event loop: scans with the preview on
// from its GUI thread (as a button's handler would) and from worker threads, while its
// own window keeps being painted and its own timers keep firing.
#include "HostRig.h"
#include "LogFolder.h"
#include "Watchdog.h"

#include <QApplication>
#include <QMetaObject>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace hosttest;
using Clock = std::chrono::steady_clock;

class PaintCounter : public QWidget {
public:
    std::atomic<int> paints{0};

protected:
    void paintEvent(QPaintEvent* /*event*/) override { ++paints; }
};

class QtHost : public ::testing::Test {
protected:
    void SetUp() override {
        window.setWindowTitle("Qt host");
        window.setGeometry(900, 100, 200, 150);
        window.show();
        // The host's own work: a periodic timer that also asks for a repaint.
        QObject::connect(&tick, &QTimer::timeout, [this] {
            ++ticks;
            window.update();
        });
        tick.start(20);
        gateway = qr_create_gateway();
        ASSERT_NE(gateway, nullptr);
    }
    void TearDown() override { qr_destroy_gateway(gateway); }

    // Runs the host's loop until quit; the watchdog turns a hang into a failure.
    void RunLoop() {
        const vtest::Watchdog watchdog(std::chrono::seconds(60), "Qt host event loop");
        EXPECT_EQ(app.exec(), 0);
    }
    // The window's close was posted to the GUI thread: the loop has to run on until it
    // is gone (or 10 s have passed).
    void QuitWhenPreviewGone() {
        const Clock::time_point start = Clock::now();
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, [poll, start] {
            if (!PreviewShownNow() || SecondsSince(start) > 10.0) {
                poll->stop();
                QCoreApplication::quit();
            }
        });
        poll->start(100);
    }
    // The code appears only from one of the host's own timers, after it has fired ten
    // times while the preview was shown: it has to keep firing while the scan runs.
    void ServeCodeOnceShown(WindowLookout& lookout) {
        auto* poll = new QTimer(&app);
        auto firedWhileShown = std::make_shared<int>(0);
        QObject::connect(poll, &QTimer::timeout, [poll, firedWhileShown, &lookout] {
            if (lookout.SightingsAtPlacement() >= 1 && ++*firedWhileShown == 10) {
                poll->stop();
                ServeCode();
            }
        });
        poll->start(50);
    }
    // A periodic GUI timer that stops the scan once the window was seen at its place and
    // the code reported (at the latest after 20 s, to fail rather than hang).
    void StopWhenSeen(WindowLookout& lookout, Reports& reports, std::function<void()> stop) {
        const Clock::time_point start = Clock::now();
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, [poll, start, &lookout, &reports, stop] {
            if ((lookout.SightingsAtPlacement() >= 1 && reports.CountOf(kCodeText) >= 1) ||
                SecondsSince(start) > 20.0) {
                poll->stop();
                stop();
            }
        });
        poll->start(100);
    }
    void QuitFromAnyThread() {
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }

    ptest::DisplayKeepAlive desktop;
    vtest::LogFolder log;
    Camera camera;
    int argc = 1;
    char name[8] = "qt-host";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
    PaintCounter window;
    QTimer tick;
    std::atomic<int> ticks{0};
    void* gateway = nullptr;
};

TEST_F(QtHost, NormalScanOnTheGuiThreadShowsThePreviewAndKeepsTheHostPainting) {
    InitWithPreview(gateway, 20);
    std::string result;
    int ticksDuring = 0;
    int paintsDuring = 0;
    WindowLookout lookout;
    ServeCodeOnceShown(lookout);
    QTimer::singleShot(0, [&] {
        const int ticksBefore = ticks.load();
        const int paintsBefore = window.paints.load();
        result = ScanAndRead(gateway);
        ticksDuring = ticks.load() - ticksBefore;
        paintsDuring = window.paints.load() - paintsBefore;
        QCoreApplication::quit();
    });
    RunLoop();
    lookout.Stop();

    EXPECT_EQ(result, kCodeText);
    EXPECT_GE(ticksDuring, 10);
    EXPECT_GE(paintsDuring, 2);
    EXPECT_GE(lookout.SightingsAtPlacement(), 1);
    EXPECT_FALSE(PreviewShownNow());
}

TEST_F(QtHost, NormalScanOnAWorkerThreadWhileTheGuiLoopRuns) {
    InitWithPreview(gateway, 20);
    std::string result;
    std::atomic<int> ticksDuring{0};
    WindowLookout lookout;
    ServeCodeOnceShown(lookout);
    std::thread worker;
    QTimer::singleShot(0, [&] {
        worker = std::thread([&] {
            const int ticksBefore = ticks.load();
            result = ScanAndRead(gateway);
            ticksDuring.store(ticks.load() - ticksBefore);
            QuitFromAnyThread();
        });
    });
    RunLoop();
    worker.join();
    lookout.Stop();

    EXPECT_EQ(result, kCodeText);
    EXPECT_GE(ticksDuring.load(), 10);
    EXPECT_GE(lookout.SightingsAtPlacement(), 1);
}

// qr_stop on the GUI thread blocks it until the scan has ended: the scan must never
// wait for that thread meanwhile, not even to close its window.
TEST_F(QtHost, ContinuousScanOnAWorkerStoppedByAGuiTimer) {
    InitWithPreview(gateway, 5);
    ServeCode();
    Reports reports;
    qr_set_continous_mode_callback(gateway, &Reports::Callback, &reports);
    WindowLookout lookout;
    std::thread worker;
    double stopSeconds = -1;
    QTimer::singleShot(0, [&] { worker = std::thread([&] { qr_start_continous(gateway); }); });
    StopWhenSeen(lookout, reports, [&] {
        const Clock::time_point start = Clock::now();
        qr_stop(gateway);
        stopSeconds = SecondsSince(start);
        worker.join();
        QuitWhenPreviewGone();
    });
    RunLoop();
    lookout.Stop();

    EXPECT_GE(reports.CountOf(kCodeText), 1);
    EXPECT_GE(stopSeconds, 0.0);
    EXPECT_LT(stopSeconds, 5.0);
    EXPECT_GE(lookout.SightingsAtPlacement(), 1);
    EXPECT_FALSE(PreviewShownNow());
}

// The scan on the GUI thread handles the host's events, among them the timer that
// stops it from inside.
TEST_F(QtHost, ContinuousScanOnTheGuiThreadStoppedByAGuiTimer) {
    InitWithPreview(gateway, 5);
    ServeCode();
    Reports reports;
    qr_set_continous_mode_callback(gateway, &Reports::Callback, &reports);
    WindowLookout lookout;
    double scanSeconds = -1;
    StopWhenSeen(lookout, reports, [&] { qr_stop(gateway); });
    QTimer::singleShot(0, [&] {
        const Clock::time_point start = Clock::now();
        qr_start_continous(gateway);
        scanSeconds = SecondsSince(start);
        QCoreApplication::quit();
    });
    RunLoop();
    lookout.Stop();

    EXPECT_GE(reports.CountOf(kCodeText), 1);
    EXPECT_GT(scanSeconds, 0.0);
    EXPECT_LT(scanSeconds, 30.0);
    EXPECT_GE(lookout.SightingsAtPlacement(), 1);
    EXPECT_FALSE(PreviewShownNow());
}

} // namespace
