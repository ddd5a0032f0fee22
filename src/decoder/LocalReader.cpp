#include "LocalReader.h"

#include <ZXing/ReadBarcode.h>

#include <cstddef>

namespace vindrel {
namespace {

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

} // namespace

BarcodeReading ReadOneBarcodeHere(const ZXing::ImageView& view, const ZXing::DecodeHints& hints) {
    return ReadingOf(ZXing::ReadBarcode(view, hints));
}

std::vector<BarcodeReading> ReadAllBarcodesHere(const ZXing::ImageView& view, const ZXing::DecodeHints& hints) {
    std::vector<BarcodeReading> readings;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (result.format() != ZXing::BarcodeFormat::None) {
            readings.push_back(ReadingOf(result));
        }
    }
    return readings;
}

} // namespace vindrel
