// A host program's view of a helper that is missing, cannot start, is stuck in its start or
// fails on every frame:
// the reading or the scan says why (its result and qr_last_error_utf8), standard error gets
// at most one line, a host that requires the helper gets no reading in its own process,
// and a scan ends within its bounds with no helper left.
#include "HostThreads.h"
#include "TestPictures.h"

#include <vindrel/vindrel.h>
#include <virtual_webcam.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMissingHelper = "/nonexistent/vindrel-decode-worker";

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t LinesHolding(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return Holds(line, part); }));
}

// The helper a case runs with. Each case is a process of its own, so what is set here
// lasts for the case only.
struct Helper {
    const char* path; // VINDREL_DECODE_WORKER
    const char* mode; // the fake helper's way of going wrong; null for no fake
    bool required;    // VINDREL_REQUIRE_HELPER=1
};

void Use(const Helper& helper) {
    ASSERT_EQ(setenv("VINDREL_DECODE_WORKER", helper.path, 1), 0);
    if (helper.mode != nullptr) {
        ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", helper.mode, 1), 0);
    }
    if (helper.required) {
        ASSERT_EQ(setenv("VINDREL_REQUIRE_HELPER", "1", 1), 0);
    }
}

const Helper kMissing{kMissingHelper, nullptr, false};
const Helper kRequiredMissing{kMissingHelper, nullptr, true};
const Helper kExitingAtStart{VINDREL_FAKE_WORKER, "exit-at-start", false};
const Helper kStuckAtStart{VINDREL_FAKE_WORKER, "stuck-at-start", false};
const Helper kSilent{VINDREL_FAKE_WORKER, "silent", false}; // starts, never answers a frame
const Helper kDyingOnEveryFrame{VINDREL_FAKE_WORKER, "die-every", false};

// ---------------------------------------------------------------- pictures

struct Reading {
    int result = 0;
    int codes = 0; // callbacks
    std::string error;
};

void CountCode(const qr_code* /*code*/, void* user) {
    ++*static_cast<int*>(user);
}

Reading ReadCode() {
    static const cv::Mat code = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"in view");
    Reading reading;
    reading.result = qr_read_image(code.data, code.cols, code.rows, static_cast<int>(code.step[0]), QR_PIXELS_BGR,
                                   false, CountCode, &reading.codes);
    reading.error = qr_last_error_utf8();
    return reading;
}

struct ReadingCase {
    const char* name;
    Helper helper;
    int result;
    int codes;
    std::vector<const char*> errorHolds; // each reading's qr_last_error_utf8
    const char* lineHolds;               // the one line standard error gets; null: none
    double longest;                      // seconds, all four readings
};

void PrintTo(const ReadingCase& c, std::ostream* out) {
    *out << c.name;
}

class HelperAbsenceReading : public ::testing::TestWithParam<ReadingCase> {};

// Three readings on this thread and one on another: every one says why, standard error
// hears of it at most once.
TEST_P(HelperAbsenceReading, EveryReadingSaysWhy) {
    const ReadingCase& c = GetParam();
    Use(c.helper);
    std::vector<Reading> readings;
    readings.reserve(4);
    testing::internal::CaptureStderr();
    const Clock::time_point began = Clock::now();
    for (int i = 0; i < 3; ++i) {
        readings.push_back(ReadCode());
    }
    std::thread([&] { readings.push_back(ReadCode()); }).join();
    const double seconds = SecondsSince(began);
    const std::vector<std::string> errorLines = Lines(testing::internal::GetCapturedStderr());

    for (const Reading& reading : readings) {
        EXPECT_EQ(reading.result, c.result);
        EXPECT_EQ(reading.codes, c.codes);
        for (const char* part : c.errorHolds) {
            EXPECT_TRUE(Holds(reading.error, part)) << reading.error;
        }
    }
    if (c.lineHolds != nullptr) {
        ASSERT_EQ(errorLines.size(), 1u);
        EXPECT_TRUE(Holds(errorLines[0], c.lineHolds)) << errorLines[0];
    } else {
        EXPECT_TRUE(errorLines.empty()) << errorLines[0];
    }
    EXPECT_LT(seconds, c.longest);
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, HelperAbsenceReading,
    ::testing::Values(
        ReadingCase{
            "MissingRunsHere", kMissing, 1, 1, {kMissingHelper, "unprotected in this process"}, kMissingHelper, 5.0},
        // Nothing is waited for.
        ReadingCase{"RequiredAndMissingFails",
                    kRequiredMissing,
                    -2,
                    0,
                    {kMissingHelper, "VINDREL_REQUIRE_HELPER=1"},
                    "VINDREL_REQUIRE_HELPER=1",
                    5.0},
        // Four starts, each a process that ends at once, and the rests between them
        // (at most 2 s each).
        ReadingCase{"EndingAtItsStartFails",
                    kExitingAtStart,
                    -2,
                    0,
                    {"Decode worker did not start (exit code 0)"},
                    nullptr,
                    12.0}),
    [](const ::testing::TestParamInfo<ReadingCase>& c) { return std::string(c.param.name); });

