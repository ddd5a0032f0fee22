// When a continuous scan reports: new codes at once, a code still in view once per
// interval, no code once per interval, and every frame with interval 0.
#include "ScanRig.h"

namespace ctest {
namespace {

// Uses EXPECT and not ASSERT, as does ExpectNoCode, so one wrong report does not keep the rest of
// the list from being checked.
void ExpectCode(const Report& report, const std::wstring& text) {
    EXPECT_EQ(report.text, text);
    EXPECT_EQ(report.format, "QRCode");
}

void ExpectNoCode(const Report& report) {
    EXPECT_EQ(report.text, L"");
    EXPECT_EQ(report.format, "Error!!!");
}

using ReportTiming = ContinuousScan;

// Report `i` came an interval after the one before it, within the timing margins.
void ExpectGap(const std::vector<Report>& reports, size_t i, double interval) {
    // Needs `i` of at least 1, as there is no report before the first. With an interval of 2 and
    // no sanitizer the gap may be 1.95 to 2.6 seconds.
    const double gap = reports[i].seconds - reports[i - 1].seconds;
    EXPECT_GE(gap, interval - kEarly) << Describe(reports);
    EXPECT_LE(gap, interval + kLate) << Describe(reports);
}

// The reports fall at about 0, 2 and 4 seconds after the code is first seen. The scan is stopped
// right after the third, well before a fourth is due, so the count has to be exactly three.
TEST_F(ReportTiming, HeldCodeIsReportedAtOnceThenOncePerInterval) {
    Show(0, CodeA());
    qr_set_scan_interval(gateway, 2);
    Recorder recorder;
    set_continous_mode_cb(gateway, RecordCpp, &recorder);

    auto scan = Start(recorder);
    ASSERT_TRUE(recorder.WaitFor(3, kSettle + 4s));
    ASSERT_GE(scan->Stop(), 0);

    const std::vector<Report> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 3u) << Describe(reports);
    for (const Report& report : reports) {
        ExpectCode(report, TextA());
    }
    // At once: the stream's start-up is all that comes before it.
    EXPECT_LT(reports[0].seconds, 1.0 * kSlowdown) << Describe(reports);
    for (size_t i = 1; i < reports.size(); ++i) {
        ExpectGap(reports, i, 2.0);
    }
}

TEST_F(ReportTiming, InitPutsTheIntervalBackToFiveSeconds) {
    qr_set_scan_interval(gateway, 1);
    // Comes after the interval call on purpose, the reverse of the order needed to keep a setting.
    // Had the 1 second survived, the second report would come about 4 seconds too early for the
    // gap check.
    qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, 0);
    Show(0, CodeA());
    Recorder recorder;
    set_continous_mode_cb(gateway, RecordCpp, &recorder);

    auto scan = Start(recorder);
    ASSERT_TRUE(recorder.WaitFor(2, kSettle + 6s)) << Describe(recorder.Reports());
    ASSERT_GE(scan->Stop(), 0);

    const std::vector<Report> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 2u) << Describe(reports);
    ExpectCode(reports[0], TextA());
    ExpectCode(reports[1], TextA());
    ExpectGap(reports, 1, 5.0);
}

// Leaves the interval at the five seconds set by Init. The test runs far shorter than that after
// each code appears, so no repeat is due and two reports mean one for each code.
TEST_F(ReportTiming, EachNewCodeIsReportedOnceAtOnce) {
    Show(0, CodeA());
    Recorder recorder;
    set_continous_mode_cb(gateway, RecordCpp, &recorder);

    auto scan = Start(recorder);
    ASSERT_TRUE(recorder.WaitFor(1, kSettle));
    std::this_thread::sleep_for(0.5s);
    // Taken before the picture changes, so no report of the new code can be earlier. Now() and the
    // reports' seconds share the origin that Start set.
    const double shownAt = Now();
    Show(0, CodeB());
    ASSERT_TRUE(recorder.WaitFor(2, kSettle));
    // Gives a wrongly repeated report time to arrive before the count is checked.
    std::this_thread::sleep_for(1s);
    ASSERT_GE(scan->Stop(), 0);

    const std::vector<Report> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 2u) << Describe(reports);
    ExpectCode(reports[0], TextA());
    ExpectCode(reports[1], TextB());
    EXPECT_GE(reports[1].seconds, shownAt) << Describe(reports);
    EXPECT_LT(reports[1].seconds, shownAt + kLate) << Describe(reports);
}

