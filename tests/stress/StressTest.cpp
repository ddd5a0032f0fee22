// Several host threads drive two gateways at random through every export while two
// virtual cameras serve changing pictures. Nothing may hang (a watchdog prints every
// stack and aborts), crash or race, and every result must be one a frame really showed.
//
// VINDREL_STRESS_SEED (default 20240611), VINDREL_STRESS_SECONDS (default 12) and
// VINDREL_STRESS_PREVIEW (percent of inits with the preview on, default 5) steer a run.
#include "LogFolder.h"
#include "TestPictures.h"
#include "Watchdog.h"
#include "vindrel/vindrel.h"
#include "vindrel/vindrel.hpp"
#include "virtual_webcam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// With only two gateways, six threads often meet on the same one, which is what provokes
// contention.
constexpr int kHostThreads = 6;
// A thread stops at this count or when the time is up, whichever comes first. Operations started
// inside callbacks are not limited by it.
constexpr long kMaxOpsPerThread = 20000;

// An unset or empty variable gives the fallback. Text that is no number gives 0 from strtol; the
// callers clamp that to 1 second or 0 percent, while the seed takes it as it is.
long EnvNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// Characters from 128 up become '?'. The served texts are plain ASCII, so a damaged character
// cannot turn into a match for one of them.
std::string Narrow(const std::wstring& wide) {
    std::string text;
    for (wchar_t c : wide) {
        text += c < 128 ? static_cast<char>(c) : '?';
    }
    return text;
}

// Indexes kOpNames, kOpWeights and Stress::ops, so a new operation needs its name and weight at
// the same position, ahead of OpCount.
enum Op { StartNormal, StartContinuous, StopScan, Setter, Snapshot, Init, Getter, Logs, Register, Version, OpCount };
const char* const kOpNames[OpCount] = {"start normal", "start continuous", "stop", "setter",   "snapshot",
                                       "init",         "getter",           "logs", "register", "version"};
// Share of each operation in a host thread's draw, in percent.
const int kOpWeights[OpCount] = {10, 8, 5, 20, 6, 8, 15, 7, 12, 9};

struct Stress;

// One gateway, the camera it belongs to and what that camera can show.
struct Host {
    // Serves as position in Stress::hosts and as camera number alike.
    int index = 0;
    // Set before the threads start and replaced after they have been joined, so they read it
    // without a lock. The same order protects texts.
    void* gateway = nullptr;
    std::set<std::string> texts; // codes its camera serves
    // Callbacks receive only a Host as their user pointer and reach the shared counters and the
    // other gateway through this.
    Stress* stress = nullptr;
    // Counts each callback; codeReports counts those among them that carried a served code.
    std::atomic<long> reports{0};
    std::atomic<long> codeReports{0};
};

// Everything the host threads share. They do not assert: they record faults and bump counters, and
// the test's main thread judges both after joining them. Counters are atomic, while the fault list
// has its own mutex.
struct Stress {
    std::array<Host, 2> hosts;
    std::string shots;
    int previewPercent = 5;
    unsigned seed = 0;

    std::mutex faultMutex;
    std::vector<std::string> faults;

    // Counts calls of Act, refused ones and those made from callbacks included.
    std::array<std::atomic<long>, OpCount> ops{};
    std::atomic<long> normalWithCode{0};
    std::atomic<long> normalWithout{0};
    std::atomic<long> cameraErrors{0};
    std::atomic<long> inCallbackCalls{0};
    std::atomic<long> snapshotsSaved{0};

    // Keeps the first 50 messages and drops the rest, so a fault that repeats in each operation
    // cannot flood the output. One is enough to fail the test.
    void Fault(std::string what) {
        std::lock_guard<std::mutex> guard(faultMutex);
        if (faults.size() < 50) {
            faults.push_back(std::move(what));
        }
    }

