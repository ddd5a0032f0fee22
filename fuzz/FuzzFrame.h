// Turns fuzzer bytes into a camera-like picture of any size, channel count and depth.
//
// Layout: 10 header bytes, then a payload.
//   [0] channels 1..4   [1] depth 8U/16U/32F   [2] flags (FuzzFlag)   [3] scale 1..8
//   [4,5] width 0..800  [6,7] height 0..600    [8,9] payload row length (symbol mode)
// Symbol mode: the payload is a gray picture (row length from [8,9]), scaled up and
// centred on white, so mutations move modules of a real symbol. Raw mode: the payload's
// bytes are tiled over every channel of the picture.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vfuzz {

enum FuzzFlag : std::uint8_t { Ean = 1, Mirror = 2, Raw = 4, Strided = 8 };

constexpr int kMaxWidth = 800;
constexpr int kMaxHeight = 600;
constexpr std::size_t kHeaderSize = 10;

struct FuzzFrame {
    cv::Mat picture;
    std::uint8_t flags = 0;
};

inline int U16(const std::uint8_t* at) {
    return at[0] | (at[1] << 8);
}

inline FuzzFrame MakeFrame(const std::uint8_t* data, std::size_t size) {
    std::uint8_t header[kHeaderSize] = {};
    std::copy(data, data + std::min(size, kHeaderSize), header);
    const std::uint8_t* payload = size > kHeaderSize ? data + kHeaderSize : nullptr;
    const std::size_t payloadSize = size > kHeaderSize ? size - kHeaderSize : 0;

    FuzzFrame made;
    made.flags = header[2];
    const int channels = 1 + header[0] % 4;
    const int depths[] = {CV_8U, CV_16U, CV_32F};
    const int depth = depths[header[1] % 3];
    const int scale = 1 + header[3] % 8;
    const int width = U16(header + 4) % (kMaxWidth + 1);
    const int height = U16(header + 6) % (kMaxHeight + 1);

    cv::Mat gray;
    if (made.flags & Raw) {
        cv::Mat raw(height, width, CV_8UC(channels));
        const std::size_t total = raw.total() * raw.elemSize();
        for (std::size_t i = 0; i < total; ++i) {
            raw.data[i] = payloadSize > 0 ? payload[i % payloadSize] : 0;
        }
        gray = raw;
    } else {
        gray = cv::Mat(height, width, CV_8UC1, cv::Scalar(255));
        const int rowLength = U16(header + 8) % 1024;
        const int rows = rowLength > 0 ? static_cast<int>(payloadSize / static_cast<std::size_t>(rowLength)) : 0;
        if (rows > 0) {
            const cv::Mat source(rows, rowLength, CV_8UC1, const_cast<std::uint8_t*>(payload));
            cv::Mat scaled;
            cv::resize(source, scaled, cv::Size(), scale, scale, cv::INTER_NEAREST);
            // Centred; whatever does not fit is cut off.
            const cv::Rect canvas(0, 0, width, height);
            const cv::Rect where((width - scaled.cols) / 2, (height - scaled.rows) / 2, scaled.cols, scaled.rows);
            const cv::Rect shown = where & canvas;
            if (!shown.empty()) {
                scaled(cv::Rect(shown.tl() - where.tl(), shown.size())).copyTo(gray(shown));
            }
        }
        if (channels == 2) {
            const cv::Mat planes[] = {gray, cv::Mat(gray.size(), CV_8UC1, cv::Scalar(255))};
            cv::merge(planes, 2, gray);
        } else if (channels == 3 && !gray.empty()) {
            cv::cvtColor(gray, gray, cv::COLOR_GRAY2BGR);
        } else if (channels == 4 && !gray.empty()) {
            cv::cvtColor(gray, gray, cv::COLOR_GRAY2BGRA);
        } else if (channels > 1) {
            gray = cv::Mat(height, width, CV_8UC(channels));
        }
    }
    cv::Mat picture;
    if (depth == CV_8U) {
        picture = gray;
    } else {
        gray.convertTo(picture, depth, depth == CV_16U ? 257.0 : 1.0 / 255.0);
    }
    if ((made.flags & Strided) && !picture.empty()) {
        // A view into a wider picture: rows are not back to back.
        cv::Mat wider(picture.rows, picture.cols + 3, picture.type(), cv::Scalar::all(0));
        picture.copyTo(wider(cv::Rect(0, 0, picture.cols, picture.rows)));
        picture = wider(cv::Rect(0, 0, picture.cols, picture.rows));
    }
    made.picture = picture;
    return made;
}

// The inverse for symbol mode, used to make the seed corpus.
inline std::vector<std::uint8_t> SymbolInput(const cv::Mat& gray8, int width, int height, int scale, int channels,
                                             int depthIndex, std::uint8_t flags) {
    std::vector<std::uint8_t> bytes(kHeaderSize);
    bytes[0] = static_cast<std::uint8_t>(channels - 1);
    bytes[1] = static_cast<std::uint8_t>(depthIndex);
    bytes[2] = flags;
    bytes[3] = static_cast<std::uint8_t>(scale - 1);
    bytes[4] = static_cast<std::uint8_t>(width & 0xff);
    bytes[5] = static_cast<std::uint8_t>(width >> 8);
    bytes[6] = static_cast<std::uint8_t>(height & 0xff);
    bytes[7] = static_cast<std::uint8_t>(height >> 8);
    bytes[8] = static_cast<std::uint8_t>(gray8.cols & 0xff);
    bytes[9] = static_cast<std::uint8_t>(gray8.cols >> 8);
    for (int y = 0; y < gray8.rows; ++y) {
        bytes.insert(bytes.end(), gray8.ptr<std::uint8_t>(y), gray8.ptr<std::uint8_t>(y) + gray8.cols);
    }
    return bytes;
}

} // namespace vfuzz
