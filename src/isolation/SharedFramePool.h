// Picture memory the decode worker can read as it is: buffers carved from one shared-memory
// file that is mapped at one place for the whole process (and read-only in each worker),
// kept for reuse once freed. A camera reading into these buffers hands the decoder frames
// that need no copy, and reuses the same warm pages frame after frame.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <cstdint>

namespace vindrel {

// OpenCV allocator over the pool, alive for the whole process. A picture the pool cannot
// hold (pool unavailable or exhausted, or a forked copy of the process) comes from
// OpenCV's own allocator instead. Any thread.
cv::MatAllocator* SharedFrameAllocator();

// A read-only descriptor of the pool's memory for a worker, owned by the caller (close
// it); -1 when the pool cannot be had. Sets the pool up on the first call. Any thread.
int SharedFrameMemoryForReading();

// Where [data, data + size) lies in the pool's memory: its offset and the memory's size
// now (which never shrinks); false when the range is not wholly inside it. Any thread.
bool LocateSharedFrame(const void* data, std::size_t size, std::uint64_t& offset, std::uint64_t& memorySize);

} // namespace vindrel
