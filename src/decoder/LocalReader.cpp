#include "LocalReader.h"

#include <ZXing/ReadBarcode.h>

namespace vindrel {

BarcodeReading ReadOneBarcodeHere(const ZXing::ImageView& view, const ZXing::DecodeHints& hints) {
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    BarcodeReading reading;
    reading.format = result.format();
    if (reading.format == ZXing::BarcodeFormat::None) {
        return reading;
    }
    reading.text = result.text();
    reading.symbologyIdentifier = result.symbologyIdentifier();
    reading.contentType = result.contentType();
    reading.hasECI = result.hasECI();
    reading.orientation = result.orientation();
    reading.isMirrored = result.isMirrored();
    return reading;
}

} // namespace vindrel
