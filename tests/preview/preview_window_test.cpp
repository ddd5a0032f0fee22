// The preview window through the exports, as the host's user sees it on the desktop:
// its place and size in the X server, shown from any host thread, and the error a
// host gets when there is no display at all.
#include "ChildProcess.h"
#include "HostSide.h"
#include "LogFolder.h"
#include "ReferenceOverlay.h"
#include "TestPictures.h"
#include "XWindow.h"
#include "virtual_webcam.h"

#include <vindrel/vindrel.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kWindowTitle = "Vindrel";
const cv::Size kPicture{640, 480};

void Serve(int index, const cv::Mat& picture) {
    vwebcam::SetFrame(index, picture.cols, picture.rows, picture.data, picture.step);
}

cv::Mat CodePicture(const std::wstring& text) {
    return vtest::PlaceInGuide(vtest::RenderSymbol(ZXing::BarcodeFormat::QRCode, text, 4), kPicture);
}

using vtest::ScanAndRead;

// A hang is the fault looked for here, so a body still running after `limit` ends the
// whole process with a message instead of blocking until the runner's own timeout.
void FinishWithin(std::chrono::seconds limit, const std::string& what, std::function<void()> body) {
    std::packaged_task<void()> task(std::move(body));
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "HANG: %s still running after %lld s\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
    done.get();
}

bool IsPreviewGreen(const cv::Vec3b& p) {
    return p[1] >= 200 && p[0] <= 80 && p[2] <= 80;
}

std::optional<ptest::WindowPlace> OurWindow() {
    return ptest::FindTopLevel(kWindowTitle, static_cast<long>(getpid()));
}

