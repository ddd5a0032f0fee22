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
    // The code appears only after a while, from one of the host's own timers, which
    // therefore has to fire while the scan runs on the GUI thread.
    QTimer::singleShot(1500, [] { ServeCode(); });
    std::string result;
    int ticksDuring = 0;
    int paintsDuring = 0;
    WindowLookout lookout;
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
    EXPECT_GE(paintsDuring, 5);
    EXPECT_GE(lookout.SightingsAtPlacement(), 3);
    EXPECT_FALSE(PreviewShownNow());
}

TEST_F(QtHost, NormalScanOnAWorkerThreadWhileTheGuiLoopRuns) {
    InitWithPreview(gateway, 20);
    QTimer::singleShot(1500, [] { ServeCode(); });
    std::string result;
    std::atomic<int> ticksDuring{0};
    WindowLookout lookout;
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
    EXPECT_GE(lookout.SightingsAtPlacement(), 3);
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
    QTimer::singleShot(2500, [&] {
        const Clock::time_point start = Clock::now();
        qr_stop(gateway);
        stopSeconds = SecondsSince(start);
        worker.join();
        // The window's close was posted to this thread; let the loop get to it.
        QTimer::singleShot(500, [] { QCoreApplication::quit(); });
    });
    RunLoop();
    lookout.Stop();

    EXPECT_GE(reports.CountOf(kCodeText), 1);
    EXPECT_GE(stopSeconds, 0.0);
    EXPECT_LT(stopSeconds, 5.0);
    EXPECT_GE(lookout.SightingsAtPlacement(), 3);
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
    QTimer::singleShot(2000, [&] { qr_stop(gateway); });
    QTimer::singleShot(0, [&] {
        const Clock::time_point start = Clock::now();
        qr_start_continous(gateway);
        scanSeconds = SecondsSince(start);
        QCoreApplication::quit();
    });
    RunLoop();
    lookout.Stop();

    EXPECT_GE(reports.CountOf(kCodeText), 1);
    EXPECT_GE(scanSeconds, 1.5);
    EXPECT_LT(scanSeconds, 10.0);
    EXPECT_GE(lookout.SightingsAtPlacement(), 3);
    EXPECT_FALSE(PreviewShownNow());
}

} // namespace
