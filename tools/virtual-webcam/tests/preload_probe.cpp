// Usage: virtual_webcam_probe INDEX COUNT
//        virtual_webcam_probe --card INDEX
// Opens camera INDEX with OpenCV and prints, per read, the size and the mean B G R;
// with --card, prints what VIDIOC_QUERYCAP says of /dev/video<INDEX>: card, device_caps.
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int PrintCard(const char* index) {
    const std::string path = std::string("/dev/video") + index;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    v4l2_capability cap{};
    if (fd < 0 || ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
        std::printf("none\n");
    } else {
        std::printf("%.32s\t%#x\n", reinterpret_cast<const char*>(cap.card), cap.device_caps);
    }
    if (fd >= 0)
        close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--card") == 0)
        return PrintCard(argv[2]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INDEX COUNT | --card INDEX\n", argv[0]);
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
