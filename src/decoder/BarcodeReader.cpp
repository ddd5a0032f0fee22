#include "BarcodeReader.h"

#include "LocalReader.h"

#include <stdexcept>

namespace vindrel {

const ReadingControl& UnhurriedReading() {
    static const ReadingControl never;
    return never;
}

ReadingOutcome ReadOneBarcode(const ZXing::ImageView& view, const ZXing::DecodeHints& hints,
                              const ReadingControl& control, PictureReader reader) {
    // The reader's own verdict on an unusable view needs no other process.
    if (view.format() == ZXing::ImageFormat::None) {
        return {ReadOneBarcodeHere(view, hints), {}};
    }
    // A picture without area holds no code; the reader itself crashes on one that has
    // rows but no columns (or the other way round).
    if (view.width() <= 0 || view.height() <= 0) {
        return {};
    }
    if (view.data(0, 0) == nullptr) {
        throw std::invalid_argument("Picture without pixels");
    }
    if (reader != nullptr) {
        return reader(view, hints, control);
    }
    return {ReadOneBarcodeHere(view, hints), {}};
}

} // namespace vindrel
