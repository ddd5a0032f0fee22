// qr_gateway_try_init: why an initialisation did not take place, as a result instead
// of an exception, leaving the gateway exactly as it was.
#include "HostSide.h"
#include "StderrCapture.h"
#include "TestPictures.h"

#include <vindrel/vindrel.h>

#include <virtual_webcam.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <thread>

namespace {

// Running out of memory cannot be arranged for one allocation of the library, so the
// non-throwing allocation it uses for its parts is replaced here: on the thread that
// asks, allocation number `failAt` (from 1) yields null.
thread_local long failAt = 0;
thread_local long counted = 0;

} // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++counted;
    if (failAt > 0 && counted == failAt) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// How many non-throwing allocations `call` makes on this thread.
long NothrowAllocationsOf(const std::function<void()>& call) {
    counted = 0;
    call();
    return counted;
}

// Runs `call` with its non-throwing allocation number `n` failing.
void WithAllocationFailing(long n, const std::function<void()>& call) {
    counted = 0;
    failAt = n;
    call();
    failAt = 0;
}

using vtest::Gateway;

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

TEST(TryInit, OutOfMemoryLeavesCameraAndSettingsUnchanged) {
    const cv::Mat ean = vtest::PlaceOn(vtest::RenderWithAddOn(ZXing::BarcodeFormat::EAN13, L"4006381333931", L"52495"));
    vwebcam::AddDevice(0);
    vwebcam::SetFrame(0, ean.cols, ean.rows, ean.data, ean.step);
    Gateway g;
    long allocations = 0;
    allocations =
        NothrowAllocationsOf([&] { ASSERT_EQ(qr_gateway_try_init(g.handle, 5, false, false, 0, 0, 0, 0, 0), 0); });
    // The camera controller, its capture and the decoder at least.
    ASSERT_GE(allocations, 3);
    qr_set_ean_support(g.handle, true);

    vtest::StderrCapture stderrCapture;
    for (long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations) + " fails");
        int result = -2;
        WithAllocationFailing(n, [&] { result = qr_gateway_try_init(g.handle, 0, false, false, 0, 0, 0, 0, 0); });
        EXPECT_EQ(result, 3);
        EXPECT_EQ(vwebcam::GetStats(0).openHandles, 1);
    }
    // The plain initialiser fails the same way, silently.
    WithAllocationFailing(1, [&] { qr_gateway_init(g.handle, 0, false, false, 0, 0, 0, 0, 0); });
    EXPECT_EQ(vtest::Occurrences(stderrCapture.Finish(), "ERROR!"), 0); // the library's own error lines

    qr_start_normal(g.handle); // still the first camera, timeout 5 s and EAN support on
    EXPECT_EQ(Take(g.handle, qr_get_barcode_data(g.handle), 1), "4006381333931 52495");
    EXPECT_EQ(Take(g.handle, qr_get_barcode_format(g.handle), 2), "EAN-13 Extention");
    EXPECT_EQ(vwebcam::GetStats(0).openHandles, 1);
}

TEST(TryInit, RefusedWhileAScanRunsOnTheGateway) {
    using namespace std::chrono_literals;
    vwebcam::AddDevice(0);
    vwebcam::AddDevice(1);
    vwebcam::SetFramePeriod(0, 33ms);
    Gateway g;
    ASSERT_EQ(qr_gateway_try_init(g.handle, 5, false, false, 0, 0, 0, 0, 0), 0);
    std::thread scan([&] { qr_start_continous(g.handle); });
    for (int i = 0; i < 500 && vwebcam::GetStats(0).framesServed < 3; ++i) {
        std::this_thread::sleep_for(10ms);
    }

    vtest::StderrCapture stderrCapture;
    EXPECT_EQ(qr_gateway_try_init(g.handle, 5, false, false, 0, 0, 0, 0, 1), 2);
    EXPECT_EQ(vtest::Occurrences(stderrCapture.Finish(), "ERROR!"), 0); // the library's own error lines

    EXPECT_EQ(vwebcam::GetStats(1).opens, 0);
    EXPECT_EQ(vwebcam::GetStats(0).opens, 1);
    const long served = vwebcam::GetStats(0).framesServed;
    for (int i = 0; i < 500 && vwebcam::GetStats(0).framesServed < served + 3; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(vwebcam::GetStats(0).framesServed, served + 3) << "the scan stopped reading its camera";
    qr_stop(g.handle);
    scan.join();
    EXPECT_EQ(vwebcam::GetStats(0).openHandles, 0);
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
