// A host program's view of how scans end while their reading is elsewhere: a stop that
// meets a restart, a code read just as the stop comes, a stop during a reading that still
// ends, and a normal scan whose helper stops answering. The interleavings are forced by holding host threads still.
#include "HostThreads.h"
#include "WorkerTestSupport.h"

#include "LogFolder.h"
#include "TestPictures.h"

#include <vindrel/vindrel.hpp>
#include <virtual_webcam.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using htest::Clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reports of a continuous scan; while held, the callback waits in the scan's thread.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::wstring, std::string>> seen;
    bool hold = false;
    bool holding = false;

    static void Record(std::wstring text, std::string format, void* user) {
        auto& self = *static_cast<Reports*>(user);
        std::unique_lock<std::mutex> guard(self.mutex);
        self.seen.emplace_back(std::move(text), std::move(format));
        self.holding = self.hold;
        self.changed.notify_all();
        self.changed.wait(guard, [&] { return !self.hold; });
        self.holding = false;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> guard(mutex);
        return seen.size();
    }
    std::size_t CodesFrom(std::size_t first, const std::wstring& text) {
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<std::size_t>(std::count_if(seen.begin() + static_cast<long>(first), seen.end(),
                                                      [&](const auto& report) { return report.first == text; }));
    }
    bool WaitFor(std::size_t count, double seconds = 10.0) {
        return htest::WaitUntil([&] { return Count() >= count; }, seconds);
    }
    void Hold() {
        std::lock_guard<std::mutex> guard(mutex);
        hold = true;
    }
    bool WaitHolding() {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return holding; });
    }
    void Let() {
        std::lock_guard<std::mutex> guard(mutex);
        hold = false;
        changed.notify_all();
    }
};

struct Result {
    std::wstring text;
    std::string format;
};

Result ResultOf(void* gateway) {
    Result result;
    get_barcode_data(gateway, result.text);
    get_barcode_format(gateway, result.format);
    return result;
}

std::size_t CountOf(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

class ScanEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(setenv("VINDREL_DECODE_WORKER", VINDREL_FAKE_WORKER, 1), 0);
        vwebcam::AddDevice(0);
        vwebcam::SetFrame(0, code.cols, code.rows, code.data, code.step[0]);
        gateway = create_gateway();
        ASSERT_NE(gateway, nullptr);
        gateway_init(gateway, 60, false, false, {0, 0}, {640, 480}, 0);
        logs_enable(gateway, 1);
    }
    void TearDown() override {
        logs_enable(gateway, 0); // the next test's log goes to its own folder
        destroy_gateway(gateway);
        unsetenv("VINDREL_FAKE_WORKER_MODE");
    }

    vtest::LogFolder logs;
    const cv::Mat code = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"in view");
    void* gateway = nullptr;
};

// Thread B stops the scan; thread A starts the next one the moment the first returns,
// while B has not yet woken: B keeps A's new scan, which must then read and report.
TEST_F(ScanEnd, StopMeetingARestartLeavesTheRestartedScanReading) {
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", "answer", 1), 0);
    set_scan_interval(gateway, 0);
    Reports reports;
    set_continous_mode_cb(gateway, &Reports::Record, &reports);
    std::atomic<int> scansReturned{0};
    std::thread scanner([&] {
        start_continous(gateway);
        ++scansReturned;
        start_continous(gateway);
        ++scansReturned;
    });
    ASSERT_TRUE(reports.WaitFor(1)) << "the first scan reports nothing";
    // The first scan waits in its callback while B's stop goes to sleep.
    reports.Hold();
    ASSERT_TRUE(reports.WaitHolding());
    std::atomic<long> stopperId{0};
    Clock::time_point stopAsked;
    std::thread stopper([&] {
        stopperId = htest::ThreadId();
        stop(gateway);
    });
    ASSERT_TRUE(htest::WaitUntil([&] { return stopperId.load() != 0 && htest::WaitsOnFutex(stopperId.load()); }));
    htest::Freezer freezer;
    ASSERT_TRUE(freezer.Freeze(stopper.native_handle()));

    // The first scan ends; A's next scan is running (it has set up its decoder) before B wakes.
    reports.Let();
    const bool restarted = htest::WaitUntil(
        [&] { return scansReturned.load() == 1 && CountOf(logs.TextsOf("DecodeBarcode::SetEANSupport"), "0") == 2; });
    const std::size_t before = reports.Count();
    freezer.Release();
    stopper.join();
    ASSERT_TRUE(restarted) << "the interleaving was not reached";
    ASSERT_EQ(CountOf(logs.TextsOf("MediaGateway::Stop"), "Scan ended, later start or Init kept"), 1u);

    // The kept scan reads every frame, as any scan does.
    EXPECT_TRUE(reports.WaitFor(before + 3)) << "the kept scan made no report";
    EXPECT_GE(reports.CodesFrom(before, L"fake"), 1u);
    stopAsked = Clock::now();
    stop(gateway);
    const double took = SecondsSince(stopAsked);
    scanner.join();
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(scansReturned.load(), 2);
    EXPECT_TRUE(htest::ChildIds().empty());
}

