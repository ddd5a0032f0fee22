// The frames of one scan, for both scans: capture, show, hand to the reader, take what it
// found. The next frame is captured and shown while the reader is still at the one before,
// so that a scan runs at the pace of its slower stage rather than at the sum of both. One
// frame is read at a time, and outcomes come in the order of the frames.
#pragma once

#include <opencv2/core/mat.hpp>

#include <functional>

struct CameraController;
struct DecodeBarcode;

namespace vindrel {

class ScanLoop {
public:
    // `show` gets every frame captured, at once (the preview, the frame callback).
    ScanLoop(CameraController& camera, DecodeBarcode& decoder, std::function<void(const cv::Mat&)> show);
    // A reading still under way is given up.
    ~ScanLoop();
    ScanLoop(const ScanLoop&) = delete;
    ScanLoop& operator=(const ScanLoop&) = delete;

    struct Turn {
        bool captured = false; // the camera gave a frame, now shown
        bool read = false;     // the frame before it was read: the decoder holds its outcome
    };
    // Captures and shows the next frame, then takes the outcome of the frame being read.
    // `scanRunning`: the scan had not been asked to end when the capture began. Lets the
    // camera's, the preview's and the reader's exceptions pass; a frame whose reading threw
    // is done with.
    Turn Next(bool scanRunning);
    // Hands the frame Next captured to the reader; a frame not handed over is dropped. While
    // the scan goes on every frame is read. Once it ends, the frame is still read when it
    // is the scan's current one: nothing was being read, or its capture began before the
    // end and the reading just taken was not cut short; and only when `mayFinish` (false:
    // the host wants no more, e.g. it stopped the scan from inside a report). Lets the
    // reader's exceptions pass.
    void Read(bool scanGoesOn, bool mayFinish);
    // Takes the outcome of the frame still being read at the scan's end; false when none is.
    bool Last();

private:
    CameraController& camera;
    DecodeBarcode& decoder;
    std::function<void(const cv::Mat&)> show;
    cv::Mat captured;             // the frame Next captured, until it is read or dropped
    bool readLast = false;        // Next took an outcome
    bool capturedRunning = false; // its capture began before the scan was asked to end
    cv::Mat reading;              // the pixels the reader has, kept until its outcome is in
};

} // namespace vindrel
