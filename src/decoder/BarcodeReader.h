// The one place where a picture is handed to the barcode reader. What the decoder
// needs of a result is copied out, so the reading may happen elsewhere.
#pragma once

#include <ZXing/BarcodeFormat.h>
#include <ZXing/Content.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>

#include <string>

namespace vindrel {

struct BarcodeReading {
    ZXing::BarcodeFormat format = ZXing::BarcodeFormat::None; // None: nothing found
    std::wstring text;
    std::string symbologyIdentifier;
    ZXing::ContentType contentType = ZXing::ContentType::Text;
    bool hasECI = false;
    int orientation = 0;
    bool isMirrored = false;
};

// Reads at most one symbol. Lets the reader's exceptions pass.
BarcodeReading ReadOneBarcode(const ZXing::ImageView& view, const ZXing::DecodeHints& hints);

} // namespace vindrel
