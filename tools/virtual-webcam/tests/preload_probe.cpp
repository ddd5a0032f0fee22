// Usage: virtual_webcam_probe INDEX COUNT
// Opens camera INDEX with OpenCV and prints, per read, the size and the mean B G R.
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INDEX COUNT\n", argv[0]);
        return 2;
    }
    cv::VideoCapture cap(std::atoi(argv[1]), cv::CAP_ANY);
    if (!cap.isOpened()) {
        std::printf("closed\n");
        return 0;
    }
    std::printf("opened\n");
    cv::Mat picture;
    for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) {
        if (!cap.read(picture)) {
            std::printf("empty\n");
            continue;
        }
        const cv::Scalar mean = cv::mean(picture);
        std::printf("%dx%d %.0f %.0f %.0f\n", picture.cols, picture.rows, mean[0], mean[1], mean[2]);
    }
    return 0;
}
