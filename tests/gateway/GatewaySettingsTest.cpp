// What the initialisers store in the gateway: the fields no export reads back.
#include "LogFolder.h"
#include "gateway/MediaGateway.h"
#include "interface/GatewayHandle.h"
#include "vindrel/vindrel.h"
#include "vindrel/vindrel.hpp"
#include "virtual_webcam.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <utility>

namespace {

using Placement = std::pair<int, int>;

// Checks which values an initialisation leaves in the gateway by reading its fields directly. One
// table test calls MakeSettings alone, while two parameterised suites run the init entry points on
// a virtual webcam whose only device, 0, the GatewayFields fixture adds before each test. RunInit
// hides how the entry points differ, so one test body serves them all. The second suite first
// fills the gateway with values an init would not store, then initialises again and expects either
// a full reset or no change.
const Placement kLocation{10, 20};
const Placement kSize{300, 400};
const Placement kNone{0, 0};

TEST(MakeSettings, PlacementCountsOnlyWithAPreview) {
    struct Case {
        int timeout;
        bool showPreview;
        Placement location;
        Placement size;
        Placement expectedLocation;
        Placement expectedSize;
    };
    // Numbers are passed on without a range check: with the preview on, timeout -3, location
    // (-7,-9) and size (-1,-1) come back as given. With it off the same placement becomes (0,0)
    // twice, whatever the timeout.
    const Case cases[] = {
        {5, false, kLocation, kSize, kNone, kNone},   {5, true, kLocation, kSize, kLocation, kSize},
        {0, false, {-7, -9}, {-1, -1}, kNone, kNone}, {-3, true, {-7, -9}, {-1, -1}, {-7, -9}, {-1, -1}},
        {1 << 30, true, kNone, kNone, kNone, kNone},
    };
    for (const Case& c : cases) {
        const GatewaySettings settings = vindrel::MakeSettings(c.timeout, c.showPreview, c.location, c.size);
        // Set before the expectations so that a failure names its row; EXPECT lets the remaining
        // rows run.
        SCOPED_TRACE(::testing::Message() << "timeout " << c.timeout << " preview " << c.showPreview);
        EXPECT_EQ(settings.timeout, c.timeout);
        EXPECT_EQ(settings.showPreview, c.showPreview);
        EXPECT_EQ(settings.previewLocation, c.expectedLocation);
        EXPECT_EQ(settings.previewSize, c.expectedSize);
    }
}

enum class Entry { C, Cpp, CreateWith };

// These strings become part of the generated test names, where GoogleTest accepts only letters,
// digits and underscores.
const char* NameOf(Entry entry) {
    switch (entry) {
    case Entry::C:
        return "qr_gateway_init";
    case Entry::Cpp:
        return "gateway_init";
    case Entry::CreateWith:
        return "create_gateway";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

// Initialises `host` (or, for create_gateway, a new gateway) on camera 0 with
// timeout 5 and the placement (10,20) 300x400.
MediaGateway* RunInit(Entry entry, void* host, bool ignoredFlag, bool showPreview) {
    switch (entry) {
    case Entry::C:
        qr_gateway_init(host, 5, ignoredFlag, showPreview, kLocation.first, kLocation.second, kSize.first, kSize.second,
                        0);
        return vindrel::AsGateway(host);
    case Entry::Cpp:
        gateway_init(host, 5, ignoredFlag, showPreview, kLocation, kSize, 0);
        return vindrel::AsGateway(host);
    case Entry::CreateWith:
        // `host` stays untouched here, so the caller gets a second gateway and has to destroy it
        // as well.
        return vindrel::AsGateway(create_gateway(5, ignoredFlag, showPreview, kLocation, kSize));
    }
    return nullptr;
}

// The webcam state is reached through free functions and so outlives a test; resetting it on both
// sides keeps devices and frames from leaking into the next one.
class GatewayFields : public ::testing::Test {
protected:
    void SetUp() override {
        vwebcam::Reset();
        vwebcam::AddDevice(0);
    }
    void TearDown() override { vwebcam::Reset(); }

    vtest::LogFolder log;
};

class InitStoresSettings : public GatewayFields, public ::testing::WithParamInterface<std::tuple<Entry, bool, bool>> {};

TEST_P(InitStoresSettings, PlacementOnlyWithPreview) {
    const auto [entry, ignoredFlag, showPreview] = GetParam();
    void* host = qr_create_gateway();
    MediaGateway* gateway = RunInit(entry, host, ignoredFlag, showPreview);
    // Stops here on null, because the lines below dereference the pointer.
    ASSERT_NE(gateway, nullptr);

    EXPECT_EQ(gateway->timeout.load(), 5);
    EXPECT_EQ(gateway->showPreview, showPreview);
    EXPECT_EQ(gateway->previewLocation, showPreview ? kLocation : kNone);
    EXPECT_EQ(gateway->previewSize, showPreview ? kSize : kNone);
    EXPECT_NE(gateway->camera, nullptr);
    EXPECT_NE(gateway->decoder, nullptr);
    // With create_gateway two gateways exist at this point, so a count of 1 also shows that the
    // plain `host` has opened no camera.
    EXPECT_EQ(vwebcam::GetStats(0).openHandles, 1);

    // The first two entry points return `host` itself; without this check it would be destroyed
    // twice.
    if (gateway != host) {
        destroy_gateway(gateway);
    }
    qr_destroy_gateway(host);
}

// 3 entries x 2 flags x 2 previews give 12 tests. Both flags go into the name to keep it unique:
// (C, false, true) becomes "qr_gateway_init_noflag_preview".
INSTANTIATE_TEST_SUITE_P(EntryPoints, InitStoresSettings,
                         ::testing::Combine(::testing::Values(Entry::C, Entry::Cpp, Entry::CreateWith),
                                            ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Entry, bool, bool>>& item) {
                             return std::string(NameOf(std::get<0>(item.param))) +
                                    (std::get<1>(item.param) ? "_flag" : "_noflag") +
                                    (std::get<2>(item.param) ? "_preview" : "_nopreview");
                         });

// Interval, EAN and mirroring as a host left them; a successful init resets them,
// a failed one leaves them and the rest of the gateway alone.
struct ResetCase {
    // Chooses the second init only; the first one always goes through the C entry.
    Entry entry;
    int cameraIndex;
    bool opens;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ResetCase. A row prints as "qr_gateway_init@5", which tells apart tests that are merely
// numbered.
void PrintTo(const ResetCase& c, std::ostream* os) {
    *os << NameOf(c.entry) << "@" << c.cameraIndex;
}

class InitResetsSettings : public GatewayFields, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(InitResetsSettings, OnlyWhenTheCameraOpens) {
    const ResetCase row = GetParam();
    void* host = qr_create_gateway();
    MediaGateway* gateway = RunInit(Entry::C, host, false, true);
    // Each value differs from what a successful init leaves (interval 2 against 5, EAN on against
    // off, mirror off against on, timeout 9 against 5), so a skipped reset cannot go unnoticed.
    gateway->SetScanInterval(2);
    gateway->UpdateEAN(true);
    gateway->SetPreviewMirror(false);
    gateway->SetTimeout(9);
    gateway->resultData = L"earlier";
    gateway->resultFormat = "QRCode";
    // Compared after the second init: a different value means the object was replaced, an equal
    // one that it was left alone.
    const auto cameraBefore = gateway->camera;
    const auto decoderBefore = gateway->decoder;

    bool threw = false;
    try {
        if (row.entry == Entry::C) {
            // Preview off with a non-zero placement: success has to turn showPreview from true to
            // false and store zeros, not 1, 2, 3, 4.
            qr_gateway_init(host, 5, false, false, 1, 2, 3, 4, row.cameraIndex);
        } else {
            gateway_init(host, 5, false, false, {1, 2}, {3, 4}, row.cameraIndex);
        }
    } catch (ExceptionMediaGateway::ErrorMediaGateway) {
        // Only this exception type counts as the expected failure; another one leaves the test
        // body and fails the test.
        threw = true;
    }
    EXPECT_EQ(threw, !row.opens);

    if (row.opens) {
        EXPECT_EQ(gateway->scanInterval.load(), 5);
        EXPECT_FALSE(gateway->eanSupport.load());
        EXPECT_TRUE(gateway->previewMirror.load());
        EXPECT_EQ(gateway->timeout.load(), 5);
        EXPECT_TRUE(gateway->resultData.empty());
        EXPECT_TRUE(gateway->resultFormat.empty());
        EXPECT_FALSE(gateway->showPreview);
        EXPECT_EQ(gateway->previewLocation, kNone);
        EXPECT_EQ(gateway->previewSize, kNone);
        EXPECT_NE(gateway->camera, cameraBefore);
        EXPECT_NE(gateway->decoder, decoderBefore);
    } else {
        // A failed init must not have stored anything before it threw, so these are the values set
        // above, and the placement is still that of the first init.
        EXPECT_EQ(gateway->scanInterval.load(), 2);
        EXPECT_TRUE(gateway->eanSupport.load());
        EXPECT_FALSE(gateway->previewMirror.load());
        EXPECT_EQ(gateway->timeout.load(), 9);
        EXPECT_EQ(gateway->resultData, L"earlier");
        EXPECT_EQ(gateway->resultFormat, "QRCode");
        EXPECT_TRUE(gateway->showPreview);
        EXPECT_EQ(gateway->previewLocation, kLocation);
        EXPECT_EQ(gateway->previewSize, kSize);
        EXPECT_EQ(gateway->camera, cameraBefore);
        EXPECT_EQ(gateway->decoder, decoderBefore);
    }
    qr_destroy_gateway(host);
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, InitResetsSettings,
                         ::testing::Values(ResetCase{Entry::C, 0, true}, ResetCase{Entry::Cpp, 0, true},
                                           ResetCase{Entry::C, 5, false}, ResetCase{Entry::Cpp, 5, false}));

} // namespace