    // Accepts no result yet, the error text, or a code of this gateway's own camera. The camera
    // number is part of each code, so a result that leaks from the other gateway is caught.
    bool KnownData(const Host& host, const std::string& data) const {
        return data.empty() || data == "Data: Error!!!" || host.texts.count(data) == 1;
    }
    // Judged apart from the data: the two are fetched by separate calls, and another thread's scan
    // may change the result in between, so a mismatched pair is no fault.
    static bool KnownFormat(const std::string& format) {
        return format.empty() || format == "QRCode" || format == "Error!!!" || format == "Format: Error!!!";
    }
    void CheckResult(const Host& host, const std::string& data, const std::string& format, const char* where) {
        if (!KnownData(host, data) || !KnownFormat(format)) {
            Fault(std::string(where) + " on gateway " + std::to_string(host.index) + ": '" + data + "' / '" + format +
                  "'");
        }
    }
};

// One generator per thread avoids a shared lock or race. Callbacks run on the thread that started
// the scan and so continue its sequence.
thread_local std::mt19937 rng;
// Stays -1 on a thread the test did not number; OnReport uses this to spot a report from
// elsewhere.
thread_local int threadNo = -1;

// Gives 0 to below - 1, each equally likely; below must be at least 1.
int Draw(int below) {
    return std::uniform_int_distribution<int>(0, below - 1)(rng);
}

void CheckCppResult(Host& host, const char* where) {
    std::wstring data;
    std::string format;
    get_barcode_data(host.gateway, data);
    get_barcode_format(host.gateway, format);
    host.stress->CheckResult(host, Narrow(data), format, where);
}

void CheckCResult(Host& host, const char* where) {
    // No lock around get, copy and release: each thread's buffers are its own.
    const char* cData = qr_get_barcode_data(host.gateway);
    const char* cFormat = qr_get_barcode_format(host.gateway);
    // Copies both texts before their buffers are released. A null pointer becomes "<null>", which
    // no check accepts, so it ends up as a fault.
    const std::string data = cData != nullptr ? cData : "<null>";
    const std::string format = cFormat != nullptr ? cFormat : "<null>";
    // Number 1 goes with the data and 2 with the format; 0 is used for the version text in Act.
    // The C pointers must not be read after this.
    qr_clear_db(host.gateway, 1);
    qr_clear_db(host.gateway, 2);
    host.stress->CheckResult(host, data, format, where);
}

// Picks one of five settings and, by a coin toss, the C++ or the C function for it. Values reach
// below zero as well, so the setters also meet odd input while scans run.
void ChangeSetting(Host& host) {
    void* g = host.gateway;
    const bool cpp = Draw(2) == 0;
    switch (Draw(5)) {
    case 0:
        cpp ? set_preview_mirror(g, Draw(2) == 0) : qr_set_preview_mirror(g, Draw(2) == 0);
        break;
    case 1:
        cpp ? set_ean_support(g, Draw(2) == 0) : qr_set_ean_support(g, Draw(2) == 0);
        break;
    case 2: // short limits only: a normal scan on blank pictures runs until its timeout
        // Gives -1, 0 or 1.
        cpp ? set_timeout(g, Draw(3) - 1) : qr_set_timeout(g, Draw(3) - 1);
        break;
    case 3:
        cpp ? set_scan_interval(g, Draw(4) - 1) : qr_set_scan_interval(g, Draw(4) - 1);
        break;
    default:
        cpp ? update_brightness(g, Draw(2001) - 1000) : qr_update_brightness(g, Draw(2001) - 1000);
        break;
    }
}

void SwitchLogs(Host& host) {
    // Each option has a chance of one third: 2 directly, and 0 and 1 with half of the remaining
    // two thirds each.
    const int option = Draw(3) == 0 ? 2 : Draw(2);
    Draw(2) == 0 ? logs_enable(host.gateway, option) : qr_logs_enable(host.gateway, option);
}

void OnReport(Host& host, const std::string& text, const std::string& format);

// The user pointer must be the Host that RegisterCallback passed, because the cast cannot check
// it.
void OnCppReport(std::wstring text, std::string format, void* user) {
    OnReport(*static_cast<Host*>(user), Narrow(text), format);
}
void OnCReport(char* text, char* format, void* user) {
    OnReport(*static_cast<Host*>(user), text != nullptr ? text : "<null>", format != nullptr ? format : "<null>");
}

