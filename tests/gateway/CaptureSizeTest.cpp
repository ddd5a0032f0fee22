// qr_set_capture_size: the size and rate asked of the camera from the next init on.
#include "vindrel/vindrel.h"
#include "virtual_webcam.h"

#include <gtest/gtest.h>

namespace {

class CaptureSize : public ::testing::Test {
protected:
    void SetUp() override {
        vwebcam::Reset();
        vwebcam::AddDevice(0);
        gateway = qr_create_gateway();
        ASSERT_NE(gateway, nullptr);
    }
    void TearDown() override {
        qr_destroy_gateway(gateway);
        vwebcam::Reset();
    }
    void* gateway = nullptr;
};

TEST_F(CaptureSize, AskedAtTheNextInitOnly) {
    // What OpenCV's capture asks by itself when nothing is requested.
    ASSERT_EQ(qr_gateway_try_init(gateway, 0, false, false, 0, 0, 0, 0, 0), 0);
    const vwebcam::Stats plain = vwebcam::GetStats(0);
    const struct {
        const char* what;
        int width, height, fps;
        int askedWidth, askedHeight, askedFps; // -1: OpenCV's own choice, not checked
    } cases[] = {
        {"size and rate", 1280, 720, 15, 1280, 720, 15},
        {"rate only", 0, 0, 60, plain.requestedWidth, plain.requestedHeight, 60},
        // Resizing, OpenCV asks again for the rate it read back from the device.
        {"size only", 320, 240, 0, 320, 240, -1},
        {"negative counts as the default", -5, -1, -30, plain.requestedWidth, plain.requestedHeight,
         plain.requestedFps},
        {"driver's defaults", 0, 0, 0, plain.requestedWidth, plain.requestedHeight, plain.requestedFps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qr_set_capture_size(gateway, c.width, c.height, c.fps);
        vwebcam::ResetStats(0);
        // Not before the camera is opened again.
        EXPECT_EQ(vwebcam::GetStats(0).requestedFps, 0);
        ASSERT_EQ(qr_gateway_try_init(gateway, 0, false, false, 0, 0, 0, 0, 0), 0);
        const vwebcam::Stats asked = vwebcam::GetStats(0);
        EXPECT_EQ(asked.requestedWidth, c.askedWidth);
        EXPECT_EQ(asked.requestedHeight, c.askedHeight);
        if (c.askedFps >= 0) {
            EXPECT_EQ(asked.requestedFps, c.askedFps);
        }
        // The camera gives its own size, and scans read it.
        qr_start_normal(gateway);
        char* format = qr_get_barcode_format(gateway);
        ASSERT_NE(format, nullptr);
        EXPECT_STREQ(format, "Format: Error!!!");
        qr_clear_db(gateway, 2);
    }
    qr_set_capture_size(nullptr, 640, 480, 30); // does nothing
}

} // namespace
