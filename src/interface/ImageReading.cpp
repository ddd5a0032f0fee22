// qr_read_image and qr_read_image_file(_w): every code of a picture the host already has.
#include "vindrel/vindrel.h"

#include "CodeReports.h"
#include "decoder/DecodeOptions.h"
#include "decoder/FormatNames.h"
#include "isolation/PictureReading.h"
#include "log/LogLine.h"
#include "platform/Platform.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace {

constexpr int kBadArguments = -1;
constexpr int kReadingFailed = -2;
// Far beyond any picture file a camera or scanner makes; the helper takes no more.
constexpr std::uintmax_t kLargestFile = std::uintmax_t{200} << 20;

bool LayoutOf(int pixelFormat, ZXing::ImageFormat& layout) {
    switch (pixelFormat) {
    case QR_PIXELS_GRAY:
        layout = ZXing::ImageFormat::Lum;
        return true;
    case QR_PIXELS_BGR:
        layout = ZXing::ImageFormat::BGR;
        return true;
    case QR_PIXELS_RGB:
        layout = ZXing::ImageFormat::RGB;
        return true;
    case QR_PIXELS_BGRA:
        layout = ZXing::ImageFormat::BGRX;
        return true;
    case QR_PIXELS_RGBA:
        layout = ZXing::ImageFormat::RGBX;
        return true;
    default:
        return false;
    }
}

int Deliver(const vindrel::PictureOutcome& outcome, bool eanSupport, qr_code_callback callback, void* user) {
    using Status = vindrel::PictureOutcome::Status;
    if (outcome.status == Status::NotAPicture) {
        return kBadArguments;
    }
    if (outcome.status != Status::Read) {
        if (!outcome.trouble.empty()) {
            VINDREL_LOG("qr_read_image") << outcome.trouble;
        }
        return kReadingFailed;
    }
    for (const vindrel::BarcodeReading& reading : outcome.readings) {
        vindrel::CallCodeCallback(callback, user, reading.text, vindrel::ReportedFormatName(reading.format, eanSupport),
                                  reading.corners);
    }
    return static_cast<int>(outcome.readings.size());
}

// The whole file, or false when it is missing, no regular file, too large or unreadable.
bool ReadWholeFile(const std::filesystem::path& file, std::string& bytes) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size == 0 || size > kLargestFile) {
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad() && !bytes.empty() && bytes.size() <= kLargestFile;
}

// Reads the file `path` names (made inside, where running out of memory is a failure).
template <typename PathOf> int ReadFile(PathOf path, bool eanSupport, qr_code_callback callback, void* user) {
    try {
        std::string bytes;
        if (!ReadWholeFile(path(), bytes)) {
            return kBadArguments;
        }
        return Deliver(vindrel::ReadPictureFile(bytes, vindrel::DecodeHintsFor(eanSupport)), eanSupport, callback,
                       user);
    } catch (...) {
        return kReadingFailed;
    }
}

} // namespace

extern "C" {

int qr_read_image(const unsigned char* pixels, int width, int height, int stride, int pixel_format, bool ean_support,
                  qr_code_callback callback, void* user) {
    ZXing::ImageFormat layout = ZXing::ImageFormat::None;
    if (pixels == nullptr || width < 1 || height < 1 || !LayoutOf(pixel_format, layout)) {
        return kBadArguments;
    }
    const std::int64_t rowBytes = std::int64_t{width} * ZXing::PixStride(layout);
    if (rowBytes > std::numeric_limits<int>::max() || stride < rowBytes) {
        return kBadArguments;
    }
    try {
        const ZXing::ImageView view(pixels, width, height, layout, stride);
        return Deliver(vindrel::ReadPicture(view, vindrel::DecodeHintsFor(ean_support)), ean_support, callback, user);
    } catch (...) {
        return kReadingFailed;
    }
}

int qr_read_image_file(const char* path, bool ean_support, qr_code_callback callback, void* user) {
    if (path == nullptr || *path == '\0') {
        return kBadArguments;
    }
    return ReadFile([path] { return vindrel::platform::HostPath(path); }, ean_support, callback, user);
}

int qr_read_image_file_w(const wchar_t* path, bool ean_support, qr_code_callback callback, void* user) {
    if (path == nullptr || *path == L'\0') {
        return kBadArguments;
    }
    return ReadFile([path] { return vindrel::platform::HostPath(path); }, ean_support, callback, user);
}

} // extern "C"
