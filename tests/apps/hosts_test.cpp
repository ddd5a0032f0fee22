// The host programs (vindrel-scan, the Python example) and the demo's scan, run as
// separate processes under the preloaded virtual webcam, as a user runs them.
#include "ChildProcess.h"
#include "LogFolder.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Draws barcode pictures into a scratch folder, starts a real program on them and compares its
// exit status, standard output and standard error with a table of cases. Camera builds the
// environment that feeds the pictures to a webcam scan; runs that read picture files go without
// it. RunChild merges that environment with this process's own, forks, waits and returns an
// Outcome. Runs within a test follow one another and share the scratch folder, where each
// overwrites the last one's stderr file. The scanner's expected statuses are 0 success, 1 no code,
// 2 unreadable input, 3 no display, 4 snapshot not written, 64 wrong usage and 130 interrupted.
extern char** environ;

namespace {

using vtest::Utf8;

// A run that could not even be started keeps the default status of -1, so it cannot be mistaken
// for any exit status the tests expect.
struct Outcome {
    int status = -1; // exit status, or -1 when killed
    std::string out;
    std::string err;
};

// A file that is missing or cannot be opened gives an empty text rather than an error. The SIGINT
// test depends on this: it polls a log that may not exist yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An `env` value that removes the variable from the child's environment.
const std::string kUnset = "\x01unset";

// Runs `args` with this process's environment plus `env`; stderr goes to a file so
// that a chatty child never blocks on a full pipe. Once `stopWhen` holds for the
// output so far, the child gets SIGTERM, as a service manager stops it. `started`
// is told the child's process id. A child still running after `limit` is killed and
// fails the test.
Outcome RunChild(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const std::string& scratch, const std::function<bool(const std::string&)>& stopWhen = {},
                 const std::function<void(pid_t)>& started = {},
                 std::chrono::seconds limit = std::chrono::seconds(45)) {
    // Keyed by name so that a value in `env` replaces the inherited one instead of standing beside
    // it. An inherited entry without '=' is kept under its whole text with an empty value.
    std::map<std::string, std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        all[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        all[name] = value;
    }
    // The marker is compared after merging, so it removes a variable whether it was inherited or
    // set by the test's own map, as when a test starts from Camera and then takes a name out.
    std::vector<std::string> entries;
    for (const auto& [name, value] : all) {
        if (value != kUnset) {
            entries.push_back(name + "=" + value);
        }
    }
    // These pointers lead into the strings of `entries`, so that vector must not grow or change
    // from here until execve has run. The closing null is what tells execve where the list ends.
    std::vector<char*> envp;
    for (auto& e : entries) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // execve takes pointers to non-const characters while `args` is const, hence a copy of its
    // own. The same rule holds as for the environment: no change to `argStore` once the pointers
    // are taken.
    std::vector<std::string> argStore = args;
    std::vector<char*> argv;
    for (auto& a : argStore) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // One fixed name per scratch folder, truncated at each start: the text must be read before the
    // next run in the same test begins.
    const std::string errPath = scratch + "/stderr.txt";
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    // Everything that allocates is done before the fork. The child then makes plain system calls
    // only, because a lock held by another thread at the moment of the fork would stay locked in
    // the child for good.
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leads a process group of its own. Parent and child both make this call, so the
        // group exists whichever of them runs first; the one that comes late changes nothing.
        setpgid(0, 0);
        dup2(pipeFds[1], 1);
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(errFd, 2);
        // Both original pipe ends go once descriptor 1 stands for the writing end, so the started
        // program does not inherit spare copies.
        close(pipeFds[0]);
        close(pipeFds[1]);
        // No search through PATH takes place, so args[0] has to be a path to the program itself.
        // The call returns only on failure, and the child then reports status 127, as a shell does
        // for a command it cannot find.
        execve(argv[0], argv.data(), envp.data());
        // _exit rather than exit: the forked copy must not run the test process's exit handlers or
        // flush output buffers it inherited, which would print their content twice.
        _exit(127);
    }
    // As long as the parent held the writing end open, reading the pipe would not come to an end
    // of file even after the child had gone.
    close(pipeFds[1]);
    setpgid(pid, pid);
    // Called on this thread before any output is read and before the wait with its limit begins. A
    // callback that has to wait for something must do so on a thread of its own, as the SIGINT
    // test does.
    if (started) {
        started(pid);
    }
    // The output still contains what `stopWhen` looked for when more of it arrives, so this flag
    // keeps the signal to a single SIGTERM.
    bool stopped = false;
    const vtest::ChildOutcome child = vtest::AwaitChild(pid, pipeFds[0], limit, args[0], [&](const std::string& out) {
        if (!stopped && stopWhen && stopWhen(out)) {
            kill(pid, SIGTERM);
            stopped = true;
        }
    });
    Outcome outcome;
    // A child ended by a signal is kept apart from one that exited: a program that handles SIGTERM
    // and exits with 0 gives 0 here, one that dies of it gives -1.
    outcome.status = child.signalled ? -1 : child.status;
    outcome.out = child.out;
    // Read only after the child has been waited for, when what it wrote to the file is complete.
    outcome.err = ReadFile(errPath);
    return outcome;
}