// Nothing is shown here, so the camera keeps the blank frame from SetUp.
TEST_F(ReportTiming, NoCodeIsReportedOncePerInterval) {
    qr_set_scan_interval(gateway, 1);
    Recorder recorder;
    set_continous_mode_cb(gateway, RecordCpp, &recorder);

    auto scan = Start(recorder);
    ASSERT_TRUE(recorder.WaitFor(2, kSettle + 2s));
    ASSERT_GE(scan->Stop(), 0);

    const std::vector<Report> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 2u) << Describe(reports);
    ExpectNoCode(reports[0]);
    ExpectNoCode(reports[1]);
    // The first is due an interval after the scan started, which includes opening the stream.
    EXPECT_GE(reports[0].seconds, 1.0 - kEarly) << Describe(reports);
    ExpectGap(reports, 1, 1.0);
}

TEST_F(ReportTiming, CodeAwayForLessThanTheIntervalIsNotReportedAgainEarly) {
    Show(0, CodeA());
    qr_set_scan_interval(gateway, 2);
    Recorder recorder;
    set_continous_mode_cb(gateway, RecordCpp, &recorder);

    auto scan = Start(recorder);
    ASSERT_TRUE(recorder.WaitFor(1, kSettle));
    Show(0, vtest::BlankFrame());
    // Shorter than the interval of 2 seconds, so no report of an empty view falls due in between.
    std::this_thread::sleep_for(0.7s);
    Show(0, CodeA());
    ASSERT_TRUE(recorder.WaitFor(2, kSettle + 2s));
    ASSERT_GE(scan->Stop(), 0);

    const std::vector<Report> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 2u) << Describe(reports);
    ExpectCode(reports[0], TextA());
    ExpectCode(reports[1], TextA());
    ExpectGap(reports, 1, 2.0);
}

TEST_F(ReportTiming, CodeAwayForLongerThanTheIntervalIsReportedAgainWhenBack) {
    Show(0, CodeA());
    qr_set_scan_interval(gateway, 2);
    Recorder recorder;
    set_continous_mode_cb(gateway, RecordCpp, &recorder);

    auto scan = Start(recorder);
    ASSERT_TRUE(recorder.WaitFor(1, kSettle));
    Show(0, vtest::BlankFrame());
    // The second report is the one for the empty view, so once it is here the code has been away
    // for a full interval.
    ASSERT_TRUE(recorder.WaitFor(2, kSettle + 2s));
    std::this_thread::sleep_for(0.3s);
    const double shownAt = Now();
    Show(0, CodeA());
    ASSERT_TRUE(recorder.WaitFor(3, kSettle));
    ASSERT_GE(scan->Stop(), 0);

    const std::vector<Report> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 3u) << Describe(reports);
    ExpectCode(reports[0], TextA());
    ExpectNoCode(reports[1]);
    ExpectCode(reports[2], TextA());
    ExpectGap(reports, 1, 2.0);
    EXPECT_GE(reports[2].seconds, shownAt) << Describe(reports);
    // With the code back at about 2.3 seconds and no sanitizer, its report has to come by about
    // 2.9. Waiting for the next interval would put it at about 4, so this bound tells the two
    // apart.
    EXPECT_LT(reports[2].seconds, shownAt + kLate) << Describe(reports);
}

// Interval 0 or less: a report for every frame the scan reads, code or not.
struct EveryFrameCase {
    // Becomes part of the test's name, so it has to be unique in the list and made of characters
    // GoogleTest accepts there.
    const char* name;
    int interval;
    bool code;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const EveryFrameCase& c, std::ostream* out) {
    *out << c.name;
}

class EveryFrame : public ContinuousScan, public ::testing::WithParamInterface<EveryFrameCase> {};

TEST_P(EveryFrame, OneReportPerFrame) {
    Show(0, GetParam().code ? CodeA() : vtest::BlankFrame());
    qr_set_scan_interval(gateway, GetParam().interval);
    Recorder recorder;
    set_continous_mode_cb(gateway, RecordCpp, &recorder);
    // Cleared just before the start, so frames served earlier are not counted against the reports.
    vwebcam::ResetStats(0);

    auto scan = Start(recorder);
    SleepUntil(1.5);
    ASSERT_GE(scan->Stop(), 0);

    const long served = vwebcam::GetStats(0).framesServed;
    const std::vector<Report> reports = recorder.Reports();
    // At 33 ms a frame, 1.5 seconds hold about 45 frames at most. The low minimum lets a slow
    // machine pass while still ruling out a scan that read next to nothing.
    EXPECT_GE(served, 5);
    // Lets the two counts differ by two: 45 frames with 43 reports pass, with 42 they fail.
    EXPECT_NEAR(double(reports.size()), double(served), 2.0);
    for (const Report& report : reports) {
        if (GetParam().code) {
            ExpectCode(report, TextA());
        } else {
            ExpectNoCode(report);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, EveryFrame,
                         ::testing::Values(EveryFrameCase{"ZeroWithCode", 0, true},
                                           EveryFrameCase{"ZeroWithoutCode", 0, false},
                                           EveryFrameCase{"NegativeWithCode", -3, true}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace ctest
