// The C frame seen by a host: null handles, library-owned text buffers, scans
// without a camera. Compiled as C++ here, which also proves vindrel.h is C++-clean.
#include "LogFolder.h"
#include "ReleaseChecks.h"
#include "vindrel/vindrel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using itest::ExpectExactBuffer;
using itest::ExpectReleased;

int user = 0;
void NoteCode(char*, char*, void*) {}

TEST(CFrameGateway, DestroyReturnsNullForEveryGateway) {
    void* fresh = qr_create_gateway();
    void* stopped = qr_create_gateway();
    void* used = qr_create_gateway();
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(stopped, nullptr);
    ASSERT_NE(used, nullptr);
    EXPECT_NE(fresh, stopped);
    qr_stop(stopped);
    qr_set_timeout(used, 3);
    qr_set_continous_mode_callback(used, NoteCode, &user);
    qr_clear_db(used, 0);
    qr_clear_db(used, 1);
    qr_clear_db(used, 2);
    EXPECT_EQ(qr_destroy_gateway(fresh), nullptr);
    EXPECT_EQ(qr_destroy_gateway(stopped), nullptr);
    EXPECT_EQ(qr_destroy_gateway(used), nullptr);
}

TEST(CFrameVersion, SameTextForEveryNonNullHandle) {
    void* fresh = qr_create_gateway();
    void* stopped = qr_create_gateway();
    qr_stop(stopped);
    qr_set_timeout(stopped, 0);
    for (void* g : {fresh, stopped}) {
        char* version = qr_get_current_version(g);
        ExpectExactBuffer(version, "Vindrel_1.1.6");
        qr_clear_db(g, 0);
        ExpectReleased(version, true);
    }
    qr_destroy_gateway(fresh);
    qr_destroy_gateway(stopped);
}

TEST(CFrameVersion, NullHandleLeavesTheRememberedBufferInPlace) {
    void* g = qr_create_gateway();
    char* version = qr_get_current_version(g);
    EXPECT_EQ(qr_get_current_version(nullptr), nullptr);
    // Still readable (a use-after-free report otherwise), and still the one qr_clear_db releases.
    EXPECT_STREQ(version, "Vindrel_1.1.6");
    ExpectReleased(version, false);
    qr_clear_db(g, 0);
    ExpectReleased(version, true);
    qr_clear_db(g, 0); // nothing left: a double free would be reported
    qr_destroy_gateway(g);
}

// The three kinds of text a host receives, each with its own release code.
struct Slot {
    const char* name;
    int code;
    char* (*get)(void*);
    const char* text; // on a gateway that never scanned
};
void PrintTo(const Slot& c, std::ostream* os) {
    *os << c.name;
}

class CFrameTextSlot : public ::testing::TestWithParam<Slot> {
protected:
    void SetUp() override { gateway = qr_create_gateway(); }
    void TearDown() override { qr_destroy_gateway(gateway); }
    void* gateway = nullptr;
};

TEST_P(CFrameTextSlot, FreshGatewayGivesItsTextInAnExactBuffer) {
    char* text = GetParam().get(gateway);
    ExpectExactBuffer(text, GetParam().text);
    qr_clear_db(gateway, GetParam().code);
    ExpectReleased(text, true);
}

TEST_P(CFrameTextSlot, ClearReleasesOnlyTheLastBufferAndOnlyOnce) {
    const Slot& slot = GetParam();
    char* first = slot.get(gateway);
    char* second = slot.get(gateway);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_STREQ(first, slot.text);
    EXPECT_STREQ(second, slot.text);

    qr_clear_db(gateway, slot.code);
    ExpectReleased(second, true);
    ExpectReleased(first, false);
    EXPECT_STREQ(first, slot.text);  // a use-after-free report if the wrong one went
    qr_clear_db(gateway, slot.code); // nothing remembered any more: no double free
    EXPECT_STREQ(first, slot.text);
}

TEST_P(CFrameTextSlot, OtherCodesAndNullHandleReleaseNothing) {
    const Slot& slot = GetParam();
    char* text = slot.get(gateway);
    for (int code : {3, -1, 4, 100}) {
        qr_clear_db(gateway, code);
    }
    for (int code : {0, 1, 2}) {
        qr_clear_db(nullptr, code);
    }
    for (int code : {0, 1, 2}) {
        if (code != slot.code) {
            qr_clear_db(gateway, code); // other kinds are empty or hold other buffers
        }
    }
    ExpectReleased(text, false);
    EXPECT_STREQ(text, slot.text);
    qr_clear_db(gateway, slot.code);
    ExpectReleased(text, true);
}

const Slot kSlots[] = {
    {"Version", 0, qr_get_current_version, "Vindrel_1.1.6"},
    {"Data", 1, qr_get_barcode_data, ""},
    {"Format", 2, qr_get_barcode_format, ""},
};

INSTANTIATE_TEST_SUITE_P(Kinds, CFrameTextSlot, ::testing::ValuesIn(kSlots),
                         [](const ::testing::TestParamInfo<Slot>& p) { return p.param.name; });

// Without an initialised camera a scan call comes straight back and says why in the log.
struct RefusedScan {
    const char* name;
    void (*start)(void*);
    const char* operation;
    bool stoppedFirst;
};
void PrintTo(const RefusedScan& c, std::ostream* os) {
    *os << c.name;
}

class CFrameRefusedScan : public ::testing::TestWithParam<RefusedScan> {};

TEST_P(CFrameRefusedScan, ReturnsAtOnceWithARefusalLine) {
    vtest::LogFolder folder;
    void* g = qr_create_gateway();
    qr_logs_enable(g, 1);
    qr_set_timeout(g, 30); // a scan that did run would last this long
    qr_set_continous_mode_callback(g, NoteCode, &user);
    if (GetParam().stoppedFirst) {
        qr_stop(g);
    }
    const auto begin = std::chrono::steady_clock::now();
    GetParam().start(g);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    const std::vector<std::string> texts = folder.TextsOf(GetParam().operation);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "No camera or decoder, scan not started");
    EXPECT_EQ(qr_destroy_gateway(g), nullptr);
}

const RefusedScan kRefusedScans[] = {
    {"Normal", qr_start_normal, "MediaGateway::StartNormal", false},
    {"Continous", qr_start_continous, "MediaGateway::StartContinous", false},
    {"NormalAfterStop", qr_start_normal, "MediaGateway::StartNormal", true},
    {"ContinousAfterStop", qr_start_continous, "MediaGateway::StartContinous", true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, CFrameRefusedScan, ::testing::ValuesIn(kRefusedScans),
                         [](const ::testing::TestParamInfo<RefusedScan>& p) { return p.param.name; });

} // namespace