// `out` is `pattern`, each '*' in it standing for one or more characters.
bool MatchesWithGaps(const std::string& out, const std::string& pattern) {
    // `at` is the earliest place in `out` where the next piece may begin, `from` the start of the
    // next piece in `pattern`. For the pattern "[*]" and the output "[12]", the piece "[" is found
    // at 0 and `at` becomes 2, which leaves one character for the gap.
    std::size_t at = 0;
    std::size_t from = 0;
    for (std::size_t star = pattern.find('*'); star != std::string::npos; star = pattern.find('*', from)) {
        const std::string piece = pattern.substr(from, star - from);
        // The first piece is tied to the start of the output: rfind with position 0 looks there
        // and nowhere else. Later pieces are taken at their first occurrence from `at` on.
        const std::size_t found = from == 0 ? (out.rfind(piece, 0) == 0 ? 0 : std::string::npos) : out.find(piece, at);
        if (found == std::string::npos) {
            return false;
        }
        // The extra 1 is the character a '*' must cover at the least. It may carry `at` beyond the
        // end of `out`; the next find then fails, as does the size test at the end.
        at = found + piece.size() + 1;
        from = star + 1;
    }
    // No star was met, so the text has to be equal as a whole.
    if (from == 0) {
        return out == pattern;
    }
    const std::string last = pattern.substr(from);
    // The last piece is tied to the end of the output. The size test keeps it from overlapping the
    // gap: for "[*]" and "[]", `at` is 2 and the last piece has 1 character, so 3 are needed and 2
    // are there.
    return out.size() >= at + last.size() && out.compare(out.size() - last.size(), last.size(), last) == 0;
}

// The eight numbers of the first "corners" in a JSON line; empty when there are none.
std::vector<int> CornersOf(const std::string& json) {
    std::vector<int> corners;
    const std::size_t list = json.find("\"corners\": [");
    if (list == std::string::npos) {
        return corners;
    }
    // 12 is the length of the searched text, from its opening quote to the bracket, so the cut
    // starts at the first number and stops before the closing bracket.
    std::istringstream numbers(json.substr(list + 12, json.find(']', list) - list - 12));
    for (std::string number; std::getline(numbers, number, ',');) {
        // stoi skips the blank after each comma. A piece that is no number makes it throw, which
        // fails the test.
        corners.push_back(std::stoi(number));
    }
    return corners;
}

// A final newline does not yield an extra empty line, while an empty line in the middle is kept.
// "a\n\nb\n" gives three lines: "a", an empty one and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Gives each test a new folder for its pictures, logs of standard error and other output, and
// removes it afterwards, so tests can run side by side without meeting each other's files.
class Hosts : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X
        // characters.
        char pattern[] = "/tmp/vindrel-hosts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
    }
    // Also runs when SetUp failed. `scratch` is then still empty, and the quotes make the command
    // name an empty path instead of leaving rm without an argument.
    void TearDown() override { std::system(("rm -rf '" + scratch + "'").c_str()); }

    // PNG keeps the pixels exactly, so the webcam and the file reader start from the same picture.
    // A name used again overwrites the earlier file, which is fine once the child that read it has
    // ended.
    std::string Picture(const std::string& name, const cv::Mat& bgr) const {
        const std::string path = scratch + "/" + name + ".png";
        EXPECT_TRUE(cv::imwrite(path, bgr));
        return path;
    }

    // The environment of a host run under the preloaded webcam serving `images` as camera 0.
    std::map<std::string, std::string> Camera(const std::string& images, int fps = 30, int framesEach = 1) const {
        // Returned as a fresh map, so a test can replace or add entries for one case without
        // touching the next. A picture stays in view for `framesEach` / `fps` seconds: 20 frames
        // at 10 per second make 2 seconds.
        return {{"LD_PRELOAD", VWEBCAM_PRELOAD_PATH},
                {"VWEBCAM_IMAGES", images},
                {"VWEBCAM_FPS", std::to_string(fps)},
                {"VWEBCAM_FRAMES_PER_IMAGE", std::to_string(framesEach)},
                {"LC_ALL", "C.UTF-8"}};
    }

    std::string scratch;
};

