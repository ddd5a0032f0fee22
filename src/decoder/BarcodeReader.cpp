#include "BarcodeReader.h"

#include <ZXing/ReadBarcode.h>

namespace vindrel {

ZXing::Result ReadOneBarcode(const ZXing::ImageView& view, const ZXing::DecodeHints& hints) {
    return ZXing::ReadBarcode(view, hints);
}

} // namespace vindrel
