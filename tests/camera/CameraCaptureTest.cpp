// Camera reads and controls as a host reaches them through the shared library.
#include "LogFolder.h"
#include "StderrCapture.h"
#include "TestPictures.h"
#include "WebcamPicture.h"
#include "vindrel/vindrel.h"
#include "vindrel/vindrel.hpp"
#include "virtual_webcam.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Drives brightness, previews and a scan through a gateway handle on simulated webcam 0, then
// checks what reached the device, the log, stderr and the saved snapshot. The fixture gives each
// test a new device and gateway, but a test has to call Init itself before the gateway opens the
// camera. Tests that check the order of operations note how many log entries exist before the call
// and look only at those that follow.
constexpr char kBlankFrame[] = "ERROR! blank frame grabbed\n";

using vtest::Serve;

using vtest::Occurrences;

// Keeps the operation names in log order, so a test can compare a sequence of calls without their
// texts.
std::vector<std::string> OperationsOf(const std::vector<vtest::LogEntry>& entries) {
    std::vector<std::string> operations;
    for (const vtest::LogEntry& entry : entries) {
        operations.push_back(entry.operation);
    }
    return operations;
}

class CameraExports : public ::testing::Test {
protected:
    void SetUp() override {
        vwebcam::Reset();
        vwebcam::AddDevice(0);
        gateway = qr_create_gateway();
        ASSERT_NE(gateway, nullptr);
    }
    void TearDown() override {
        // The gateway goes first, while the device it may have open still exists.
        qr_destroy_gateway(gateway);
        vwebcam::Reset();
    }

    // Not part of SetUp, because BrightnessWithoutInitOnlyLogs needs a gateway that was never
    // initialised.
    void Init() { qr_gateway_init(gateway, 5, false, false, 0, 0, 0, 0, 0); }

    // As a member it is constructed before SetUp creates the gateway and destroyed after TearDown
    // has freed it.
    vtest::LogFolder log;
    void* gateway = nullptr;
};

// ---------------------------------------------------------------- brightness

enum class Entry { C, Cpp };

class Brightness : public CameraExports, public ::testing::WithParamInterface<std::tuple<Entry, int>> {};

