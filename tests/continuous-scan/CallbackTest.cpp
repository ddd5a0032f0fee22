// Who receives a continuous scan's reports, and in which form: C and C++ callbacks,
// the process-wide C callback, missing callbacks, a throwing one, texts and formats.
#include "ScanRig.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <stdexcept>

namespace ctest {
namespace {

// A second gateway on virtual camera 1, freed with the test.
class SecondGateway {
public:
    // The last argument of qr_gateway_init picks the camera, here 1, so the device has to exist
    // and have its frame period before the gateway opens it.
    SecondGateway() {
        vwebcam::AddDevice(1);
        vwebcam::SetFramePeriod(1, kFramePeriod);
        handle = qr_create_gateway();
        qr_gateway_init(handle, 0, false, false, 0, 0, 0, 0, 1);
    }
    // Only the gateway is released here; this class does not take virtual camera 1 away again.
    ~SecondGateway() { qr_destroy_gateway(handle); }
    // A copy would hold the same handle, and qr_destroy_gateway would then run twice on it.
    SecondGateway(const SecondGateway&) = delete;
    SecondGateway& operator=(const SecondGateway&) = delete;
    void* handle = nullptr;
};

// Cuts each wide character down to one char, which keeps the text intact only for ASCII. Texts
// beyond that need a real conversion, so NonAsciiText below spells out its expected bytes instead.
std::string Narrow(const std::wstring& ascii) {
    return std::string(ascii.begin(), ascii.end());
}

using Callbacks = ContinuousScan;

// The C callback is one per process, the user pointer one per gateway. Registering RecordC<'B'> on
// the second gateway therefore also replaces RecordC<'A'> for the first, whose reports arrive with
// via 'B' but still with &user1.
TEST_F(Callbacks, LastRegisteredCCallbackReceivesEveryGatewaysReportsWithItsOwnUser) {
    SecondGateway second;
    Show(0, CodeA());
    Show(1, CodeB());
    Recorder user1;
    Recorder user2;
    qr_set_continous_mode_callback(gateway, RecordC<'A'>, &user1);
    qr_set_continous_mode_callback(second.handle, RecordC<'B'>, &user2);

    {
        auto scan1 = Start(user1);
        ScanThread scan2(second.handle);
        ASSERT_TRUE(user1.WaitFor(1, kSettle));
        ASSERT_TRUE(user2.WaitFor(1, kSettle));
        // Both scans end before the loops below judge the reports, so neither list is still
        // growing.
        ASSERT_GE(scan1->Stop(), 0);
        ASSERT_GE(scan2.Stop(), 0);
    }

    // A loop over no reports would pass without checking anything; the WaitFor(1) calls above rule
    // that out.
    for (const Report& report : user1.Reports()) {
        EXPECT_EQ(report.via, 'B');
        EXPECT_EQ(report.user, &user1);
        EXPECT_EQ(report.bytes, Narrow(TextA()));
        EXPECT_EQ(report.format, "QRCode");
    }
    for (const Report& report : user2.Reports()) {
        EXPECT_EQ(report.via, 'B');
        EXPECT_EQ(report.user, &user2);
        EXPECT_EQ(report.bytes, Narrow(TextB()));
    }
}

#ifndef VINDREL_CPP_OVER_C
// In this build the C++ registration belongs to one gateway and goes before the process-wide C
// callback there. The first gateway's reports arrive as '+' with wide text, while the second still
// goes through 'B' with its own user.
TEST_F(Callbacks, CppRegistrationTouchesNeitherOtherGatewaysNorTheCCallback) {
    SecondGateway second;
    Show(0, CodeA());
    Show(1, CodeB());
    Recorder user1;
    Recorder user2;
    qr_set_continous_mode_callback(gateway, RecordC<'A'>, &user1);
    qr_set_continous_mode_callback(second.handle, RecordC<'B'>, &user2);
    // Registered after both C callbacks, so that a C++ registration that overwrote the
    // process-wide one would show up in user2's reports.
    set_continous_mode_cb(gateway, RecordCpp, &user1);

    {
        auto scan1 = Start(user1);
        ScanThread scan2(second.handle);
        ASSERT_TRUE(user1.WaitFor(1, kSettle));
        ASSERT_TRUE(user2.WaitFor(1, kSettle));
        ASSERT_GE(scan1->Stop(), 0);
        ASSERT_GE(scan2.Stop(), 0);
    }

    for (const Report& report : user1.Reports()) {
        EXPECT_EQ(report.via, '+');
        EXPECT_EQ(report.user, &user1);
        EXPECT_EQ(report.text, TextA());
    }
    for (const Report& report : user2.Reports()) {
        EXPECT_EQ(report.via, 'B');
        EXPECT_EQ(report.user, &user2);
        EXPECT_EQ(report.bytes, Narrow(TextB()));
    }
}
#else
// Over the C exports the C++ registration is the process's C callback: the gateway's
// own C++ callback gets its reports, and the C callback registered before no longer
// hears from the other gateway.
TEST_F(Callbacks, CppRegistrationTakesTheProcessCCallback) {
    SecondGateway second;
    Show(0, CodeA());
    Show(1, CodeB());
    Recorder user1;
    Recorder user2;
    qr_set_continous_mode_callback(second.handle, RecordC<'B'>, &user2);
    set_continous_mode_cb(gateway, RecordCpp, &user1);

    {
        auto scan1 = Start(user1);
        ScanThread scan2(second.handle);
        ASSERT_TRUE(user1.WaitFor(1, kSettle));
        // The second gateway is expected to call nobody, so there is nothing to wait for; a fixed
        // time gives it the chance to report wrongly.
        SleepUntil(2.0 * kSlowdown);
        ASSERT_GE(scan1->Stop(), 0);
        ASSERT_GE(scan2.Stop(), 0);
    }
    // The other gateway did report its code (its result holds it), to nobody.
    std::string data(64, '\0');
    // The returned value is the length of the copied text and cuts the 64-byte buffer down to it,
    // so that the comparison sees no trailing zeros.
    data.resize(static_cast<size_t>(qr_copy_barcode_data_utf8(second.handle, &data[0], 64)));
    EXPECT_EQ(data, Narrow(TextB()));

    for (const Report& report : user1.Reports()) {
        EXPECT_EQ(report.via, '+');
        EXPECT_EQ(report.user, &user1);
        EXPECT_EQ(report.text, TextA());
    }
    // Silence alone could also mean that the second gateway never scanned; the result read above
    // excludes that.
    EXPECT_EQ(user2.Count(), 0u) << Describe(user2.Reports());
}
#endif

TEST_F(Callbacks, NoCodeReachesACCallbackAsEmptyTextAndErrorFormat) {
    // With this interval no second report falls due before Stop, which is why exactly one is
    // expected below.
    qr_set_scan_interval(gateway, 1);
    Recorder recorder;
    qr_set_continous_mode_callback(gateway, RecordC<'C'>, &recorder);

    auto scan = Start(recorder);
    ASSERT_TRUE(recorder.WaitFor(1, kSettle));
    ASSERT_GE(scan->Stop(), 0);

    const std::vector<Report> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 1u) << Describe(reports);
    EXPECT_EQ(reports[0].bytes, "");
    EXPECT_EQ(reports[0].format, "Error!!!");
    EXPECT_EQ(reports[0].user, &recorder);
}

// Without a callback the reports still become the gateway's last result.
std::atomic<int> strayCalls{0};
// StrayC and StrayCpp share one counter that has to stay at zero. It is atomic because a scan
// calls back on its own thread while the test reads it on another.
void StrayC(char*, char*, void*) {
    ++strayCalls;
}
void StrayCpp(std::wstring, std::string, void*) {
    ++strayCalls;
}

// What is registered before the scan. The two null-user values hand over a working callback
// without a user, which has to count as no registration at all.
enum class Registration { None, CWithNullUser, CppWithNullUser };
struct SilentCase {
    const char* name;
    Registration registration;
    bool code;
};
// GoogleTest finds PrintTo by argument-dependent lookup and shows the case's name in messages,
// where it would otherwise dump the struct's bytes.
void PrintTo(const SilentCase& c, std::ostream* out) {
    *out << c.name;
}

class WithoutCallback : public ContinuousScan, public ::testing::WithParamInterface<SilentCase> {};

// Runs a scan for a fixed time with no effective callback, then checks three things: frames were
// read, nobody was called, and both the C and the C++ getters return what the last report held.
TEST_P(WithoutCallback, NothingIsCalledAndTheGettersHoldTheLastReport) {
    const SilentCase& c = GetParam();
    if (c.registration == Registration::CWithNullUser) {
        qr_set_continous_mode_callback(gateway, StrayC, nullptr);
    } else if (c.registration == Registration::CppWithNullUser) {
        set_continous_mode_cb(gateway, StrayCpp, nullptr);
    }
    Show(0, c.code ? CodeA() : vtest::BlankFrame());
    qr_set_scan_interval(gateway, 1);
    // Frames served before this point must not count towards the check after the scan.
    vwebcam::ResetStats(0);

    // Handed to Start but never registered as a user, so it takes no part in the checks.
    Recorder clock;
    auto scan = Start(clock);
    SleepUntil(2.0 * kSlowdown);
    ASSERT_GE(scan->Stop(), 0);

    // Shows that the scan really was reading; without it, a scan that did nothing would pass the
    // check on strayCalls.
    EXPECT_GT(vwebcam::GetStats(0).framesServed, 5);
    EXPECT_EQ(strayCalls.load(), 0);
    char* data = qr_get_barcode_data(gateway);
    char* format = qr_get_barcode_format(gateway);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(std::string(data), c.code ? Narrow(TextA()) : "");
    EXPECT_EQ(std::string(format), c.code ? "QRCode" : "Error!!!");
    qr_clear_db(gateway, 1);
    qr_clear_db(gateway, 2);
    // Asked after both qr_clear_db calls, so the case with a code also shows that they leave the
    // gateway's last result in place.
    std::wstring wide;
    get_barcode_data(gateway, wide);
    EXPECT_EQ(wide, c.code ? TextA() : L"");
}

INSTANTIATE_TEST_SUITE_P(, WithoutCallback,
                         ::testing::Values(SilentCase{"NoneWithCode", Registration::None, true},
                                           SilentCase{"NoneWithoutCode", Registration::None, false},
                                           SilentCase{"CNullUserWithCode", Registration::CWithNullUser, true},
                                           SilentCase{"CNullUserWithoutCode", Registration::CWithNullUser, false},
                                           SilentCase{"CppNullUserWithCode", Registration::CppWithNullUser, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Each refused call lacks one thing: the callback, the user or the gateway. All come after the
// valid registration, so accepting one would show: the first would take the reports from recorder,
// the second would raise strayCalls, and the third must not reach other. A null callback is thus
// no way to unregister here.
TEST_F(Callbacks, RefusedCppRegistrationLeavesTheEarlierOneInForce) {
    Show(0, CodeA());
    Recorder recorder;
    Recorder other;
    set_continous_mode_cb(gateway, RecordCpp, &recorder);
    set_continous_mode_cb(gateway, nullptr, &other);
    set_continous_mode_cb(gateway, StrayCpp, nullptr);
    set_continous_mode_cb(nullptr, RecordCpp, &other);

    Report report;
    // A fatal assertion inside a helper only leaves the helper. This wrapper ends the test too, so
    // an unfilled report is not compared below.
    ASSERT_NO_FATAL_FAILURE(ScanToFirstReport(recorder, report));
    EXPECT_EQ(report.via, '+');
    EXPECT_EQ(report.user, &recorder);
    EXPECT_EQ(report.text, TextA());
    EXPECT_EQ(other.Count(), 0u);
    EXPECT_EQ(strayCalls.load(), 0);
}

// Exchange returns the old value, so the first call sees false and throws, and later calls see
// true and return normally.
std::atomic<bool> thrown{false};
void RecordThenThrowOnce(std::wstring text, std::string format, void* user) {
    // Recorded before the throw, so the failing turn is counted as well.
    RecordCpp(std::move(text), std::move(format), user);
    if (!thrown.exchange(true)) {
        throw std::runtime_error("host callback failed");
    }
}

TEST_F(Callbacks, ThrowingCallbackCostsOnlyItsOwnTurn) {
    // The test reads the log at its end, so logging has to be on before the scan starts.
    qr_logs_enable(gateway, 1);
    Show(0, CodeA());
    // Lets the same unchanged code be reported again and again, which the test needs to see turns
    // after the throwing one.
    qr_set_scan_interval(gateway, 0);
    Recorder recorder;
    set_continous_mode_cb(gateway, RecordThenThrowOnce, &recorder);

    auto scan = Start(recorder);
    // One report from the call that throws and three more after it, so the scan must have gone on.
    ASSERT_TRUE(recorder.WaitFor(4, kSettle));
    ASSERT_GE(scan->Stop(), 0);

    for (const Report& report : recorder.Reports()) {
        EXPECT_EQ(report.text, TextA());
    }
    const std::vector<std::string> texts = log.TextsOf("MediaGateway::StartContinous");
#ifdef VINDREL_CPP_OVER_C
    // Caught on the host's side, before it could reach the library.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Exception!!"), 0);
#else
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Exception!!"), 1);
#endif
    // The scan left by its ordinary end, not through the exception.
    EXPECT_EQ(texts.back(), "Exit");
}

// "Grüße, 東京 😀" through both interfaces: wide for C++, multibyte of the current locale for C.
enum class Via { Cpp, CInCLocale, CInUtf8Locale };
// One way of receiving the text. The locale is set for the whole process before the scan; bytes is
// compared only for the C callback, as the C++ case is checked against the wide text.
struct TextCase {
    const char* name;
    Via via;
    const char* locale;
    std::string bytes;
};
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

class NonAsciiText : public ContinuousScan, public ::testing::WithParamInterface<TextCase> {
protected:
    // The locale belongs to the process, so it goes back to "C" for the tests that follow. This
    // override replaces the fixture's own TearDown, which therefore has to be called by hand.
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        ContinuousScan::TearDown();
    }
};

TEST_P(NonAsciiText, ReachesTheCallbackAsTheInterfaceStates) {
    const TextCase& c = GetParam();
    // Has to come before the scan, since the C callback's text is converted by the locale in
    // force. Setlocale returns null for a locale the system lacks, and stopping here names it
    // instead of failing later on the text.
    ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr) << c.locale;
    Show(0, vtest::NonAsciiFrame());
    Recorder recorder;
    if (c.via == Via::Cpp) {
        set_continous_mode_cb(gateway, RecordCpp, &recorder);
    } else {
        qr_set_continous_mode_callback(gateway, RecordC<'C'>, &recorder);
    }

    Report report;
    ASSERT_NO_FATAL_FAILURE(ScanToFirstReport(recorder, report));
    EXPECT_EQ(report.format, "QRCode");
    if (c.via == Via::Cpp) {
        EXPECT_EQ(report.text, vtest::NonAsciiText());
    } else {
        EXPECT_EQ(report.bytes, c.bytes);
    }
}

// The byte literal is split after \x9F because a hex escape takes in every hex digit that follows,
// and the "e" of the text is one.
INSTANTIATE_TEST_SUITE_P(, NonAsciiText,
                         ::testing::Values(TextCase{"Cpp", Via::Cpp, "C", ""},
                                           TextCase{"CInCLocale", Via::CInCLocale, "C", ""},
                                           TextCase{"CInUtf8Locale", Via::CInUtf8Locale, "C.UTF-8",
                                                    "Gr\xC3\xBC\xC3\x9F"
                                                    "e, \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The text and format expected for the same picture with add-on reading switched on or off.
struct EanCase {
    const char* name;
    bool eanSupport;
    std::wstring text;
    std::string format;
};
void PrintTo(const EanCase& c, std::ostream* out) {
    *out << c.name;
}

class EanAddOn : public ContinuousScan, public ::testing::WithParamInterface<EanCase> {};

TEST_P(EanAddOn, SupportDecidesWhetherTheAddOnIsRead) {
    qr_set_ean_support(gateway, GetParam().eanSupport);
    // One EAN-13 symbol with a five-digit add-on. With support on, the add-on follows the main
    // number after a space, "4006381333931 52495", and the format changes too; with support off,
    // the main number is still reported, alone.
    Show(0, vtest::PlaceOn(vtest::RenderWithAddOn(ZXing::BarcodeFormat::EAN13, L"4006381333931", L"52495")));
    Recorder recorder;
    set_continous_mode_cb(gateway, RecordCpp, &recorder);

    Report report;
    ASSERT_NO_FATAL_FAILURE(ScanToFirstReport(recorder, report));
    EXPECT_EQ(report.text, GetParam().text);
    EXPECT_EQ(report.format, GetParam().format);
}

// "Extention" is the spelling the library reports, so it has to stay as it is here.
INSTANTIATE_TEST_SUITE_P(, EanAddOn,
                         ::testing::Values(EanCase{"On", true, L"4006381333931 52495", "EAN-13 Extention"},
                                           EanCase{"Off", false, L"4006381333931", "EAN-13"}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace ctest
