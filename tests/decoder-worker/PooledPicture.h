// Pictures placed where camera frames are: in the shared frame pool.
#pragma once

#include "isolation/SharedFramePool.h"

#include <opencv2/core.hpp>

#include <cstdint>

namespace wtest {

inline cv::Mat InPool(const cv::Mat& picture) {
    cv::Mat pooled;
    pooled.allocator = vindrel::SharedFrameAllocator();
    picture.copyTo(pooled);
    return pooled;
}

inline bool Pooled(const cv::Mat& picture) {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    return vindrel::LocateSharedFrame(picture.data, picture.total() * picture.elemSize(), offset, size);
}

} // namespace wtest