TEST(HelperAbsence, ReadingWithItsHelperLeavesNoErrorText) {
    const Reading reading = ReadCode();
    EXPECT_EQ(reading.result, 1);
    EXPECT_EQ(reading.error, "");
}

// ---------------------------------------------------------------- scans

void* GatewayWithCodeInView() {
    static const cv::Mat code = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"in view");
    vwebcam::AddDevice(0);
    vwebcam::SetFrame(0, code.cols, code.rows, code.data, code.step[0]);
    void* gateway = qr_create_gateway();
    if (gateway != nullptr) {
        qr_gateway_init(gateway, 2, false, false, 0, 0, 640, 480, 0);
    }
    return gateway;
}

struct Scan {
    int status = 0;
    std::string error;
    double seconds = 0;     // the whole scan
    double stopSeconds = 0; // how long qr_stop took (continuous scans)
    int codes = 0;          // reports with a code (continuous scans)
    std::vector<std::string> errorLines;
};

// A normal scan of 2 s, on a thread of its own as a host would.
Scan ScanTwoSeconds(void* gateway) {
    Scan scan;
    testing::internal::CaptureStderr();
    std::thread([&] {
        qr_set_timeout(gateway, 2);
        const Clock::time_point began = Clock::now();
        scan.status = qr_try_start_normal(gateway);
        scan.seconds = SecondsSince(began);
        scan.error = qr_last_error_utf8();
    }).join();
    scan.errorLines = Lines(testing::internal::GetCapturedStderr());
    return scan;
}

void CountCodeReport(char* text, char* /*format*/, void* user) {
    if (text != nullptr && *text != '\0') {
        ++*static_cast<std::atomic<int>*>(user);
    }
}

// A continuous scan stopped from this thread once `until` holds or `seconds` have passed.
template <typename Until> Scan ScanContinuouslyUntil(void* gateway, Until until, double seconds) {
    Scan scan;
    std::atomic<int> codes{0};
    qr_set_scan_interval(gateway, 0);
    qr_set_continous_mode_callback(gateway, CountCodeReport, &codes);
    testing::internal::CaptureStderr();
    const Clock::time_point began = Clock::now();
    std::thread scanner([&] {
        scan.status = qr_try_start_continous(gateway);
        scan.error = qr_last_error_utf8();
    });
    htest::WaitUntil([&] { return until(codes.load()); }, seconds);
    const Clock::time_point stopAsked = Clock::now();
    qr_stop(gateway);
    scan.stopSeconds = SecondsSince(stopAsked);
    scanner.join();
    scan.seconds = SecondsSince(began);
    scan.codes = codes.load();
    scan.errorLines = Lines(testing::internal::GetCapturedStderr());
    return scan;
}

Scan ScanContinuouslyForASecond(void* gateway) {
    return ScanContinuouslyUntil(
        gateway, [](int) { return false; }, 1.0);
}

struct ScanCase {
    const char* name;
    Helper helper;
    bool continuous; // stopped after a second; else a normal scan of 2 s
    int status;
    const char* errorHolds; // null: qr_last_error_utf8 is ""
    const char* lineHolds;  // the line standard error gets; null: no line about the helper
    std::size_t mostLines;  // of those: one per helper started, the rests between them
};

void PrintTo(const ScanCase& c, std::ostream* out) {
    *out << c.name;
}

class HelperAbsenceScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(HelperAbsenceScan, EndsInItsTimeAndSaysWhy) {
    const ScanCase& c = GetParam();
    Use(c.helper);
    void* gateway = GatewayWithCodeInView();
    ASSERT_NE(gateway, nullptr);
    const Scan scan = c.continuous ? ScanContinuouslyForASecond(gateway) : ScanTwoSeconds(gateway);
    const std::vector<long> helpersLeft = htest::ChildIds();

    EXPECT_EQ(scan.status, c.status);
    if (c.errorHolds != nullptr) {
        EXPECT_TRUE(Holds(scan.error, c.errorHolds)) << scan.error;
    } else {
        EXPECT_EQ(scan.error, "");
    }
    if (c.continuous) {
        EXPECT_EQ(scan.codes, 0);
        EXPECT_LT(scan.stopSeconds, 2.0); // the stop's grace for the helper's start
    } else {
        EXPECT_GE(scan.seconds, 2.0);
        EXPECT_LT(scan.seconds, 5.0); // the timeout and the reading's grace
    }
    if (c.lineHolds != nullptr) {
        EXPECT_GE(LinesHolding(scan.errorLines, c.lineHolds), 1u);
        EXPECT_LE(LinesHolding(scan.errorLines, c.lineHolds), c.mostLines);
    } else {
        EXPECT_EQ(LinesHolding(scan.errorLines, "Decode"), 0u);
    }
    EXPECT_TRUE(helpersLeft.empty());

