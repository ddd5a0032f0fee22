// What a decode helper does before it reads anything: it will read pictures that may
// have been made to take it over, so by then it can do little else.
#pragma once

namespace vindrel::worker {

// Sets up this process as the decode helper of the host whose process id is its only
// argument: no core files, killed when the host ends, no longer root, its system calls
// filtered. 0 when set up, `confined` telling whether the filter holds (false only
// where the system has none); otherwise the code to exit with.
int SetUpHelper(int argc, char** argv, bool& confined);

} // namespace vindrel::worker
