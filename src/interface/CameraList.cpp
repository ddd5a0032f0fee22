/*
 * Copies a camera list into records the caller owns, limiting the number of records first and then
 * the length of each name. The full count is returned even when fewer records fit.
 */
#include "CameraList.h"

#include <climits>
#include <cstring>

namespace vindrel {
namespace {

void Fill(const platform::CameraDevice& camera, qr_camera_info& record) {
    // Zeroing also ends the name, because only `length` bytes are copied over it, at most one less
    // than the field holds.
    std::memset(&record, 0, sizeof record);
    record.index = camera.index;
    std::size_t length = camera.name.size();
    if (length >= sizeof record.name) {
        length = sizeof record.name - 1;
        // Back to the start of the character that would be split.
        while (length > 0 && (static_cast<unsigned char>(camera.name[length]) & 0xC0) == 0x80) {
            // If the cut falls inside a two-byte character, the first byte left out is its second
            // one; one step back leaves out the first as well.
            --length;
        }
    }
    std::memcpy(record.name, camera.name.data(), length);
}

} // namespace

int CopyCameraList(const std::vector<platform::CameraDevice>& cameras, qr_camera_info* records, int capacity) {
    // A negative capacity must be caught before the cast, which would turn -1 into the largest
    // size_t.
    const std::size_t writable = records == nullptr || capacity < 0 ? 0 : static_cast<std::size_t>(capacity);
    for (std::size_t i = 0; i < cameras.size() && i < writable; ++i) {
        Fill(cameras[i], records[i]);
    }
    return cameras.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(cameras.size());
}

} // namespace vindrel
