// A GTK 3 host running gtk_main: scans with the preview on from the main loop's
// thread (from a timeout callback, as a button's handler would) and from worker
// threads, while its own window keeps being drawn and its own timeouts keep firing.
#include "HostRig.h"
#include "LogFolder.h"
#include "Watchdog.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace hosttest;
using Clock = std::chrono::steady_clock;

// Runs `job` once from the main loop after `ms` milliseconds.
void After(guint ms, std::function<void()> job) {
    auto* owned = new std::function<void()>(std::move(job));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void QuitFromAnyThread() {
    g_idle_add(
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// The window's close was posted to the loop's thread: the loop has to run on until it
// is gone (or 10 s have passed).
void QuitWhenPreviewGone() {
    auto* start = new Clock::time_point(Clock::now());
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 100,
        [](gpointer data) -> gboolean {
            if (PreviewShownNow() && SecondsSince(*static_cast<Clock::time_point*>(data)) < 10.0) {
                return G_SOURCE_CONTINUE;
            }
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        start, [](gpointer data) { delete static_cast<Clock::time_point*>(data); });
}

// The code appears only from one of the host's own timeouts, after it has fired ten
// times while the preview was shown: it has to keep firing while the scan runs.
void ServeCodeOnceShown(WindowLookout& lookout) {
    struct Poll {
        WindowLookout* lookout;
        int firedWhileShown;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
            auto* poll = static_cast<Poll*>(data);
            if (poll->lookout->SightingsAtPlacement() >= 1 && ++poll->firedWhileShown == 10) {
                ServeCode();
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        new Poll{&lookout, 0}, [](gpointer data) { delete static_cast<Poll*>(data); });
}

// A periodic timeout that stops the scan once the window was seen at its place and the
// code reported (at the latest after 20 s, to fail rather than hang).
void StopWhenSeen(WindowLookout& lookout, Reports& reports, std::function<void()> stop) {
    const Clock::time_point start = Clock::now();
    auto poll = std::make_shared<std::function<bool()>>([start, &lookout, &reports, stop] {
        if ((lookout.SightingsAtPlacement() >= 1 && reports.CountOf(kCodeText) >= 1) || SecondsSince(start) > 20.0) {
            stop();
            return false;
        }
        return true;
    });
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 100,
        [](gpointer data) -> gboolean {
            return (**static_cast<std::shared_ptr<std::function<bool()>>*>(data))() ? G_SOURCE_CONTINUE
                                                                                    : G_SOURCE_REMOVE;
        },
        new std::shared_ptr<std::function<bool()>>(poll),
        [](gpointer data) { delete static_cast<std::shared_ptr<std::function<bool()>>*>(data); });
}

class GtkHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "GTK host");
        gtk_window_move(GTK_WINDOW(window), 900, 100);
        gtk_window_set_default_size(GTK_WINDOW(window), 200, 150);
        area = gtk_drawing_area_new();
        gtk_container_add(GTK_CONTAINER(window), area);
        g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer user) -> gboolean {
                             ++*static_cast<std::atomic<int>*>(user);
                             return FALSE;
                         }),
                         &draws);
        gtk_widget_show_all(window);
        // The host's own work: a periodic timeout that also asks for a redraw.
        tick = g_timeout_add(
            20,
            [](gpointer user) -> gboolean {
                auto* self = static_cast<GtkHost*>(user);
                ++self->ticks;
                gtk_widget_queue_draw(self->area);
                return G_SOURCE_CONTINUE;
            },
            this);
        gateway = qr_create_gateway();
        ASSERT_NE(gateway, nullptr);
    }
    void TearDown() override {
        qr_destroy_gateway(gateway);
        if (tick != 0) {
            g_source_remove(tick);
        }
        if (window != nullptr) {
            gtk_widget_destroy(window);
        }
    }

    // Runs the host's loop until quit; the watchdog turns a hang into a failure.
    static void RunLoop() {
        const vtest::Watchdog watchdog(std::chrono::seconds(60), "GTK host main loop");
        gtk_main();
    }

    ptest::DisplayKeepAlive desktop;
    vtest::LogFolder log;
    Camera camera;
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    guint tick = 0;
    std::atomic<int> ticks{0};
    std::atomic<int> draws{0};
    void* gateway = nullptr;
};

TEST_F(GtkHost, NormalScanOnTheMainLoopThreadShowsThePreviewAndKeepsTheHostDrawing) {
    InitWithPreview(gateway, 20);
    std::string result;
    int ticksDuring = 0;
    int drawsDuring = 0;
    WindowLookout lookout;
    ServeCodeOnceShown(lookout);
    After(0, [&] {
        const int ticksBefore = ticks.load();
        const int drawsBefore = draws.load();
        result = ScanAndRead(gateway);
        ticksDuring = ticks.load() - ticksBefore;
        drawsDuring = draws.load() - drawsBefore;
        gtk_main_quit();
    });
    RunLoop();
    lookout.Stop();

    EXPECT_EQ(result, kCodeText);
    EXPECT_GE(ticksDuring, 10);
    EXPECT_GE(drawsDuring, 2);
    EXPECT_GE(lookout.SightingsAtPlacement(), 1);
    EXPECT_FALSE(PreviewShownNow());
}

TEST_F(GtkHost, NormalScanOnAWorkerThreadWhileTheMainLoopRuns) {
    InitWithPreview(gateway, 20);
    std::string result;
    std::atomic<int> ticksDuring{0};
    WindowLookout lookout;
    ServeCodeOnceShown(lookout);
    std::thread worker;
    After(0, [&] {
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

// qr_stop on the loop's thread blocks it until the scan has ended: the scan must never
// wait for that thread meanwhile, not even to close its window.
TEST_F(GtkHost, ContinuousScanOnAWorkerStoppedByAMainLoopTimeout) {
    InitWithPreview(gateway, 5);
    ServeCode();
    Reports reports;
    qr_set_continous_mode_callback(gateway, &Reports::Callback, &reports);
    WindowLookout lookout;
    std::thread worker;
    double stopSeconds = -1;
    After(0, [&] { worker = std::thread([&] { qr_start_continous(gateway); }); });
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

// The scan on the loop's thread handles the host's events, among them the timeout
// that stops it from inside.
TEST_F(GtkHost, ContinuousScanOnTheMainLoopThreadStoppedByATimeout) {
    InitWithPreview(gateway, 5);
    ServeCode();
    Reports reports;
    qr_set_continous_mode_callback(gateway, &Reports::Callback, &reports);
    WindowLookout lookout;
    double scanSeconds = -1;
    StopWhenSeen(lookout, reports, [&] { qr_stop(gateway); });
    After(0, [&] {
        const Clock::time_point start = Clock::now();
        qr_start_continous(gateway);
        scanSeconds = SecondsSince(start);
        gtk_main_quit();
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
