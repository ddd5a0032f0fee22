// Ending a continuous scan: from another thread, and from inside its own callback.
#include "ScanRig.h"

#include <algorithm>
#include <atomic>
#include <future>

namespace ctest {
namespace {

using StopScan = ContinuousScan;

// Index of the first entry of `operation` with `text`, or -1.
long IndexOf(const std::vector<vtest::LogEntry>& entries, const std::string& operation, const std::string& text) {
    // Matches the operation as well as the text, because different operations may log the same
    // words.
    const auto at = std::find_if(entries.begin(), entries.end(), [&](const vtest::LogEntry& entry) {
        return entry.operation == operation && entry.text == text;
    });
    // The -1 would sort before any real index, so callers have to check for it before they compare
    // positions.
    return at == entries.end() ? -1 : long(at - entries.begin());
}

// The log gives the order of events inside the stop: the scan has to finish processing before the
// preview is released. A second scan then shows that the stop also dropped the callback.
TEST_F(StopScan, FromAnotherThreadEndsAfterTheTurnAndReleasesTheCallback) {
    qr_logs_enable(gateway, 1);
    Show(0, CodeA());
    qr_set_scan_interval(gateway, 0);
    Recorder recorder;
    set_continous_mode_cb(gateway, RecordCpp, &recorder);

    auto scan = Start(recorder);
    // Three reports make sure that the stop meets a scan that is well under way.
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
    // With interval 0 a callback that was still registered would be called for every frame, so a
    // leftover would show at once.
    qr_set_scan_interval(gateway, 0);
    vwebcam::ResetStats(0);
    // The new scan is created before the old ScanThread is destroyed. That is harmless only
    // because Stop already joined the old thread; a joinable one would call qr_stop on the same
    // gateway and end the new scan.
    scan = Start(recorder);
    SleepUntil(1.0);
    ASSERT_GE(scan->Stop(), 0);
    // Proves that the second scan really read frames; without it an unchanged count would say
    // nothing.
    EXPECT_GT(vwebcam::GetStats(0).framesServed, 5);
    EXPECT_EQ(recorder.Count(), reported);
}

// A callback that stops its own scan.
struct SelfStop {
    void* gateway = nullptr;
    // Atomic because the scan's thread writes these fields and the test's thread reads them.
    std::atomic<int> calls{0};
    // Stays -1 until the stop inside the callback has returned, which is what the test's check for
    // 0 or more relies on.
    std::atomic<double> stopSeconds{-1};
};

// Runs on the scan's own thread. The scan cannot end before this function returns, so a qr_stop
// that waited for the end here would wait for ever; the time it took is kept for the test to
// check.
void StopFromC(char*, char*, void* user) {
    auto& self = *static_cast<SelfStop*>(user);
    ++self.calls;
    const Clock::time_point asked = Clock::now();
    qr_stop(self.gateway);
    self.stopSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
}
// The same through the C++ interface's stop, whose callbacks take strings by value.
void StopFromCpp(std::wstring, std::string, void* user) {
    auto& self = *static_cast<SelfStop*>(user);
    ++self.calls;
    const Clock::time_point asked = Clock::now();
    stop(self.gateway);
    self.stopSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
}

struct SelfStopCase {
    const char* name;
    // A plain function pointer, so a case can hold a lambda without captures that hides which
    // interface it registers with.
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
        // Returns joins the thread on success, so the destructor has nothing left to stop. On
        // failure the destructor stops and joins the scan.
        ASSERT_TRUE(scan.Returns(kSettle)) << "the scan went on after the callback stopped it";
    }
    // At interval 0 the next frame would have called again, so a single call means that no further
    // turn was reported.
    EXPECT_EQ(self.calls.load(), 1);
    EXPECT_GE(self.stopSeconds.load(), 0);
    // 0.25 seconds in an ordinary build, 1 second under a sanitizer.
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
    // Registered again because the stop released the callback; without it the second scan would
    // have nothing to end it.
    GetParam().registerCallback(gateway, self);
    {
        ScanThread scan(gateway);
        ASSERT_TRUE(scan.Returns(kSettle));
    }
    // The count runs on from the first scan: one call for each of the two.
    EXPECT_EQ(self.calls.load(), 2);
    EXPECT_EQ(vwebcam::GetStats(0).openHandles, 0);
}

INSTANTIATE_TEST_SUITE_P(
    , StopInsideCallback,
    ::testing::Values(
        SelfStopCase{"C", [](void* g, SelfStop& self) { qr_set_continous_mode_callback(g, StopFromC, &self); }},
        SelfStopCase{"Cpp", [](void* g, SelfStop& self) { set_continous_mode_cb(g, StopFromCpp, &self); }}),
    [](const auto& p) { return std::string(p.param.name); });

// A callback that destroys its own gateway: the scan winds down first, then the
// gateway is freed (AddressSanitizer reports any use after that).
struct SelfDestroy {
    void* gateway = nullptr;
    std::atomic<int> calls{0};
    std::atomic<double> destroySeconds{-1};
    std::atomic<bool> returnedNull{false};
};

// Called on the scan's thread while the gateway is still in use further up the stack. The destroy
// has to return NULL at once and leave the freeing until the scan has wound down.
void DestroyFromC(char*, char*, void* user) {
    auto& self = *static_cast<SelfDestroy*>(user);
    ++self.calls;
    const Clock::time_point asked = Clock::now();
    self.returnedNull = qr_destroy_gateway(self.gateway) == nullptr;
    self.destroySeconds = std::chrono::duration<double>(Clock::now() - asked).count();
}
void DestroyFromCpp(std::wstring, std::string, void* user) {
    auto& self = *static_cast<SelfDestroy*>(user);
    ++self.calls;
    const Clock::time_point asked = Clock::now();
    self.returnedNull = destroy_gateway(self.gateway) == nullptr;
    self.destroySeconds = std::chrono::duration<double>(Clock::now() - asked).count();
}

struct SelfDestroyCase {
    const char* name;
    void (*registerCallback)(void* gateway, SelfDestroy& self);
};
void PrintTo(const SelfDestroyCase& c, std::ostream* out) {
    *out << c.name;
}

class DestroyInsideCallback : public ContinuousScan, public ::testing::WithParamInterface<SelfDestroyCase> {};

// The callback destroys the gateway on its first report. The test checks that the call came back
// quickly, that the camera was closed, and from the log that the scan ended before the destructor
// ran its own stop.
TEST_P(DestroyInsideCallback, ReturnsAtOnceAndTheGatewayGoesWhenTheScanHasEnded) {
    qr_logs_enable(gateway, 1);
    Show(0, CodeA());
    qr_set_scan_interval(gateway, 0);
    SelfDestroy self;
    self.gateway = gateway;
    GetParam().registerCallback(gateway, self);

    {
        ScanThread scan(gateway);
        ASSERT_TRUE(scan.Returns(kSettle)) << "the scan went on after the callback destroyed its gateway";
    }
    // TearDown destroys whatever this holds, so keeping the old pointer would destroy the gateway
    // twice.
    gateway = nullptr; // gone with the scan

    EXPECT_EQ(self.calls.load(), 1);
    EXPECT_TRUE(self.returnedNull.load());
    EXPECT_GE(self.destroySeconds.load(), 0);
    EXPECT_LT(self.destroySeconds.load(), 0.25 * kSlowdown);
    EXPECT_EQ(vwebcam::GetStats(0).openHandles, 0) << "camera still open";
    // The destructor's stop comes after the scan's end.
    std::vector<std::string> trail;
    for (const vtest::LogEntry& entry : log.Entries()) {
        if (entry.operation == "MediaGateway::StartContinous" || entry.operation == "MediaGateway::Stop") {
            // Drops the 14 characters of "MediaGateway::", so that "MediaGateway::Stop" becomes
            // "Stop".
            trail.push_back(entry.operation.substr(14) + " " + entry.text);
        }
    }
    // The entries up to "StartContinous Exit" belong to the scan winding down; the four from "Stop
    // Enter!!!" on are the destructor's stop.
    const std::vector<std::string> ending = {"StartContinous After Processing!!!",
                                             "Stop After Preview Stop!!!",
                                             "Stop After Continous Worker Stop!!",
                                             "Stop Exit!!",
                                             "StartContinous Exit",
                                             "Stop Enter!!!",
                                             "Stop After Preview Stop!!!",
                                             "Stop After Continous Worker Stop!!",
                                             "Stop Exit!!"};
    // Has to be fatal: with fewer entries the iterator below would point before the beginning of
    // the trail.
    ASSERT_GE(trail.size(), ending.size());
    EXPECT_EQ(std::vector<std::string>(trail.end() - long(ending.size()), trail.end()), ending);
}

INSTANTIATE_TEST_SUITE_P(, DestroyInsideCallback,
                         ::testing::Values(SelfDestroyCase{"C",
                                                           [](void* g, SelfDestroy& self) {
                                                               qr_set_continous_mode_callback(g, DestroyFromC, &self);
                                                           }},
                                           SelfDestroyCase{"Cpp",
                                                           [](void* g, SelfDestroy& self) {
                                                               set_continous_mode_cb(g, DestroyFromCpp, &self);
                                                           }}),
                         [](const auto& p) { return std::string(p.param.name); });

// The moment a scan ends, the scanning thread goes on at once with another start or
// an Init, racing the stop that is just waking. The stop ends its own scan and
// returns; it neither waits for the later scan nor closes what the later Init opened.
struct Overtake {
    const char* name;
    void (*next)(void* gateway); // run on the scanning thread right after the scan returns
    // True when `next` runs another scan, which needs a stop of its own; false when it only
    // initialises and so leaves a camera open.
    bool laterScan;
};
void PrintTo(const Overtake& c, std::ostream* out) {
    *out << c.name;
}

class StopOvertaken : public ContinuousScan, public ::testing::WithParamInterface<Overtake> {};

// Each round starts a scan on a host thread, stops it from another, and lets the host go straight
// on with `next`. The first stop has to return in either case, and a camera opened by a later Init
// has to stay open.
TEST_P(StopOvertaken, EndsOnlyItsOwnScan) {
    const Overtake& c = GetParam();
    // The outcome depends on which thread wakes first, so one round could miss the bad order.
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, 0);
        vwebcam::ResetStats(0);
        std::thread host([&] {
            qr_start_continous(gateway);
            c.next(gateway);
        });
        // Polls for at most 500 times 10 ms, about 5 seconds, until two frames were served, so
        // that the stop normally meets a running scan.
        for (int i = 0; i < 500 && vwebcam::GetStats(0).framesServed < 2; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // Runs on a thread of its own so that the wait can have a limit; called directly, a stop
        // that never returned would hang the test here.
        auto stopped = std::async(std::launch::async, [&] { qr_stop(gateway); });
        const bool returned = stopped.wait_for(5s * kSlowdown) == std::future_status::ready;
        EXPECT_TRUE(returned) << "qr_stop waited for the later scan";
        if (c.laterScan) {
            // Has to come before get() and join(): it ends the later scan, which the host thread
            // and a wrongly waiting first stop would otherwise be stuck on.
            qr_stop(gateway); // the later scan, if it was not refused
        }
        stopped.get();
        host.join();
        if (!c.laterScan) {
            // Checked after the join, when the later Init is sure to have finished, so the one
            // open handle is the one it opened.
            EXPECT_EQ(vwebcam::GetStats(0).openHandles, 1) << "qr_stop closed the camera the later Init opened";
            // Closes that camera, so the check for no open handles below holds for both cases and
            // the next round starts clean.
            qr_stop(gateway);
        }
        EXPECT_EQ(vwebcam::GetStats(0).openHandles, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(, StopOvertaken,
                         ::testing::Values(Overtake{"LaterStart", [](void* g) { qr_start_continous(g); }, true},
                                           Overtake{"LaterInit",
                                                    [](void* g) { qr_gateway_init(g, 0, false, false, 0, 0, 0, 0, 0); },
                                                    false}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace ctest
