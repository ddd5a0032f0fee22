// The reader called in the calling process: what the decode worker runs, and what the
// library falls back to when no worker can be had.
#pragma once

#include "BarcodeReader.h"

namespace vindrel {

// Reads at most one symbol here and now. Lets the reader's exceptions pass.
BarcodeReading ReadOneBarcodeHere(const ZXing::ImageView& view, const ZXing::DecodeHints& hints);

// Every symbol in the picture, here and now. Lets the reader's exceptions pass.
std::vector<BarcodeReading> ReadAllBarcodesHere(const ZXing::ImageView& view, const ZXing::DecodeHints& hints);

} // namespace vindrel