// Checks that the Python example passes on the text, the format and the failure as exit status 0,
// 1 or 2. In the last case the picture holds a code, but the webcam is given the number 4, so
// opening camera 0 has to fail.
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
        // Built anew for each case, so the device list of one case does not reach the next.
        auto env = Camera(c.images);
        env["VWEBCAM_DEVICES"] = c.devices;
        env["PYTHONPATH"] = PYTHON_MODULE_PATH;
        const Outcome o = RunChild(
            {"/usr/bin/python3", SCAN_PY_PATH, "--library", VINDREL_LIBRARY_PATH, "--timeout", "1"}, env, scratch);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, c.out);
        // find returns 0 for an empty text, so a case without an expected message passes whatever
        // standard error says; `out` is compared in full.
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
}

// Covers the option syntax and the exit statuses of a normal scan. Wrong usage has to give 64 with
// nothing on standard output, although a camera showing a readable code is there, so the arguments
// must have been refused before a result was printed.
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
        {"camera that does not exist",
         {"--camera", "3"},
         "0",
         2,
         "",
         "camera 3 cannot be opened (/dev/video3: No such file or directory)"},
        {"short option with its value attached", {"-t3"}, "0", 0, "tab\\there\tQRCode\n", ""},
        {"long option with =", {"--timeout=3"}, "0", 0, "tab\\there\tQRCode\n", ""},
        {"preview placed, value attached", {"-p0,0,320,240"}, "0", 0, "tab\\there\tQRCode\n", ""},
        {"version", {"--version"}, "0", 0, "vindrel-scan 1.1.6 (library Vindrel_1.1.6)\n", ""},
        {"camera by its device path", {"--camera", "/dev/video0"}, "0", 0, "tab\\there\tQRCode\n", ""},
        {"device path of no camera", {"--camera", "/dev/null"}, "0", 64, "", "is no camera device"},
        {"size and rate asked", {"--size", "320x240", "--fps", "15"}, "0", 0, "tab\\there\tQRCode\n", ""},
        {"size without height", {"--size", "320"}, "0", 64, "", "WIDTHxHEIGHT"},
        {"rate of 0", {"--fps", "0"}, "0", 64, "", "--fps"},
        {"formats naming the code", {"--formats", "EAN-13, QRCode"}, "0", 0, "tab\\there\tQRCode\n", ""},
        {"formats leaving the code out",
         {"--formats", "EAN-13", "-t", "1"},
         "0",
         1,
         "Data: Error!!!\tFormat: Error!!!\n",
         ""},
        {"unknown format", {"--formats", "QR"}, "0", 64, "", "--formats: \"QR\" names a format there is not"},
        {"help", {"--help"}, "0", 0, "Usage: vindrel-scan*", ""},
        {"unknown option", {"--frobnicate"}, "0", 64, "", "unknown option"},
        {"value for a switch", {"--ean=1"}, "0", 64, "", "--ean takes no value"},
        {"missing value", {"-t"}, "0", 64, "", "-t needs a value"},
        {"duration without continuous", {"--duration", "1"}, "0", 64, "", "continuous"},
        {"bad placement", {"--preview=1,2,3"}, "0", 64, "", "X,Y,W,H"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The picture is chosen by the case's description: only the one with exactly this text
        // sees the blank picture. Rewording it in the table without changing it here would give
        // that case the QR code and the wrong status.
        auto env = Camera(c.what == std::string("no code before the timeout") ? blank : qr);
        env["VWEBCAM_DEVICES"] = c.devices;
        std::vector<std::string> args = {VINDREL_SCAN_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = RunChild(args, env, scratch);
        EXPECT_EQ(o.status, c.status) << o.err;
        // With a trailing '*' the rest must stand at position 0 of the output, which spares the
        // test from repeating the whole help text.
        if (!c.out.empty() && c.out.back() == '*') {
            EXPECT_EQ(o.out.rfind(c.out.substr(0, c.out.size() - 1), 0), 0u) << o.out;
        } else {
            EXPECT_EQ(o.out, c.out);
        }
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
}

// Runs without the webcam environment. With one file a result line has no path; with several it
// starts with the file's path, even if a single one yields a code, as in the case with chosen
// formats. One missing file makes the status 2 although the code found before it is still printed.
// The add-on digits 12345 show up only with -e.
TEST_F(Hosts, ScanCommandReadsPictureFiles) {
    const std::string qr = Picture("qr", vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"tab\there"));
    const std::string blank = Picture("blank", vtest::BlankFrame());
    const std::string ean =
        Picture("ean", vtest::PlaceOn(vtest::RenderWithAddOn(ZXing::BarcodeFormat::EAN13, L"4006381333931", L"12345")));
    const std::string missing = scratch + "/missing.png";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string out;
        const char* err;
    } cases[] = {
        {"one code", {qr}, 0, "tab\\there\tQRCode\n", ""},
        {"no code", {blank}, 1, "", ""},
        {"code and none, in order, with their files",
         {blank, qr, ean},
         0,
         qr + "\ttab\\there\tQRCode\n" + ean + "\t4006381333931\tEAN-13\n",
         ""},
        {"EAN support", {"-e", ean}, 0, "4006381333931 12345\tEAN-13 Extention\n", ""},
        {"missing file after a code",
         {qr, missing},
         2,
         qr + "\ttab\\there\tQRCode\n",
         "missing.png: No such file or directory"},
        {"formats chosen", {"--formats", " EAN-13 ", qr, ean}, 0, ean + "\t4006381333931\tEAN-13\n", ""},
        {"formats chosen, EAN support",
         {"--formats=EAN-13", "-e", ean},
         0,
         "4006381333931 12345\tEAN-13 Extention\n",
         ""},
        {"unknown format", {"--formats", "QRCode,Nonsense", qr}, 64, "", "--formats"},
        {"timestamps refused", {"--timestamps", qr}, 64, "", "--timestamps applies to scans only"},
        {"quiet refused", {"-q", qr}, 64, "", "--quiet applies to scans only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {VINDREL_SCAN_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = RunChild(args, {}, scratch);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, c.out);
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
}

// Each file that gives no picture says why, in the system's words where the system
// refused it; names reach the terminal with their control characters escaped.
TEST_F(Hosts, ScanCommandSaysWhyAFileGaveNoPicture) {
    const std::string png = Picture("code", vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"cut"));
    // The stream is a temporary that closes at the end of its statement, so the bytes are in the
    // file before the path is handed back. Writing to the same name again replaces the content.
    const auto write = [this](const std::string& name, const std::string& bytes) {
        std::ofstream(scratch + "/" + name, std::ios::binary) << bytes;
        return scratch + "/" + name;
    };
    // Source for the cut picture. A PNG starts with an 8-byte signature and a 25-byte header
    // chunk, so the first 40 bytes look like a PNG but end inside the head of the next chunk,
    // before any pixel data.
    const std::string whole = ReadFile(png);
    // The literal is split after \x9b because a hex escape swallows every hex digit that follows:
    // joined up, the '2' would become part of the escape. The byte 0x9b occurs alone and as the
    // second byte of its UTF-8 form, so both ways of writing that control character are tried.
    const std::string controls = "bad\x1b]0;owned\x07\r\x9b"
                                 "2J\xc2\x9b"
                                 "2J.png";
    // The files are written while this table is being filled, so they are there before the first
    // child starts.
    const struct {
        const char* what;
        std::string path;
        std::string err; // the message after "vindrel-scan: "
    } cases[] = {
        {"missing", scratch + "/missing.png", scratch + "/missing.png: No such file or directory\n"},
        {"folder", scratch, scratch + ": Is a directory\n"},
        {"empty", write("empty.png", ""), scratch + "/empty.png: empty file, not a picture\n"},
        {"text", write("notes.png", "just some words\n"), scratch + "/notes.png: not a picture\n"},
        {"cut picture", write("cut.png", whole.substr(0, 40)), scratch + "/cut.png: not a picture\n"},
        {"control characters in the name", write(controls, "no picture"),
         scratch + "/bad\\x1B]0;owned\\x07\\r\\x9B2J\\xC2\\x9B2J.png: not a picture\n"},
    };
    // Each run gets a single bad path and must end with 2. The comparison takes 14 characters more
    // than the expected message, the length of "vindrel-scan: ", and so ignores whatever follows
    // that first line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = RunChild({VINDREL_SCAN_PATH, c.path}, {}, scratch);
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_EQ(o.out, "");
        // The picture helper may add its decoder's one line after it.
        EXPECT_EQ(o.err.substr(0, c.err.size() + 14), "vindrel-scan: " + c.err);
    }
    // The name in plain output is escaped the same way.
    const std::string named = write(controls, whole);
    // Two files are given because the path is printed only when there are several. The oddly named
    // file now holds the complete picture, so the name passes through the result line instead of
    // the error message.
    const Outcome both = RunChild({VINDREL_SCAN_PATH, named, png}, {}, scratch);
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out,
              scratch + "/bad\\x1B]0;owned\\x07\\r\\x9B2J\\xC2\\x9B2J.png\tcut\tQRCode\n" + png + "\tcut\tQRCode\n");
}

