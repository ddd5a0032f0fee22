// Control interface of the userspace virtual webcam.
//
// Linking the `virtual_webcam` target into an executable makes the libc
// functions open/close/ioctl/read/stat of that process answer for /dev/videoN as
// a capture device serving the pictures set here, raw (BGR24) or as JPEGs. Every function is
// thread-safe and may be called while another thread streams.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vwebcam {

// A BGR picture, rows tightly packed (width * 3 bytes each).
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> bgr;

    // Copies a BGR picture whose rows are strideBytes apart.
    static Frame FromBgr(int width, int height, const unsigned char* bgr, std::size_t strideBytes);
};

// Fills `out` with picture number `frameNumber` (0, 1, ... since the source was set).
// Called without internal locks held, possibly from several streaming threads at once.
using FrameSource = std::function<void(std::uint64_t frameNumber, Frame& out)>;

struct Stats {
    long opens = 0;                 // successful opens of the device node
    long closes = 0;                // closes of handles to it
    long framesServed = 0;          // successful dequeues and reads (pictures delivered)
    long openHandles = 0;           // handles open right now (not cleared by ResetStats)
    long maxConcurrentDequeues = 0; // most dequeue or read calls ever in progress at once
    int requestedWidth = 0;         // of the last VIDIOC_S_FMT (answered with the device's own)
    int requestedHeight = 0;
    int requestedFps = 0; // of the last VIDIOC_S_PARM, rounded (accepted, ignored)
};

// Makes /dev/video<index> openable; a new device serves a black 640x480 picture, unpaced.
void AddDevice(int index);
// Makes /dev/video<index> vanish: opens fail with ENOENT, open handles fail with ENODEV.
void RemoveDevice(int index);
// Removes every device and forgets all pictures, settings, controls and counters.
void Reset();

// Serves this picture from the next dequeue on. The picture size of a stream is fixed when
// the device is opened: a picture of another size is served cropped or padded with black
// at the top-left corner, and is served at its own size from the next open.
void SetFrame(int index, int width, int height, const unsigned char* bgr, std::size_t strideBytes);
// Serves the frames in order, each for `framesEach` dequeues, looping; the first frame sets the size.
void SetFrameSequence(int index, std::vector<Frame> frames, int framesEach = 1);
// Serves pictures made by `source` at a fixed width x height.
void SetFrameSource(int index, int width, int height, FrameSource source);

// After the device has delivered `afterPictures` more pictures (dequeues and reads of all
// handles), it vanishes as with RemoveDevice for `duration`, then is back as with AddDevice;
// once. 0 pictures: no outage is planned. RemoveDevice or AddDevice during it ends the plan.
void SetOutage(int index, long afterPictures, std::chrono::milliseconds duration);

// The next `count` dequeues or reads fail with ENODEV (OpenCV's read returns false); later
// ones succeed.
void SetBlankReads(int index, int count);
// Minimum time between two pictures of one handle, slept inside the dequeue; 0 = unpaced.
void SetFramePeriod(int index, std::chrono::microseconds period);

// What a device sends: raw BGR24 pictures (the default), or each picture compressed as a
// JPEG (Motion-JPEG, V4L2_PIX_FMT_MJPEG), as webcams send theirs at 720p and above, so a
// client's read decodes it. Fixed when the device is opened, like the picture size.
// jpegQuality: 1..100, as for cv::IMWRITE_JPEG_QUALITY.
enum class PixelFormat { Bgr24, Mjpeg };
void SetPixelFormat(int index, PixelFormat format, int jpegQuality = 90);

// The name VIDIOC_QUERYCAP gives as `card`; cut to its 31 bytes as a driver cuts it,
// even inside a UTF-8 character. Empty: "Virtual webcam <index>", the default.
void SetCardName(int index, const std::string& name);
// A metadata-only node, as a UVC webcam adds beside its camera: VIDIOC_QUERYCAP says
// V4L2_CAP_META_CAPTURE in device_caps (`capabilities`, the whole device's, still
// includes V4L2_CAP_VIDEO_CAPTURE) and every other request fails with EINVAL, so
// opening it as a camera fails. False, the default, makes it a camera again.
void SetMetadataOnly(int index, bool metadataOnly);

// Called before every ioctl on a device handle is answered, with the device's index
// and the request, on the calling thread and with no lock held: it may add or remove
// devices, e.g. to make one vanish between a client's open and its query. Empty
// removes it; Reset removes it too.
using IoctlHook = std::function<void(int index, unsigned long request)>;
void SetIoctlHook(IoctlHook hook);

// The value last written to control `id` (e.g. V4L2_CID_BRIGHTNESS) on this device, if any.
std::optional<long> GetControl(int index, unsigned id);

// Counters of the device (all zero for an unknown index).
Stats GetStats(int index);
// Clears the counters of the device, except openHandles.
void ResetStats(int index);

} // namespace vwebcam
