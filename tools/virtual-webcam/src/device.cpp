// Device model: the state behind each /dev/videoN and each open handle, and the
// answers to the ioctls a V4L2 capture client issues.
#include "internal.h"
#include "virtual_webcam.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>

namespace vwebcam {
namespace {

using Clock = std::chrono::steady_clock;

// Sizes the `queued` and `ring` arrays of a Handle, so ReqBufs must never grant more buffers than
// this.
constexpr unsigned kMaxBuffers = 32;
constexpr long kControlMin = -1000000;
constexpr long kControlMax = 1000000;

struct ControlInfo {
    unsigned id;
    const char* name;
};
// Sorted by id so that V4L2_CTRL_FLAG_NEXT_CTRL enumeration is a linear scan.
constexpr ControlInfo kControls[] = {
    {V4L2_CID_BRIGHTNESS, "Brightness"},
    {V4L2_CID_CONTRAST, "Contrast"},
    {V4L2_CID_SATURATION, "Saturation"},
    {V4L2_CID_HUE, "Hue"},
    {V4L2_CID_GAMMA, "Gamma"},
    {V4L2_CID_GAIN, "Gain"},
    {V4L2_CID_SHARPNESS, "Sharpness"},
    {V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure, Absolute"},
    {V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute"},
};

// Returns null for an id that is not in the table; QueryCtrl and Control turn that into EINVAL.
const ControlInfo* FindControl(unsigned id) {
    for (const auto& c : kControls)
        if (c.id == id)
            return &c;
    return nullptr;
}

struct Device {
    // These three are atomic because they are read or updated without `m`: `present` on the way
    // into each request, the two counters by InFlight.
    std::atomic<bool> present{false};
    std::atomic<long> inFlight{0};
    std::atomic<long> maxInFlight{0};

    std::mutex m; // guards everything below
    int width = 640;
    int height = 480;
    std::shared_ptr<const Frame> still;
    std::shared_ptr<const std::vector<Frame>> sequence;
    int framesEach = 1;
    std::shared_ptr<const FrameSource> source;
    std::uint64_t nextNumber = 0;
    int blankReads = 0;
    std::chrono::microseconds period{0};
    std::map<unsigned, long> controls;
    Stats stats;
    std::string cardName; // empty: "Virtual webcam N"
    bool metadataOnly = false;
    PixelFormat format = PixelFormat::Bgr24;
    int jpegQuality = 90;
    long outageAfter = 0; // pictures still to serve before an outage; 0: none planned
    std::chrono::milliseconds outageFor{0};
    std::atomic<bool> inOutage{false}; // removed by the outage, back at backAt
    Clock::time_point backAt;
};

struct Handle {
    int fd = -1;
    int index = 0;
    std::shared_ptr<Device> dev;
    // Format, fixed for the life of the handle.
    int width = 0;
    int height = 0;
    std::uint32_t pixelFormat = V4L2_PIX_FMT_BGR24;
    int jpegQuality = 90;
    std::uint32_t bytesPerLine = 0; // 0 for JPEG, as drivers give it for compressed formats
    std::uint32_t sizeImage = 0;    // for JPEG, the most one picture may take

    std::mutex m; // guards everything below
    unsigned count = 0;
    std::size_t stride = 0; // page-aligned distance between buffers in the memfd
    unsigned char* map = nullptr;
    bool queued[kMaxBuffers] = {};
    unsigned ring[kMaxBuffers] = {}; // FIFO of queued buffer indices
    unsigned ringHead = 0;
    unsigned ringSize = 0;
    bool streaming = false;
    Clock::time_point nextDue;
    std::uint32_t sequence = 0;
    Frame scratch;                         // reused by FrameSource pictures, so dequeues do not allocate
    std::vector<unsigned char> readBuffer; // one picture laid out for read()
    // JPEG streams: the picture at the stream's size, and its encoding. A still picture
    // or a sequence's is encoded once and served again while it is the one due.
    std::vector<unsigned char> raw;
    std::vector<unsigned char> jpeg;
    std::shared_ptr<const Frame> jpegOf;

    ~Handle() { Unmap(); }
    // The length passed to munmap is computed from `stride` and `count`, so both are cleared only
    // after it. The queue is emptied too, because its indices refer to buffers that no longer
    // exist.
    void Unmap() {
        if (map)
            munmap(map, stride * count);
        map = nullptr;
        count = 0;
        stride = 0;
        ringHead = ringSize = 0;
        std::fill(std::begin(queued), std::end(queued), false);
    }
};

// Leaked on purpose: libraries may still close or ioctl during static destruction.
struct Registry {
    // Guards the members below. Lookups copy the shared_ptr out and drop the lock before they use
    // the object, so a slow dequeue does not hold up other opens and ioctls.
    std::mutex m;
    std::map<int, std::shared_ptr<Device>> devices;
    std::unordered_map<int, std::shared_ptr<Handle>> handles;
    std::shared_ptr<const IoctlHook> ioctlHook;
};
Registry& Reg() {
    static Registry* r = new Registry;
    return *r;
}
// Lets close/ioctl skip the registry lock while no handle is open.
std::atomic<int> gHandleCount{0};

// Which small descriptor numbers are camera handles, readable without the registry lock,
// so that a close() of any other file never waits for it: a thread that holds the lock may
// itself wait for one that closes a file (a sanitizer writing its report does).
constexpr int kTrackedFds = 4096;
std::atomic<std::uint64_t> gCameraFds[kTrackedFds / 64];

// One bit per descriptor, 64 to a word: descriptor 70 is bit 6 of word 1. Numbers from 4096 up are
// not recorded, and MayBeCameraFd answers yes for them instead. Callers change the bit under the
// registry lock, in step with the handle map.
void MarkCameraFd(int fd, bool camera) {
    if (fd < 0 || fd >= kTrackedFds)
        return;
    const std::uint64_t bit = std::uint64_t{1} << (fd % 64);
    if (camera)
        gCameraFds[fd / 64].fetch_or(bit);
    else
        gCameraFds[fd / 64].fetch_and(~bit);
}

// A child forked from a threaded process (libdbus forks one from Qt's bus thread) gets
// every lock as it was at the fork, perhaps held by a thread that does not exist there.
// It serves no camera: its camera descriptors are plain files, closed without a lock,
// and its opens find no device.
std::atomic<bool> gForkedChild{false};

void ForgetCamerasInChild() {
    gForkedChild.store(true);
    gHandleCount.store(0);
    for (auto& word : gCameraFds)
        word.store(0);
}

[[maybe_unused]] const int gAtFork = pthread_atfork(nullptr, nullptr, ForgetCamerasInChild);

// A quick filter that may say yes for a descriptor that is not a camera, namely any from 4096 up
// while some handle is open. Callers must therefore still look the descriptor up in the registry
// and accept finding nothing.
bool MayBeCameraFd(int fd) {
    if (fd < 0 || gHandleCount.load() == 0)
        return false;
    if (fd >= kTrackedFds)
        return true;
    return (gCameraFds[fd / 64].load() & (std::uint64_t{1} << (fd % 64))) != 0;
}

// The environment is read once, at the first call; changing VWEBCAM_TRACE later has no effect.
// Unset, empty and "0" all mean off.
bool Tracing() {
    static const bool on = [] {
        const char* v = std::getenv("VWEBCAM_TRACE");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return on;
}

std::shared_ptr<Device> FindDevice(int index) {
    auto& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.devices.find(index);
    return it == r.devices.end() ? nullptr : it->second;
}

// A device made here is not yet present, so a test can set pictures, a name or a period first and
// make the device openable afterwards with AddDevice.
std::shared_ptr<Device> GetOrCreateDevice(int index) {
    auto& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    auto& d = r.devices[index];
    if (!d)
        d = std::make_shared<Device>();
    return d;
}

void ValidateSize(int width, int height) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        throw std::invalid_argument("vwebcam: picture size out of range");
}

// The product is computed as size_t, and ValidateSize has already bounded both sides to 1..16384,
// so it cannot wrap on a 64-bit build.
void ValidateFrame(const Frame& f) {
    ValidateSize(f.width, f.height);
    if (f.bgr.size() != static_cast<std::size_t>(f.width) * f.height * 3)
        throw std::invalid_argument("vwebcam: Frame::bgr size is not width * height * 3");
}

// Clears the picture source, so exactly one of still/sequence/source is set afterwards.
void ClearSource(Device& d) {
    d.still.reset();
    d.sequence.reset();
    d.source.reset();
    d.nextNumber = 0;
}

// Copies `f` into a width x height BGR buffer with rows `bytesPerLine` apart, cropping
// or padding with black.
void CopyPicture(const Frame* f, int width, int height, std::size_t bytesPerLine, unsigned char* dst) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    if (!f || f->bgr.size() != static_cast<std::size_t>(f->width) * f->height * 3 || f->width <= 0) {
        std::memset(dst, 0, bytesPerLine * static_cast<std::size_t>(height));
        return;
    }
    const std::size_t srcStride = static_cast<std::size_t>(f->width) * 3;
    if (f->width == width && f->height == height && srcStride == bytesPerLine) {
        std::memcpy(dst, f->bgr.data(), f->bgr.size());
        return;
    }
    const int rows = std::min(f->height, height);
    const std::size_t copyBytes = std::min(srcStride, rowBytes);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = dst + static_cast<std::size_t>(y) * bytesPerLine;
        if (y < rows) {
            std::memcpy(row, f->bgr.data() + y * srcStride, copyBytes);
            std::memset(row + copyBytes, 0, bytesPerLine - copyBytes);
        } else {
            std::memset(row, 0, bytesPerLine);
        }
    }
}

bool Jpeg(const Handle& h) {
    return h.pixelFormat == V4L2_PIX_FMT_MJPEG;
}

// Encodes the picture due on a JPEG stream into h.jpeg, unless it is the one encoded last.
// Touches the handle's own buffers only, so it runs without locks, like a frame source.
void EncodePicture(Handle& h, const std::shared_ptr<const Frame>& shared, const Frame* picture) {
    if (shared && shared == h.jpegOf)
        return;
    const std::size_t rowBytes = static_cast<std::size_t>(h.width) * 3;
    h.raw.resize(rowBytes * static_cast<std::size_t>(h.height));
    CopyPicture(picture, h.width, h.height, rowBytes, h.raw.data());
    const cv::Mat bgr(h.height, h.width, CV_8UC3, h.raw.data(), rowBytes);
    h.jpeg.clear();
    cv::imencode(".jpg", bgr, h.jpeg, {cv::IMWRITE_JPEG_QUALITY, h.jpegQuality});
    h.jpegOf = shared;
}

// Writes the picture in the handle's format to `dst`, at most `capacity` bytes; returns
// how many. A JPEG larger than that is cut, as a full buffer cuts a driver's.
std::size_t WritePicture(const Handle& h, const Frame* picture, unsigned char* dst, std::size_t capacity) {
    if (Jpeg(h)) {
        const std::size_t n = std::min(h.jpeg.size(), capacity);
        std::memcpy(dst, h.jpeg.data(), n);
        return n;
    }
    CopyPicture(picture, h.width, h.height, h.bytesPerLine, dst);
    return h.sizeImage;
}

// Sets errno and returns -1 in one expression, so a request handler can refuse with a single
// return statement.
int Fail(int err) {
    errno = err;
    return -1;
}

// The text is cut to fit and is terminated in every case, as snprintf guarantees for a size above
// 0.
void CopyName(__u8* dst, std::size_t size, const char* text) {
    std::snprintf(reinterpret_cast<char*>(dst), size, "%s", text);
}

void FillFormat(const Handle& h, v4l2_pix_format& pix) {
    pix = v4l2_pix_format{};
    pix.width = static_cast<__u32>(h.width);
    pix.height = static_cast<__u32>(h.height);
    pix.pixelformat = h.pixelFormat;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = h.bytesPerLine;
    pix.sizeimage = h.sizeImage;
    pix.colorspace = Jpeg(h) ? V4L2_COLORSPACE_JPEG : V4L2_COLORSPACE_SRGB;
}

// The caller holds the device's lock, since `period` is read here. A period of 33333 microseconds
// is reported as 33333/1000000 of a second.
v4l2_fract TimePerFrame(const Device& d) {
    // Unpaced devices claim 1000 fps, close to what they deliver.
    const auto us = d.period.count();
    if (us <= 0)
        return {1, 1000};
    return {static_cast<__u32>(std::min<long long>(us, UINT32_MAX)), 1000000};
}

// The caller holds the handle's lock and has checked `index` against `count`. The flags are built
// afresh from `queued`, so call this after changing the queue state and add further flags, such as
// DONE, after it.
void FillBuffer(const Handle& h, unsigned index, v4l2_buffer& b) {
    b.index = index;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.m.offset = static_cast<__u32>(index * h.stride);
    b.length = h.sizeImage;
    b.field = V4L2_FIELD_NONE;
    b.flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    if (h.queued[index])
        b.flags |= V4L2_BUF_FLAG_QUEUED;
}

// Replaces all buffers of the handle with `count` new ones laid end to end in the memfd; a count
// of 0 just frees the old ones. A request for more than 32 is cut to 32 and the granted number is
// written back for the client to read.
int ReqBufs(Handle& h, v4l2_requestbuffers& rb) {
    if (rb.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || rb.memory != V4L2_MEMORY_MMAP)
        return Fail(EINVAL);
    std::lock_guard<std::mutex> lock(h.m);
    if (h.streaming)
        return Fail(EBUSY);
    // The old mapping goes first: touching mapped pages beyond the end of a shortened file raises
    // SIGBUS. Cutting the file to 0 before growing it again also makes the new buffers start out
    // zeroed.
    h.Unmap();
    if (ftruncate(h.fd, 0) != 0)
        return -1;
    const unsigned count = std::min(rb.count, kMaxBuffers);
    std::memset(rb.reserved, 0, sizeof rb.reserved);
    rb.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
    rb.count = count;
    if (count == 0)
        return 0;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages. A 641x480 picture has 1924 * 480 = 923520 bytes, which with
    // 4096-byte pages becomes 226 pages or 925696 bytes, so buffer 1 starts at offset 925696.
    const std::size_t stride = (h.sizeImage + page - 1) / page * page;
    if (ftruncate(h.fd, static_cast<off_t>(stride * count)) != 0)
        return Fail(ENOMEM);
    void* p = mmap(nullptr, stride * count, PROT_READ | PROT_WRITE, MAP_SHARED, h.fd, 0);
    if (p == MAP_FAILED)
        return Fail(ENOMEM);
    // Set only after the mapping has succeeded. On an earlier failure `count` stays 0, and QBuf,
    // QueryBuf and StreamOn then refuse.
    h.map = static_cast<unsigned char*>(p);
    h.count = count;
    h.stride = stride;
    return 0;
}

int QueryBuf(Handle& h, v4l2_buffer& b) {
    std::lock_guard<std::mutex> lock(h.m);
    if (b.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b.index >= h.count)
        return Fail(EINVAL);
    FillBuffer(h, b.index, b);
    return 0;
}

// Queuing a buffer that is already queued is refused. Together with the limit on `count` this
// means the ring holds each index at most once and cannot overflow its 32 places.
int QBuf(Handle& h, v4l2_buffer& b) {
    std::lock_guard<std::mutex> lock(h.m);
    if (b.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b.memory != V4L2_MEMORY_MMAP || b.index >= h.count ||
        h.queued[b.index])
        return Fail(EINVAL);
    h.queued[b.index] = true;
    // The tail wraps round: with the head at 31 and one entry queued, the next index goes to place
    // 0.
    h.ring[(h.ringHead + h.ringSize) % kMaxBuffers] = b.index;
    ++h.ringSize;
    FillBuffer(h, b.index, b);
    return 0;
}

// Counts a dequeue or read as in progress for as long as the object lives, including the time
// spent sleeping for the next picture.
struct InFlight {
    Device& d;
    explicit InFlight(Device& dev) : d(dev) {
        const long now = d.inFlight.fetch_add(1) + 1;
        long seen = d.maxInFlight.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends
        // either when this thread has stored `now` or when another has stored something at least
        // as high.
        while (now > seen && !d.maxInFlight.compare_exchange_weak(seen, now)) {
        }
    }
    ~InFlight() { d.inFlight.fetch_sub(1); }
};

// Takes the device's lock itself, so it must not be called with that lock held.
bool MetadataOnly(Device& d) {
    std::lock_guard<std::mutex> lock(d.m);
    return d.metadataOnly;
}

// A planned outage whose time is up ends: the device is back, as after AddDevice.
void EndOutageIfDue(Device& d) {
    // This check without the lock keeps the usual case cheap. It is repeated under the lock below,
    // because RemoveDevice or AddDevice may have ended the outage in between. No timer brings the
    // device back: opens, ioctls, reads and stats call this first.
    if (!d.inOutage.load())
        return;
    std::lock_guard<std::mutex> lock(d.m);
    if (d.inOutage && Clock::now() >= d.backAt) {
        d.inOutage = false;
        d.present = true;
    }
}

// Counts a delivered picture; the one that reaches a planned outage removes the device.
void CountServed(Device& d) {
    std::lock_guard<std::mutex> lock(d.m);
    ++d.stats.framesServed;
    // With `outageAfter` at 2, the first picture lowers it to 1 and the second to 0. That second
    // picture still reaches its client; requests after it find the device gone. At 0 the counter
    // is left alone, so the outage happens once.
    if (d.outageAfter > 0 && --d.outageAfter == 0) {
        d.present = false;
        d.inOutage = true;
        d.backAt = Clock::now() + d.outageFor;
    }
}

// The picture a handle delivers next, fetched by AwaitPicture.
struct NextPicture {
    std::shared_ptr<const Frame> frame;
    std::shared_ptr<const FrameSource> source;
    std::uint64_t number = 0;
    Clock::time_point due;
    Clock::time_point now;
};

// Waits until the handle's next picture is due and says which it is. Blank reads and a
// removed device fail it; `refusal` (called under the handle's lock) gives the errno for
// a handle that cannot deliver now, or 0. Pacing sleeps here rather than answering
// EAGAIN, which would make clients poll.
int AwaitPicture(Handle& h, int (*refusal)(const Handle&), NextPicture& next) {
    Device& d = *h.dev;
    std::chrono::microseconds period;
    {
        // Blank reads are used up before the handle's state is looked at and before any pacing, so
        // they fail at once. They take no picture number, so no picture of a sequence is lost to
        // them.
        std::lock_guard<std::mutex> lock(d.m);
        if (d.blankReads > 0) {
            --d.blankReads;
            return Fail(ENODEV);
        }
        period = d.period;
    }
    {
        std::lock_guard<std::mutex> lock(h.m);
        if (const int err = refusal(h))
            return Fail(err);
        // Only copied here. The caller stores the new due time in the handle once a picture has
        // really been delivered.
        next.due = h.nextDue;
    }
    next.now = Clock::now();
    if (period.count() > 0 && next.due > next.now) {
        std::this_thread::sleep_until(next.due);
        next.now = Clock::now();
    }
    // Taking the later of the two keeps a slow client from getting a burst of overdue pictures.
    // With a period of 100 ms, a picture due at 1000 but asked for at 1250 puts the next one at
    // 1350, not at 1100.
    next.due = std::max(next.due, next.now) + period; // when the one after is due
    std::lock_guard<std::mutex> lock(d.m);
    // Checked again because the device may have been removed during the sleep.
    if (!d.present)
        return Fail(ENODEV);
    next.number = d.nextNumber++;
    if (d.source) {
        next.source = d.source;
    } else if (d.sequence) {
        const auto& seq = *d.sequence;
        // With 3 frames and `framesEach` 2, picture 7 gives 7 / 2 = 3, and 3 % 3 = 0: the first
        // frame again. `framesEach` is at least 1, and the sequence is not empty, as
        // SetFrameSequence demands.
        const auto at = (next.number / static_cast<std::uint64_t>(d.framesEach)) % seq.size();
        // The pointer keeps the whole sequence alive, so the frame stays valid even if the test
        // sets another picture before it has been copied.
        next.frame = std::shared_ptr<const Frame>(d.sequence, &seq[at]); // aliasing: no allocation
    } else {
        next.frame = d.still;
    }
    return 0;
}

// Runs a frame source into the handle's scratch picture; user code, so no lock is held.
const Frame* Picture(Handle& h, NextPicture& next) {
    if (!next.source)
        return next.frame.get();
    (*next.source)(next.number, h.scratch);
    return &h.scratch;
}

// Dequeuing needs a running stream and at least one queued buffer. An empty queue is an error at
// once, not a wait for another thread to queue one.
int QueueRefusal(const Handle& h) {
    return h.streaming && h.ringSize > 0 ? 0 : EINVAL;
}

int DqBuf(Handle& h, v4l2_buffer& b) {
    if (b.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b.memory != V4L2_MEMORY_MMAP)
        return Fail(EINVAL);
    InFlight inFlight(*h.dev);
    NextPicture next;
    if (AwaitPicture(h, QueueRefusal, next) != 0)
        return -1;
    const Frame* picture = Picture(h, next);
    if (Jpeg(h))
        EncodePicture(h, next.frame, picture);

    std::unique_lock<std::mutex> lock(h.m);
    if (QueueRefusal(h) != 0)
        return Fail(EINVAL);
    const unsigned index = h.ring[h.ringHead];
    h.ringHead = (h.ringHead + 1) % kMaxBuffers;
    --h.ringSize;
    h.queued[index] = false;
    const std::size_t used = WritePicture(h, picture, h.map + index * h.stride, h.sizeImage);
    h.nextDue = next.due;

    FillBuffer(h, index, b);
    b.flags |= V4L2_BUF_FLAG_DONE;
    if (Jpeg(h))
        b.flags |= V4L2_BUF_FLAG_KEYFRAME;
    b.bytesused = static_cast<__u32>(used);
    b.sequence = h.sequence++;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    b.timestamp.tv_sec = ts.tv_sec;
    b.timestamp.tv_usec = ts.tv_nsec / 1000;
    lock.unlock();

    CountServed(*h.dev);
    return 0;
}

// A streaming handle hands its pictures out through buffers only, as drivers do.
int ReadRefusal(const Handle& h) {
    return h.streaming ? EBUSY : 0;
}

// One whole picture per call, laid out as the format says; a smaller buffer gets its
// beginning and the rest of that picture is dropped.
long Read(Handle& h, void* data, std::size_t size) {
    if (MetadataOnly(*h.dev))
        return Fail(EINVAL);
    InFlight inFlight(*h.dev);
    NextPicture next;
    if (AwaitPicture(h, ReadRefusal, next) != 0)
        return -1;
    const Frame* picture = Picture(h, next);
    if (Jpeg(h))
        EncodePicture(h, next.frame, picture);

    std::size_t copied = 0;
    {
        std::lock_guard<std::mutex> lock(h.m);
        if (ReadRefusal(h) != 0)
            return Fail(EBUSY);
        h.readBuffer.resize(h.sizeImage);
        const std::size_t used = WritePicture(h, picture, h.readBuffer.data(), h.sizeImage);
        h.nextDue = next.due;
        copied = std::min(size, used);
        std::memcpy(data, h.readBuffer.data(), copied);
    }
    CountServed(*h.dev);
    return static_cast<long>(copied);
}

int StreamOn(Handle& h, const int* type) {
    if (!type || *type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return Fail(EINVAL);
    std::lock_guard<std::mutex> lock(h.m);
    if (h.count == 0)
        return Fail(EINVAL);
    // The first picture of a stream is due at once. Starting a stream that already runs succeeds
    // and leaves its pacing as it was.
    if (!h.streaming)
        h.nextDue = Clock::now();
    h.streaming = true;
    return 0;
}

// Takes back all queued buffers, so a client has to queue them again before the next stream. The
// buffers themselves stay mapped until ReqBufs or the end of the handle.
int StreamOff(Handle& h, const int* type) {
    if (!type || *type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return Fail(EINVAL);
    std::lock_guard<std::mutex> lock(h.m);
    h.streaming = false;
    h.ringHead = h.ringSize = 0;
    std::fill(std::begin(h.queued), std::end(h.queued), false);
    return 0;
}

int QueryCtrl(v4l2_queryctrl& q) {
    const ControlInfo* info = nullptr;
    // With the NEXT_CTRL flag the id means "the first control after this one". The flag with id 0
    // gives Brightness, and an id at or past the last entry gives EINVAL, which is how a client
    // knows the list has ended.
    if (q.id & V4L2_CTRL_FLAG_NEXT_CTRL) {
        const unsigned after = q.id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
        for (const auto& c : kControls) {
            if (c.id > after) {
                info = &c;
                break;
            }
        }
    } else {
        info = FindControl(q.id);
    }
    if (!info)
        return Fail(EINVAL);
    q = v4l2_queryctrl{};
    q.id = info->id;
    q.type = V4L2_CTRL_TYPE_INTEGER;
    CopyName(q.name, sizeof q.name, info->name);
    // Wide, so that clients writing raw values are never clamped.
    q.minimum = kControlMin;
    q.maximum = kControlMax;
    q.step = 1;
    q.default_value = 0;
    return 0;
}

// Values belong to the device, so they are shared by its handles and outlive them. A control never
// written reads as 0, the default QueryCtrl reports, whereas GetControl answers nullopt for it.
int Control(Handle& h, unsigned long request, v4l2_control& c) {
    if (!FindControl(c.id))
        return Fail(EINVAL);
    Device& d = *h.dev;
    std::lock_guard<std::mutex> lock(d.m);
    if (request == VIDIOC_G_CTRL) {
        auto it = d.controls.find(c.id);
        c.value = it == d.controls.end() ? 0 : static_cast<__s32>(it->second);
        return 0;
    }
    if (c.value < kControlMin || c.value > kControlMax)
        return Fail(ERANGE);
    d.controls[c.id] = c.value;
    return 0;
}

int Parm(Handle& h, v4l2_streamparm& p, bool setting) {
    if (p.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return Fail(EINVAL);
    // Requested rates are accepted but ignored: pacing belongs to the test, not the client.
    Device& d = *h.dev;
    std::lock_guard<std::mutex> lock(d.m);
    const v4l2_fract asked = p.parm.capture.timeperframe;
    if (setting && asked.numerator != 0) {
        // Frames per second are the inverse of the time per frame, rounded to the nearest whole
        // number: 1001/30000 gives (30000 + 500) / 1001 = 30. A numerator of 0 is skipped, which
        // avoids the division by zero and leaves the last request in place.
        d.stats.requestedFps = static_cast<int>((asked.denominator + asked.numerator / 2) / asked.numerator);
    }
    p.parm.capture = v4l2_captureparm{};
    p.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
    p.parm.capture.timeperframe = TimePerFrame(d);
    p.parm.capture.readbuffers = 0;
    return 0;
}

int QueryCap(Handle& h, v4l2_capability& cap) {
    std::string name;
    bool metadataOnly = false;
    {
        std::lock_guard<std::mutex> lock(h.dev->m);
        name = h.dev->cardName.empty() ? "Virtual webcam " + std::to_string(h.index) : h.dev->cardName;
        metadataOnly = h.dev->metadataOnly;
    }
    // Clearing the whole structure also supplies the terminator of `card`, since the copy below
    // fills at most all but its last byte.
    cap = v4l2_capability{};
    CopyName(cap.driver, sizeof cap.driver, "vwebcam");
    // Cut to the field byte by byte, as drivers do, even inside a character.
    std::memcpy(cap.card, name.data(), std::min(name.size(), sizeof cap.card - 1));
    char bus[32];
    std::snprintf(bus, sizeof bus, "platform:vwebcam-%d", h.index);
    CopyName(cap.bus_info, sizeof cap.bus_info, bus);
    cap.version = 0x00010000;
    // A webcam's metadata node: `capabilities` describes the whole physical device,
    // video capture included; only device_caps says what this node does.
    cap.device_caps = metadataOnly ? V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING
                                   : V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE | V4L2_CAP_STREAMING;
    cap.capabilities = V4L2_CAP_VIDEO_CAPTURE | cap.device_caps | V4L2_CAP_DEVICE_CAPS;
    return 0;
}

int Dispatch(Handle& h, unsigned long request, void* arg) {
    EndOutageIfDue(*h.dev);
    if (!h.dev->present)
        return Fail(ENODEV);
    if (!arg)
        return Fail(EFAULT);
    if (request == VIDIOC_QUERYCAP)
        return QueryCap(h, *static_cast<v4l2_capability*>(arg));
    // No video formats, buffers or controls: opening it as a camera fails.
    if (MetadataOnly(*h.dev))
        return Fail(EINVAL);
    switch (request) {
    case VIDIOC_ENUM_FMT: {
        auto& f = *static_cast<v4l2_fmtdesc*>(arg);
        if (f.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f.index != 0)
            return Fail(EINVAL);
        const auto index = f.index;
        f = v4l2_fmtdesc{};
        f.index = index;
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.pixelformat = h.pixelFormat;
        if (Jpeg(h))
            f.flags = V4L2_FMT_FLAG_COMPRESSED;
        CopyName(f.description, sizeof f.description, Jpeg(h) ? "Motion-JPEG" : "24-bit BGR 8-8-8");
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
        // One format only: any request is answered with it, as drivers adjust unsupported ones.
        auto& f = *static_cast<v4l2_format*>(arg);
        if (f.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return Fail(EINVAL);
        if (request == VIDIOC_S_FMT) {
            std::lock_guard<std::mutex> lock(h.dev->m);
            h.dev->stats.requestedWidth = static_cast<int>(f.fmt.pix.width);
            h.dev->stats.requestedHeight = static_cast<int>(f.fmt.pix.height);
        }
        FillFormat(h, f.fmt.pix);
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto& s = *static_cast<v4l2_frmsizeenum*>(arg);
        if (s.index != 0 || s.pixel_format != h.pixelFormat)
            return Fail(EINVAL);
        s.type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s.discrete.width = static_cast<__u32>(h.width);
        s.discrete.height = static_cast<__u32>(h.height);
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto& s = *static_cast<v4l2_frmivalenum*>(arg);
        if (s.index != 0 || s.pixel_format != h.pixelFormat || s.width != static_cast<__u32>(h.width) ||
            s.height != static_cast<__u32>(h.height))
            return Fail(EINVAL);
        s.type = V4L2_FRMIVAL_TYPE_DISCRETE;
        std::lock_guard<std::mutex> lock(h.dev->m);
        s.discrete = TimePerFrame(*h.dev);
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM:
        return Parm(h, *static_cast<v4l2_streamparm*>(arg), request == VIDIOC_S_PARM);
    case VIDIOC_REQBUFS:
        return ReqBufs(h, *static_cast<v4l2_requestbuffers*>(arg));
    case VIDIOC_QUERYBUF:
        return QueryBuf(h, *static_cast<v4l2_buffer*>(arg));
    case VIDIOC_QBUF:
        return QBuf(h, *static_cast<v4l2_buffer*>(arg));
    case VIDIOC_DQBUF:
        return DqBuf(h, *static_cast<v4l2_buffer*>(arg));
    case VIDIOC_STREAMON:
        return StreamOn(h, static_cast<const int*>(arg));
    case VIDIOC_STREAMOFF:
        return StreamOff(h, static_cast<const int*>(arg));
    case VIDIOC_QUERYCTRL:
        return QueryCtrl(*static_cast<v4l2_queryctrl*>(arg));
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
        return Control(h, request, *static_cast<v4l2_control*>(arg));
    case VIDIOC_ENUMINPUT: {
        auto& in = *static_cast<v4l2_input*>(arg);
        if (in.index != 0)
            return Fail(EINVAL);
        in = v4l2_input{};
        CopyName(in.name, sizeof in.name, "Camera");
        in.type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
    }
    case VIDIOC_G_INPUT:
        *static_cast<int*>(arg) = 0;
        return 0;
    case VIDIOC_S_INPUT:
        return *static_cast<const int*>(arg) == 0 ? 0 : Fail(EINVAL);
    default:
        return Fail(EINVAL);
    }
}

// Parses "/dev/videoN" exactly; anything else is not ours.
bool ParseDevicePath(const char* path, int* index) {
    static const char kPrefix[] = "/dev/video";
    if (!path || std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0)
        return false;
    const char* p = path + sizeof kPrefix - 1;
    if (*p < '0' || *p > '9')
        return false;
    long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        // Tested after each digit, so a long run of digits is turned away as soon as it passes
        // INT_MAX. `*index` is written only when the whole path has matched.
        if (n > INT_MAX)
            return false;
    }
    if (*p != '\0')
        return false;
    *index = static_cast<int>(n);
    return true;
}

} // namespace

// Removes the row padding: each row gives width * 3 bytes and the rest of its stride is skipped.
// The last row is read only up to `rowBytes`, so the source need not have padding after it. Throws
// invalid_argument for a bad size, a null pointer or too short a stride.
Frame Frame::FromBgr(int width, int height, const unsigned char* bgr, std::size_t strideBytes) {
    ValidateSize(width, height);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    if (!bgr || strideBytes < rowBytes)
        throw std::invalid_argument("vwebcam: bad picture data or stride");
    Frame f;
    f.width = width;
    f.height = height;
    f.bgr.resize(rowBytes * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(f.bgr.data() + y * rowBytes, bgr + y * strideBytes, rowBytes);
    return f;
}

// Clears a running outage as well, so the device is back before its time. Handles opened before a
// removal work again, because they refer to the same Device.
void AddDevice(int index) {
    if (index < 0)
        throw std::invalid_argument("vwebcam: negative device index");
    auto d = GetOrCreateDevice(index);
    std::lock_guard<std::mutex> lock(d->m);
    d->inOutage = false;
    d->present = true;
}

void RemoveDevice(int index) {
    // Looks the device up without creating it, so removing an unknown index does nothing.
    if (auto d = FindDevice(index)) {
        std::lock_guard<std::mutex> lock(d->m);
        d->inOutage = false; // gone for good, not only until a planned outage ends
        d->present = false;
    }
}

// Creates the device if needed but does not make it present. Negative values count as 0. A new
// call replaces the plan not yet reached; an outage already running goes on until its own end.
void SetOutage(int index, long afterPictures, std::chrono::milliseconds duration) {
    auto d = GetOrCreateDevice(index);
    std::lock_guard<std::mutex> lock(d->m);
    d->outageAfter = std::max(afterPictures, 0L);
    d->outageFor = std::max(duration, std::chrono::milliseconds(0));
}

void Reset() {
    auto& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    // Open handles keep their old Device, so it is marked absent before the registry lets go of
    // it. A later AddDevice with the same index makes a new object, which those handles do not
    // see.
    for (auto& entry : r.devices)
        entry.second->present = false;
    r.devices.clear();
    r.ioctlHook.reset();
}

void SetFrame(int index, int width, int height, const unsigned char* bgr, std::size_t strideBytes) {
    // Checked and copied before any lock is taken: bad input throws with the device unchanged, and
    // streaming threads do not wait for the copy.
    auto frame = std::make_shared<const Frame>(Frame::FromBgr(width, height, bgr, strideBytes));
    auto d = GetOrCreateDevice(index);
    std::lock_guard<std::mutex> lock(d->m);
    ClearSource(*d);
    d->width = width;
    d->height = height;
    d->still = std::move(frame);
}

void SetFrameSequence(int index, std::vector<Frame> frames, int framesEach) {
    if (frames.empty() || framesEach < 1)
        throw std::invalid_argument("vwebcam: empty sequence or framesEach < 1");
    // All frames are checked before the device is touched, so one bad frame leaves the old picture
    // in place. The frames may differ in size; CopyPicture fits each to the handle.
    for (const auto& f : frames)
        ValidateFrame(f);
    auto seq = std::make_shared<const std::vector<Frame>>(std::move(frames));
    auto d = GetOrCreateDevice(index);
    std::lock_guard<std::mutex> lock(d->m);
    ClearSource(*d);
    d->width = (*seq)[0].width;
    d->height = (*seq)[0].height;
    d->framesEach = framesEach;
    d->sequence = std::move(seq);
}

void SetFrameSource(int index, int width, int height, FrameSource source) {
    ValidateSize(width, height);
    if (!source)
        throw std::invalid_argument("vwebcam: empty FrameSource");
    auto src = std::make_shared<const FrameSource>(std::move(source));
    auto d = GetOrCreateDevice(index);
    std::lock_guard<std::mutex> lock(d->m);
    ClearSource(*d);
    d->width = width;
    d->height = height;
    d->source = std::move(src);
}

void SetBlankReads(int index, int count) {
    auto d = GetOrCreateDevice(index);
    std::lock_guard<std::mutex> lock(d->m);
    d->blankReads = std::max(count, 0);
}

void SetFramePeriod(int index, std::chrono::microseconds period) {
    auto d = GetOrCreateDevice(index);
    std::lock_guard<std::mutex> lock(d->m);
    d->period = std::max(period, std::chrono::microseconds(0));
}

std::optional<long> GetControl(int index, unsigned id) {
    auto d = FindDevice(index);
    if (!d)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(d->m);
    auto it = d->controls.find(id);
    if (it == d->controls.end())
        return std::nullopt;
    return it->second;
}

void SetCardName(int index, const std::string& name) {
    auto d = GetOrCreateDevice(index);
    std::lock_guard<std::mutex> lock(d->m);
    d->cardName = name;
}

void SetMetadataOnly(int index, bool metadataOnly) {
    auto d = GetOrCreateDevice(index);
    std::lock_guard<std::mutex> lock(d->m);
    d->metadataOnly = metadataOnly;
}

void SetPixelFormat(int index, PixelFormat format, int jpegQuality) {
    if (jpegQuality < 1 || jpegQuality > 100)
        throw std::invalid_argument("vwebcam: JPEG quality out of 1..100");
    auto d = GetOrCreateDevice(index);
    std::lock_guard<std::mutex> lock(d->m);
    d->format = format;
    d->jpegQuality = jpegQuality;
}

void SetIoctlHook(IoctlHook hook) {
    // Held by shared_ptr so that TryIoctl can copy it and call it without the lock; a hook
    // replaced during such a call lives until the call returns. An empty hook is stored as null.
    auto shared = hook ? std::make_shared<const IoctlHook>(std::move(hook)) : nullptr;
    auto& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    r.ioctlHook = std::move(shared);
}

Stats GetStats(int index) {
    auto d = FindDevice(index);
    if (!d)
        return {};
    std::lock_guard<std::mutex> lock(d->m);
    Stats s = d->stats;
    s.maxConcurrentDequeues = d->maxInFlight.load();
    return s;
}

void ResetStats(int index) {
    auto d = FindDevice(index);
    if (!d)
        return;
    std::lock_guard<std::mutex> lock(d->m);
    Stats fresh;
    // Handles still open will each lower this counter when they close, so clearing it would take
    // it below zero.
    fresh.openHandles = d->stats.openHandles;
    d->stats = fresh;
    d->maxInFlight = 0;
}

namespace detail {

bool TryOpen(const char* path, int flags, int* result) {
    int index = 0;
    if (!ParseDevicePath(path, &index))
        return false;
    if (gForkedChild.load()) {
        errno = ENOENT;
        *result = -1;
        return true;
    }
    auto d = FindDevice(index);
    if (d)
        EndOutageIfDue(*d);
    if (!d || !d->present) {
        // Real nodes stay hidden so tests behave the same on machines with cameras.
        errno = ENOENT;
        *result = -1;
        return true;
    }
    auto h = std::make_shared<Handle>();
    {
        std::lock_guard<std::mutex> lock(d->m);
        h->width = d->width;
        h->height = d->height;
        h->pixelFormat = d->format == PixelFormat::Mjpeg ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_BGR24;
        h->jpegQuality = d->jpegQuality;
    }
    if (Jpeg(*h)) {
        // Room for any JPEG of the picture: even noise at quality 100 stays under 3 bytes a pixel.
        h->bytesPerLine = 0;
        h->sizeImage = static_cast<std::uint32_t>(h->width) * static_cast<std::uint32_t>(h->height) * 3 + 65536;
    } else {
        // Rows padded to 4 bytes: OpenCV's reader assumes that alignment.
        h->bytesPerLine = (static_cast<std::uint32_t>(h->width) * 3 + 3) & ~3u;
        h->sizeImage = h->bytesPerLine * static_cast<std::uint32_t>(h->height);
    }
    h->index = index;
    h->dev = d;
    // A memfd is a real descriptor, so select/poll/mmap on it need no interposing.
    const int fd = memfd_create("vwebcam", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0) {
        *result = -1;
        return true;
    }
    h->fd = fd;
    {
        auto& r = Reg();
        std::lock_guard<std::mutex> lock(r.m);
        r.handles[fd] = h;
        gHandleCount.fetch_add(1);
        MarkCameraFd(fd, true);
    }
    {
        std::lock_guard<std::mutex> lock(d->m);
        ++d->stats.opens;
        ++d->stats.openHandles;
    }
    if (Tracing())
        std::fprintf(stderr, "vwebcam: open /dev/video%d -> fd %d\n", index, fd);
    *result = fd;
    return true;
}

// Drops the registry's hold on a camera descriptor; other descriptors, and ones already forgotten,
// are ignored. It does not close the descriptor itself.
void ForgetFd(int fd) {
    if (!MayBeCameraFd(fd))
        return;
    std::shared_ptr<Handle> h;
    {
        auto& r = Reg();
        std::lock_guard<std::mutex> lock(r.m);
        auto it = r.handles.find(fd);
        if (it == r.handles.end())
            return;
        // Moved out so that the handle, if this was its last owner, is destroyed and its buffers
        // unmapped after the registry lock is released.
        h = std::move(it->second);
        r.handles.erase(it);
        MarkCameraFd(fd, false);
        gHandleCount.fetch_sub(1);
    }
    {
        std::lock_guard<std::mutex> lock(h->dev->m);
        ++h->dev->stats.closes;
        --h->dev->stats.openHandles;
    }
    if (Tracing())
        std::fprintf(stderr, "vwebcam: close fd %d\n", fd);
}

// Returns false for a descriptor that is no camera's. Otherwise it calls the hook, answers the
// request and returns true with the answer in `*result`.
bool TryIoctl(int fd, unsigned long request, void* arg, int* result) {
    if (!MayBeCameraFd(fd))
        return false;
    // The kernel takes the request as 32 bits: one passed through an int arrives sign-extended.
    request &= 0xffffffffUL;
    std::shared_ptr<Handle> h;
    std::shared_ptr<const IoctlHook> hook;
    {
        auto& r = Reg();
        std::lock_guard<std::mutex> lock(r.m);
        auto it = r.handles.find(fd);
        if (it == r.handles.end())
            return false;
        h = it->second;
        hook = r.ioctlHook;
    }
    if (hook)
        (*hook)(h->index, request); // no lock held: it may remove or add devices
    // Successful calls leave errno as they found it, like the C library's own; a failed one keeps
    // the value set by Fail.
    const int saved = errno;
    errno = 0;
    *result = Dispatch(*h, request, arg);
    if (Tracing())
        std::fprintf(stderr, "vwebcam: fd %d ioctl 'V' %lu -> %d %s\n", fd, (request & 0xff), *result,
                     *result < 0 ? std::strerror(errno) : "");
    if (*result == 0)
        errno = saved;
    return true;
}

// Does not pass through Dispatch, so it ends a due outage and tests for presence itself. The ioctl
// hook is not called for reads.
bool TryRead(int fd, void* data, std::size_t size, long* result) {
    if (!MayBeCameraFd(fd))
        return false;
    std::shared_ptr<Handle> h;
    {
        auto& r = Reg();
        std::lock_guard<std::mutex> lock(r.m);
        auto it = r.handles.find(fd);
        if (it == r.handles.end())
            return false;
        h = it->second;
    }
    EndOutageIfDue(*h->dev);
    const int saved = errno;
    *result = h->dev->present ? Read(*h, data, size) : Fail(ENODEV);
    if (Tracing())
        std::fprintf(stderr, "vwebcam: fd %d read %zu -> %ld %s\n", fd, size, *result,
                     *result < 0 ? std::strerror(errno) : "");
    if (*result >= 0)
        errno = saved;
    return true;
}

bool TryStat(const char* path, struct stat* info, int* result) {
    int index = 0;
    if (!ParseDevicePath(path, &index))
        return false;
    if (gForkedChild.load()) {
        errno = ENOENT;
        *result = -1;
        return true;
    }
    auto d = FindDevice(index);
    if (d)
        EndOutageIfDue(*d);
    if (!d || !d->present) {
        errno = ENOENT;
        *result = -1;
        return true;
    }
    // What the node of a V4L2 device looks like: a character device of major 81.
    *info = {};
    info->st_mode = S_IFCHR | 0660;
    info->st_rdev = makedev(81, static_cast<unsigned>(index));
    info->st_nlink = 1;
    info->st_blksize = 4096;
    *result = 0;
    return true;
}

} // namespace detail
} // namespace vwebcam
