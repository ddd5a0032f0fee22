// Ending a continuous scan: from another thread, and from inside its own callback.
#include "ScanRig.h"

#include <algorithm>
#include <atomic>

namespace ctest {
namespace {

using StopScan = ContinuousScan;

// Index of the first entry of `operation` with `text`, or -1.
long IndexOf(const std::vector<vtest::LogEntry>& entries, const std::string& operation, const std::string& text) {
    const auto at = std::find_if(entries.begin(), entries.end(), [&](const vtest::LogEntry& entry) {
        return entry.operation == operation && entry.text == text;
    });
    return at == entries.end() ? -1 : long(at - entries.begin());
}

TEST_F(StopScan, FromAnotherThreadEndsAfterTheTurnAndReleasesTheCallback) {
    qr_logs_enable(gateway, 1);
    Show(0, CodeA());
    qr_set_scan_interval(gateway, 0);
    Recorder recorder;
    set_continous_mode_cb(gateway, RecordCpp, &recorder);

    auto scan = Start(recorder);
    ASSERT_TRUE(recorder.WaitFor(3, kSettle));
    const double returnedAfter = scan->Stop();
    ASSERT_GE(returnedAfter, 0);
    EXPECT_LT(returnedAfter, kLate);

    const std::vector<vtest::LogEntry> entries = log.Entries();
    const long processed = IndexOf(entries, "MediaGateway::StartContinous", "After Processing!!!");
    const long released = IndexOf(entries, "MediaGateway::Stop", "After Preview Stop!!!");
    ASSERT_GE(processed, 0);
    ASSERT_GE(released, 0);
    EXPECT_LT(processed, released);

    // A new scan without registering again reads frames but calls nobody.
    const size_t reported = recorder.Count();
    qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, 0);
    qr_set_scan_interval(gateway, 0);
    vwebcam::ResetStats(0);
    scan = Start(recorder);
    SleepUntil(1.0);
    ASSERT_GE(scan->Stop(), 0);
    EXPECT_GT(vwebcam::GetStats(0).framesServed, 5);
    EXPECT_EQ(recorder.Count(), reported);
}

// A callback that stops its own scan.
struct SelfStop {
    void* gateway = nullptr;
    std::atomic<int> calls{0};
    std::atomic<double> stopSeconds{-1};
};

void StopFromC(char*, char*, void* user) {
    auto& self = *static_cast<SelfStop*>(user);
    ++self.calls;
    const Clock::time_point asked = Clock::now();
    qr_stop(self.gateway);
    self.stopSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
}
void StopFromCpp(std::wstring, std::string, void* user) {
    auto& self = *static_cast<SelfStop*>(user);
    ++self.calls;
    const Clock::time_point asked = Clock::now();
    stop(self.gateway);
    self.stopSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
}

struct SelfStopCase {
    const char* name;
    void (*registerCallback)(void* gateway, SelfStop& self);
};
void PrintTo(const SelfStopCase& c, std::ostream* out) {
    *out << c.name;
}

class StopInsideCallback : public ContinuousScan, public ::testing::WithParamInterface<SelfStopCase> {};

TEST_P(StopInsideCallback, ReturnsAtOnceAndLeavesTheGatewayStopped) {
    Show(0, CodeA());
    qr_set_scan_interval(gateway, 0);
    SelfStop self;
    self.gateway = gateway;
    GetParam().registerCallback(gateway, self);

    {
        ScanThread scan(gateway);
        ASSERT_TRUE(scan.Returns(kSettle)) << "the scan went on after the callback stopped it";
    }
    EXPECT_EQ(self.calls.load(), 1);
    EXPECT_GE(self.stopSeconds.load(), 0);
    EXPECT_LT(self.stopSeconds.load(), 0.25 * kSlowdown);
    EXPECT_EQ(vwebcam::GetStats(0).openHandles, 0) << "camera still open";

    // Stopped: a further start returns at once and reads nothing.
    vwebcam::ResetStats(0);
    const Clock::time_point started = Clock::now();
    qr_start_continous(gateway);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 0.5 * kSlowdown);
    EXPECT_EQ(vwebcam::GetStats(0).framesServed, 0);
    EXPECT_EQ(self.calls.load(), 1);

    // Init makes it usable again.
    qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, 0);
    EXPECT_EQ(vwebcam::GetStats(0).openHandles, 1);
    GetParam().registerCallback(gateway, self);
    {
        ScanThread scan(gateway);
        ASSERT_TRUE(scan.Returns(kSettle));
    }
    EXPECT_EQ(self.calls.load(), 2);
    EXPECT_EQ(vwebcam::GetStats(0).openHandles, 0);
}

INSTANTIATE_TEST_SUITE_P(
    , StopInsideCallback,
    ::testing::Values(
        SelfStopCase{"C", [](void* g, SelfStop& self) { qr_set_continous_mode_callback(g, StopFromC, &self); }},
        SelfStopCase{"Cpp", [](void* g, SelfStop& self) { set_continous_mode_cb(g, StopFromCpp, &self); }}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace ctest