TEST_P(Brightness, ReachesTheDeviceUnchanged) {
    const auto [entry, value] = GetParam();
    Init();
    qr_logs_enable(gateway, 1);
    const std::size_t before = log.Entries().size();
    if (entry == Entry::C) {
        qr_update_brightness(gateway, value);
    } else {
        // The C++ export has to leave the same device value and the same log entries as the C one.
        update_brightness(gateway, value);
    }

    EXPECT_EQ(vwebcam::GetControl(0, V4L2_CID_BRIGHTNESS), std::optional<long>(value));
    EXPECT_EQ(log.TextsOf("MediaGateway::UpdateBrighness"), std::vector<std::string>{std::to_string(value)});
    std::vector<std::string> operations = OperationsOf(log.Entries());
    // Drops what was logged before the call, so the comparison covers this one update.
    operations.erase(operations.begin(), operations.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(operations,
              (std::vector<std::string>{"MediaGateway::UpdateBrighness", "CameraController::SetBrightness"}));
}

INSTANTIATE_TEST_SUITE_P(Values, Brightness,
                         ::testing::Combine(::testing::Values(Entry::C, Entry::Cpp),
                                            ::testing::Values(-10, 0, 1, 255, 100000)),
                         [](const ::testing::TestParamInfo<std::tuple<Entry, int>>& item) {
                             // GoogleTest does not accept a minus sign in a test name, so -10
                             // through the C export becomes qr_minus10 and 255 through the C++ one
                             // cpp_255.
                             const int value = std::get<1>(item.param);
                             return std::string(std::get<0>(item.param) == Entry::C ? "qr_" : "cpp_") +
                                    (value < 0 ? "minus" : "") + std::to_string(value < 0 ? -value : value);
                         });

TEST_F(CameraExports, BrightnessWithoutInitOnlyLogs) {
    qr_logs_enable(gateway, 1);
    const std::size_t before = log.Entries().size();
    qr_update_brightness(gateway, 10);

    const std::vector<vtest::LogEntry> entries = log.Entries();
    // Has to stop the test on failure, since back() on an empty vector is undefined.
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(entries.back().operation, "MediaGateway::UpdateBrighness");
    EXPECT_EQ(entries.back().text, "10");
    EXPECT_EQ(vwebcam::GetStats(0).opens, 0);
    // No value at all, as opposed to 0: the control was never set on the device.
    EXPECT_EQ(vwebcam::GetControl(0, V4L2_CID_BRIGHTNESS), std::nullopt);
}

// ---------------------------------------------------------------- blank reads

class BlankReads : public CameraExports, public ::testing::WithParamInterface<int> {};

TEST_P(BlankReads, EachWritesOneMessageThenReadsRecover) {
    const int blanks = GetParam();
    const cv::Mat picture = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"after the blanks");
    Serve(0, picture);
    Init();
    qr_logs_enable(gateway, 1);
    const std::size_t before = log.Entries().size();
    // Set after Init, so the previews below are the reads that meet the blank frames.
    vwebcam::SetBlankReads(0, blanks);

    vtest::StderrCapture stderrCapture;
    for (int i = 0; i < blanks; ++i) {
        qr_get_current_preview(gateway, "");
    }
    const std::string written = stderrCapture.Finish();
    EXPECT_EQ(Occurrences(written, kBlankFrame), blanks) << written;

    // Each snapshot: request, then the read under it; the third failure in a row also
    // records the camera as lost.
    std::vector<std::string> operations = OperationsOf(log.Entries());
    operations.erase(operations.begin(), operations.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> camera;
    for (const std::string& operation : operations) {
        if (operation.rfind("CameraController::", 0) == 0) {
            camera.push_back(operation);
        }
    }
    // One blank read gives two entries, RequestCapture and ReadCapture. Three give six plus the
    // extra RequestCapture for the lost camera, seven in all.
    std::vector<std::string> expected;
    for (int i = 0; i < blanks; ++i) {
        expected.push_back("CameraController::RequestCapture");
        expected.push_back("CameraController::ReadCapture");
        if (i == 2) {
            expected.push_back("CameraController::RequestCapture");
        }
    }
    EXPECT_EQ(camera, expected);
    if (blanks >= 3) {
        EXPECT_EQ(log.TextsOf("CameraController::RequestCapture").back(), "Camera lost, index 0");
    }

    // With three blanks the camera has just been recorded as lost, so this preview also shows that
    // a lost camera comes back without another Init.
    const std::string path = log.StateFolder() + "/after.png";
    vtest::StderrCapture laterCapture;
    qr_get_current_preview(gateway, path.c_str());
    EXPECT_EQ(Occurrences(laterCapture.Finish(), kBlankFrame), 0);
    // imread returns an empty picture when the file is missing or unreadable, so the size check
    // covers that too.
    EXPECT_EQ(cv::imread(path, cv::IMREAD_COLOR).size(), picture.size());
}

INSTANTIATE_TEST_SUITE_P(Counts, BlankReads, ::testing::Values(1, 3));

// A scan survives a blank read and goes on to the next picture.
TEST_F(CameraExports, ScanReadsPastABlankFrame) {
    Serve(0, vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"second picture"));
    Init();
    vwebcam::SetBlankReads(0, 1);
    vtest::StderrCapture stderrCapture;
    qr_start_normal(gateway);
    // Exactly one message: the scan reports the blank frame once and then carries on to the code.
    EXPECT_EQ(Occurrences(stderrCapture.Finish(), kBlankFrame), 1);
    char* data = qr_get_barcode_data(gateway);
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data, "second picture");
    qr_clear_db(gateway, 1);
}

// ---------------------------------------------------------------- snapshot content

// The snapshot is the picture just read, composed as the preview shows it
// (mirrored by default): the guide window's inside is left untinted.
TEST_F(CameraExports, SnapshotShowsTheCurrentPictureMirrored) {
    cv::Mat picture(vtest::kVga, CV_8UC3);
    // Random pixels make a missing flip or a shifted region show up as a difference.
    cv::randu(picture, 0, 256);
    Serve(0, picture);
    Init();
    const std::string path = log.StateFolder() + "/snapshot.png";
    qr_get_current_preview(gateway, path.c_str());
    const cv::Mat snapshot = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_EQ(snapshot.size(), picture.size());

    cv::Mat mirrored;
    // Flip code 1 swaps left and right. The whole picture is flipped before cropping, so the guide
    // rectangle has the same position in both pictures.
    cv::flip(picture, mirrored, 1);
    const cv::Rect guide = vtest::GuideWindow();
    // NORM_INF is the largest difference in any channel, so 0.0 means equal pixels; PNG is
    // lossless and adds no error of its own.
    EXPECT_EQ(cv::norm(snapshot(guide), mirrored(guide), cv::NORM_INF), 0.0);
    EXPECT_GT(vwebcam::GetStats(0).framesServed, 0);
}

} // namespace
