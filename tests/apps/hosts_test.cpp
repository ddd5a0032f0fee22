// The host programs (vindrel-scan, the Python example) and the demo's scan, run as
// separate processes under the preloaded virtual webcam, as a user runs them.
#include "ChildProcess.h"
#include "LogFolder.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using vtest::Utf8;

struct Outcome {
    int status = -1; // exit status, or -1 when killed
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `args` with this process's environment plus `env`; stderr goes to a file so
// that a chatty child never blocks on a full pipe. Once `stopWhen` holds for the
// output so far, the child gets SIGTERM, as a user's Ctrl-C. A child still running
// after `limit` is killed and fails the test.
Outcome RunChild(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const std::string& scratch, const std::function<bool(const std::string&)>& stopWhen = {},
                 std::chrono::seconds limit = std::chrono::seconds(45)) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        all[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        all[name] = value;
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : all) {
        entries.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : entries) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argStore = args;
    std::vector<char*> argv;
    for (auto& a : argStore) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const std::string errPath = scratch + "/stderr.txt";
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(pipeFds[1], 1);
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(errFd, 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    setpgid(pid, pid);
    bool stopped = false;
    const vtest::ChildOutcome child = vtest::AwaitChild(pid, pipeFds[0], limit, args[0], [&](const std::string& out) {
        if (!stopped && stopWhen && stopWhen(out)) {
            kill(pid, SIGTERM);
            stopped = true;
        }
    });
    Outcome outcome;
    outcome.status = child.status < 128 ? child.status : -1;
    outcome.out = child.out;
    outcome.err = ReadFile(errPath);
    return outcome;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class Hosts : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vindrel-hosts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + scratch + "'").c_str()); }

    std::string Picture(const std::string& name, const cv::Mat& bgr) const {
        const std::string path = scratch + "/" + name + ".png";
        EXPECT_TRUE(cv::imwrite(path, bgr));
        return path;
    }

    // The environment of a host run under the preloaded webcam serving `images` as camera 0.
    std::map<std::string, std::string> Camera(const std::string& images, int fps = 30, int framesEach = 1) const {
        return {{"LD_PRELOAD", VWEBCAM_PRELOAD_PATH},
                {"VWEBCAM_IMAGES", images},
                {"VWEBCAM_FPS", std::to_string(fps)},
                {"VWEBCAM_FRAMES_PER_IMAGE", std::to_string(framesEach)},
                {"LC_ALL", "C.UTF-8"}};
    }

    std::string scratch;
};

