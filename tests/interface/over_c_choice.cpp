// Which form of the C++ functions vindrel.hpp chooses by itself: the exports only for the
// library's own standard library, the inline form for any other (here libstdc++'s old
// string ABI, whose std::string the exports cannot take). Compiled, never run.
#include "vindrel/vindrel.hpp"

#if defined(EXPECT_OVER_C) != defined(VINDREL_CPP_OVER_C)
#error "vindrel.hpp chose the wrong form of the C++ functions"
#endif

int main() {
    std::string version;
    get_current_version(nullptr, version);
    return 0;
}
