// A host program's view: a photo that aborts the reader is held in front of the camera,
// and the host keeps scanning. The worker is found beside libVindrel.so.
#include "HostThreads.h"
#include "WorkerTestSupport.h"

#include "LogFolder.h"
#include "TestPictures.h"

#include <vindrel/vindrel.hpp>
#include <virtual_webcam.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

vwebcam::Frame FrameOf(const cv::Mat& bgr) {
    return vwebcam::Frame::FromBgr(bgr.cols, bgr.rows, bgr.data, bgr.step[0]);
}

TEST(DecodeWorkerHostTest, PhotoThatAbortsTheReaderLeavesTheHostScanning) {
    SKIP_WITHOUT_ABORT_FIXTURES();
    vtest::LogFolder logs;
    const cv::Mat photo = wtest::LoadAbortPicture("databar-expanded-3_01.png");
    ASSERT_FALSE(photo.empty());
    // Same size as the photo, which must be served at its own size.
    const cv::Mat code =
        vtest::PlaceOn(vtest::RenderSymbol(ZXing::BarcodeFormat::QRCode, L"after the photo", 4), photo.size());
    vwebcam::AddDevice(0);
    vwebcam::SetFrameSequence(0, {FrameOf(photo), FrameOf(code)}, 3);

    void* gateway = create_gateway();
    ASSERT_NE(gateway, nullptr);
    gateway_init(gateway, 60, false, false, {0, 0}, {640, 480}, 0);
    logs_enable(gateway, 1);
    start_normal(gateway);

    std::wstring text;
    std::string format;
    get_barcode_data(gateway, text);
    get_barcode_format(gateway, format);
    destroy_gateway(gateway);

    EXPECT_EQ(text, L"after the photo");
    EXPECT_EQ(format, "QRCode");
    const std::vector<std::string> decoder = logs.TextsOf("DecodeBarcode::decode");
    EXPECT_GE(std::count(decoder.begin(), decoder.end(), "Decode worker ended (signal 6) while reading a picture"), 1)
        << "the photo never reached the reader";
    EXPECT_EQ(std::count(decoder.begin(), decoder.end(), "Decode worker unavailable, decoding in-process"), 0);
}

// The helper reads codes with no more rights than that needs: no privileges to gain, its
// system calls filtered, and not root even in a root host.
struct HelperSeen {
    std::mutex mutex;
    std::wstring text;
    std::string seccomp, noNewPrivs, uid, groups;
};

void LookAtHelper(std::wstring text, std::string, void* user) {
    auto& seen = *static_cast<HelperSeen*>(user);
    std::lock_guard<std::mutex> guard(seen.mutex);
    // The callback runs on the scanning thread, whose helper it is.
    const std::vector<long> helpers = htest::ChildIdsOfThisThread();
    if (!seen.text.empty() || helpers.size() != 1) {
        return;
    }
    seen.text = std::move(text);
    seen.seccomp = htest::StatusField(helpers[0], "Seccomp");
    seen.noNewPrivs = htest::StatusField(helpers[0], "NoNewPrivs");
    seen.uid = htest::StatusField(helpers[0], "Uid");
    seen.groups = htest::StatusField(helpers[0], "Groups");
}

TEST(DecodeWorkerHostTest, HelperReadsCodesConfined) {
    const cv::Mat code = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"read confined");
    vwebcam::AddDevice(0);
    vwebcam::SetFrame(0, code.cols, code.rows, code.data, code.step[0]);
    void* gateway = create_gateway();
    ASSERT_NE(gateway, nullptr);
    gateway_init(gateway, 60, false, false, {0, 0}, {640, 480}, 0);
    set_scan_interval(gateway, 0);
    HelperSeen seen;
    set_continous_mode_cb(gateway, &LookAtHelper, &seen);
    std::thread scan([gateway] { start_continous(gateway); });
    const bool read = htest::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(seen.mutex);
        return !seen.text.empty();
    });
    stop(gateway);
    scan.join();
    destroy_gateway(gateway);

    ASSERT_TRUE(read) << "the helper read no code";
    EXPECT_EQ(seen.text, L"read confined");
    EXPECT_EQ(seen.noNewPrivs, "1");
    EXPECT_EQ(seen.seccomp, "2");
    if (geteuid() == 0) {
        EXPECT_EQ(seen.uid.rfind("0\t", 0), std::string::npos) << "Uid: " << seen.uid;
        EXPECT_EQ(seen.groups, "");
    }
}

} // namespace
