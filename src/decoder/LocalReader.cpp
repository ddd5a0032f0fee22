#include "LocalReader.h"

#include "LinearSymbols.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstddef>

namespace vindrel {
namespace {

// A symbol painted over only in part is found again; after this many such finds in a
// row the rest of the picture holds no new one worth the time.
constexpr int kFindsAgainAllowed = 3;
// Pictures up to this height are read whole only, for symbols the reader finds only
// across the middle: on them the middle is never far.
constexpr int kLargestUncut = 240;
// Pictures up to this size (either side) are also read enlarged, for thin modules: on
// larger ones modules are rarely that thin, and the enlargement would cost seconds.
constexpr int kLargestEnlarged = 2000;
// Pictures of up to this many pixels (6000 x 4000) are also read turned; a turned view
// of a larger one would take seconds and gigabytes.
constexpr long long kLargestTurned = 24'000'000;

BarcodeReading ReadingOf(const ZXing::Result& result) {
    BarcodeReading reading;
    reading.format = result.format();
    if (reading.format == ZXing::BarcodeFormat::None) {
        return reading;
    }
    reading.text = result.text();
    reading.bytes.assign(result.bytes().begin(), result.bytes().end());
    reading.symbologyIdentifier = result.symbologyIdentifier();
    reading.contentType = result.contentType();
    reading.hasECI = result.hasECI();
    reading.orientation = result.orientation();
    reading.isMirrored = result.isMirrored();
    const ZXing::Position& position = result.position();
    for (std::size_t corner = 0; corner < 4; ++corner) {
        reading.corners[2 * corner] = position[corner].x;
        reading.corners[2 * corner + 1] = position[corner].y;
    }
    return reading;
}

// The same symbol once more: its middle lies within one of its text found before.
bool FoundBefore(const std::vector<BarcodeReading>& readings, std::size_t first, const BarcodeReading& reading) {
    const int middleX = (reading.corners[0] + reading.corners[2] + reading.corners[4] + reading.corners[6]) / 4;
    const int middleY = (reading.corners[1] + reading.corners[3] + reading.corners[5] + reading.corners[7]) / 4;
    for (std::size_t i = first; i < readings.size(); ++i) {
        const BarcodeReading& earlier = readings[i];
        if (earlier.format != reading.format || earlier.text != reading.text) {
            continue;
        }
        const auto [left, right] =
            std::minmax({earlier.corners[0], earlier.corners[2], earlier.corners[4], earlier.corners[6]});
        const auto [top, bottom] =
            std::minmax({earlier.corners[1], earlier.corners[3], earlier.corners[5], earlier.corners[7]});
        // A little slack: the reader's line may end a bar away from the extent followed.
        const int slack = std::max(4, (right - left) / 8);
        if (middleX >= left - slack && middleX <= right + slack && middleY >= top - slack &&
            middleY <= bottom + slack) {
            return true;
        }
    }
    return false;
}

} // namespace

BarcodeReading ReadOneBarcodeHere(const ZXing::ImageView& view, const ZXing::DecodeHints& hints) {
    return ReadingOf(ZXing::ReadBarcode(view, hints));
}

std::vector<BarcodeReading> ReadAllBarcodesHere(const ZXing::ImageView& view, const ZXing::DecodeHints& hints) {
    const ZXing::BarcodeFormats asked =
        hints.formats().empty() ? ZXing::BarcodeFormats(ZXing::BarcodeFormat::Any) : hints.formats();
    const std::size_t limit = hints.maxNumberOfSymbols() > 0 ? hints.maxNumberOfSymbols() : std::size_t{255};
    std::vector<BarcodeReading> readings;
    // Two finds of one matrix symbol are told apart by place alone: these are safe to
    // read all at once.
    if (const ZXing::BarcodeFormats matrix = asked & ZXing::BarcodeFormat::MatrixCodes; !matrix.empty()) {
        ZXing::DecodeHints matrixHints = hints;
        matrixHints.setFormats(matrix);
        for (const ZXing::Result& result : ZXing::ReadBarcodes(view, matrixHints)) {
            if (result.format() != ZXing::BarcodeFormat::None && readings.size() < limit) {
                readings.push_back(ReadingOf(result));
            }
        }
    }
    // The reader looks for these only across the middle row of what it is shown: shown
    // bands of the picture whose middles lie close together, it finds them anywhere.
    const ZXing::BarcodeFormats centred = asked & (ZXing::BarcodeFormat::DataMatrix | ZXing::BarcodeFormat::Aztec);
    if (!centred.empty() && view.height() > kLargestUncut) {
        ZXing::DecodeHints bandHints = hints;
        bandHints.setFormats(centred);
        // Narrow bands for small symbols, wider ones for those taller than a narrow band;
        // the last flush with the bottom.
        for (const int parts : {6, 2}) {
            const int band = view.height() / parts;
            const int step = std::max(1, band / 4);
            for (int top = 0;; top = std::min(top + step, view.height() - band)) {
                for (const ZXing::Result& result :
                     ZXing::ReadBarcodes(view.cropped(0, top, view.width(), band), bandHints)) {
                    BarcodeReading reading = ReadingOf(result);
                    for (std::size_t i = 0; i < 4; ++i) {
                        reading.corners[2 * i + 1] += top;
                    }
                    if (reading.format != ZXing::BarcodeFormat::None && readings.size() < limit &&
                        !FoundBefore(readings, 0, reading)) {
                        readings.push_back(std::move(reading));
                    }
                }
                if (top + band >= view.height()) {
                    break;
                }
            }
        }
    }
    const ZXing::BarcodeFormats linear = asked & ZXing::BarcodeFormat::LinearCodes;
    if (linear.empty() || readings.size() >= limit) {
        return readings;
    }
    ZXing::DecodeHints oneHints = hints;
    oneHints.setFormats(linear).setMaxNumberOfSymbols(1);
    LumPicture lum = LumCopyOf(view);
    const std::size_t matrixCount = readings.size();
    // The picture as it is, then turned both ways for symbols too slanted for the reader's
    // lines, then, on smaller pictures, enlarged for modules too thin for its binarizer.
    // Each view is made from the picture with every symbol found so far painted over.
    std::vector<std::pair<double, double>> views = {{0.0, 1.0}};
    if (static_cast<long long>(lum.width) * lum.height <= kLargestTurned) {
        views.emplace_back(45.0, 1.0);
        views.emplace_back(-45.0, 1.0);
    }
    if (std::max(lum.width, lum.height) <= kLargestEnlarged) {
        views.emplace_back(0.0, 1.5);
    }
    for (const auto& [degrees, scale] : views) {
        const bool asItIs = degrees == 0.0 && scale == 1.0;
        PictureView turned;
        if (!asItIs) {
            turned = TurnedView(lum, degrees, scale);
        }
        LumPicture& picture = asItIs ? lum : turned.picture;
        for (int again = 0; again < kFindsAgainAllowed && readings.size() < limit;) {
            const ZXing::ImageView lumView(picture.pixels.data(), picture.width, picture.height,
                                           ZXing::ImageFormat::Lum);
            const ZXing::Results found = ZXing::ReadBarcodes(lumView, oneHints);
            if (found.empty() || found.front().format() == ZXing::BarcodeFormat::None) {
                break;
            }
            BarcodeReading reading = ReadingOf(found.front());
            reading.corners = LinearSymbolExtent(picture, reading.corners);
            PaintOver(picture, reading.corners);
            if (!asItIs) {
                reading.corners = ToPicture(turned, reading.corners);
                PaintOver(lum, reading.corners);
            }
            if (FoundBefore(readings, matrixCount, reading)) {
                ++again;
                continue;
            }
            again = 0;
            readings.push_back(std::move(reading));
        }
    }
    return readings;
}

} // namespace vindrel
