// Where the library gets its media calls from; see MediaCalls.h.
#pragma once

#include "MediaCalls.h"

#include <string>

namespace vindrel {

// The media calls, loaded on the first call that succeeds and kept for the process; null
// when they cannot be had, with why (the module's name and the loader's reason) in
// `reason`. Any thread. Throws std::bad_alloc.
const vindrel_media_calls* LoadMedia(std::string& reason);

} // namespace vindrel