// Swaps between the two callback kinds, possibly during a scan. The Host passed along lives in the
// test's Stress object, which outlasts both the threads and the gateways.
void RegisterCallback(Host& host) {
    if (Draw(2) == 0) {
        set_continous_mode_cb(host.gateway, OnCppReport, &host);
    } else {
        qr_set_continous_mode_callback(host.gateway, OnCReport, &host);
    }
}

void InitGateway(Host& host, bool mayShowPreview) {
    Stress& stress = *host.stress;
    // Callers inside a callback pass false and so get no preview; elsewhere the chance is
    // previewPercent in 100.
    const bool preview = mayShowPreview && Draw(100) < stress.previewPercent;
    // Now and then a camera that does not exist: the gateway must keep what it had.
    const int camera = Draw(30) == 0 ? 9 : host.index;
    try {
        switch (Draw(3)) {
        case 0:
            qr_gateway_init(host.gateway, Draw(2), false, preview, 20, 20, 640, 480, camera);
            break;
        case 1:
            gateway_init(host.gateway, Draw(2), false, preview, {20, 20}, {640, 480}, camera);
            break;
        default:
            // This variant tells the outcome by its return value instead of an exception, and 1 is
            // counted as a camera error.
            if (qr_gateway_try_init(host.gateway, Draw(2), false, preview, 20, 20, 640, 480, camera) == 1) {
                ++stress.cameraErrors;
            }
            break;
        }
    } catch (ExceptionMediaGateway::ErrorMediaGateway error) {
        // A refusal is fine only if the missing camera 9 was asked for and the error says that
        // opening failed. Camera 0 or 1 being refused, or another error code, is a fault.
        if (camera != 9 || error != ExceptionMediaGateway::CameraOpenFailed) {
            stress.Fault("camera " + std::to_string(camera) + " refused with " + std::to_string(int(error)));
        }
        ++stress.cameraErrors;
    }
}

void TakeSnapshot(Host& host) {
    Stress& stress = *host.stress;
    // One call in three passes an empty path, which leaves no file to look for.
    if (Draw(3) == 0) {
        qr_get_current_preview(host.gateway, "");
        return;
    }
    // Thread and gateway number go into the name, as in t3-g1.png, so no two threads write or
    // delete the same file.
    static const char* const kinds[] = {".png", ".jpg", ".bmp"};
    const std::string path =
        stress.shots + "/t" + std::to_string(threadNo) + "-g" + std::to_string(host.index) + kinds[Draw(3)];
    std::error_code ignored;
    // Removes the file of an earlier round, so that finding one below shows this call wrote it.
    // With the error code argument, a failure here does not throw.
    std::filesystem::remove(path, ignored);
    Draw(2) == 0 ? get_current_preview(host.gateway, path) : qr_get_current_preview(host.gateway, path.c_str());
    // A missing file is only left uncounted, not a fault.
    if (std::filesystem::exists(path)) {
        ++stress.snapshotsSaved;
    }
}

void Act(Host& host, Op op, bool inCallback);

