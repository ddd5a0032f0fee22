#include "BarcodeReader.h"

#include "LocalReader.h"
#include "isolation/DecodeWorker.h"

#include <stdexcept>

namespace vindrel {

const std::atomic<bool>& NeverInterrupted() {
    static const std::atomic<bool> never{false};
    return never;
}

ReadingOutcome ReadOneBarcode(const ZXing::ImageView& view, const ZXing::DecodeHints& hints,
                              const std::atomic<bool>& interrupted) {
    // The reader's own verdict on an unusable view needs no worker.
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
    WorkerOutcome outcome = ReadInDecodeWorker(view, hints, interrupted);
    // Only where no helper can be run at all: a worker that died on this picture says
    // nothing of whether the host would survive it.
    if (outcome.inProcess) {
        return {ReadOneBarcodeHere(view, hints), {}, true};
    }
    return {std::move(outcome.reading), std::move(outcome.trouble), false};
}

} // namespace vindrel