// Needs a real X display, since the example has to show its window. It is meant to end by itself
// after the first code, and its count of shown frames tells that pictures reached the window as
// well.
TEST_F(Hosts, QtExampleShowsTheFramesInItsWindowAndListsTheCodes) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "SKIPPED LOUDLY: no X display for the Qt example (run under xvfb-run)";
    }
    const std::string qr = Picture("qr", vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"shown in Qt"));
    const auto start = std::chrono::steady_clock::now();
    const Outcome o =
        RunChild({QT_EXAMPLE_PATH, "--camera", "/dev/video0", "--quit-after-codes", "1", "--seconds", "60"}, Camera(qr),
                 scratch);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind("shown in Qt\tQRCode\n", 0), 0u) << o.out;
    // The number starts 14 characters further on, the length of this text. atoi stops at the first
    // character that is no digit, so whatever follows the count does not matter.
    const std::size_t shown = o.out.find("frames shown: ");
    ASSERT_NE(shown, std::string::npos) << o.out;
    EXPECT_GE(std::atoi(o.out.c_str() + shown + 14), 1) << o.out;
    // Ended by its first code, long before its own time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(Hosts, ScanCommandWritesSnapshotAndLog) {
    // Has to exist before RunChild is called, because the environment is copied at that moment.
    vtest::LogFolder logs; // the child inherits XDG_STATE_HOME
    const std::string qr = Picture("qr", vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"snap"));
    const std::string snapshot = scratch + "/snapshot.png";
    const Outcome o = RunChild({VINDREL_SCAN_PATH, "--snapshot", snapshot, "--log", "--no-mirror", "--brightness", "7"},
                               Camera(qr), scratch);
    // Fatal, since the snapshot and log checks below say nothing about a scan that failed.
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "snap\tQRCode\n");
    EXPECT_NE(o.err.find("snapshot written to " + snapshot), std::string::npos) << o.err;
    // imread returns an empty picture instead of throwing when the file is missing or unreadable;
    // its size is then 0 by 0 and the comparison fails.
    const cv::Mat picture = cv::imread(snapshot);
    EXPECT_EQ(picture.size(), vtest::kVga);
    EXPECT_FALSE(logs.TextsOf("MediaGateway::UpdateBrighness").empty());
    EXPECT_FALSE(logs.TextsOf("DecodeBarcode::decode").empty());
}