// A callback calls back into its gateway (and the other one) in every way a host might.
void OnReport(Host& host, const std::string& text, const std::string& format) {
    Stress& stress = *host.stress;
    ++host.reports;
    // Stricter than CheckResult: text and format arrive together in one report, so they must
    // belong together. Valid are an empty text with "Error!!!" and a served code with "QRCode".
    const bool noCode = text.empty() && format == "Error!!!";
    const bool code = host.texts.count(text) == 1 && format == "QRCode";
    if (code) {
        ++host.codeReports;
    }
    if (!noCode && !code) {
        stress.Fault("report on gateway " + std::to_string(host.index) + ": '" + text + "' / '" + format + "'");
    }
    // Leaves before the first draw, because the generator of such a thread was not seeded by the
    // test.
    if (threadNo < 0) {
        stress.Fault("report on a thread the host did not start");
        return;
    }
    // Half of the reports do nothing more, so scans also get to run undisturbed.
    if (Draw(2) != 0) {
        return;
    }
    ++stress.inCallbackCalls;
    Host& other = stress.hosts[1 - host.index];
    // Cases 0 to 7 have one chance in twelve each. The other four numbers, a third of the draws,
    // go to a setting or a getter of the same gateway.
    switch (Draw(12)) {
    case 0:
        // Asks only: the scan ends after this turn and releases camera and callback.
        Draw(2) == 0 ? qr_stop(host.gateway) : stop(host.gateway);
        break;
    case 1:
        Act(host, Init, true); // refused: the scan runs
        break;
    case 2:
        Act(host, Draw(2) == 0 ? StartNormal : StartContinuous, true); // refused as well
        break;
    case 3:
        TakeSnapshot(host);
        break;
    case 4:
        SwitchLogs(host);
        break;
    case 5:
        RegisterCallback(host);
        break;
    case 6:
        // Two threads can each be in one gateway's callback and call into the other gateway. If a
        // gateway held its lock during a callback, each could wait for the other forever, and the
        // watchdog would end the run.
        ChangeSetting(other);
        break;
    case 7:
        CheckCppResult(other, "getter in the other gateway's callback");
        break;
    default:
        if (Draw(2) == 0) {
            ChangeSetting(host);
        } else {
            CheckCppResult(host, "getter in a callback");
        }
        break;
    }
}

// Runs one operation, by a coin toss through the C or the C++ interface. Inside a callback it sets
// no timeout, reads no scan result and allows no preview.
void Act(Host& host, Op op, bool inCallback) {
    Stress& stress = *host.stress;
    void* g = host.gateway;
    ++stress.ops[op];
    switch (op) {
    case StartNormal:
        if (!inCallback) {
            // Without a camera or while another scan runs, the start returns at once.
            Draw(2) == 0 ? qr_set_timeout(g, Draw(2)) : set_timeout(g, Draw(2));
        }
        Draw(2) == 0 ? qr_start_normal(g) : start_normal(g);
        // Inside a callback the start was refused and the outer scan is still running, so there is
        // no finished result to look at.
        if (!inCallback) {
            std::wstring data;
            get_barcode_data(g, data);
            const std::string text = Narrow(data);
            // Only sorts the outcome for the final counts. Other threads may have changed the
            // result since this scan ended, so a text that fits neither branch is left to the
            // check below.
            if (host.texts.count(text) == 1) {
                ++stress.normalWithCode;
            } else if (text == "Data: Error!!!") {
                ++stress.normalWithout;
            }
            CheckCResult(host, "result after a normal scan");
        }
        break;
    case StartContinuous:
        // Holds this thread until the scan is stopped by a callback, another thread or, at the end
        // of the run, the main thread.
        Draw(2) == 0 ? qr_start_continous(g) : start_continous(g);
        break;
    case StopScan:
        Draw(2) == 0 ? qr_stop(g) : stop(g);
        break;
    case Setter:
        ChangeSetting(host);
        break;
    case Snapshot:
        TakeSnapshot(host);
        break;
    case Init:
        InitGateway(host, !inCallback);
        break;
    case Getter:
        Draw(2) == 0 ? CheckCppResult(host, "getter") : CheckCResult(host, "C getter");
        break;
    case Logs:
        SwitchLogs(host);
        break;
    case Register:
        RegisterCallback(host);
        break;
    case Version: {
        std::string version;
        if (Draw(2) == 0) {
            get_current_version(g, version);
        } else {
            const char* text = qr_get_current_version(g);
            // The copy must come before the release in the next line.
            version = text != nullptr ? text : "<null>";
            qr_clear_db(g, 0);
        }
        // The expected version is spelled out, so raising the library's version means changing it
        // here as well.
        if (version != "Vindrel_1.1.6") {
            stress.Fault("version '" + version + "'");
        }
        break;
    }
    default:
        break;
    }
}

