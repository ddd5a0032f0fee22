#include "HelperSetUp.h"

#include "platform/Platform.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace vindrel::worker {
namespace {

// Far above what reading the largest picture taken (2^28 pixels) needs: its decoded
// pixels, the reader's gray copies and binarized planes, the file's bytes, the frame
// memory mapped.
constexpr std::size_t kLargestAddressSpace = std::size_t{8} << 30;
constexpr std::size_t kLargestData = std::size_t{3} << 30;

} // namespace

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
    // A picture file may declare a size it does not hold, or a reader run away: what the
    // helper can take stays bounded. Sanitizers reserve terabytes of shadow memory first.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (!platform::LimitMemory(kLargestAddressSpace, kLargestData)) {
        return 3;
    }
#endif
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
