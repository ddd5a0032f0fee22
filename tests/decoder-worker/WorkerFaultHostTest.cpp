// A host program's view: whatever the decode worker does (never answers, sends half a
// reply, stops itself), stopping a continuous scan returns soon and leaves no process.
#include "TestPictures.h"

#include <vindrel/vindrel.hpp>
#include <virtual_webcam.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Children of every thread of this process, as the kernel lists them.
std::string Children() {
    std::string all;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        std::string ids;
        std::getline(list, ids);
        all += ids;
    }
    return all;
}

// True once `holds` does, false when `limit` passes first.
bool WaitUntil(const std::function<bool()>& holds, std::chrono::seconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (!holds()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class StopWithFaultyWorker : public ::testing::TestWithParam<const char*> {};

TEST_P(StopWithFaultyWorker, ReturnsSoonAndTheWorkerIsGone) {
    const std::filesystem::path requests =
        std::filesystem::temp_directory_path() / ("vindrel-fake-requests-" + std::to_string(getpid()));
    std::filesystem::remove(requests);
    ASSERT_EQ(setenv("VINDREL_DECODE_WORKER", VINDREL_FAKE_WORKER, 1), 0);
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", GetParam(), 1), 0);
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_REQUESTS", requests.c_str(), 1), 0);
    const cv::Mat code = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"never reported");
    vwebcam::AddDevice(0);
    vwebcam::SetFrame(0, code.cols, code.rows, code.data, code.step[0]);

    void* gateway = create_gateway();
    ASSERT_NE(gateway, nullptr);
    gateway_init(gateway, 60, false, false, {0, 0}, {640, 480}, 0);
    std::thread scan([gateway] { start_continous(gateway); });
    // Only a stop that meets a reading in progress shows anything: wait until the first
    // frame is with the worker, which then never answers.
    const bool pending = WaitUntil(
        [&] {
            std::error_code none;
            return !Children().empty() && std::filesystem::file_size(requests, none) == 1;
        },
        std::chrono::seconds(20));

    const Clock::time_point asked = Clock::now();
    stop(gateway);
    const double took = std::chrono::duration<double>(Clock::now() - asked).count();
    scan.join();
    destroy_gateway(gateway);
    std::filesystem::remove(requests);

    ASSERT_TRUE(pending) << "no request reached the worker within 20 s";
    EXPECT_LT(took, 5.0); // about 0.3 s, the reading's grace; the worker alone would hold it for 30 s
    EXPECT_EQ(Children(), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, StopWithFaultyWorker, ::testing::Values("silent", "half", "sigstop"),
                         [](const ::testing::TestParamInfo<const char*>& mode) { return std::string(mode.param); });

} // namespace
