// qr_read_image and qr_read_image_file: every code of a picture the host already has.
#include "vindrel/vindrel.h"

#include "CodeReports.h"
#include "decoder/DecodeOptions.h"
#include "decoder/FormatNames.h"
#include "isolation/PictureReading.h"
#include "log/LogLine.h"
#include "platform/Platform.h"

#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr int kBadArguments = -1;
constexpr int kReadingFailed = -2;
// Far beyond any picture file a camera or scanner makes; the helper takes no more.
constexpr std::size_t kLargestFile = std::size_t{200} << 20;
// Far beyond any camera's or scanner's picture (16384 x 16384); more is refused before
// anything is copied, as the reader could not address it or would need gigabytes.
constexpr std::int64_t kLargestPixels = std::int64_t{1} << 28;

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

} // namespace

extern "C" {

int qr_read_image(const unsigned char* pixels, int width, int height, int stride, int pixel_format, bool ean_support,
                  qr_code_callback callback, void* user) {
    ZXing::ImageFormat layout = ZXing::ImageFormat::None;
    if (pixels == nullptr || width < 1 || height < 1 || !LayoutOf(pixel_format, layout)) {
        return kBadArguments;
    }
    const std::int64_t rowBytes = std::int64_t{width} * ZXing::PixStride(layout);
    if (rowBytes > std::numeric_limits<int>::max() || stride < rowBytes ||
        std::int64_t{width} * height > kLargestPixels) {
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
    try {
        std::string bytes;
        if (!vindrel::platform::ReadRegularFile(path, kLargestFile, bytes)) {
            return kBadArguments;
        }
        return Deliver(vindrel::ReadPictureFile(bytes, vindrel::DecodeHintsFor(ean_support)), ean_support, callback,
                       user);
    } catch (...) {
        return kReadingFailed;
    }
}

} // extern "C"
