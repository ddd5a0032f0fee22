// The C host of c_status_host.c without a reachable display: a status and a text
// instead of the process ending, and the gateway still scans without the preview.
#include "TestPictures.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The defaults stand for a command that never started: exited stays false and status stays -1, a
// value no normal exit can give.
struct Outcome {
    bool exited = false;
    int status = -1;
    std::string out;
};

// Reads the child's output until the pipe closes and only then calls pclose, so a child with much
// to print is not left blocked on a full pipe.
Outcome RunHost(const std::string& command) {
    Outcome outcome;
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
        return outcome;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
        outcome.out += buffer;
    }
    const int status = pclose(out);
    outcome.exited = WIFEXITED(status);
    outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(CStatusHost, PreviewWithoutADisplayIsAStatusNotAnAbort) {
    char folder[] = "/tmp/vindrel-c-status-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string picture = std::string(folder) + "/qr.png";
    ASSERT_TRUE(cv::imwrite(picture, vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"no window")));
    struct Case {
        const char* what;
        // Goes unquoted into the env command line, so it can hold either an option or an
        // assignment. It must stay behind the other -u options, because env takes its options
        // before its assignments.
        const char* display; // the environment's display setting
    } cases[] = {{"no DISPLAY", "-u DISPLAY"}, {"unreachable display", "DISPLAY=:4711"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The Wayland display and Qt platform settings are removed too, or a desktop session could
        // still offer the preview a window. The closing 2>&1 sends stderr into the compared text,
        // so one stray warning line fails the test.
        const std::string command = std::string("env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + c.display +
                                    " LD_PRELOAD=" VWEBCAM_PRELOAD_PATH " VWEBCAM_IMAGES=" + picture +
                                    " VWEBCAM_FPS=30 XDG_STATE_HOME=" + folder + " " C_STATUS_HOST_PATH " 2>&1";
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = RunHost(command);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_TRUE(o.exited) << o.out;
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(o.out, "init=0 scan=3 continuous=3 error=no display can be reached: the preview window cannot be "
                         "shown\nafter=0 text=no window\n");
    }
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

} // namespace
