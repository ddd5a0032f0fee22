// Gateways on many threads opening present and absent cameras at the same moment,
// with every automatic capture back-end left as installed (FireWire included, whose
// device enumeration is not thread-safe): each open gets its right answer, and the
// process survives under the sanitizers.
#include "LogFolder.h"
#include "StderrCapture.h"
#include "vindrel/vindrel.h"
#include "virtual_webcam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 6;
// Cameras 0 and 2 exist; 1, 3 and 7 do not.
constexpr int kIndices[] = {0, 1, 2, 3, 7};

bool Present(int index) {
    return index == 0 || index == 2;
}

TEST(CameraOpens, ManyThreadsPresentAndAbsentAtOnce) {
    // The FireWire back-end is what crashed; it must be on for this test.
    ASSERT_EQ(std::getenv("OPENCV_VIDEOIO_PRIORITY_FIREWIRE"), nullptr);
    ASSERT_EQ(std::getenv("OPENCV_VIDEOIO_PRIORITY_DC1394"), nullptr);
    vtest::LogFolder log;
    vwebcam::Reset();
    vwebcam::AddDevice(0);
    vwebcam::AddDevice(2);

    std::atomic<int> wrong{0};
    std::atomic<int> ready{0};
    vtest::StderrCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong, &ready] {
            void* gateway = qr_create_gateway();
            // Start together, so that opens meet.
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            for (int round = 0; round < kRounds; ++round) {
                const int index = kIndices[(t + round) % 5];
                const int result = qr_gateway_try_init(gateway, 1, false, false, 0, 0, 0, 0, index);
                if (result != (Present(index) ? 0 : 1)) {
                    wrong.fetch_add(1);
                }
                if (round % 2 == 1) {
                    qr_stop(gateway); // closes the camera opened last
                }
            }
            qr_destroy_gateway(gateway);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::string text = capture.Finish();
    EXPECT_EQ(wrong.load(), 0);
    // One line per failed open, nothing else.
    int absent = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int round = 0; round < kRounds; ++round) {
            absent += Present(kIndices[(t + round) % 5]) ? 0 : 1;
        }
    }
    EXPECT_EQ(vtest::Occurrences(text, "ERROR! Unable to open camera\n"), absent);
    EXPECT_EQ(vwebcam::GetStats(0).openHandles, 0);
    EXPECT_EQ(vwebcam::GetStats(2).openHandles, 0);
    vwebcam::Reset();
}

} // namespace
