// qr_gateway_try_init: the camera-open failure as a result instead of an exception,
// leaving the gateway exactly as it was.
#include "TestPictures.h"

#include <vindrel/vindrel.h>

#include <virtual_webcam.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Gateway {
    Gateway() : handle(qr_create_gateway()) {}
    ~Gateway() { qr_destroy_gateway(handle); }
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;
    void* handle;
};

// Copies a library-owned text out and hands the buffer back.
std::string Take(void* gateway, char* text, int which) {
    std::string copy = text ? text : "";
    qr_clear_db(gateway, which);
    return copy;
}

TEST(TryInit, ResultTellsWhetherTheCameraOpened) {
    vwebcam::AddDevice(0);
    struct Case {
        const char* what;
        bool handle;
        int camera;
        int result;
    } cases[] = {
        {"existing camera", true, 0, 0},
        {"no such camera", true, 5, 1},
        {"null handle", false, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gateway g;
        EXPECT_EQ(qr_gateway_try_init(c.handle ? g.handle : nullptr, 3, false, false, 0, 0, 0, 0, c.camera), c.result);
    }
}

TEST(TryInit, FailureLeavesCameraAndSettingsUnchanged) {
    // An EAN-13 with add-on reads with its add-on only while EAN support is on, and
    // a successful init would switch that off again.
    const cv::Mat ean = vtest::PlaceOn(vtest::RenderWithAddOn(ZXing::BarcodeFormat::EAN13, L"4006381333931", L"52495"));
    vwebcam::AddDevice(0);
    vwebcam::SetFrame(0, ean.cols, ean.rows, ean.data, ean.step);
    Gateway g;
    ASSERT_EQ(qr_gateway_try_init(g.handle, 5, false, false, 0, 0, 0, 0, 0), 0);
    qr_set_ean_support(g.handle, true);
    const vwebcam::Stats before = vwebcam::GetStats(0);

    EXPECT_EQ(qr_gateway_try_init(g.handle, 0, false, false, 0, 0, 0, 0, 7), 1);

    const vwebcam::Stats after = vwebcam::GetStats(0);
    EXPECT_EQ(after.openHandles, 1);
    EXPECT_EQ(after.opens, before.opens);
    EXPECT_EQ(after.closes, before.closes);
    qr_start_normal(g.handle); // still camera 0, timeout 5 s and EAN support on
    EXPECT_EQ(Take(g.handle, qr_get_barcode_data(g.handle), 1), "4006381333931 52495");
    EXPECT_EQ(Take(g.handle, qr_get_barcode_format(g.handle), 2), "EAN-13 Extention");
}

TEST(TryInit, FailedFirstInitLeavesNothingToScan) {
    vwebcam::AddDevice(0);
    Gateway g;
    ASSERT_EQ(qr_gateway_try_init(g.handle, 5, false, false, 0, 0, 0, 0, 2), 1);
    qr_start_normal(g.handle); // returns at once: no camera
    EXPECT_EQ(Take(g.handle, qr_get_barcode_data(g.handle), 1), "");
    EXPECT_EQ(vwebcam::GetStats(0).opens, 0);
    // The same gateway initialises once a camera is there.
    EXPECT_EQ(qr_gateway_try_init(g.handle, 5, false, false, 0, 0, 0, 0, 0), 0);
}

} // namespace
