// A GTK 3 host running gtk_main: scans with the preview on from the main loop's
// thread (from a timeout callback, as a button's handler would) and from worker
// threads, while its own window keeps being drawn and its own timeouts keep firing.
#include "HostRig.h"
#include "HostScenarios.h"
#include "LogFolder.h"
#include "Watchdog.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

using namespace hosttest;
using Clock = std::chrono::steady_clock;

// Runs the four shared scan scenarios inside a real gtk_main. The fixture is also the HostLoop:
// SetUp builds a window, a periodic timeout and a gateway, and each test hands itself and that
// gateway to a scenario. The scenario queues its work as GLib sources first and then calls
// RunLoop, which returns once one of those sources has led to gtk_main_quit. The tick and draw
// counters rise on the loop's thread and are atomic because a worker may read them meanwhile.
class GtkHost : public ::testing::Test, public HostLoop {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "GTK host");
        // Keeps clear of the preview, which is asked for at x 100 with width 640 and so ends at
        // 740.
        gtk_window_move(GTK_WINDOW(window), 900, 100);
        gtk_window_set_default_size(GTK_WINDOW(window), 200, 150);
        area = gtk_drawing_area_new();
        gtk_container_add(GTK_CONTAINER(window), area);
        // The unary plus turns the lambda into the plain function pointer that G_CALLBACK can
        // cast. Returning FALSE lets GTK go on with its own drawing.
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
                // Only marks the area as dirty; `draws` rises later, when the loop gets round to
                // the draw event.
                gtk_widget_queue_draw(self->area);
                return G_SOURCE_CONTINUE;
            },
            this);
        gateway = qr_create_gateway();
        ASSERT_NE(gateway, nullptr);
    }
    void TearDown() override {
        qr_destroy_gateway(gateway);
        // Zero means SetUp stopped before adding the timeout. The default main context outlives
        // the fixture, so a source left in it would call into a dead object during the next test.
        if (tick != 0) {
            g_source_remove(tick);
        }
        if (window != nullptr) {
            gtk_widget_destroy(window);
        }
    }

    // Runs `job` once from the main loop after `ms` milliseconds.
    static void After(guint ms, std::function<void()> job) {
        // The callback gets a single pointer and runs after this function has returned, so the job
        // lives on the heap. GLib calls the delete function when the source is removed.
        auto* owned = new std::function<void()>(std::move(job));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, ms,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // Even with a delay of 0 the job waits for the loop to dispatch it; it never runs inside this
    // call.
    void Soon(std::function<void()> job) override { After(0, std::move(job)); }
    void Quit() override { gtk_main_quit(); }
    void QuitFromAnyThread() override {
        // GTK may only be called from its own thread, whereas g_idle_add may be called from others
        // and has the callback run by the main loop.
        g_idle_add(
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }
    void QuitWhenPreviewGone() override {
        auto* start = new Clock::time_point(Clock::now());
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 100,
            [](gpointer data) -> gboolean {
                // Checks every 100 ms; after 10 s the loop ends even if the window is still there,
                // and the scenario's last expectation reports it.
                if (PreviewShownNow() && SecondsSince(*static_cast<Clock::time_point*>(data)) < 10.0) {
                    return G_SOURCE_CONTINUE;
                }
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            start, [](gpointer data) { delete static_cast<Clock::time_point*>(data); });
    }
    void ServeCodeOnceShown(WindowLookout& lookout) override {
        struct Poll {
            WindowLookout* lookout;
            int firedWhileShown;
        };
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 50,
            [](gpointer data) -> gboolean {
                auto* poll = static_cast<Poll*>(data);
                // The left side guards the counter, so firings before the first sighting don't
                // count. Ten firings 50 ms apart span about 450 ms, room for some 22 ticks of the
                // 20 ms timeout where the scenarios ask for 10.
                if (poll->lookout->SightingsAtPlacement() >= 1 && ++poll->firedWhileShown == 10) {
                    ServeCode();
                    return G_SOURCE_REMOVE;
                }
                return G_SOURCE_CONTINUE;
            },
            new Poll{&lookout, 0}, [](gpointer data) { delete static_cast<Poll*>(data); });
    }
    void StopWhenSeen(WindowLookout& lookout, Reports& reports, std::function<void()> stop) override {
        const Clock::time_point start = Clock::now();
        // `lookout` and `reports` are held by reference and must outlive the loop; `stop` is
        // copied.
        auto poll = std::make_shared<std::function<bool()>>([start, &lookout, &reports, stop] {
            if ((lookout.SightingsAtPlacement() >= 1 && reports.CountOf(kCodeText) >= 1) ||
                SecondsSince(start) > 20.0) {
                // May block until the scan has ended. Returning false afterwards removes the
                // source, so it is called once.
                stop();
                return false;
            }
            return true;
        });
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 100,
            [](gpointer data) -> gboolean {
                // Two dereferences: the data pointer leads to a heap-held shared_ptr, and that to
                // the function. The heap copy keeps the function alive once the local `poll` is
                // gone.
                return (**static_cast<std::shared_ptr<std::function<bool()>>*>(data))() ? G_SOURCE_CONTINUE
                                                                                        : G_SOURCE_REMOVE;
            },
            new std::shared_ptr<std::function<bool()>>(poll),
            [](gpointer data) { delete static_cast<std::shared_ptr<std::function<bool()>>*>(data); });
    }
    void RunLoop() override {
        // Lives exactly as long as gtk_main runs. Its 60 s exceed the 20 s stop limit plus the 10
        // s wait for the window, so those run out first.
        const vtest::Watchdog watchdog(std::chrono::seconds(60), "GTK host main loop");
        gtk_main();
    }
    int Ticks() const override { return ticks.load(); }
    int Draws() const override { return draws.load(); }

    ptest::DisplayKeepAlive desktop;
    vtest::LogFolder log;
    // Built before SetUp creates the gateway and destroyed after TearDown has destroyed it, so
    // device 0 exists for the gateway's whole life.
    Camera camera;
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    guint tick = 0;
    std::atomic<int> ticks{0};
    std::atomic<int> draws{0};
    void* gateway = nullptr;
};

// The scan occupies the loop's thread here, so ticks and draws can rise only if the scan itself
// dispatches the host's events.
TEST_F(GtkHost, NormalScanOnTheMainLoopThreadShowsThePreviewAndKeepsTheHostDrawing) {
    NormalScanOnTheLoopThread(*this, gateway);
}

TEST_F(GtkHost, NormalScanOnAWorkerThreadWhileTheMainLoopRuns) {
    NormalScanOnAWorkerThread(*this, gateway);
}

TEST_F(GtkHost, ContinuousScanOnAWorkerStoppedByAMainLoopTimeout) {
    ContinuousScanOnAWorkerStoppedFromTheLoop(*this, gateway);
}

TEST_F(GtkHost, ContinuousScanOnTheMainLoopThreadStoppedByATimeout) {
    ContinuousScanOnTheLoopThreadStoppedByATimer(*this, gateway);
}

} // namespace
