// The preview picture: the camera's picture, mirrored on request, with the area
// around the guide window tinted and the hint drawn above it.
#pragma once

#include <opencv2/core.hpp>

namespace vindrel {

// Composes the preview picture from `image`. Mirrored, the result has pixels of its
// own and `image` is left unchanged; unmirrored, the result shares `image`'s pixels
// and the overlay is drawn into them. Throws cv::Exception, before any pixel changes,
// for a picture narrower than 500 or lower than 350 pixels (an empty one included).
cv::Mat ComposeGuideOverlay(cv::Mat image, bool mirror);

} // namespace vindrel
