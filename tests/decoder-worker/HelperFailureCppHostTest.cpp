// The C++ scans, exported or inline over the C exports, throw nothing for a decode helper
// that cannot start: the scan ran, and its result says no code.
#include "HostThreads.h"
#include "TestPictures.h"

#include <vindrel/vindrel.hpp>
#include <virtual_webcam.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

void Ignore(std::wstring /*text*/, std::string /*format*/, void* /*user*/) {}

TEST(HelperFailureCpp, ScansThrowNothing) {
    ASSERT_EQ(setenv("VINDREL_DECODE_WORKER", VINDREL_FAKE_WORKER, 1), 0);
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", "exit-at-start", 1), 0);
    const cv::Mat code = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"in view");
    vwebcam::AddDevice(0);
    vwebcam::SetFrame(0, code.cols, code.rows, code.data, code.step[0]);
    void* gateway = create_gateway();
    ASSERT_NE(gateway, nullptr);
    gateway_init(gateway, 1, false, false, {0, 0}, {640, 480}, 0);

    EXPECT_NO_THROW(start_normal(gateway));
    std::wstring text;
    get_barcode_data(gateway, text);
    EXPECT_EQ(text, L"Data: Error!!!");

    int user = 0;
    set_continous_mode_cb(gateway, Ignore, &user);
    bool threw = false;
    std::thread scanner([&] {
        try {
            start_continous(gateway);
        } catch (...) {
            threw = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop(gateway);
    scanner.join();
    EXPECT_FALSE(threw);
    EXPECT_TRUE(htest::ChildIds().empty());
    destroy_gateway(gateway);
}

} // namespace
