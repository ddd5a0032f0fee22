// The camera list in the C interface's fixed-size records.
#pragma once

#include "platform/Platform.h"
#include "vindrel/vindrel.h"

#include <vector>

namespace vindrel {

// Writes up to `capacity` records (none when `records` is null) and returns how many
// cameras there are. A name too long for its field is cut between two characters.
int CopyCameraList(const std::vector<platform::CameraDevice>& cameras, qr_camera_info* records, int capacity);

} // namespace vindrel
