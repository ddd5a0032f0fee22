#include "LocalReader.h"

#include "EvenLight.h"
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

// The middle of `reading` lies within `extent`, give or take a few pixels.
bool Inside(const BarcodeReading& reading, const std::array<int, 8>& extent, int offsetX, int offsetY) {
    const int middleX =
        (reading.corners[0] + reading.corners[2] + reading.corners[4] + reading.corners[6]) / 4 + offsetX;
    const int middleY =
        (reading.corners[1] + reading.corners[3] + reading.corners[5] + reading.corners[7]) / 4 + offsetY;
    const auto [left, right] = std::minmax({extent[0], extent[2], extent[4], extent[6]});
    const auto [top, bottom] = std::minmax({extent[1], extent[3], extent[5], extent[7]});
    return middleX >= left - 4 && middleX <= right + 4 && middleY >= top - 4 && middleY <= bottom + 4;
}

bool SameSymbol(const BarcodeReading& a, const BarcodeReading& b) {
    return a.format == b.format && a.text == b.text;
}

// Linear symbols carry little to check a reading by (EAN and UPC one digit): a row
// threshold set wrong for the whole row may shift thin bars' edges into another valid
// symbol. So a find is read again alone, cut out of the view it was found in with its
// quiet zone, as it is and with its light evened. Either reading the same confirms it;
// else the evened one, which sets the threshold at every place, is taken, unless the
// other contradicts that too. False: a find contradicted and not mended, not to report.
bool SecondOpinion(const LumPicture& view, const ZXing::DecodeHints& hints, const ZXing::DecodeHints& evenedHints,
                   BarcodeReading& reading) {
    const auto [left, right] =
        std::minmax({reading.corners[0], reading.corners[2], reading.corners[4], reading.corners[6]});
    const auto [top, bottom] =
        std::minmax({reading.corners[1], reading.corners[3], reading.corners[5], reading.corners[7]});
    const int margin = std::max(8, (right - left) / 8);
    const int x0 = std::clamp(left - margin, 0, view.width);
    const int y0 = std::clamp(top - margin, 0, view.height);
    const int x1 = std::clamp(right + margin + 1, 0, view.width);
    const int y1 = std::clamp(bottom + margin + 1, 0, view.height);
    if (x1 - x0 < 2 || y1 - y0 < 2) {
        return true;
    }
    LumPicture cut;
    cut.width = x1 - x0;
    cut.height = y1 - y0;
    cut.pixels.reserve(static_cast<std::size_t>(cut.width) * static_cast<std::size_t>(cut.height));
    for (int y = y0; y < y1; ++y) {
        const auto row = view.pixels.begin() + static_cast<std::ptrdiff_t>(y) * view.width;
        cut.pixels.insert(cut.pixels.end(), row + x0, row + x1);
    }
    // Only a symbol where the find lies counts, not a neighbour reaching into the cut.
    const auto readAlone = [&](const LumPicture& picture, const ZXing::DecodeHints& pictureHints) {
        const ZXing::ImageView cutView(picture.pixels.data(), picture.width, picture.height, ZXing::ImageFormat::Lum);
        BarcodeReading again = ReadingOf(ZXing::ReadBarcode(cutView, pictureHints));
        if (again.format != ZXing::BarcodeFormat::None && !Inside(again, reading.corners, x0, y0)) {
            again = {};
        }
        return again;
    };
    const BarcodeReading asItIs = readAlone(cut, hints);
    const BarcodeReading evened = readAlone(EvenedLight(cut), evenedHints);
    const bool asItIsFound = asItIs.format != ZXing::BarcodeFormat::None;
    const bool evenedFound = evened.format != ZXing::BarcodeFormat::None;
    if ((!asItIsFound && !evenedFound) || SameSymbol(asItIs, reading) || SameSymbol(evened, reading)) {
        return true;
    }
    if (evenedFound && (!asItIsFound || SameSymbol(asItIs, evened))) {
        const std::array<int, 8> corners = reading.corners;
        reading = evened;
        reading.corners = corners;
        return true;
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
    ZXing::DecodeHints evenedHints = oneHints;
    evenedHints.setBinarizer(ZXing::Binarizer::FixedThreshold);
    // The picture as it is, then turned both ways for symbols too slanted for the reader's
    // lines, then, on smaller pictures, enlarged for modules too thin for its binarizer;
    // then with its light evened (see EvenLight.h), as it is and turned. Each view is made
    // from the picture with every symbol found so far painted over.
    struct View {
        double degrees;
        double scale;
        bool evened;
    };
    std::vector<View> views = {{0.0, 1.0, false}};
    if (static_cast<long long>(lum.width) * lum.height <= kLargestTurned) {
        views.push_back({45.0, 1.0, false});
        views.push_back({-45.0, 1.0, false});
    }
    const bool small = std::max(lum.width, lum.height) <= kLargestEnlarged;
    if (small) {
        views.push_back({0.0, 1.5, false});
    }
    views.push_back({0.0, 1.0, true});
    if (small) {
        views.push_back({45.0, 1.0, true});
        views.push_back({-45.0, 1.0, true});
    }
    bool evened = false;
    for (const View& shown : views) {
        if (shown.evened && !evened) {
            lum = EvenedLight(lum);
            evened = true;
        }
        const bool asItIs = shown.degrees == 0.0 && shown.scale == 1.0;
        PictureView turned;
        if (!asItIs) {
            turned = TurnedView(lum, shown.degrees, shown.scale);
        }
        LumPicture& picture = asItIs ? lum : turned.picture;
        const ZXing::DecodeHints& viewHints = evened ? evenedHints : oneHints;
        for (int again = 0; again < kFindsAgainAllowed && readings.size() < limit;) {
            const ZXing::ImageView lumView(picture.pixels.data(), picture.width, picture.height,
                                           ZXing::ImageFormat::Lum);
            const ZXing::Results found = ZXing::ReadBarcodes(lumView, viewHints);
            if (found.empty() || found.front().format() == ZXing::BarcodeFormat::None) {
                break;
            }
            BarcodeReading reading = ReadingOf(found.front());
            reading.corners = LinearSymbolExtent(picture, reading.corners);
            const bool trusted = SecondOpinion(picture, oneHints, evenedHints, reading);
            PaintOver(picture, reading.corners);
            if (!asItIs) {
                reading.corners = ToPicture(turned, reading.corners);
                PaintOver(lum, reading.corners);
            }
            if (!trusted || FoundBefore(readings, matrixCount, reading)) {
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
