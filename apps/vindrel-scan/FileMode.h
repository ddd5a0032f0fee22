// Reading the codes of picture files instead of scanning.
#pragma once

#include "Options.h"

namespace scan {

// Every code of each file in o.files, in order; the exit status.
int ReadFiles(const Options& o);

} // namespace scan