// Walks the weights and subtracts each one passed. A pick of 25 becomes 15, 7 and then 2, which is
// below 20, so it gives Setter. The weights add up to 100; if they fell short, the remaining picks
// would become Getter.
Op DrawOp() {
    int pick = Draw(100);
    for (int op = 0; op < OpCount; ++op) {
        if (pick < kOpWeights[op]) {
            return static_cast<Op>(op);
        }
        pick -= kOpWeights[op];
    }
    return Getter;
}

// Camera `index` loops through three codes with blank pictures between them.
std::set<std::string> ServeCodes(int index, int framesEach) {
    std::set<std::string> texts;
    std::vector<vwebcam::Frame> frames;
    const cv::Mat blank = vtest::BlankFrame();
    for (const char* name : {"a", "b", "c"}) {
        // Builds texts such as "Vindrel stress 0-a". They must stay ASCII, because they are
        // widened character by character below and compared after Narrow.
        const std::string text = "Vindrel stress " + std::to_string(index) + "-" + name;
        texts.insert(text);
        const cv::Mat code = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, std::wstring(text.begin(), text.end()));
        frames.push_back(vwebcam::Frame::FromBgr(code.cols, code.rows, code.data, code.step));
        frames.push_back(vwebcam::Frame::FromBgr(blank.cols, blank.rows, blank.data, blank.step));
    }
    vwebcam::SetFrameSequence(index, std::move(frames), framesEach);
    return texts;
}

// Two threads writing into each other's lines would leave one that is neither a proper log line
// nor a known continuation. The first such line is put into bad and ends the search.
bool EveryLineWhole(const vtest::LogFolder& log, std::string& bad) {
    // Lines of the decoder's multi-line detail message follow their header line.
    static const char* const continuations[] = {
        "Identifier: ", "Content:    ", "HasECI:     ", "Rotation:   ", "IsMirrored: "};
    for (const std::string& line : log.Lines()) {
        if (line.empty() || vtest::ParseLogLine(line)) {
            continue;
        }
        // rfind with position 0 looks only at the start of the line, so this is a prefix test.
        if (std::none_of(std::begin(continuations), std::end(continuations),
                         [&](const char* start) { return line.rfind(start, 0) == 0; })) {
            bad = line;
            return false;
        }
    }
    return true;
}

