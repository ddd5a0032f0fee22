// The pacing rules of a failing camera, on a clock the test moves by hand.
#include "camera/CameraOutage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using vindrel::CameraOutage;
using namespace std::chrono_literals;
using Clock = CameraOutage::Clock;

// Fails one request at `now` and returns the pause that follows it.
Clock::duration FailAt(CameraOutage& outage, Clock::time_point& now) {
    outage.Failed(now);
    const Clock::duration pause = outage.Pause();
    now += pause;
    return pause;
}

TEST(CameraOutage, PauseStartsAtAFrameAndDoublesUpToASecond) {
    CameraOutage outage;
    Clock::time_point now{};
    EXPECT_EQ(outage.Pause(), Clock::duration::zero());
    std::vector<Clock::duration> pauses;
    for (int i = 0; i < 9; ++i) {
        pauses.push_back(FailAt(outage, now));
    }
    const std::vector<Clock::duration> expected{33ms, 66ms, 132ms, 264ms, 528ms, 1000ms, 1000ms, 1000ms, 1000ms};
    EXPECT_EQ(pauses, expected);
}

TEST(CameraOutage, ASucceedingReadEndsThePauseAndTheOutage) {
    CameraOutage outage;
    Clock::time_point now{};
    for (int i = 0; i < 4; ++i) {
        FailAt(outage, now);
    }
    ASSERT_TRUE(outage.Gone());
    EXPECT_TRUE(outage.Succeeded()); // ends an outage of a gone camera
    EXPECT_FALSE(outage.Gone());
    EXPECT_EQ(outage.Pause(), Clock::duration::zero());
    EXPECT_FALSE(outage.ReopenDue(now + 10s));
    EXPECT_FALSE(outage.Succeeded()); // nothing to end any more
    outage.Failed(now);
    EXPECT_EQ(outage.Pause(), 33ms); // a later failure starts over
}

TEST(CameraOutage, GoneOnlyAfterThreeFailuresInARow) {
    CameraOutage outage;
    Clock::time_point now{};
    EXPECT_FALSE(outage.Failed(now));
    EXPECT_FALSE(outage.Gone());
    outage.Succeeded(); // a single blank read of a working camera
    EXPECT_FALSE(outage.Failed(now));
    EXPECT_FALSE(outage.Failed(now));
    EXPECT_FALSE(outage.Gone());
    EXPECT_TRUE(outage.Failed(now)); // the third in a row says so, once
    EXPECT_TRUE(outage.Gone());
    EXPECT_FALSE(outage.Failed(now));
    EXPECT_TRUE(outage.Gone());
}

TEST(CameraOutage, ReopenAfterASecondOfFailuresThenOnceASecond) {
    CameraOutage outage;
    const Clock::time_point start{};
    EXPECT_FALSE(outage.ReopenDue(start + 5s)); // nothing failed
    outage.Failed(start);
    EXPECT_FALSE(outage.ReopenDue(start + 999ms));
    ASSERT_TRUE(outage.ReopenDue(start + 1s));
    outage.ReopenTried(start + 1s);
    outage.Failed(start + 1s);
    EXPECT_FALSE(outage.ReopenDue(start + 1s));
    EXPECT_FALSE(outage.ReopenDue(start + 1999ms));
    EXPECT_TRUE(outage.ReopenDue(start + 2s));
}

TEST(CameraOutage, ALongOutageKeepsItsPace) {
    CameraOutage outage;
    Clock::time_point now{};
    for (int i = 0; i < 100000; ++i) {
        outage.Failed(now);
        now += 1s;
    }
    EXPECT_EQ(outage.Pause(), 1000ms);
    EXPECT_TRUE(outage.Gone());
}

} // namespace
