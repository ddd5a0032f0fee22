// The one place where a picture is handed to the barcode reader. What the decoder
// needs of a result is copied out, so the reading may happen elsewhere.
#pragma once

#include <ZXing/BarcodeFormat.h>
#include <ZXing/Content.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

namespace vindrel {

struct BarcodeReading {
    ZXing::BarcodeFormat format = ZXing::BarcodeFormat::None; // None: nothing found
    std::wstring text;
    std::string symbologyIdentifier;
    ZXing::ContentType contentType = ZXing::ContentType::Text;
    bool hasECI = false;
    int orientation = 0;
    bool isMirrored = false;
    // x,y of the top-left, top-right, bottom-right and bottom-left corners, in pixels.
    std::array<int, 8> corners{};
};

struct ReadingOutcome {
    BarcodeReading reading;
    std::string trouble;    // why no reading ran to its end, for one log line; empty when fine
    bool inProcess = false; // read here, as no helper program can be run
};

// A flag that is never set, for callers whose reading is never given up.
const std::atomic<bool>& NeverInterrupted();

// Reads at most one symbol, in the decode worker while one can be run at all. Gives up
// (nothing found) when `interrupted` is set. Lets the reader's exceptions pass.
ReadingOutcome ReadOneBarcode(const ZXing::ImageView& view, const ZXing::DecodeHints& hints,
                              const std::atomic<bool>& interrupted = NeverInterrupted());

} // namespace vindrel
