// `vindrel-scan --list-cameras`, run as a user runs it, under the preloaded webcam.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs the scanner binary in a shell with the webcam library preloaded and compares its exit
// status, stdout and stderr with exact expected values. RunScanCommand puts the simulated devices
// into the environment, takes stdout and status from the child process and collects stderr through
// a temporary file, and the tests below check the Outcome it returns.
struct Outcome {
    // Stays -1 when mkstemp fails, so a test expecting 0 or 64 fails as well.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the command with `env` before it; its stderr goes to a file read back afterwards.
Outcome RunScanCommand(const std::string& env, const std::string& arguments) {
    char errPath[] = "/tmp/vindrel-list-err-XXXXXX";
    const int errFd = mkstemp(errPath);
    if (errFd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return {};
    }
    // Only the unique name is needed; the shell opens the file itself through 2>.
    close(errFd);
    const std::string command =
        "env LD_PRELOAD=" VWEBCAM_PRELOAD_PATH " " + env + " " VINDREL_SCAN_PATH " " + arguments + " 2>" + errPath;
    // Listing cameras takes well under a second.
    const vtest::ChildOutcome run = vtest::RunShell(command, std::chrono::seconds(30));
    Outcome outcome;
    outcome.status = run.status;
    outcome.out = run.out;
    std::ifstream err(errPath);
    std::ostringstream text;
    text << err.rdbuf();
    outcome.err = text.str();
    std::remove(errPath);
    return outcome;
}

// Indexes and names pair up by position, and the output is sorted by index: 4,0 with Rear,Front
// cam gives 0 Front cam, then 4 Rear, while metadata node 1 is left out. A tab separates the two
// columns, so a tab inside a name is printed as a backslash and t.
TEST(ListCamerasCommand, PrintsOneLinePerCaptureCamera) {
    struct Case {
        const char* what;
        std::string env;
        std::string out;
        std::string err;
    } cases[] = {
        {"none", "VWEBCAM_DEVICES=", "", "vindrel-scan: no cameras found\n"},
        {"one", "VWEBCAM_DEVICES=0", "0\tVirtual webcam 0\n", ""},
        {"several with a gap and a metadata node",
         "VWEBCAM_DEVICES=4,0 'VWEBCAM_NAMES=Rear,Front cam' VWEBCAM_META_DEVICES=1", "0\tFront cam\n4\tRear\n", ""},
        {"UTF-8 name, tab escaped",
         "VWEBCAM_DEVICES=2 'VWEBCAM_NAMES=Gr\xC3\xBC\xC3\x9F"
         "e\tHD'",
         "2\tGr\xC3\xBC\xC3\x9F"
         "e\\tHD\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = RunScanCommand(c.env, "--list-cameras");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

TEST(ListCamerasCommand, HelpNamesTheOption) {
    const Outcome o = RunScanCommand("", "--help");
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("--list-cameras"), std::string::npos) << o.out;
    EXPECT_EQ(RunScanCommand("", "--list-cameras=yes").status, 64);
}

} // namespace
