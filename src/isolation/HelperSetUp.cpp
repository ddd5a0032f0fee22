#include "HelperSetUp.h"

#include "platform/Platform.h"

#include <cerrno>
#include <cstdlib>

namespace vindrel::worker {

int SetUpHelper(int argc, char** argv, bool& confined) {
    confined = false;
    // A reader that crashes on a picture in view would crash every helper, frame after
    // frame: no core file for any of them.
    platform::ForbidCoreFiles();
    if (argc != 2) {
        return 2;
    }
    errno = 0;
    char* end = nullptr;
    const long parent = std::strtol(argv[1], &end, 10);
    if (errno != 0 || end == argv[1] || *end != '\0') {
        return 3;
    }
    // Changing the user resets what the two calls after it set up.
    if (!platform::DropRoot()) {
        return 6;
    }
    if (!platform::ForbidCoreFiles() || !platform::DieWithParent(parent)) {
        return 3;
    }
    switch (platform::ConfineToPictureReading()) {
    case platform::Confinement::Confined:
        confined = true;
        return 0;
    case platform::Confinement::Unsupported:
        return 0;
    case platform::Confinement::Failed:
        break;
    }
    return 7;
}

} // namespace vindrel::worker
