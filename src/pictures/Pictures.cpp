/*
 * Turns pixels or picture files into named codes, or into a status saying why there are none. File
 * paths and in-memory files meet in ReadFileBytes, which checks the declared size before the
 * reader sees the bytes; raw pixels are checked against their stride and wrapped in a view. Both
 * ways end in Named, which translates the reader's result and logs its trouble.
 */
#include "Pictures.h"

#include "DeclaredSize.h"
#include "decoder/DecodeOptions.h"
#include "decoder/FormatNames.h"
#include "isolation/PictureReading.h"
#include "log/LogLine.h"
#include "platform/Platform.h"

#include <cstdint>
#include <limits>
#include <new>

namespace vindrel::pictures {
namespace {

ZXing::ImageFormat FormatOf(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::Gray:
        return ZXing::ImageFormat::Lum;
    case PixelLayout::Bgr:
        return ZXing::ImageFormat::BGR;
    case PixelLayout::Rgb:
        return ZXing::ImageFormat::RGB;
    case PixelLayout::Bgra:
        return ZXing::ImageFormat::BGRX;
    case PixelLayout::Rgba:
        return ZXing::ImageFormat::RGBX;
    }
    // Reached by a layout value outside the enum, as a cast integer can be; ReadPixels refuses it.
    return ZXing::ImageFormat::None;
}

// Divides rather than multiplies, so that huge declared sizes cannot overflow. At height 16384 the
// limit is 2^28 / 16384 = 16384, so width 16385 is too many. Sizes below 1 give false and are left
// to the callers' own checks, which also keeps zero out of the division.
bool TooManyPixels(long long width, long long height) {
    return width > 0 && height > 0 && width > kLargestPixels / height;
}

Outcome Named(const PictureOutcome& read, bool eanSupport) {
    Outcome outcome;
    // Kept whatever the status, so a successful reading can carry a note too.
    outcome.note = read.trouble;
    if (!read.trouble.empty()) {
        VINDREL_LOG("qr_read_image") << read.trouble;
    }
    switch (read.status) {
    case PictureOutcome::Status::Read:
        outcome.status = Outcome::Status::Read;
        break;
    case PictureOutcome::Status::NotAPicture:
        outcome.status = Outcome::Status::BadInput;
        return outcome;
    case PictureOutcome::Status::Failed:
    // Only Read goes on to the codes; these statuses return with the note alone.
    case PictureOutcome::Status::InProcess:
        outcome.status = Outcome::Status::Failed;
        return outcome;
    }
    for (const BarcodeReading& reading : read.readings) {
        outcome.codes.push_back(
            {reading.text, ReportedFormatName(reading.format, eanSupport), reading.corners, reading.bytes});
    }
    return outcome;
}

Outcome BadInput() {
    Outcome refused;
    refused.status = Outcome::Status::BadInput;
    return refused;
}

// A picture file's bytes: refused unread when its header declares too many pixels.
Outcome ReadFileBytes(const std::string& bytes, bool eanSupport) {
    long long width = 0;
    long long height = 0;
    // An undeclared size is no refusal: the reader then decides whether the bytes are a picture. A
    // declared size below 1, such as a negative BMP width, is refused here.
    if (DeclaredSize(bytes, width, height) && (width < 1 || height < 1 || TooManyPixels(width, height))) {
        return BadInput();
    }
    return Named(ReadPictureFile(bytes, DecodeHintsFor(eanSupport)), eanSupport);
}

} // namespace

Outcome ReadPixels(const unsigned char* pixels, int width, int height, int stride, PixelLayout layout,
                   bool eanSupport) {
    const ZXing::ImageFormat format = FormatOf(layout);
    Outcome refused;
    refused.status = Outcome::Status::BadInput;
    if (pixels == nullptr || width < 1 || height < 1 || format == ZXing::ImageFormat::None ||
        TooManyPixels(width, height)) {
        return refused;
    }
    // Computed in 64 bits before it is compared with the int stride. A BGR row of 100 pixels needs
    // 300 bytes, so a stride of 296 is refused, and so is any negative one.
    const std::int64_t rowBytes = std::int64_t{width} * ZXing::PixStride(format);
    if (rowBytes > std::numeric_limits<int>::max() || stride < rowBytes) {
        return refused;
    }
    try {
        // The view refers to the host's pixels without copying them, so they must stay valid until
        // the reading returns.
        const ZXing::ImageView view(pixels, width, height, format, stride);
        return Named(ReadPicture(view, DecodeHintsFor(eanSupport)), eanSupport);
    } catch (const std::bad_alloc&) {
        // Running out of memory is passed on to the caller; other exceptions become a default
        // Outcome, which is Failed with no codes and no note.
        throw;
    } catch (...) {
        return {};
    }
}

Outcome ReadFile(const std::filesystem::path& path, bool eanSupport) {
    std::string bytes;
    // The size limit goes into the read itself, and a failure there counts as bad input.
    if (path.empty() || !platform::ReadRegularFile(path, kLargestFile, bytes)) {
        return BadInput();
    }
    return ReadFileBytes(bytes, eanSupport);
}

Outcome ReadEncoded(const unsigned char* data, std::size_t size, bool eanSupport) {
    // Checked before the copy below, which therefore never exceeds kLargestFile.
    if (data == nullptr || size == 0 || size > kLargestFile) {
        return BadInput();
    }
    // Built with an explicit size, since picture bytes may contain zeros.
    return ReadFileBytes(std::string(reinterpret_cast<const char*>(data), size), eanSupport);
}

} // namespace vindrel::pictures
