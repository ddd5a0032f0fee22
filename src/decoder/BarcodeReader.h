// The one place where a picture is handed to the barcode reader.
#pragma once

#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/Result.h>

namespace vindrel {

ZXing::Result ReadOneBarcode(const ZXing::ImageView& view, const ZXing::DecodeHints& hints);

} // namespace vindrel
