/*
 * Turns the count of failed reads in a row, and the times handed in, into a wait, a gone state and
 * a reopen schedule; one success ends the run.
 */
#include "CameraOutage.h"

#include <algorithm>

namespace vindrel {

bool CameraOutage::Succeeded() {
    const bool wasGone = Gone();
    failures = 0;
    reopenTried = false;
    return wasGone;
}

bool CameraOutage::Failed(Clock::time_point now) {
    if (failures == 0) {
        firstFailure = now;
    }
    // Capped so that an outage of any length cannot overflow the count.
    failures = std::min(failures + 1, 64);
    // Equality makes this true once per outage, at the third failure: the cap of 64 keeps later
    // counts above it.
    return failures == kGoneAfterFailures;
}

CameraOutage::Clock::duration CameraOutage::Pause() const {
    if (failures == 0) {
        return Clock::duration::zero();
    }
    // kFirstPause << 5 already exceeds the longest pause.
    const int doublings = std::min(failures - 1, 5);
    // Failures 1 to 6 give 33, 66, 132, 264, 528 and 1000 ms, the last cut from 1056.
    return std::min<Clock::duration>(kFirstPause * (1 << doublings), kLongestPause);
}

bool CameraOutage::ReopenDue(Clock::time_point now) const {
    if (failures == 0 || now - firstFailure < kReopenPace) {
        return false;
    }
    return !reopenTried || now - lastReopen >= kReopenPace;
}

void CameraOutage::ReopenTried(Clock::time_point now) {
    reopenTried = true;
    lastReopen = now;
}

} // namespace vindrel