// Runs a normal scan on the calling thread while another thread keeps looking for the
// preview window; returns how many looks found it shown.
int ScanCountingWindowSightings(void* gateway) {
    std::atomic<bool> scanning{true};
    std::atomic<int> sightings{0};
    std::thread watcher([&] {
        while (scanning.load()) {
            if (const auto place = OurWindow(); place && place->viewable) {
                ++sightings;
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    try {
        qr_start_normal(gateway);
    } catch (...) {
        scanning.store(false);
        watcher.join();
        throw;
    }
    scanning.store(false);
    watcher.join();
    return sightings.load();
}

struct SettledWindow {
    ptest::WindowPlace place;
    cv::Rect picture; // where the served (green) picture shows, desktop coordinates
    cv::Mat shown;    // the window as the screen showed it
};

// Scans on a thread of its own until the preview window has kept its place and size
// for half a second while showing the picture, then stops the scan from here. Qt opens
// a window and moves or sizes it later, from events, so early samples may differ.
std::optional<SettledWindow> ScanUntilWindowSettles(void* gateway) {
    std::atomic<bool> scanning{true};
    std::exception_ptr failure;
    std::thread scan([&] {
        try {
            qr_start_normal(gateway);
        } catch (...) {
            failure = std::current_exception();
        }
        scanning.store(false);
    });
    std::optional<SettledWindow> settled;
    std::optional<ptest::WindowPlace> previous;
    int unchanged = 0;
    cv::Mat lastShown;
    while (scanning.load() && !settled) {
        std::this_thread::sleep_for(50ms);
        const auto place = OurWindow();
        unchanged = place && place->viewable && place == previous ? unchanged + 1 : 0;
        previous = place;
        if (unchanged < 10) {
            continue;
        }
        // Two equal pictures in a row: the window's own store fills with Qt's next paint.
        const cv::Mat shown = ptest::CaptureWindow(kWindowTitle, static_cast<long>(getpid()));
        const bool repeated = !shown.empty() && shown.size() == lastShown.size() &&
                              std::equal(shown.datastart, shown.dataend, lastShown.datastart);
        lastShown = shown;
        if (!repeated) {
            continue;
        }
        // Rows and columns mostly green: the toolbar's icons are green too, but small.
        // Plain loops: OpenCV's parallel loops synchronise inside a library
        // ThreadSanitizer cannot see into.
        std::vector<int> perRow(shown.rows, 0);
        std::vector<int> perColumn(shown.cols, 0);
        for (int y = 0; y < shown.rows; ++y) {
            for (int x = 0; x < shown.cols; ++x) {
                if (IsPreviewGreen(shown.at<cv::Vec3b>(y, x))) {
                    ++perRow[y];
                    ++perColumn[x];
                }
            }
        }
        const auto span = [](const std::vector<int>& counts) {
            const auto full = [](int count) { return count >= 100; };
            const auto first = std::find_if(counts.begin(), counts.end(), full);
            const auto last = std::find_if(counts.rbegin(), counts.rend(), full);
            return first == counts.end() ? std::pair<int, int>{0, 0}
                                         : std::pair<int, int>{static_cast<int>(first - counts.begin()),
                                                               static_cast<int>(counts.rend() - last)};
        };
        const auto [top, bottom] = span(perRow);
        const auto [left, right] = span(perColumn);
        if (bottom > top && right > left) {
            const cv::Rect box(left, top, right - left, bottom - top);
            settled = SettledWindow{*place, box + cv::Point(place->x, place->y), shown};
        }
    }
    qr_stop(gateway);
    scan.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return settled;
}

class PreviewWindow : public ::testing::Test {
protected:
    void SetUp() override {
        vwebcam::Reset();
        vwebcam::AddDevice(0);
        vwebcam::SetFramePeriod(0, 33ms);
        Serve(0, vtest::BlankFrame(kPicture));
        gateway = qr_create_gateway();
        ASSERT_NE(gateway, nullptr);
    }
    void TearDown() override {
        qr_destroy_gateway(gateway);
        vwebcam::Reset();
    }

    ptest::DisplayKeepAlive desktop;
    vtest::LogFolder log;
    void* gateway = nullptr;
};

// ------------------------------------------------------------ placement

struct Placement {
    const char* name;
    int x, y, width, height;
    cv::Point at;                      // where the window ends up; (0, 0) is where it opens
    std::optional<cv::Size> resizedTo; // nullopt: sized by the picture, shown 1:1
};

void PrintTo(const Placement& p, std::ostream* os) {
    *os << p.name << " (" << p.x << "," << p.y << ")+(" << p.width << "," << p.height << ")";
}

class PreviewPlacement : public PreviewWindow, public ::testing::WithParamInterface<Placement> {};

TEST_P(PreviewPlacement, WindowOnTheDesktopFollowsTheTable) {
    const Placement& p = GetParam();
    Serve(0, cv::Mat(kPicture, CV_8UC3, cv::Scalar(0, 255, 0)));
    qr_gateway_init(gateway, 20, false, true, p.x, p.y, p.width, p.height, 0);
    qr_logs_enable(gateway, 1);

    const std::optional<SettledWindow> seen = ScanUntilWindowSettles(gateway);

    EXPECT_EQ(log.TextsOf("CameraController::SetPreviewSettings"),
              (std::vector<std::string>{"Location:" + std::to_string(p.x) + std::to_string(p.y),
                                        "Size:" + std::to_string(p.width) + std::to_string(p.height),
                                        "Max Horizontal: 1920 Vertical: 1080"}));
    ASSERT_TRUE(seen.has_value()) << "no settled window titled " << kWindowTitle << " showing the picture";
    const ptest::WindowPlace& window = seen->place;
    const cv::Rect windowRect(window.x, window.y, window.width, window.height);
    std::printf("window %dx%d at (%d,%d), picture shown %dx%d at (%d,%d)\n", windowRect.width, windowRect.height,
                windowRect.x, windowRect.y, seen->picture.width, seen->picture.height, seen->picture.x,
                seen->picture.y);
    EXPECT_EQ(windowRect.tl(), p.at);
    EXPECT_EQ(seen->picture & windowRect, seen->picture) << "picture at " << seen->picture;
    if (p.resizedTo) {
        EXPECT_EQ(windowRect.size(), *p.resizedTo);
    } else {
        // The window is the picture at its own size, with no bars around it.
        EXPECT_EQ(seen->picture.size(), kPicture) << "window " << windowRect;
        EXPECT_EQ(windowRect.size(), kPicture);
    }
    if (HasFailure()) {
        const std::string shot = ::testing::TempDir() + "preview-" + p.name + ".png";
        cv::imwrite(shot, seen->shown);
        std::printf("the window as shown: %s\n", shot.c_str());
    }
}

// Desktop 1920x1080 (Xvfb screen, no window manager); the webcam serves 640x480.
INSTANTIATE_TEST_SUITE_P(
    Desktop1920x1080, PreviewPlacement,
    ::testing::Values(Placement{"WholeDesktop", 0, 0, 1920, 1080, {0, 0}, std::nullopt},
                      Placement{"PlacedAndSized", 100, 100, 640, 480, {100, 100}, cv::Size(640, 480)},
                      Placement{"PlacedAndLarger", 300, 200, 800, 600, {300, 200}, cv::Size(800, 600)},
                      Placement{"TouchingBottomRight", 1279, 599, 640, 480, {1279, 599}, cv::Size(640, 480)},
                      Placement{"ReachingRightEdge", 1280, 599, 640, 480, {0, 0}, std::nullopt},
                      Placement{"TooNarrowToSize", 100, 100, 150, 480, {100, 100}, std::nullopt},
                      Placement{"ZeroEverything", 0, 0, 0, 0, {0, 0}, std::nullopt},
                      Placement{"LeftOfDesktop", -1, 0, 640, 480, {0, 0}, std::nullopt},
                      Placement{"SumWouldWrap", INT_MAX - 10, 0, 100, 100, {0, 0}, std::nullopt}),
    [](const ::testing::TestParamInfo<Placement>& named) { return std::string(named.param.name); });

// ------------------------------------------------------------ what the window shows

struct ShownCase {
    const char* name;
    int x, y, width, height;
    bool mirror;
};

void PrintTo(const ShownCase& c, std::ostream* os) {
    *os << c.name << " (" << c.x << "," << c.y << ")+(" << c.width << "," << c.height << ")"
        << (c.mirror ? " mirrored" : "");
}

class PreviewPixels : public PreviewWindow, public ::testing::WithParamInterface<ShownCase> {};

// The screen, read back from the X server, shows the composed picture pixel for pixel and
// nothing besides: no toolbar, no status bar, no margin.
TEST_P(PreviewPixels, WindowShowsTheComposedPictureAlone) {
    const ShownCase& c = GetParam();
    cv::Mat picture(kPicture, CV_8UC3);
    cv::RNG(7).fill(picture, cv::RNG::UNIFORM, 0, 256);
    Serve(0, picture);
    const cv::Mat expected = vtest::ReferenceOverlay(picture.clone(), c.mirror);
    qr_gateway_init(gateway, 60, false, true, c.x, c.y, c.width, c.height, 0);
    qr_set_preview_mirror(gateway, c.mirror);

    std::exception_ptr failure;
    std::thread scan([&] {
        try {
            qr_start_normal(gateway);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Qt places and paints the window from events, some frames after it opened.
    cv::Mat shown;
    int differing = -1;
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (differing != 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(100ms);
        shown = ptest::CaptureWindow(kWindowTitle, static_cast<long>(getpid()));
        if (shown.size() == expected.size()) {
            cv::Mat unequal;
            cv::compare(shown.reshape(1), expected.reshape(1), unequal, cv::CMP_NE);
            differing = cv::countNonZero(unequal);
        }
    }
    FinishWithin(30s, "the scan after qr_stop", [&] {
        qr_stop(gateway);
        scan.join();
    });
    if (failure) {
        std::rethrow_exception(failure);
    }

    ASSERT_EQ(shown.size(), kPicture) << "the window is not the picture's size";
    EXPECT_EQ(differing, 0) << "bytes differing from the composed picture";
    const std::optional<ptest::WindowPlace> place = OurWindow();
    if (place && c.width == kPicture.width) {
        EXPECT_EQ(cv::Point(place->x, place->y), c.x >= 0 ? cv::Point(c.x, c.y) : cv::Point(0, 0));
    }
    if (HasFailure()) {
        const std::string shot = ::testing::TempDir() + "preview-pixels-" + c.name + ".png";
        cv::imwrite(shot, shown);
        std::printf("the window as shown: %s\n", shot.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop1920x1080, PreviewPixels,
                         ::testing::Values(ShownCase{"PlacedMirrored", 100, 80, 640, 480, true},
                                           ShownCase{"PlacedPlain", 100, 80, 640, 480, false},
                                           ShownCase{"AutoSized", -1, 0, 640, 480, true}),
                         [](const ::testing::TestParamInfo<ShownCase>& named) {
                             return std::string(named.param.name);
                         });

// ------------------------------------------------------------ no window

TEST_F(PreviewWindow, PreviewOffOpensNoWindowButStillAppliesMirroring) {
    qr_gateway_init(gateway, 1, false, false, 100, 100, 640, 480, 0);
    qr_logs_enable(gateway, 1);

    EXPECT_EQ(ScanCountingWindowSightings(gateway), 0);

    EXPECT_EQ(log.TextsOf("CameraController::SetPreviewMirrorOnOff").size(), 1u);
    EXPECT_TRUE(log.TextsOf("CameraController::SetPreviewSettings").empty());
    EXPECT_TRUE(log.TextsOf("CameraController::SetPreview").empty());
}

// ------------------------------------------------------------ threads

// Window calls from several host threads: a back-end bound to the first thread that
// opened a window would hang once that thread has ended.
TEST_F(PreviewWindow, SuccessiveHostThreadsEachShowThePreview) {
    const std::wstring text = L"successive threads";
    Serve(0, CodePicture(text));
    qr_gateway_init(gateway, 5, false, true, 100, 100, 640, 480, 0);
    for (int round = 0; round < 4; ++round) {
        std::string data;
        FinishWithin(60s, "scan from host thread " + std::to_string(round), [&] {
            std::thread host([&] { data = ScanAndRead(gateway); });
            host.join();
        });
        EXPECT_EQ(data, "successive threads") << "round " << round;
    }
}

TEST_F(PreviewWindow, TwoGatewaysOneAfterTheOtherFromTheirOwnThreads) {
    vwebcam::AddDevice(1);
    vwebcam::SetFramePeriod(1, 33ms);
    Serve(0, CodePicture(L"first gateway"));
    Serve(1, CodePicture(L"second gateway"));
    void* second = qr_create_gateway();
    ASSERT_NE(second, nullptr);
    qr_gateway_init(gateway, 5, false, true, 100, 100, 640, 480, 0);
    qr_gateway_init(second, 5, false, true, 200, 200, 640, 480, 1);

    std::vector<std::string> results;
    FinishWithin(90s, "scans of two gateways", [&] {
        for (void* g : {gateway, second, gateway}) {
            std::thread host([&] { results.push_back(ScanAndRead(g)); });
            host.join();
        }
    });
    EXPECT_EQ(results, (std::vector<std::string>{"first gateway", "second gateway", "first gateway"}));
    qr_destroy_gateway(second);
}

// ------------------------------------------------------------ no display

struct ChildRun {
    int exitCode = -1;
    std::string output;
};

// Runs the helper host with no display in its environment.
ChildRun RunWithoutDisplay(const std::string& mode) {
    const std::string command =
        std::string("env -u DISPLAY -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY '") + NO_DISPLAY_HOST + "' " + mode + " 2>&1";
    // A few short scans without a window.
    const vtest::ChildOutcome child = vtest::RunShell(command, std::chrono::seconds(60));
    ChildRun run;
    run.exitCode = child.status;
    run.output = child.out;
    return run;
}

TEST(PreviewWithoutDisplay, ScanWithPreviewThrowsToTheHostWhichCarriesOn) {
    vtest::LogFolder log; // the child inherits the state folder
    const ChildRun run = RunWithoutDisplay("preview");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("caught std::runtime_error twice"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("data after re-init without preview: no display needed"), std::string::npos)
        << run.output;
}

TEST(PreviewWithoutDisplay, ScanWithoutPreviewNeedsNoDisplay) {
    vtest::LogFolder log;
    const ChildRun run = RunWithoutDisplay("no-preview");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("data: no display needed"), std::string::npos) << run.output;
}

} // namespace