// Checks the exact bytes on standard output. Texts with a NUL are built with an explicit length,
// because a wide string made from the pointer alone would end at the NUL: L"nul\0inside" counts 3
// + 1 + 6 = 10 characters.
TEST_F(Hosts, ScanCommandWritesUtf8WhateverTheLocale) {
    using ZXing::BarcodeFormat;
    struct Case {
        const char* what;
        std::wstring code;
        std::vector<std::string> args;
        std::string out; // exact stdout; with a '*' the part after it is a suffix
    } cases[] = {
        {"non-ASCII text in the C locale", vtest::NonAsciiText(), {}, Utf8(vtest::NonAsciiText()) + "\tQRCode\n"},
        {"NUL kept", std::wstring(L"nul\0inside", 10), {}, "nul\\x00inside\tQRCode\n"},
        {"JSON",
         std::wstring(L"say \"hi\"\\\t\0end \u00e9", 16),
         {"--json"},
         "{\"text\": \"say \\\"hi\\\"\\\\\\t\\u0000end \xc3\xa9\", \"format\": \"QRCode\", \"corners\": [*]}\n"},
        {"JSON with seconds",
         L"t",
         {"--json", "--timestamps"},
         "{\"text\": \"t\", \"format\": \"QRCode\", \"corners\": [*], \"seconds\": *}\n"},
        // Stopped (SIGTERM) after its first report.
        {"continuous, non-ASCII and NUL",
         vtest::NonAsciiText() + std::wstring(L"\0end", 4),
         {"--continuous", "--interval", "60", "--duration", "40"},
         Utf8(vtest::NonAsciiText()) + "\\x00end\tQRCode\n"},
        {"continuous JSON",
         vtest::NonAsciiText(),
         {"--continuous", "--json", "--interval", "60", "--duration", "40"},
         "{\"text\": \"" + Utf8(vtest::NonAsciiText()) + "\", \"format\": \"QRCode\", \"corners\": [*]}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto env = Camera(Picture("code", vtest::CodeFrame(BarcodeFormat::QRCode, c.code)));
        // Replaces the UTF-8 locale that Camera sets; without this the test would pass even if the
        // output depended on the locale.
        env["LC_ALL"] = "C";
        std::vector<std::string> args = {VINDREL_SCAN_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Looks at the first argument only, so a continuous case must list --continuous first.
        // Otherwise it would not be stopped after its report.
        const bool continuous = !c.args.empty() && c.args[0] == "--continuous";
        // Waiting for the newline makes sure the report is complete before SIGTERM is sent. The
        // interval of 60 seconds keeps a second report from following, and the duration of 40
        // stays below the 45 seconds after which RunChild kills the child.
        const Outcome o = RunChild(args, env, scratch, [continuous](const std::string& out) {
            return continuous && out.find('\n') != std::string::npos;
        });
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(MatchesWithGaps(o.out, c.out)) << o.out;
    }
}

// The corners of the code a scan reports in JSON: in order around the symbol's place in
// the camera's picture, and the same as the picture file's reading gives.
TEST_F(Hosts, ScanCommandJsonGivesTheCodesCornersAsForFiles) {
    const cv::Mat frame = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"placed");
    // Finds where the symbol really is, independently of the reader. The inverse threshold turns
    // pixels up to 128 into 255 and the lighter ones into 0, and boundingRect encloses what is not
    // 0. This works because the symbol is the only dark thing in the frame.
    cv::Mat dark;
    cv::cvtColor(frame, dark, cv::COLOR_BGR2GRAY);
    cv::threshold(dark, dark, 128, 255, cv::THRESH_BINARY_INV);
    const cv::Rect symbol = cv::boundingRect(dark);
    const std::string picture = Picture("placed", frame);
    const Outcome file = RunChild({VINDREL_SCAN_PATH, "--json", picture}, {}, scratch);
    ASSERT_EQ(file.status, 0) << file.err;
    // The file's reading is the reference for both camera modes; it is checked for size first, so
    // two empty lists cannot pass as equal.
    const std::vector<int> fileCorners = CornersOf(file.out);
    ASSERT_EQ(fileCorners.size(), 8u) << file.out;
    // The empty list is the normal scan, which ends by itself. The other is the continuous scan,
    // stopped after its first complete line.
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, {"--continuous", "--interval", "60", "--duration", "40"}}) {
        SCOPED_TRACE(mode.empty() ? "normal" : "continuous");
        std::vector<std::string> args = {VINDREL_SCAN_PATH, "--json"};
        args.insert(args.end(), mode.begin(), mode.end());
        const Outcome o = RunChild(args, Camera(picture), scratch, [&mode](const std::string& out) {
            return !mode.empty() && out.find('\n') != std::string::npos;
        });
        EXPECT_EQ(o.status, 0) << o.err;
        const std::vector<int> corners = CornersOf(o.out);
        // Fatal, because the lines below index up to element 7.
        ASSERT_EQ(corners.size(), 8u) << o.out;
        EXPECT_EQ(corners, fileCorners) << o.out;
        // Allows 4 pixels on each side: 4 to the left and above, and 8 more in width and height to
        // make up for that shift. A symbol from x = 100 with a width of 200 accepts 96 up to 303,
        // as the right edge itself is excluded.
        const cv::Rect slack(symbol.x - 4, symbol.y - 4, symbol.width + 8, symbol.height + 8);
        for (std::size_t i = 0; i < 8; i += 2) {
            EXPECT_TRUE(slack.contains(cv::Point(corners[i], corners[i + 1]))) << o.out;
        }
        // Top-left, top-right, bottom-right, bottom-left.
        EXPECT_LT(corners[0], corners[2]) << o.out;
        // x values have even indexes and y values odd ones: top-left is 0 and 1, bottom-right 4
        // and 5, bottom-left 6 and 7. The top-left corner must therefore lie above both bottom
        // ones.
        EXPECT_LT(corners[1], corners[5]) << o.out;
        EXPECT_GT(corners[7], corners[1]) << o.out;
    }
    // A scan without a code has no corners.
    const Outcome none = RunChild({VINDREL_SCAN_PATH, "--json", "--timeout", "0"},
                                  Camera(Picture("blank", vtest::BlankFrame())), scratch);
    // Compared in full, so a "corners" entry of any kind, even an empty list, would fail here.
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_EQ(none.out, "{\"text\": \"Data: Error!!!\", \"format\": \"Format: Error!!!\"}\n");
}