    if (c.helper.mode != nullptr) {
        // A helper that starts again reads again, and the failure is forgotten.
        ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", "answer", 1), 0);
        qr_gateway_init(gateway, 2, false, false, 0, 0, 640, 480, 0); // qr_stop released the camera
        const Scan next = ScanTwoSeconds(gateway);
        EXPECT_EQ(next.status, 0);
        EXPECT_EQ(next.error, "");
    }
    qr_destroy_gateway(gateway);
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, HelperAbsenceScan,
    ::testing::Values(
        ScanCase{"NormalEndingAtItsStart", kExitingAtStart, false, 5, "Decode worker did not start (exit code 0)",
                 nullptr, 0},
        ScanCase{"NormalRequiredAndMissing", kRequiredMissing, false, 5, "VINDREL_REQUIRE_HELPER=1", kMissingHelper, 1},
        // Its start is held to the timeout as a reading is.
        ScanCase{"NormalStuckAtItsStart", kStuckAtStart, false, 5, "no hello by its scan's timeout", nullptr, 0},
        // The first frame's reading is cut the reading's grace after the timeout.
        ScanCase{"NormalStuckReading", kSilent, false, 5,
                 "no picture could be read: the reading failed: Decode worker did not answer by its scan's timeout",
                 nullptr, 0},
        // About six helpers in 2 s: 100, 200, 400 and 800 ms rests after the second fault.
        ScanCase{"NormalDyingOnEveryFrame", kDyingOnEveryFrame, false, 5,
                 "no picture could be read: the reading failed: Decode worker ended (signal 6) while reading a picture",
                 "fake worker: first line", 8},
        ScanCase{"ContinuousEndingAtItsStart", kExitingAtStart, true, 5, "Decode worker did not start (exit code 0)",
                 nullptr, 0},
        ScanCase{"ContinuousRequiredAndMissing", kRequiredMissing, true, 5, "VINDREL_REQUIRE_HELPER=1", kMissingHelper,
                 1},
        // The stop gave its start up: nothing failed that the host is to hear of.
        ScanCase{"ContinuousStuckAtItsStart", kStuckAtStart, true, 0, nullptr, nullptr, 0},
        // The stop cut the reading: no more a failure than a cut start.
        ScanCase{"ContinuousStuckReading", kSilent, true, 0, nullptr, nullptr, 0},
        ScanCase{"ContinuousDyingOnEveryFrame", kDyingOnEveryFrame, true, 5,
                 "no picture could be read: the reading failed: Decode worker ended (signal 6) while reading a picture",
                 "fake worker: first line", 6}),
    [](const ::testing::TestParamInfo<ScanCase>& c) { return std::string(c.param.name); });

// A continuous scan whose helper could not start once, or died on a frame once, and then
// read frames, ends as any.
class HelperFailingOnce : public ::testing::TestWithParam<const char*> {};

TEST_P(HelperFailingOnce, ContinuousScanThatReadFramesAfterwardsIsDone) {
    const std::filesystem::path starts =
        std::filesystem::temp_directory_path() / ("vindrel-fake-starts-" + std::to_string(getpid()));
    std::filesystem::remove(starts);
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_STARTS", starts.c_str(), 1), 0);
    Use({VINDREL_FAKE_WORKER, GetParam(), false});
    void* gateway = GatewayWithCodeInView();
    ASSERT_NE(gateway, nullptr);
    const Scan scan = ScanContinuouslyUntil(
        gateway, [](int codes) { return codes > 0; }, 20.0);
    qr_destroy_gateway(gateway);
    std::error_code none;
    const std::uintmax_t started = std::filesystem::file_size(starts, none);
    std::filesystem::remove(starts);

    ASSERT_GE(started, 2u) << "the helper was not started again";
    EXPECT_GE(scan.codes, 1);
    EXPECT_EQ(scan.status, 0);
    EXPECT_EQ(scan.error, "");
    EXPECT_LT(scan.stopSeconds, 2.0);
    EXPECT_TRUE(htest::ChildIds().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, HelperFailingOnce, ::testing::Values("exit-at-first-start", "die-at-first-start"),
                         [](const ::testing::TestParamInfo<const char*>& mode) {
                             std::string name = mode.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

} // namespace
