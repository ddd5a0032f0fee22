// Raised before any window call when no window system can be reached, so that hosts
// which cannot catch C++ exceptions can be told this case apart.
#pragma once

#include <stdexcept>

namespace vindrel {

struct NoDisplayError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace vindrel