TEST_F(Hosts, PythonExampleScansThroughTheModule) {
    const std::string qr = Picture("qr", vtest::NonAsciiFrame());
    const std::string blank = Picture("blank", vtest::BlankFrame());
    struct Case {
        const char* what;
        std::string images;
        const char* devices;
        int status;
        std::string out;
        const char* err;
    } cases[] = {
        {"non-ASCII QR code", qr, "0", 0, Utf8(vtest::NonAsciiText()) + "\tQRCode\n", ""},
        {"no code before the timeout", blank, "0", 1, "", "no code"},
        {"no camera 0", qr, "4", 2, "", "camera 0 cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto env = Camera(c.images);
        env["VWEBCAM_DEVICES"] = c.devices;
        env["PYTHONPATH"] = PYTHON_MODULE_PATH;
        const Outcome o = RunChild(
            {"/usr/bin/python3", SCAN_PY_PATH, "--library", VINDREL_LIBRARY_PATH, "--timeout", "1"}, env, scratch);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, c.out);
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
}

TEST_F(Hosts, ScanCommandReportsResultsAndFailuresByExitStatus) {
    const std::string qr = Picture("qr", vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"tab\there"));
    const std::string blank = Picture("blank", vtest::BlankFrame());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* devices;
        int status;
        std::string out; // exact stdout, or a prefix when it ends in '*'
        const char* err;
    } cases[] = {
        {"code, tab escaped", {}, "0", 0, "tab\\there\tQRCode\n", ""},
        {"no code before the timeout", {"--timeout", "0"}, "0", 1, "Data: Error!!!\tFormat: Error!!!\n", ""},
        {"camera that does not exist", {"--camera", "3"}, "0", 2, "", "camera 3 cannot be opened"},
        {"help", {"--help"}, "0", 0, "Usage: vindrel-scan*", ""},
        {"unknown option", {"--frobnicate"}, "0", 64, "", "unknown option"},
        {"duration without continuous", {"--duration", "1"}, "0", 64, "", "continuous"},
        {"bad placement", {"--preview=1,2,3"}, "0", 64, "", "X,Y,W,H"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto env = Camera(c.what == std::string("no code before the timeout") ? blank : qr);
        env["VWEBCAM_DEVICES"] = c.devices;
        std::vector<std::string> args = {VINDREL_SCAN_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = RunChild(args, env, scratch);
        EXPECT_EQ(o.status, c.status) << o.err;
        if (!c.out.empty() && c.out.back() == '*') {
            EXPECT_EQ(o.out.rfind(c.out.substr(0, c.out.size() - 1), 0), 0u) << o.out;
        } else {
            EXPECT_EQ(o.out, c.out);
        }
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
}

TEST_F(Hosts, ScanCommandWritesSnapshotAndLog) {
    vtest::LogFolder logs; // the child inherits XDG_STATE_HOME
    const std::string qr = Picture("qr", vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"snap"));
    const std::string snapshot = scratch + "/snapshot.png";
    const Outcome o = RunChild({VINDREL_SCAN_PATH, "--snapshot", snapshot, "--log", "--no-mirror", "--brightness", "7"},
                               Camera(qr), scratch);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "snap\tQRCode\n");
    EXPECT_NE(o.err.find("snapshot written to " + snapshot), std::string::npos) << o.err;
    const cv::Mat picture = cv::imread(snapshot);
    EXPECT_EQ(picture.size(), vtest::kVga);
    EXPECT_FALSE(logs.TextsOf("MediaGateway::UpdateBrighness").empty());
    EXPECT_FALSE(logs.TextsOf("DecodeBarcode::decode").empty());
}

// What CI checks of the demo: its continuous scan over the generated pictures.
TEST_F(Hosts, DemoScanReportsEveryCodeInOrderAndGapsAsErrors) {
    const Outcome frames = RunChild({DEMO_FRAMES_PATH, scratch}, {}, scratch);
    ASSERT_EQ(frames.status, 0) << frames.err;
    std::string images = frames.out;
    while (!images.empty() && images.back() == '\n') {
        images.pop_back();
    }
    const std::vector<std::string> expected = Lines(ReadFile(scratch + "/expected.tsv"));
    ASSERT_EQ(expected.size(), 4u);
    ASSERT_EQ(expected[0], Utf8(vtest::NonAsciiText()) + "\tQRCode");
    ASSERT_EQ(expected[1], "4006381333931 52495\tEAN-13 Extention");

    // As scripts/demo.sh runs it: 2 s per picture, reports every 1 s. A busy machine
    // stretches the pictures' times, so the scan is stopped once the no-code report
    // after the last code is in (or after 90 s).
    const std::string lastCode = expected.back() + "\n";
    const Outcome o = RunChild(
        {VINDREL_SCAN_PATH, "--continuous", "--ean", "--interval", "1", "--duration", "90"}, Camera(images, 10, 20),
        scratch,
        [&](const std::string& out) {
            const auto last = out.find(lastCode);
            return last != std::string::npos && out.find("\tError!!!\n", last) != std::string::npos;
        },
        std::chrono::seconds(100));
    ASSERT_EQ(o.status, 0) << o.err;

    const std::vector<std::string> lines = Lines(o.out);
    const std::string noCode = "\tError!!!";
    size_t next = 0;           // the next expected code
    bool gapSinceCode = false; // a no-code report since the last code changed
    for (const std::string& line : lines) {
        if (line == noCode) {
            gapSinceCode = true;
            continue;
        }
        if (next > 0 && line == expected[next - 1]) {
            continue; // the code still in view, reported again
        }
        ASSERT_LT(next, expected.size()) << "unexpected report: " << line << "\n" << o.out;
        EXPECT_EQ(line, expected[next]) << o.out;
        EXPECT_TRUE(gapSinceCode) << "no no-code report before " << line << "\n" << o.out;
        gapSinceCode = false;
        ++next;
    }
    EXPECT_EQ(next, expected.size()) << o.out;
    EXPECT_TRUE(gapSinceCode) << "no no-code report after the last code\n" << o.out;
}

} // namespace
