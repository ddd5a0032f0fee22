// A host program's view: a photo that aborts the reader is held in front of the camera,
// and the host keeps scanning. The worker is found beside libVindrel.so.
#include "WorkerTestSupport.h"

#include "LogFolder.h"
#include "TestPictures.h"

#include <vindrel/vindrel.hpp>
#include <virtual_webcam.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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

} // namespace
