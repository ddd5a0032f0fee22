// Reads of one camera are serialised: two threads snapshotting through one gateway
// never have two dequeues in flight on the device.
#include "LogFolder.h"
#include "vindrel/vindrel.h"
#include "virtual_webcam.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

// OpenCV's image codecs initialise GDAL, whose own lock order trips ThreadSanitizer in any program.
extern "C" const char* __tsan_default_suppressions() {
    return "deadlock:libgdal.so\n";
}

namespace {

using namespace std::chrono_literals;

constexpr int kReadsPerThread = 40;

class ConcurrentReads : public ::testing::Test {
protected:
    void SetUp() override {
        vwebcam::Reset();
        vwebcam::AddDevice(0);
        // The device sleeps inside each dequeue, so overlapping reads would be caught there.
        vwebcam::SetFramePeriod(0, 2ms);
    }
    void TearDown() override { vwebcam::Reset(); }

    static void* OpenGateway() {
        void* gateway = qr_create_gateway();
        qr_gateway_init(gateway, 5, false, false, 0, 0, 0, 0, 0);
        return gateway;
    }

    // Two threads, each taking kReadsPerThread snapshots through its gateway.
    static void Hammer(void* first, void* second) {
        std::vector<std::thread> threads;
        for (void* gateway : {first, second}) {
            threads.emplace_back([gateway] {
                for (int i = 0; i < kReadsPerThread; ++i) {
                    qr_get_current_preview(gateway, "");
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    vtest::LogFolder log;
};

TEST_F(ConcurrentReads, OneGatewayNeverReadsTwiceAtOnce) {
    void* gateway = OpenGateway();
    vwebcam::ResetStats(0);
    Hammer(gateway, gateway);
    const vwebcam::Stats stats = vwebcam::GetStats(0);
    EXPECT_EQ(stats.maxConcurrentDequeues, 1);
    EXPECT_GE(stats.framesServed, 2 * kReadsPerThread);
    qr_destroy_gateway(gateway);
}

// Shows the measurement can see overlap: two gateways hold two handles of the same
// device, each with its own lock.
TEST_F(ConcurrentReads, TwoGatewaysDoReadAtOnce) {
    void* first = OpenGateway();
    void* second = OpenGateway();
    vwebcam::ResetStats(0);
    Hammer(first, second);
    const vwebcam::Stats stats = vwebcam::GetStats(0);
    EXPECT_EQ(stats.maxConcurrentDequeues, 2);
    EXPECT_GE(stats.framesServed, 2 * kReadsPerThread);
    qr_destroy_gateway(first);
    qr_destroy_gateway(second);
}

} // namespace
