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
    // Lets the camera's, the preview's and the reader's exceptions pass; a frame whose
    // reading threw is done with.
    Turn Next();
    // Hands the frame Next captured to the reader; a frame not handed over is dropped. While
    // the scan goes on every frame is read; once it ends, only one captured while nothing
    // was being read, as that one is the scan's current frame. Lets the reader's
    // exceptions pass.
    void Read(bool scanGoesOn);
    // Takes the outcome of the frame still being read at the scan's end; false when none is.
    bool Last();

private:
    CameraController& camera;
    DecodeBarcode& decoder;
    std::function<void(const cv::Mat&)> show;
    cv::Mat captured;      // the frame Next captured, until it is read or dropped
    bool readLast = false; // Next took an outcome
    cv::Mat reading;       // the pixels the reader has, kept until its outcome is in
};

} // namespace vindrel
