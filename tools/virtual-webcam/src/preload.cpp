// Sets the virtual devices up from environment variables when this library is
// loaded into an unmodified program with LD_PRELOAD (see README.md).
#include "virtual_webcam.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An unset variable and one set to nothing both give the fallback. Where that difference matters,
// as for VWEBCAM_DEVICES, Configure calls getenv itself.
std::string Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Empty pieces are dropped: "0,,3" gives "0" and "3", and an empty text gives no parts.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, sep);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

template <typename T> T Parse(const std::string& text, const char* what) {
    std::istringstream in(text);
    T v{};
    // The number must use up the whole text. Reading "12" runs into the end and sets eof, while
    // "12x" and "12 " stop before it and throw.
    if (!(in >> v) || !in.eof())
        throw std::invalid_argument(std::string("bad ") + what + ": " + text);
    return v;
}

// Hands over the row step as well as the size, since the rows of a cv::Mat may be padded. The
// picture must have three 8-bit channels, which IMREAD_COLOR gives.
vwebcam::Frame ToFrame(const cv::Mat& bgr) {
    return vwebcam::Frame::FromBgr(bgr.cols, bgr.rows, bgr.data, bgr.step);
}

// Decodes a video file frame by frame, starting again at its end.
struct VideoReader {
    std::string path;
    // Guards cap and picture; Next holds it from the first check to the last copied row.
    std::mutex m;
    cv::VideoCapture cap;
    cv::Mat picture;

    // The first call finds nothing open and a call past the last picture fails to read. Both take
    // the same branch, which opens the file from its start and reads once more. If that fails too,
    // the result is a 0x0 frame.
    void Next(vwebcam::Frame& out) {
        std::lock_guard<std::mutex> lock(m);
        if (!cap.isOpened() || !cap.read(picture) || picture.empty()) {
            cap.open(path);
            if (!cap.read(picture))
                picture.release();
        }
        // The copy below counts three bytes per pixel, so any other picture type is treated like a
        // missing picture.
        if (picture.empty() || picture.type() != CV_8UC3) {
            out.width = out.height = 0; // served black
            return;
        }
        out.width = picture.cols;
        out.height = picture.rows;
        // Output rows are packed without padding, e.g. 34 pixels take 102 bytes. The source rows
        // may be padded, hence the copy row by row.
        const std::size_t rowBytes = static_cast<std::size_t>(picture.cols) * 3;
        out.bgr.resize(rowBytes * picture.rows);
        for (int y = 0; y < picture.rows; ++y)
            std::memcpy(out.bgr.data() + y * rowBytes, picture.ptr(y), rowBytes);
    }
};

// VWEBCAM_NAMES: card names in the order of VWEBCAM_DEVICES; an empty one keeps the default.
void ConfigureNames(const std::vector<int>& indices) {
    const std::string names = Env("VWEBCAM_NAMES", "");
    if (names.empty())
        return;
    // Split would drop empty names and shift the later ones: ",Front" must leave the first device
    // alone and name the second.
    std::vector<std::string> parts;
    std::stringstream in(names);
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    // Fewer names than devices is fine, but one more would index past the end of indices below.
    if (parts.size() > indices.size())
        throw std::invalid_argument("VWEBCAM_NAMES has more names than VWEBCAM_DEVICES has devices");
    for (std::size_t i = 0; i < parts.size(); ++i)
        vwebcam::SetCardName(indices[i], parts[i]);
}

// VWEBCAM_META_DEVICES: indices of metadata-only nodes, which exist beside the cameras.
void ConfigureMetadataNodes(const std::vector<int>& cameras) {
    for (const auto& part : Split(Env("VWEBCAM_META_DEVICES", ""), ',')) {
        const int index = Parse<int>(part, "VWEBCAM_META_DEVICES");
        if (std::find(cameras.begin(), cameras.end(), index) != cameras.end())
            throw std::invalid_argument("VWEBCAM_META_DEVICES repeats a camera of VWEBCAM_DEVICES: " + part);
        vwebcam::SetMetadataOnly(index, true);
        vwebcam::AddDevice(index);
    }
}

// The zero defaults stand for an unset variable; OutageSetting rejects a picture count below 1, so
// a given setting never has it.
struct Outage {
    long afterPictures = 0;
    std::chrono::milliseconds duration{0};
};

// VWEBCAM_OUTAGE=PICTURES:SECONDS: each camera vanishes once, after that many pictures.
Outage OutageSetting() {
    const std::string text = Env("VWEBCAM_OUTAGE", "");
    Outage outage;
    if (text.empty())
        return outage;
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        throw std::invalid_argument("VWEBCAM_OUTAGE is not PICTURES:SECONDS: " + text);
    outage.afterPictures = Parse<long>(text.substr(0, colon), "VWEBCAM_OUTAGE");
    const double seconds = Parse<double>(text.substr(colon + 1), "VWEBCAM_OUTAGE");
    // The negated range would also turn away a NaN, and the upper limit keeps the conversion to
    // milliseconds far from overflow. "100:2.5" becomes 100 pictures and 2500 ms.
    if (outage.afterPictures < 1 || !(seconds >= 0 && seconds < 1e6))
        throw std::invalid_argument("VWEBCAM_OUTAGE out of range: " + text);
    outage.duration = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    return outage;
}

// Shares its name with the library's enum, so that one is written with its namespace here.
struct PixelFormat {
    vwebcam::PixelFormat format = vwebcam::PixelFormat::Bgr24;
    int jpegQuality = 90;
};

