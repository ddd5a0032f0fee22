// The preview picture: the camera's picture, mirrored on request, with the area
// around the guide window tinted and the hint drawn above it.
#pragma once

#include <opencv2/core.hpp>

#include <array>

namespace vindrel {

// Composes preview pictures frame after frame without allocating: pictures with pixels
// of their own are written into buffers kept here, each reused only once every holder has let it go, so
// a picture handed on (to the display thread) is never overwritten. One caller at a time.
class GuideOverlay {
public:
    // The preview picture of `image`. Mirrored, it has pixels of its own and `image` is
    // left unchanged; unmirrored, it shares `image`'s pixels, drawn into. Throws
    // cv::Exception, before any pixel changes, for a picture narrower than 500 or lower
    // than 350 pixels (an empty one included) or one that is not 8-bit BGR.
    cv::Mat Compose(const cv::Mat& image, bool mirror);
    // Compose, always into a buffer kept here: `image` is never written to.
    cv::Mat ComposeApart(const cv::Mat& image, bool mirror);
    // Throws what Compose throws for a picture it cannot compose; nothing otherwise.
    static void CheckFits(const cv::Mat& image);

private:
    cv::Mat MirrorBuffer(cv::Size size);

    std::array<cv::Mat, 3> buffers;
};

} // namespace vindrel