// The helper answers while the scanning thread is held; the stop comes before the thread
// has taken the answer. That reading ran to its end, so its code is reported.
TEST_F(ScanEnd, CodeReadBeforeTheStopIsReported) {
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", "stop-around-reply", 1), 0);
    set_scan_interval(gateway, 0);
    Reports reports;
    set_continous_mode_cb(gateway, &Reports::Record, &reports);
    std::thread scanner([&] { start_continous(gateway); });

    // The helper has the first request and has stopped itself before answering.
    long helper = 0;
    ASSERT_TRUE(htest::WaitUntil([&] {
        const std::vector<long> children = htest::ChildIds();
        helper = children.size() == 1 ? children[0] : 0;
        return helper != 0 && htest::ProcessState(helper) == 'T';
    }));
    htest::Freezer freezer;
    ASSERT_TRUE(freezer.Freeze(scanner.native_handle()));
    kill(static_cast<pid_t>(helper), SIGCONT);
    // Stopped again: its answer is in the socket.
    const bool answered = htest::WaitUntil([&] { return htest::ProcessState(helper) == 'T'; });
    std::atomic<long> stopperId{0};
    Clock::time_point stopAsked = Clock::now();
    std::atomic<double> took{-1};
    std::thread stopper([&] {
        stopperId = htest::ThreadId();
        stop(gateway);
        took = SecondsSince(stopAsked);
    });
    const bool stopWaits =
        htest::WaitUntil([&] { return stopperId.load() != 0 && htest::WaitsOnFutex(stopperId.load()); });
    freezer.Release();
    stopper.join();
    scanner.join();
    ASSERT_TRUE(answered && stopWaits) << "the interleaving was not reached";

    std::lock_guard<std::mutex> guard(reports.mutex);
    ASSERT_EQ(reports.seen.size(), 1u);
    EXPECT_EQ(reports.seen[0].first, L"fake");
    EXPECT_EQ(reports.seen[0].second, "QRCode");
    EXPECT_LT(took.load(), 5.0);
    EXPECT_TRUE(htest::ChildIds().empty());
}

// A stop while the helper reads (it answers after 60 ms) lets that reading end: every frame
// whose reading began is reported, a no-code frame too.
struct LastTurnCase {
    const char* mode;
    const wchar_t* text;
    const char* format;
};

void PrintTo(const LastTurnCase& c, std::ostream* out) {
    *out << c.mode;
}

class StopDuringAReading : public ScanEnd, public ::testing::WithParamInterface<LastTurnCase> {};

// Stops the scan running on `scanner` as soon as the helper has its request number
// `request`, and waits for the scan; the seconds the stop took, -1 when the request never
// came (the scan is stopped all the same).
double StopAtRequest(void* gateway, const wtest::RequestTrail& trail, std::uintmax_t request, std::thread& scanner) {
    const bool reached = trail.WaitFor(request, 20.0);
    const Clock::time_point asked = Clock::now();
    stop(gateway);
    const double took = SecondsSince(asked);
    scanner.join();
    return reached ? took : -1;
}

TEST_P(StopDuringAReading, EveryFrameWhoseReadingBeganIsReported) {
    const wtest::RequestTrail trail;
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", GetParam().mode, 1), 0);
    set_scan_interval(gateway, 0);
    Reports reports;
    set_continous_mode_cb(gateway, &Reports::Record, &reports);
    std::thread scanner([&] { start_continous(gateway); });
    // Its third request has just reached the helper, which takes 60 ms over it.
    const double took = StopAtRequest(gateway, trail, 3, scanner);
    ASSERT_GE(took, 0) << "the helper got no third request";

    std::lock_guard<std::mutex> guard(reports.mutex);
    EXPECT_EQ(reports.seen.size(), trail.Count());
    for (const auto& report : reports.seen) {
        EXPECT_EQ(report.first, GetParam().text);
        EXPECT_EQ(report.second, GetParam().format);
    }
    EXPECT_LT(took, 5.0); // about the rest of the reading
    EXPECT_TRUE(htest::ChildIds().empty());
}

