// A host program's view of a helper that is missing or cannot start: the reading says
// why (its result and qr_last_error_utf8), standard error gets one line, and a host that
// requires the helper gets no reading in its own process.
#include "TestPictures.h"

#include <vindrel/vindrel.h>
#include <virtual_webcam.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMissingHelper = "/nonexistent/vindrel-decode-worker";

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

// Three readings on this thread and one on another, with standard error captured.
struct Readings {
    std::vector<Reading> readings;
    std::vector<std::string> errorLines;
    double seconds = 0;
};

Readings ReadFourTimes() {
    Readings run;
    testing::internal::CaptureStderr();
    const Clock::time_point began = Clock::now();
    for (int i = 0; i < 3; ++i) {
        run.readings.push_back(ReadCode());
    }
    std::thread([&] { run.readings.push_back(ReadCode()); }).join();
    run.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    run.errorLines = Lines(testing::internal::GetCapturedStderr());
    return run;
}

TEST(HelperAbsence, MissingHelperIsSaidOnceAndTheReadingRunsHere) {
    ASSERT_EQ(setenv("VINDREL_DECODE_WORKER", kMissingHelper, 1), 0);
    const Readings run = ReadFourTimes();
    for (const Reading& reading : run.readings) {
        EXPECT_EQ(reading.result, 1);
        EXPECT_EQ(reading.codes, 1);
        EXPECT_TRUE(Holds(reading.error, kMissingHelper)) << reading.error;
        EXPECT_TRUE(Holds(reading.error, "unprotected in this process")) << reading.error;
    }
    ASSERT_EQ(run.errorLines.size(), 1u);
    EXPECT_TRUE(Holds(run.errorLines[0], kMissingHelper)) << run.errorLines[0];
}

TEST(HelperAbsence, RequiredHelperMissingFailsEveryReading) {
    ASSERT_EQ(setenv("VINDREL_DECODE_WORKER", kMissingHelper, 1), 0);
    ASSERT_EQ(setenv("VINDREL_REQUIRE_HELPER", "1", 1), 0);
    const Readings run = ReadFourTimes();
    for (const Reading& reading : run.readings) {
        EXPECT_EQ(reading.result, -2);
        EXPECT_EQ(reading.codes, 0);
        EXPECT_TRUE(Holds(reading.error, kMissingHelper)) << reading.error;
        EXPECT_TRUE(Holds(reading.error, "VINDREL_REQUIRE_HELPER=1")) << reading.error;
    }
    ASSERT_EQ(run.errorLines.size(), 1u);
    EXPECT_TRUE(Holds(run.errorLines[0], "VINDREL_REQUIRE_HELPER=1")) << run.errorLines[0];
    EXPECT_LT(run.seconds, 5.0); // nothing is waited for
}

TEST(HelperAbsence, HelperEndingAtItsStartFailsTheReadingAndSaysSo) {
    ASSERT_EQ(setenv("VINDREL_DECODE_WORKER", VINDREL_FAKE_WORKER, 1), 0);
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", "exit-at-start", 1), 0);
    const Readings run = ReadFourTimes();
    for (const Reading& reading : run.readings) {
        EXPECT_EQ(reading.result, -2);
        EXPECT_EQ(reading.codes, 0);
        EXPECT_TRUE(Holds(reading.error, "Decode worker did not start (exit code 0)")) << reading.error;
    }
    EXPECT_TRUE(run.errorLines.empty()) << run.errorLines[0];
    // Four starts, each a process that ends at once, and the rests between them (at most 2 s each).
    EXPECT_LT(run.seconds, 12.0);
}

struct Scan {
    int status = 0;
    std::string error;
    double seconds = 0;
    std::vector<std::string> errorLines;
};

// A normal scan of 2 s with a code in view, on a thread of its own as a host would.
Scan ScanTwoSeconds(void* gateway) {
    Scan scan;
    testing::internal::CaptureStderr();
    std::thread([&] {
        qr_set_timeout(gateway, 2);
        const Clock::time_point began = Clock::now();
        scan.status = qr_try_start_normal(gateway);
        scan.seconds = std::chrono::duration<double>(Clock::now() - began).count();
        scan.error = qr_last_error_utf8();
    }).join();
    scan.errorLines = Lines(testing::internal::GetCapturedStderr());
    return scan;
}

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

std::size_t LinesHolding(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return Holds(line, part); }));
}

TEST(HelperAbsence, NormalScanWithAHelperThatCannotStartIsFiveAtItsTimeout) {
    ASSERT_EQ(setenv("VINDREL_DECODE_WORKER", VINDREL_FAKE_WORKER, 1), 0);
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", "exit-at-start", 1), 0);
    void* gateway = GatewayWithCodeInView();
    ASSERT_NE(gateway, nullptr);
    const Scan failed = ScanTwoSeconds(gateway);
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", "answer", 1), 0);
    const Scan next = ScanTwoSeconds(gateway);
    qr_destroy_gateway(gateway);

    EXPECT_EQ(failed.status, 5);
    EXPECT_TRUE(Holds(failed.error, "Decode worker did not start (exit code 0)")) << failed.error;
    EXPECT_GE(failed.seconds, 2.0);
    EXPECT_LT(failed.seconds, 5.0); // the timeout and the reading's grace
    EXPECT_EQ(LinesHolding(failed.errorLines, "Decode"), 0u);
    // A helper that starts again reads again, and the failure is forgotten.
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.error, "");
}

TEST(HelperAbsence, NormalScanWithTheRequiredHelperMissingIsFive) {
    ASSERT_EQ(setenv("VINDREL_DECODE_WORKER", kMissingHelper, 1), 0);
    ASSERT_EQ(setenv("VINDREL_REQUIRE_HELPER", "1", 1), 0);
    void* gateway = GatewayWithCodeInView();
    ASSERT_NE(gateway, nullptr);
    const Scan failed = ScanTwoSeconds(gateway);
    qr_destroy_gateway(gateway);

    EXPECT_EQ(failed.status, 5);
    EXPECT_TRUE(Holds(failed.error, "VINDREL_REQUIRE_HELPER=1")) << failed.error;
    EXPECT_LT(failed.seconds, 5.0);
    EXPECT_EQ(LinesHolding(failed.errorLines, kMissingHelper), 1u);
}

TEST(HelperAbsence, ReadingWithItsHelperLeavesNoErrorText) {
    const Reading reading = ReadCode();
    EXPECT_EQ(reading.result, 1);
    EXPECT_EQ(reading.error, "");
}

} // namespace