TEST(Stress, RandomCallsFromManyThreadsOnTwoGateways) {
    vtest::LogFolder log;
    // The clamp turns 0 or unreadable text into one second and holds long requests to 20.
    const long seconds = std::clamp(EnvNumber("VINDREL_STRESS_SECONDS", 12), 1L, 20L);
    Stress stress;
    // The same seed repeats each thread's random numbers, not the way the threads interleave, so a
    // rare fault may need several runs to return.
    stress.seed = static_cast<unsigned>(EnvNumber("VINDREL_STRESS_SEED", 20240611));
    stress.previewPercent = static_cast<int>(std::clamp(EnvNumber("VINDREL_STRESS_PREVIEW", 5), 0L, 100L));
    stress.shots = log.StateFolder() + "/shots";
    std::filesystem::create_directories(stress.shots);
    std::printf("seed %u (VINDREL_STRESS_SEED), %ld s, %d host threads, preview on %d%% of inits\n", stress.seed,
                seconds, kHostThreads, stress.previewPercent);

    // The virtual cameras are global, so devices left by earlier code are cleared first.
    vwebcam::Reset();
    for (int index = 0; index < 2; ++index) {
        vwebcam::AddDevice(index);
        Host& host = stress.hosts[index];
        host.index = index;
        host.stress = &stress;
        // Camera 0 unpaced, camera 1 lightly paced.
        host.texts = ServeCodes(index, index == 0 ? 4 : 7);
        if (index == 1) {
            vwebcam::SetFramePeriod(1, 2ms);
        }
        host.gateway = qr_create_gateway();
        ASSERT_NE(host.gateway, nullptr);
        // Each gateway starts with its own working camera, so scans can succeed before the first
        // random init.
        qr_gateway_init(host.gateway, 1, false, false, 0, 0, 0, 0, index);
    }

    // The first picture written loads OpenCV's codecs (GDAL among them), which under TSan
    // reports a lock-order cycle inside GDAL (suppressed). Done once here, before any
    // thread runs, so that loading is not part of what the threads race over.
    qr_get_current_preview(stress.hosts[0].gateway, (stress.shots + "/codecs.png").c_str());

    // Stopping every thread may take a scan's timeout and a few decodes on top of the run.
    vtest::Watchdog watchdog(std::chrono::seconds(seconds + 60), "stress run");
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    // Starts at the full count instead of being raised by each thread, so the stopping loop cannot
    // see 0 before the threads are under way.
    std::atomic<int> running{kHostThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kHostThreads; ++t) {
        threads.emplace_back([&, t] {
            threadNo = t;
            // The factor keeps neighbouring seeds apart: seed 1 gives 7919 to 7924 and seed 2
            // gives 15838 to 15843, so no thread repeats a sequence of the other run.
            rng.seed(stress.seed * 7919u + static_cast<unsigned>(t));
            for (long n = 0; n < kMaxOpsPerThread && Clock::now() < end; ++n) {
                Host& host = stress.hosts[Draw(2)];
                const Op op = DrawOp();
                // An exception that left the thread function would terminate the whole process, so
                // it is recorded as a fault and the thread goes on.
                try {
                    Act(host, op, false);
                } catch (const std::exception& error) {
                    // The display is there (Xvfb): "no display" from a preview scan is a fault too.
                    stress.Fault(std::string(kOpNames[op]) + " threw: " + error.what());
                } catch (...) {
                    stress.Fault(std::string(kOpNames[op]) + " threw something unexpected");
                }
            }
            // Comes after the last operation, so a count of 0 means that no host thread can start
            // another scan.
            --running;
        });
    }
    // Scans still running when the time is up (continuous ones run until stopped).
    while (Clock::now() < end) {
        std::this_thread::sleep_for(100ms);
    }
    // A single stop is not enough: a thread that checked the clock just before the end may start a
    // scan after it. Stopping both gateways is therefore repeated until no thread is left in its
    // loop.
    while (running.load() > 0) {
        for (Host& host : stress.hosts) {
            qr_stop(host.gateway);
        }
        std::this_thread::sleep_for(20ms);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Must follow the joins, since the threads use the gateways up to their last operation.
    for (Host& host : stress.hosts) {
        host.gateway = qr_destroy_gateway(host.gateway);
    }

    long total = 0;
    std::printf("operations by kind:");
    for (int op = 0; op < OpCount; ++op) {
        total += stress.ops[op].load();
        std::printf(" %s %ld;", kOpNames[op], stress.ops[op].load());
    }
    std::printf("\ntotal %ld operations on %d threads; normal scans with a code %ld, without %ld; reports %ld + %ld "
                "(codes %ld + %ld); calls from callbacks %ld; camera-open errors %ld; snapshots saved %ld\n",
                total, kHostThreads, stress.normalWithCode.load(), stress.normalWithout.load(),
                stress.hosts[0].reports.load(), stress.hosts[1].reports.load(), stress.hosts[0].codeReports.load(),
                stress.hosts[1].codeReports.load(), stress.inCallbackCalls.load(), stress.cameraErrors.load(),
                stress.snapshotsSaved.load());

    std::string faults;
    // The list is read without its mutex because no other host thread exists any more.
    for (const std::string& fault : stress.faults) {
        faults += "\n  " + fault;
    }
    EXPECT_TRUE(stress.faults.empty()) << faults;
    // The run must really have scanned, or it proved nothing.
    EXPECT_GT(stress.normalWithCode.load(), 0);
    EXPECT_GT(stress.hosts[0].codeReports.load() + stress.hosts[1].codeReports.load(), 0);
    EXPECT_GT(stress.snapshotsSaved.load(), 0);
    std::string bad;
    // Checked after both gateways are destroyed, so their last lines are covered too.
    EXPECT_TRUE(EveryLineWhole(log, bad)) << "torn log line: " << bad;
    vwebcam::Reset();
}

} // namespace
