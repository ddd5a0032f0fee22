// The reader options every frame is decoded with.
#pragma once

#include <ZXing/DecodeHints.h>

namespace vindrel {

// Every option set explicitly, so another reader release cannot change them; with EAN
// support, EAN/UPC symbols count only together with their add-on. No formats: all.
ZXing::DecodeHints DecodeHintsFor(bool eanSupport, ZXing::BarcodeFormats formats = {});

} // namespace vindrel
