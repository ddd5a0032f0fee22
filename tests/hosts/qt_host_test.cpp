// A host that owns a Qt application and runs its event loop: scans with the preview on
// from its GUI thread (as a button's handler would) and from worker threads, while its
// own window keeps being painted and its own timers keep firing.
#include "HostRig.h"
#include "HostScenarios.h"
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

namespace {

using namespace hosttest;
using Clock = std::chrono::steady_clock;

// Each paint event adds one. The count is atomic, so Draws() can be called from a thread other
// than the one that paints.
class PaintCounter : public QWidget {
public:
    std::atomic<int> paints{0};

protected:
    void paintEvent(QPaintEvent* /*event*/) override { ++paints; }
};

// Member order matters: a QApplication must exist before any widget, so app stands before window
// and tick and, as members are destroyed in reverse, outlives both. The poll timers made below are
// children of app and are deleted with it.
class QtHost : public ::testing::Test, public HostLoop {
protected:
    void SetUp() override {
        window.setWindowTitle("Qt host");
        window.setGeometry(900, 100, 200, 150);
        window.show();
        // The host's own work: a periodic timer that also asks for a repaint.
        QObject::connect(&tick, &QTimer::timeout, [this] {
            ++ticks;
            // update() only posts a paint request, so the paint count rises only while the event
            // loop gets to run.
            window.update();
        });
        tick.start(20);
        gateway = qr_create_gateway();
        ASSERT_NE(gateway, nullptr);
    }
    void TearDown() override { qr_destroy_gateway(gateway); }

    // A zero timeout does not run the job here but when the calling thread's event loop next gets
    // control.
    void Soon(std::function<void()> job) override { QTimer::singleShot(0, std::move(job)); }
    void Quit() override { QCoreApplication::quit(); }
    void QuitFromAnyThread() override {
        // The queued call posts the lambda to the thread app lives in, so quit() runs there even
        // when a worker asks for it.
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }
    void QuitWhenPreviewGone() override {
        const Clock::time_point start = Clock::now();
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, [poll, start] {
            // After 10 seconds the loop ends even with the preview still up, so a preview that
            // stays cannot hold the test.
            if (!PreviewShownNow() || SecondsSince(start) > 10.0) {
                poll->stop();
                QCoreApplication::quit();
            }
        });
        poll->start(100);
    }
    void ServeCodeOnceShown(WindowLookout& lookout) override {
        auto* poll = new QTimer(&app);
        auto firedWhileShown = std::make_shared<int>(0);
        QObject::connect(poll, &QTimer::timeout, [poll, firedWhileShown, &lookout] {
            // The && counts only ticks after the first sighting: ten ticks of 50 ms, so the code
            // is served about half a second later. Testing for exactly 10 and stopping the timer
            // serves it once.
            if (lookout.SightingsAtPlacement() >= 1 && ++*firedWhileShown == 10) {
                poll->stop();
                ServeCode();
            }
        });
        poll->start(50);
    }
    void StopWhenSeen(WindowLookout& lookout, Reports& reports, std::function<void()> stop) override {
        const Clock::time_point start = Clock::now();
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, [poll, start, &lookout, &reports, stop] {
            // Both the preview and a reported code must have been seen before the scan is stopped,
            // or 20 seconds have passed. The references must stay valid while the timer runs.
            if ((lookout.SightingsAtPlacement() >= 1 && reports.CountOf(kCodeText) >= 1) ||
                SecondsSince(start) > 20.0) {
                poll->stop();
                stop();
            }
        });
        poll->start(100);
    }
    void RunLoop() override {
        const vtest::Watchdog watchdog(std::chrono::seconds(60), "Qt host event loop");
        EXPECT_EQ(app.exec(), 0);
    }
    int Ticks() const override { return ticks.load(); }
    int Draws() const override { return window.paints.load(); }

    ptest::DisplayKeepAlive desktop;
    vtest::LogFolder log;
    Camera camera;
    // QApplication refers to argc and argv for its whole life, so they are members declared before
    // app.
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
    NormalScanOnTheLoopThread(*this, gateway);
}

TEST_F(QtHost, NormalScanOnAWorkerThreadWhileTheGuiLoopRuns) {
    NormalScanOnAWorkerThread(*this, gateway);
}

TEST_F(QtHost, ContinuousScanOnAWorkerStoppedByAGuiTimer) {
    ContinuousScanOnAWorkerStoppedFromTheLoop(*this, gateway);
}

TEST_F(QtHost, ContinuousScanOnTheGuiThreadStoppedByAGuiTimer) {
    ContinuousScanOnTheLoopThreadStoppedByATimer(*this, gateway);
}

} // namespace
