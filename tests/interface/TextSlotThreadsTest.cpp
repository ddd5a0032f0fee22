// Library-owned texts on several host threads: a release on one thread never frees a
// buffer another thread was handed, with no lock on the host's side.
#include "ReleaseChecks.h"
#include "TestPictures.h"
#include "vindrel/vindrel.h"
#include "virtual_webcam.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using itest::ExpectReleased;

// Compares the char* texts that the gateway getters hand out when several threads ask for them and
// release them through qr_clear_db. The first test goes through a table of getters with one
// gateway and joins the second thread before it looks at either buffer, so the order of steps is
// fixed. The second test lets threads read and release on two camera-fed gateways at the same time
// and gathers bad reads in one atomic counter.
struct Kind {
    const char* name;
    int code;
    char* (*get)(void*);
};

const Kind kKinds[] = {
    {"version", 0, qr_get_current_version},
    {"data", 1, qr_get_barcode_data},
    {"format", 2, qr_get_barcode_format},
};

TEST(TextSlotThreads, AnotherThreadsReleaseLeavesThisThreadsBufferAlone) {
    void* g = qr_create_gateway();
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        char* mine = kind.get(g);
        ASSERT_NE(mine, nullptr);
        const std::string text = mine;
        char* theirs = nullptr;
        std::thread other([&] {
            qr_clear_db(g, kind.code); // nothing handed out on this thread yet
            char* passing = kind.get(g);
            qr_clear_db(g, kind.code);
            // The true case matters as much as the false ones: a release that never freed anything
            // would pass all the other checks.
            ExpectReleased(passing, true);
            qr_clear_db(g, kind.code);
            theirs = kind.get(g); // kept when the thread ends
        });
        // The join makes the write to the plain pointer theirs visible here, and lets the next
        // checks show that the buffer outlives its thread.
        other.join();

        ExpectReleased(mine, false);
        EXPECT_EQ(std::string(mine), text);
        ASSERT_NE(theirs, nullptr);
        ExpectReleased(theirs, false);
        EXPECT_EQ(std::string(theirs), text);

        qr_clear_db(g, kind.code); // this thread's own, and only that
        ExpectReleased(mine, true);
        ExpectReleased(theirs, false);
    }
    qr_destroy_gateway(g);
}

// Two gateways, each with the code its own camera showed, read by four threads at once.
TEST(TextSlotThreads, ConcurrentGetAndReleaseOnTwoGatewaysNeedNoLock) {
    vwebcam::Reset();
    std::array<void*, 2> gateways{};
    std::array<std::string, 2> codes{};
    for (int i = 0; i < 2; ++i) {
        codes[i] = "Vindrel slot " + std::to_string(i);
        const cv::Mat picture =
            vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, std::wstring(codes[i].begin(), codes[i].end()));
        // The index i ties camera, picture and gateway together: it is also the last argument of
        // qr_gateway_init. The frame is set before the scan starts.
        vwebcam::AddDevice(i);
        vwebcam::SetFrame(i, picture.cols, picture.rows, picture.data, picture.step);
        gateways[i] = qr_create_gateway();
        qr_gateway_init(gateways[i], 5, false, false, 0, 0, 0, 0, i);
        qr_start_normal(gateways[i]);
    }

    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    std::atomic<long> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Thread 0 begins on gateway 0 and thread 1 on gateway 1, and each changes over
                // every round, so both gateways are shared by all four threads.
                const int i = (round + t) % 2;
                char* data = qr_get_barcode_data(gateways[i]);
                char* format = qr_get_barcode_format(gateways[i]);
                char* version = qr_get_current_version(gateways[i]);
                // The null checks come first because comparing a std::string with a null char* is
                // undefined.
                const bool right = data != nullptr && format != nullptr && version != nullptr && codes[i] == data &&
                                   std::string(format) == "QRCode" && std::string(version) == "Vindrel_1.1.6";
                wrong += right ? 0 : 1;
                qr_clear_db(gateways[i], 1);
                qr_clear_db(gateways[i], 2);
                qr_clear_db(gateways[i], 0);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    for (void* g : gateways) {
        qr_destroy_gateway(g);
    }
    vwebcam::Reset();
}

} // namespace
