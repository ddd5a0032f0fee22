// The signals that ask the program to stop (SIGINT, SIGTERM; on Windows the console's
// Ctrl+C, Ctrl+Break and close), held back from the process and waited for on one thread.
#pragma once

namespace scan {

// Call before the library starts any thread, so that only the waiting thread sees them.
void HoldStopSignals();

// SIGINT or SIGTERM when one came within the next 50 ms (Ctrl+C on Windows counts as
// SIGINT), else 0.
int StopSignalWithin50ms();

} // namespace scan
