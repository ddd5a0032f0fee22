// The decode worker: a helper program that runs the barcode reader, so that a reader that
// aborts on some picture ends the helper instead of the host. Each thread that decodes has
// its own worker (no locks, no thread waits for another's frame): started at the thread's
// first frame, restarted at the frame after it died, killed and reaped when the thread ends.
// It dies with the host as well. A frame in the shared frame pool (every camera picture)
// reaches it in place; any other frame is copied into shared memory kept from frame to frame.
#pragma once

#include "decoder/BarcodeReader.h"

#include <optional>
#include <stdexcept>

namespace vindrel {

// The worker ended, or gave no answer in time and was ended, while it read this frame; the
// next frame goes to a new worker.
class DecodeWorkerDied : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts the calling thread's worker unless it runs; false when none can be had (helper
// program not found or not starting), so that frames are read in-process.
bool DecodeWorkerAvailable();

// Reads the frame in the calling thread's worker; nullopt when no worker can be had.
// Throws DecodeWorkerDied, or the kind of exception the reader threw in the worker.
std::optional<BarcodeReading> ReadInDecodeWorker(const ZXing::ImageView& view, const ZXing::DecodeHints& hints);

// Tests only: kills the calling thread's worker as something outside could, and returns
// once its end can be seen; the worker is left unreaped for the next frame to find.
void KillDecodeWorkerForTesting();

// Tests only: process id of the calling thread's worker, 0 when none runs.
long DecodeWorkerIdForTesting();

// Tests only: how long a reading may take before its worker is ended (0: back to the
// library's own limit of 30 seconds).
void SetDecodeWorkerReplyLimitForTesting(int milliseconds);

// Tests only: frames the calling thread copied for its workers, rather than handing
// them over in place from the frame pool.
unsigned long DecodeWorkerCopiesForTesting();

} // namespace vindrel
