// The UTF-8 exports beside the locale's ones: the getter and the callback hand out
// UTF-8 in any locale, and both kinds of C callback share the one process-wide slot.
#include "HostSide.h"
#include "ScanRig.h"

#include <clocale>

namespace ctest {
namespace {

// "Grüße, 東京 😀" as UTF-8.
const std::string kUtf8 = "Gr\xC3\xBC\xC3\x9F"
                          "e, \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";

// Tests show a frame, scan it through the C gateway and compare the bytes that the getters or a
// registered callback hand out. Some switch the C locale, which belongs to the whole process, so
// the fixture's TearDown sets "C" again before the base class cleans up; otherwise one test's
// locale would reach the next. The callback tests register in a given order, scan until the first
// report, and read from its tag, text and user pointer which registration was in force.
class Utf8Exports : public ContinuousScan {
protected:
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        ContinuousScan::TearDown();
    }
};

TEST_F(Utf8Exports, GetterGivesUtf8WhateverTheLocale) {
    Show(0, vtest::NonAsciiFrame());
    qr_set_timeout(gateway, 10);
    qr_start_normal(gateway);
    ASSERT_EQ(vtest::Utf8(vtest::NonAsciiText()), kUtf8);
    struct Case {
        const char* locale;
        // What the locale's getter should give. "C" has no bytes for this text, so the result
        // there is empty; under C.UTF-8 both getters agree.
        std::string multibyte;
    } cases[] = {{"C", ""}, {"C.UTF-8", kUtf8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // A system without the locale returns null and keeps the previous one, so going on would
        // test the wrong locale.
        ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
        // The one scan ran before the loop, so the differing results show that the text is
        // converted when the getter is called, not when the frame is read.
        EXPECT_EQ(vtest::TakeText(gateway, qr_get_barcode_data(gateway), 1), c.multibyte);
        EXPECT_EQ(vtest::TakeText(gateway, qr_get_barcode_data_utf8(gateway), 1), kUtf8);
    }
    EXPECT_EQ(qr_get_barcode_data_utf8(nullptr), nullptr);
}

TEST_F(Utf8Exports, GetterKeepsTheMarkersAndTheSlotRule) {
    Show(0, vtest::BlankFrame());
    qr_start_normal(gateway); // timeout 0: one frame, no code
    char* first = qr_get_barcode_data_utf8(gateway);
    char* second = qr_get_barcode_data(gateway);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first, "Data: Error!!!");
    qr_clear_db(gateway, 1); // releases `second`, the slot's last buffer
    EXPECT_STREQ(first, "Data: Error!!!");
    qr_clear_db(gateway, 1);
}

enum class Kind { Locale, Utf8 };

// Registers the C callback of `kind` for the gateway.
void Register(void* gateway, Kind kind, Recorder& recorder) {
    if (kind == Kind::Utf8) {
        // The template argument is the tag that comes back as Report::via. It tells the callbacks
        // apart even where their bytes are equal, as in Utf8ThenLocaleInUtf8Locale.
        qr_set_continous_mode_callback_utf8(gateway, RecordC<'U'>, &recorder);
    } else {
        qr_set_continous_mode_callback(gateway, RecordC<'L'>, &recorder);
    }
}

struct CallbackCase {
    const char* name;
    const char* locale;
    std::vector<Kind> registrations; // in order; the last one wins
    std::string bytes;
    char via;
};
void PrintTo(const CallbackCase& c, std::ostream* out) {
    *out << c.name;
}

class Utf8Callback : public Utf8Exports, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(Utf8Callback, LastRegistrationDecidesCallbackAndText) {
    const CallbackCase& c = GetParam();
    ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
    Show(0, vtest::NonAsciiFrame());
    Recorder recorder;
    for (Kind kind : c.registrations) {
        Register(gateway, kind, recorder);
    }

    Report report;
    // A fatal failure inside a helper returns from the helper alone; the wrapper also ends this
    // test, before an unfilled report is compared.
    ASSERT_NO_FATAL_FAILURE(ScanToFirstReport(recorder, report));
    EXPECT_EQ(report.via, c.via);
    EXPECT_EQ(report.bytes, c.bytes);
    EXPECT_EQ(report.format, "QRCode");
    EXPECT_EQ(report.user, &recorder);
}

INSTANTIATE_TEST_SUITE_P(
    , Utf8Callback,
    ::testing::Values(CallbackCase{"Utf8InCLocale", "C", {Kind::Utf8}, kUtf8, 'U'},
                      CallbackCase{"Utf8InUtf8Locale", "C.UTF-8", {Kind::Utf8}, kUtf8, 'U'},
                      CallbackCase{"LocaleThenUtf8InCLocale", "C", {Kind::Locale, Kind::Utf8}, kUtf8, 'U'},
                      CallbackCase{"Utf8ThenLocaleInCLocale", "C", {Kind::Utf8, Kind::Locale}, "", 'L'},
                      CallbackCase{"Utf8ThenLocaleInUtf8Locale", "C.UTF-8", {Kind::Utf8, Kind::Locale}, kUtf8, 'L'}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Utf8Exports, RefusedRegistrationLeavesTheEarlierOneInForce) {
    Show(0, vtest::NonAsciiFrame());
    Recorder recorder;
    qr_set_continous_mode_callback_utf8(gateway, RecordC<'U'>, &recorder);
    // Each of these, taken, would change the callback, its text or its user.
    qr_set_continous_mode_callback(gateway, RecordC<'L'>, nullptr);
    qr_set_continous_mode_callback(gateway, nullptr, &recorder);
    qr_set_continous_mode_callback(gateway, nullptr, nullptr);
    qr_set_continous_mode_callback_utf8(gateway, nullptr, &recorder);
    // The 'L' tag goes through the UTF-8 export on purpose: had the call been taken, via would
    // show it although the text stayed the same.
    qr_set_continous_mode_callback_utf8(gateway, RecordC<'L'>, nullptr);
    qr_set_continous_mode_callback_utf8(nullptr, RecordC<'L'>, &recorder);

    Report report;
    ASSERT_NO_FATAL_FAILURE(ScanToFirstReport(recorder, report));
    EXPECT_EQ(report.via, 'U');
    EXPECT_EQ(report.bytes, kUtf8);
    EXPECT_EQ(report.user, &recorder);
}

TEST_F(Utf8Exports, NoCodeReportArrivesAsAnEmptyText) {
    qr_set_scan_interval(gateway, 0);
    Recorder recorder;
    qr_set_continous_mode_callback_utf8(gateway, RecordC<'U'>, &recorder);

    Report report;
    ASSERT_NO_FATAL_FAILURE(ScanToFirstReport(recorder, report));
    // The getter marks a frame without a code in its text, "Data: Error!!!"; the callback leaves
    // the text empty and carries the marker in the format.
    EXPECT_EQ(report.bytes, "");
    EXPECT_EQ(report.format, "Error!!!");
}

} // namespace
} // namespace ctest
