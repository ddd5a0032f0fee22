/*
 * Blocks SIGINT and SIGTERM in the calling thread, then collects them synchronously with a timed
 * wait.
 */
#include "StopSignals.h"

#include <csignal>

#include <pthread.h>
#include <time.h>

namespace scan {
namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

} // namespace

void HoldStopSignals() {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int StopSignalWithin50ms() {
    const sigset_t signals = StopSignals();
    const timespec poll{0, 50L * 1000 * 1000};
    const int received = sigtimedwait(&signals, nullptr, &poll);
    // A timeout or an interrupted wait gives -1; both become 0, so the caller simply asks again.
    return received > 0 ? received : 0;
}

} // namespace scan
