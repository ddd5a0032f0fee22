#include "CameraDeviceLock.h"

namespace vindrel {

std::mutex& CameraDeviceLock() {
    // Never destroyed: a host thread may still close a camera while the process exits.
    static auto* lock = new std::mutex();
    return *lock;
}

} // namespace vindrel