// VWEBCAM_FORMAT=BGR3|MJPG (the formats' V4L2 codes), VWEBCAM_JPEG_QUALITY=1..100.
PixelFormat FormatSetting() {
    PixelFormat setting;
    const std::string format = Env("VWEBCAM_FORMAT", "BGR3");
    if (format == "MJPG")
        setting.format = vwebcam::PixelFormat::Mjpeg;
    else if (format != "BGR3")
        throw std::invalid_argument("VWEBCAM_FORMAT is neither BGR3 nor MJPG: " + format);
    // Checked for BGR3 too, so a bad quality rejects the configuration even when no JPEG is made.
    setting.jpegQuality = Parse<int>(Env("VWEBCAM_JPEG_QUALITY", "90"), "VWEBCAM_JPEG_QUALITY");
    if (setting.jpegQuality < 1 || setting.jpegQuality > 100)
        throw std::invalid_argument("VWEBCAM_JPEG_QUALITY out of 1..100");
    return setting;
}

// The pictures of a colon-separated list of image files.
std::vector<vwebcam::Frame> Images(const std::string& paths) {
    std::vector<vwebcam::Frame> images;
    // An empty list gives no pictures. One unreadable file throws and so gives up the whole
    // configuration, not just that picture.
    for (const auto& path : Split(paths, ':')) {
        cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
        if (picture.empty())
            throw std::runtime_error("cannot read image " + path);
        images.push_back(ToFrame(picture));
    }
    return images;
}

// The shared settings are checked before the first device is added. A device's own pictures, the
// names and the metadata nodes come later and can still throw, which is why the caller resets
// everything on failure.
void Configure() {
    // Set but empty: no camera at all (metadata nodes may still come).
    const char* devices = std::getenv("VWEBCAM_DEVICES");
    std::vector<int> indices;
    for (const auto& part : Split(devices ? devices : "0", ','))
        indices.push_back(Parse<int>(part, "VWEBCAM_DEVICES"));

    const double fps = Parse<double>(Env("VWEBCAM_FPS", "30"), "VWEBCAM_FPS");
    // 30 fps gives 33333 microseconds; zero or a negative rate gives a zero period instead of a
    // division by zero.
    const auto period = std::chrono::microseconds(fps > 0 ? static_cast<long long>(1e6 / fps) : 0);
    const long framesEach = Parse<long>(Env("VWEBCAM_FRAMES_PER_IMAGE", "1"), "VWEBCAM_FRAMES_PER_IMAGE");
    // The upper limit keeps the casts to int below from changing the value.
    if (framesEach < 1 || framesEach > INT_MAX)
        throw std::invalid_argument("VWEBCAM_FRAMES_PER_IMAGE must be >= 1");

    std::vector<vwebcam::Frame> images = Images(Env("VWEBCAM_IMAGES", ""));

    std::shared_ptr<VideoReader> video;
    const std::string videoPath = Env("VWEBCAM_VIDEO", "");
    // Images win: when both are set, the video is not opened. Decoding one picture now finds an
    // unreadable file early and gives the stream size; afterwards this reader is only a sign that
    // a video is in use.
    if (images.empty() && !videoPath.empty()) {
        video = std::make_shared<VideoReader>();
        video->path = videoPath;
        vwebcam::Frame first;
        video->Next(first);
        if (first.width == 0)
            throw std::runtime_error("cannot read video " + videoPath);
        images.push_back(std::move(first)); // its size becomes the stream size
    }

    const Outage outage = OutageSetting();
    const PixelFormat format = FormatSetting();
    for (int index : indices) {
        vwebcam::AddDevice(index);
        vwebcam::SetPixelFormat(index, format.format, format.jpegQuality);
        vwebcam::SetFramePeriod(index, period);
        vwebcam::SetOutage(index, outage.afterPictures, outage.duration);
        if (video) {
            // Each device decodes its own copy, so devices do not steal each other's frames.
            auto reader = std::make_shared<VideoReader>();
            reader->path = videoPath;
            // The lambda shares ownership of the reader, keeping it alive as long as the source is
            // held. It ignores the picture number because the reader keeps its own place in the
            // file.
            vwebcam::SetFrameSource(index, images[0].width, images[0].height,
                                    [reader](std::uint64_t, vwebcam::Frame& out) { reader->Next(out); });
        } else if (!images.empty()) {
            vwebcam::SetFrameSequence(index, images, static_cast<int>(framesEach));
        }
        // A camera of its own pictures.
        const std::vector<vwebcam::Frame> own = Images(Env(("VWEBCAM_IMAGES_" + std::to_string(index)).c_str(), ""));
        // Set after the shared pictures or video, so that the device's own list is the one that
        // counts.
        if (!own.empty()) {
            vwebcam::SetFrameSequence(index, own, static_cast<int>(framesEach));
        }
    }
    ConfigureNames(indices);
    ConfigureMetadataNodes(indices);
}

// Runs while the library is being loaded, before the host program's main. An exception leaving it
// would end that program, so errors become one line on stderr and the program goes on without
// virtual cameras.
__attribute__((constructor)) void ConfigureFromEnvironment() {
    try {
        Configure();
    } catch (const std::exception& e) {
        vwebcam::Reset(); // a half-made configuration would be worse than none
        std::fprintf(stderr, "vwebcam: configuration ignored: %s\n", e.what());
    }
}

} // namespace