INSTANTIATE_TEST_SUITE_P(Replies, StopDuringAReading,
                         ::testing::Values(LastTurnCase{"slow", L"fake", "QRCode"},
                                           LastTurnCase{"slow-nothing", L"", "Error!!!"}),
                         [](const ::testing::TestParamInfo<LastTurnCase>& c) {
                             return std::string(c.param.format[0] == 'Q' ? "Code" : "NoCode");
                         });

// While the helper reads a frame (60 ms each), the scanning thread captures the next: in the
// log every frame's outcome follows the next frame's capture, and outcomes come in order.
TEST_F(ScanEnd, NextFrameIsCapturedWhileTheHelperReads) {
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", "slow", 1), 0);
    set_scan_interval(gateway, 0);
    Reports reports;
    set_continous_mode_cb(gateway, &Reports::Record, &reports);
    std::thread scanner([&] { start_continous(gateway); });
    const bool read = reports.WaitFor(5, 20.0);
    stop(gateway);
    scanner.join();
    ASSERT_TRUE(read) << "fewer than five reports";

    // C: a capture begins, B: a frame is handed to the reader, O: its outcome is in.
    std::string steps;
    for (const vtest::LogEntry& entry : logs.Entries()) {
        if (entry.operation == "CameraController::RequestCapture" && entry.text.empty()) {
            steps += 'C';
        } else if (entry.operation == "DecodeBarcode::decode" && entry.text.empty()) {
            steps += 'B';
        } else if (entry.operation == "DecodeBarcode::decode" && entry.text == "Format: QRCode") {
            steps += 'O';
        }
    }
    ASSERT_GE(steps.size(), 8u) << steps;
    EXPECT_EQ(steps.substr(0, 2), "CB") << steps;
    // Only the reading under way at the stop is collected without a capture of its own.
    const std::string beforeTheStop = steps.substr(0, steps.size() - 2);
    EXPECT_EQ(beforeTheStop.find("BO"), std::string::npos) << steps;
    EXPECT_NE(beforeTheStop.find("BCOB"), std::string::npos) << steps;
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 'O'), std::count(steps.begin(), steps.end(), 'B'));
}

// A normal scan stopped while its frame is read returns that frame's code.
TEST_F(ScanEnd, NormalScanStoppedDuringItsReadingReturnsTheCode) {
    const wtest::RequestTrail trail;
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", "slow", 1), 0);
    Result result;
    std::thread scanner([&] {
        start_normal(gateway);
        result = ResultOf(gateway);
    });
    const double took = StopAtRequest(gateway, trail, 1, scanner);
    ASSERT_GE(took, 0) << "the helper got no request";
    EXPECT_EQ(trail.Count(), 1u);
    EXPECT_EQ(result.text, L"fake");
    EXPECT_EQ(result.format, "QRCode");
    EXPECT_LT(took, 5.0);
    EXPECT_TRUE(htest::ChildIds().empty());
}

// Whatever the helper does once it has a picture, a normal scan ends within a few seconds
// of its timeout with no code, and the next scan reads again. The helper is started by a
// scan before (it answers its first picture), so that what is stuck is the reading.
class TimeoutWithStuckHelper : public ScanEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(TimeoutWithStuckHelper, ReturnsSoonAfterTheTimeout) {
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", GetParam(), 1), 0);
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_FIRST", "answer", 1), 0);
    double took = 0;
    Result started;
    Result stuck;
    std::thread([&] {
        set_timeout(gateway, 0);
        start_normal(gateway);
        started = ResultOf(gateway);
        set_timeout(gateway, 2);
        const Clock::time_point begin = Clock::now();
        start_normal(gateway);
        took = SecondsSince(begin);
        stuck = ResultOf(gateway);
    }).join();
    unsetenv("VINDREL_FAKE_WORKER_FIRST");
    ASSERT_EQ(started.text, L"fake") << "the helper did not start";
    EXPECT_GE(took, 2.0);
    EXPECT_LT(took, 5.0); // timeout + 3 s; before: the helper's 30 s reading limit
    EXPECT_EQ(stuck.text, L"Data: Error!!!");
    EXPECT_EQ(stuck.format, "Format: Error!!!");
    EXPECT_TRUE(htest::ChildIds().empty());

    // The next scan's readings run to their end again.
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", "answer", 1), 0);
    set_timeout(gateway, 0);
    std::thread([&] { start_normal(gateway); }).join();
    const Result next = ResultOf(gateway);
    EXPECT_EQ(next.text, L"fake");
    EXPECT_EQ(next.format, "QRCode");
}

INSTANTIATE_TEST_SUITE_P(Modes, TimeoutWithStuckHelper, ::testing::Values("silent", "half", "sigstop"),
                         [](const ::testing::TestParamInfo<const char*>& mode) { return std::string(mode.param); });

} // namespace
