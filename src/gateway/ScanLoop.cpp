#include "ScanLoop.h"

#include "camera/CameraController.h"
#include "decoder/Decoder.h"

#include <utility>

namespace vindrel {

ScanLoop::ScanLoop(CameraController& cam, DecodeBarcode& dec, std::function<void(const cv::Mat&)> onFrame)
    : camera(cam), decoder(dec), show(std::move(onFrame)) {}

ScanLoop::~ScanLoop() {
    if (decoder.Reading()) {
        // Only a scan that failed outside its turns leaves one: nobody waits for it.
        decoder.Interrupt();
        try {
            decoder.Collect();
        } catch (...) {
            // The scan's own failure is what reaches the host.
        }
    }
}

ScanLoop::Turn ScanLoop::Next(bool scanRunning) {
    Turn turn;
    // Captured into pixels of its own: the frame being read keeps its buffer.
    captured.release();
    readLast = false;
    capturedRunning = scanRunning;
    camera.RequestCapture(captured);
    turn.captured = !captured.empty();
    if (turn.captured) {
        show(captured);
    }
    turn.read = readLast = Last();
    return turn;
}

void ScanLoop::Read(bool scanGoesOn, bool mayFinish) {
    const bool current = !readLast || (capturedRunning && !decoder.cutShort);
    if (captured.empty() || !(scanGoesOn || (mayFinish && current))) {
        captured.release();
        return;
    }
    cv::Mat picture = std::move(captured);
    decoder.Begin(picture);
    reading = std::move(picture);
}

bool ScanLoop::Last() {
    if (!decoder.Reading()) {
        return false;
    }
    // Released once the outcome is in, whether or not the reader threw.
    const cv::Mat done = std::move(reading);
    decoder.Collect();
    return true;
}

} // namespace vindrel
