// The C++ frame seen by a host: strings and lists it owns, null handles, no camera.
#include "LogFolder.h"
#include "vindrel/vindrel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

void NoteCode(std::wstring, std::string, void*) {}
// Only the address counts: a registration with a null user is ignored.
int user = 0;

// Each test runs twice, with a gateway and with a null handle, so its checks must hold for both.
// TearDown relies on destroy_gateway returning null for a null handle as well.
class CppFrame : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            gateway = create_gateway();
            ASSERT_NE(gateway, nullptr);
        }
    }
    void TearDown() override { EXPECT_EQ(destroy_gateway(gateway), nullptr); }
    void* gateway = nullptr;
};

TEST_P(CppFrame, VersionIsWrittenOnlyThroughAHandle) {
    // The held texts are empty, short, equal to the version and longer than it, so leftovers of a
    // longer text would show.
    const std::string held[] = {"", "x", "Vindrel_1.1.6", "Vindrel_0.0.0 and a much longer text than the version"};
    for (const std::string& before : held) {
        std::string version = before;
        get_current_version(gateway, version);
        EXPECT_EQ(version, gateway != nullptr ? std::string("Vindrel_1.1.6") : before) << "held: " << before;
    }
}

TEST_P(CppFrame, CameraListIsLeftExactlyAsPassed) {
    const std::vector<std::vector<std::pair<int, std::string>>> lists = {
        {},
        {{0, "front"}},
        {{3, "usb"}, {-1, ""}, {7, std::string(300, 'c')}},
    };
    for (const auto& before : lists) {
        auto cameras = before;
        const auto* storage = cameras.data();
        getConnectedCameraList(gateway, cameras);
        EXPECT_EQ(cameras, before);
        // Comparing the storage address catches a list that was cleared and refilled with equal
        // entries, which the comparison of contents would miss.
        EXPECT_EQ(cameras.data(), storage);
    }
}

TEST_P(CppFrame, ResultTextsAreEmptiedWithoutAResult) {
    std::wstring data = L"left over \u00e9";
    std::string format = "QRCode";
    get_barcode_data(gateway, data);
    get_barcode_format(gateway, format);
    EXPECT_EQ(data, L"");
    EXPECT_EQ(format, "");
    get_barcode_data(gateway, data); // already empty stays empty
    EXPECT_EQ(data, L"");
}

TEST_P(CppFrame, ScansWithoutCameraReturnAtOnce) {
    // A scan that really ran could last up to these 30 seconds, far beyond the 2 seconds allowed
    // below. The last start_normal repeats the check after a stop.
    set_timeout(gateway, 30);
    set_continous_mode_cb(gateway, NoteCode, &user);
    const auto begin = std::chrono::steady_clock::now();
    start_normal(gateway);
    start_continous(gateway);
    stop(gateway);
    start_normal(gateway);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
}

INSTANTIATE_TEST_SUITE_P(Handle, CppFrame, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Gateway" : "Null"; });

TEST(CppFrameGateway, CreateAndDestroyWithoutInit) {
    std::vector<void*> gateways;
    for (int i = 0; i < 8; ++i) {
        gateways.push_back(create_gateway());
        ASSERT_NE(gateways.back(), nullptr);
    }
    set_scan_interval(gateways[1], 0);
    stop(gateways[2]);
    // The loop variable is a reference to the pointer, so each slot is overwritten with the null
    // that destroy returns and no stale handle stays in the list.
    for (void*& g : gateways) {
        g = destroy_gateway(g);
        EXPECT_EQ(g, nullptr);
    }
}

} // namespace
