// Scans from a camera and the listing of cameras.
#pragma once

#include "Options.h"
#include "Stopper.h"

namespace scan {

// One INDEX<TAB>NAME line per camera; the exit status.
int ListCameras(void* gateway);

// Opens the camera, scans as asked and prints the results; the exit status.
int Scan(void* gateway, const Options& o, Stopper& stopper);

} // namespace scan