// Nothing may reach standard output, but the status still tells the modes apart: 1 for a normal
// scan without a code, 0 for a continuous one that ran its time. 2.5 seconds at an interval of 1
// leave room for reports that have to be held back.
TEST_F(Hosts, ScanCommandQuietLeavesOutScansWithoutACode) {
    const std::string blank = Picture("blank", vtest::BlankFrame());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"normal", {"--quiet", "--timeout", "0"}, 1},
        {"continuous", {"-q", "--continuous", "--interval", "1", "--duration", "2.5"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {VINDREL_SCAN_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = RunChild(args, Camera(blank), scratch);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, "");
    }
}

// Threads of a running process: past one, the command's stop-signal thread is there.
std::size_t ThreadsOf(pid_t pid) {
    // The error code form does not throw, which matters because the process may vanish during the
    // count. The loop then ends with what was counted so far, or 0 if the folder could not be
    // opened.
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/task", error), end;
         !error && entry != end; entry.increment(error)) {
        ++count;
    }
    return count;
}

// Sends SIGINT at a chosen moment, both during start-up and in the middle of a scan, and expects a
// prompt exit without output. The timeouts and the interval of 60 seconds make sure that the
// signal, not the scan's own end, is what stops the child.
TEST_F(Hosts, ScanCommandEndedBySigintExitsWith130) {
    vtest::LogFolder logs; // the child inherits XDG_STATE_HOME
    const std::string blank = Picture("blank", vtest::BlankFrame());
    // The scan runs once its decoder has looked at a frame.
    const auto scanning = [&logs](pid_t) {
        // Gives false as long as the log does not exist, since ReadFile then returns an empty
        // text.
        return ReadFile(logs.LogPath()).find("No barcode found") != std::string::npos;
    };
    // Signals are held from the start; the waiting thread takes them from then on.
    const auto starting = [](pid_t pid) { return ThreadsOf(pid) >= 2; };
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::function<bool(pid_t)> ready;
    } cases[] = {
        {"normal scan", {"--log", "--timeout", "60"}, scanning},
        {"continuous scan", {"--log", "--continuous", "--interval", "60"}, scanning},
        {"start-up", {"--timeout", "60"}, starting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A log left by the previous case already contains the awaited line and would make this
        // case look ready before its own scan had begun.
        std::remove(logs.LogPath().c_str());
        std::vector<std::string> args = {VINDREL_SCAN_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::chrono::steady_clock::time_point signalled;
        std::thread interrupter;
        bool ready = false;
        // The waiting is done on a second thread, because RunChild must return from this callback
        // to read the child's output. `pid` is captured by value as it ends with the callback; the
        // other variables live in the loop body, which joins the thread before leaving.
        const Outcome o = RunChild(args, Camera(blank), scratch, {}, [&](pid_t pid) {
            interrupter = std::thread([&, pid] {
                // At most 3000 waits of 10 ms, about 30 seconds, which stays below the 45 seconds
                // of RunChild. The signal is sent even if the moment did not come, so the child
                // ends and the failure is reported through `ready`.
                for (int i = 0; i < 3000 && !(ready = c.ready(pid)); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                // Taken before the signal goes out, so the measured time cannot leave out part of
                // the child's reaction.
                signalled = std::chrono::steady_clock::now();
                kill(pid, SIGINT);
            });
        });
        const auto ended = std::chrono::steady_clock::now();
        // Must come before `ready` and `signalled` are read, as the other thread writes them. A
        // thread still joinable when destroyed would also end the whole test program.
        interrupter.join();
        EXPECT_TRUE(ready) << "no sign of the moment came";
        // 128 plus 2, the number of SIGINT, as shells report it. The child has to exit with this
        // value itself: had the signal killed it, the status would be -1.
        EXPECT_EQ(o.status, 130) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_LT(ended - signalled, std::chrono::seconds(2));
    }
}

// A snapshot that cannot be written must not cost the user the result: the code is still printed,
// and only the status of 4 and the message tell of the failure. The output is searched, not
// compared, because a continuous scan may print more than one line.
TEST_F(Hosts, ScanCommandFailsWhenTheSnapshotIsNotWritten) {
    const std::string qr = Picture("qr", vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"snap"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"missing folder",
         {"--snapshot", scratch + "/missing/snap.png"},
         "not written to " + scratch + "/missing/snap.png"},
        {"unknown extension", {"-s", scratch + "/snap.xyz"}, "could not find a writer"},
        {"continuous", {"--continuous", "-d", "3", "-s", scratch + "/missing/c.png"}, "not written to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {VINDREL_SCAN_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = RunChild(args, Camera(qr), scratch);
        EXPECT_EQ(o.status, 4) << o.err;
        EXPECT_NE(o.out.find("snap\tQRCode\n"), std::string::npos) << o.out;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
}

TEST_F(Hosts, ScanCommandWithPreviewAndNoDisplayFailsCleanly) {
    const std::string qr = Picture("qr", vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"x"));
    // Tries both ways of having no display: the variable absent, and a display number that no
    // server is expected to answer.
    for (const std::string& display : {kUnset, std::string(":4711")}) {
        SCOPED_TRACE(display == kUnset ? "no DISPLAY" : display);
        auto env = Camera(qr);
        env["DISPLAY"] = display;
        // These two go as well, or Qt could find a Wayland session or a platform chosen by the
        // caller, and the preview would open after all.
        env["WAYLAND_DISPLAY"] = kUnset;
        env["QT_QPA_PLATFORM"] = kUnset;
        const Outcome o = RunChild({VINDREL_SCAN_PATH, "--preview"}, env, scratch);
        EXPECT_EQ(o.status, 3) << o.err; // exited, not killed by an abort
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find("vindrel-scan: no display can be reached: the preview window cannot be shown\n"),
                  std::string::npos)
            << o.err;
    }
}

// A camera opening prints nothing of the capture library's, in the environment a host
// runs with (every back-end enabled, the library's warnings on): only the error texts
// of a camera that cannot be opened, and the command's own line then.
TEST_F(Hosts, CameraOpeningWritesOnlyItsOwnErrorTexts) {
    const std::string qr = Picture("qr", vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"x"));
    const struct Case {
        const char* what;
        const char* camera;
        int status;
        std::vector<std::string> err;
    } cases[] = {
        {"camera opened", "0", 0, {"vindrel-scan: Vindrel_1.1.6, camera 0, normal scan"}},
        {"no such camera",
         "3",
         2,
         {"vindrel-scan: Vindrel_1.1.6, camera 3, normal scan", "ERROR! Unable to open camera",
          "vindrel-scan: camera 3 cannot be opened (/dev/video3: No such file or directory)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto env = Camera(qr);
        // Settings inherited from the surrounding environment could silence the capture library
        // and hide the very output this test looks for, so the child starts without them.
        for (const char* name : {"OPENCV_VIDEOIO_PRIORITY_GSTREAMER", "OPENCV_VIDEOIO_PRIORITY_GPHOTO2",
                                 "OPENCV_LOG_LEVEL", "OPENCV_VIDEOIO_DEBUG"}) {
            env[name] = kUnset;
        }
        const Outcome o = RunChild({VINDREL_SCAN_PATH, "--camera", c.camera, "--timeout", "3"}, env, scratch);
        EXPECT_EQ(o.status, c.status) << o.err;
        // Compares the full list of lines, where other tests only search for a text: one
        // additional line from a library is enough to fail.
        EXPECT_EQ(Lines(o.err), c.err) << o.err;
    }
}

// What CI checks of the demo: its continuous scan over the generated pictures.
TEST_F(Hosts, DemoScanReportsEveryCodeInOrderAndGapsAsErrors) {
    // The generator writes the pictures and expected.tsv into the scratch folder and prints the
    // list for the webcam to standard output.
    const Outcome frames = RunChild({DEMO_FRAMES_PATH, scratch}, {}, scratch);
    ASSERT_EQ(frames.status, 0) << frames.err;
    std::string images = frames.out;
    // The output goes into an environment variable, where a trailing newline would become part of
    // the last picture's path.
    while (!images.empty() && images.back() == '\n') {
        images.pop_back();
    }
    const std::vector<std::string> expected = Lines(ReadFile(scratch + "/expected.tsv"));
    // These checks are fatal and come before the long scan: if the generator's list changed, the
    // comparison below would only report confusing follow-up errors.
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
            // The search for the no-code report starts at the last code, so the gaps between
            // earlier pictures do not stop the scan too soon. `lastCode` includes its newline, so
            // a line that has arrived only in part does not count.
            const auto last = out.find(lastCode);
            return last != std::string::npos && out.find("\tError!!!\n", last) != std::string::npos;
        },
        {}, std::chrono::seconds(100));
    ASSERT_EQ(o.status, 0) << o.err;

    // Walks through the reports with two pieces of state. For the lines gap, A, A, gap, B: the
    // first gap sets the flag, A is accepted and clears it, the second A is skipped as a repeat,
    // the next gap sets the flag again and B is accepted.
    const std::vector<std::string> lines = Lines(o.out);
    const std::string noCode = "\tError!!!";
    size_t next = 0;           // the next expected code
    // Starts as false, so even the first code must have a no-code report before it.
    bool gapSinceCode = false; // a no-code report since the last code changed
    for (const std::string& line : lines) {
        if (line == noCode) {
            gapSinceCode = true;
            continue;
        }
        // Must stand before the range check: once the last code is accepted, `next` equals the
        // size of the list, and a repeat of that code would otherwise count as unexpected. It also
        // means that two neighbouring expected lines have to differ, or the second would be taken
        // for a repeat.
        if (next > 0 && line == expected[next - 1]) {
            continue; // the code still in view, reported again
        }
        // Fatal, because the next line reads expected[next].
        ASSERT_LT(next, expected.size()) << "unexpected report: " << line << "\n" << o.out;
        EXPECT_EQ(line, expected[next]) << o.out;
        EXPECT_TRUE(gapSinceCode) << "no no-code report before " << line << "\n" << o.out;
        gapSinceCode = false;
        ++next;
    }
    // Catches a scan that ended early: the loop alone would accept a run that reported only the
    // first codes correctly.
    EXPECT_EQ(next, expected.size()) << o.out;
    EXPECT_TRUE(gapSinceCode) << "no no-code report after the last code\n" << o.out;
}

} // namespace
