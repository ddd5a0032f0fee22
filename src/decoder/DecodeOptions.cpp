/*
 * Builds the hints in one chain of setters; only the formats and the add-on rule depend on the
 * caller, the rest is the same on every call.
 */
#include "DecodeOptions.h"

#include <string>

namespace vindrel {

ZXing::DecodeHints DecodeHintsFor(bool eanSupport, ZXing::BarcodeFormats formats) {
    ZXing::DecodeHints hints;
    // Without eanSupport, Ignore reports the main EAN/UPC symbol alone, even when an add-on is
    // printed beside it.
    hints.setFormats(formats)
        .setTryHarder(true)
        .setTryRotate(true)
        .setTryDownscale(true)
        .setIsPure(false)
        .setTryCode39ExtendedMode(false)
        .setValidateCode39CheckSum(false)
        .setValidateITFCheckSum(false)
        .setReturnCodabarStartEnd(false)
        .setReturnErrors(false)
        .setBinarizer(ZXing::Binarizer::LocalAverage)
        .setEanAddOnSymbol(eanSupport ? ZXing::EanAddOnSymbol::Require : ZXing::EanAddOnSymbol::Ignore)
        .setMinLineCount(2)
        .setMaxNumberOfSymbols(255)
        .setDownscaleFactor(3)
        .setDownscaleThreshold(500)
        .setCharacterSet(std::string());
    return hints;
}

} // namespace vindrel
