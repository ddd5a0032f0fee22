// Serving a picture from the virtual webcam; for tests that link `virtual_webcam`.
#pragma once

#include <opencv2/core.hpp>

#include "virtual_webcam.h"

namespace vtest {

// From the next read on, camera `index` shows this BGR picture.
inline void Serve(int index, const cv::Mat& bgr) {
    vwebcam::SetFrame(index, bgr.cols, bgr.rows, bgr.data, bgr.step);
}

} // namespace vtest
