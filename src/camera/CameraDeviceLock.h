// One lock for the whole process around every camera open and close: a capture
// back-end chosen automatically may enumerate devices with code that is not
// thread-safe (the FireWire one crashes when two enumerations overlap).
#pragma once

#include <mutex>

namespace vindrel {

std::mutex& CameraDeviceLock();

} // namespace vindrel
