// The decode worker program: reads the frames the library hands it, one at a time, and
// answers with what it found. Whatever ends it ends only this process.
#include "decoder/LocalReader.h"
#include "isolation/HelperSetUp.h"
#include "isolation/WorkerProtocol.h"
#include "platform/Platform.h"

// The image codecs pull in a hundred libraries and take a second to load on a busy
// machine: only the picture-file helper, built from this file too, carries them.
#ifdef VINDREL_PICTURE_FILES
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

using namespace vindrel;

// Maps one of the frame memories at the size the library says it has now.
class FrameMemory {
public:
    explicit FrameMemory(int memoryDescriptor) : descriptor(memoryDescriptor) {}
    FrameMemory(const FrameMemory&) = delete;
    FrameMemory& operator=(const FrameMemory&) = delete;
    ~FrameMemory() { platform::UnmapSharedMemory(const_cast<unsigned char*>(pixels), bytes); }

    const unsigned char* Fit(std::size_t size) {
        if (size == bytes && pixels != nullptr) {
            return pixels;
        }
        platform::UnmapSharedMemory(const_cast<unsigned char*>(pixels), bytes);
        pixels = nullptr;
        bytes = 0;
        // A mapping beyond the memory's end would fault on access instead of failing here.
        if (size == 0 || platform::SharedMemorySize(descriptor) < size) {
            return nullptr;
        }
        pixels = static_cast<const unsigned char*>(platform::MapSharedMemory(descriptor, size, false));
        bytes = pixels != nullptr ? size : 0;
        return pixels;
    }

private:
    int descriptor;
    const unsigned char* pixels = nullptr;
    std::size_t bytes = 0;
};

// True when the rows the layout describes lie wholly inside the memory.
bool Inside(const worker::FrameLayout& frame) {
    if (frame.width <= 0 || frame.height <= 0) {
        return false;
    }
    const std::uint64_t rowBytes =
        static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(ZXing::PixStride(frame.format));
    const std::uint64_t rows = static_cast<std::uint64_t>(frame.height) - 1;
    // The reader keeps strides in an int; with that bound the products below cannot wrap.
    const std::uint64_t limit = std::uint64_t{1} << 31;
    if (frame.rowStride < rowBytes || frame.rowStride >= limit || frame.offset > frame.memorySize) {
        return false;
    }
    return rows * frame.rowStride + rowBytes <= frame.memorySize - frame.offset;
}

// The pixels the request points at, checked to lie wholly in their memory; nullptr when not.
const unsigned char* Locate(const worker::Request& request, FrameMemory& copied, FrameMemory& pooled) {
    const worker::FrameLayout& frame = request.frame;
    FrameMemory& memory = frame.memory == worker::FrameMemory::Pool ? pooled : copied;
    const unsigned char* pixels = nullptr;
    if (frame.memory == worker::FrameMemory::Inline) {
        pixels = frame.memorySize == request.pixels.size()
                     ? reinterpret_cast<const unsigned char*>(request.pixels.data())
                     : nullptr;
    } else {
        pixels = memory.Fit(static_cast<std::size_t>(frame.memorySize));
    }
    if (pixels == nullptr || !Inside(frame)) {
        throw std::runtime_error("Decode worker cannot see the picture");
    }
    return pixels + frame.offset;
}

worker::Reply Read(const worker::Request& request, FrameMemory& copied, FrameMemory& pooled) {
    worker::Reply reply;
    try {
        const worker::FrameLayout& frame = request.frame;
        const ZXing::ImageView view(Locate(request, copied, pooled), frame.width, frame.height, frame.format,
                                    static_cast<int>(frame.rowStride));
        reply.reading = ReadOneBarcodeHere(view, request.hints);
    } catch (...) {
        reply.failed = true;
        reply.failure = worker::CurrentFailure();
    }
    return reply;
}

// Every symbol in a picture, or in the picture a file's bytes decode to.
worker::ListReply ReadList(const worker::ListRequest& list, FrameMemory& copied, FrameMemory& pooled) {
    worker::ListReply reply;
    try {
        const worker::Request& request = list.request;
        if (list.encoded) {
#ifndef VINDREL_PICTURE_FILES
            throw std::runtime_error("This helper decodes no picture files");
#else
            const std::string& bytes = request.pixels;
            const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data()));
            cv::Mat picture;
            try {
                picture = bytes.empty() ? cv::Mat() : cv::imdecode(encoded, cv::IMREAD_COLOR);
            } catch (const cv::Exception&) {
                // What the image decoder refuses is no picture, as where it runs in the host.
                picture.release();
            }
            if (picture.empty() || picture.type() != CV_8UC3) {
                reply.notAPicture = true;
                return reply;
            }
            reply.width = picture.cols;
            reply.height = picture.rows;
            const ZXing::ImageView view(picture.data, picture.cols, picture.rows, ZXing::ImageFormat::BGR,
                                        static_cast<int>(picture.step[0]));
            reply.readings = ReadAllBarcodesHere(view, request.hints);
            return reply;
#endif
        }
        const worker::FrameLayout& frame = request.frame;
        const ZXing::ImageView view(Locate(request, copied, pooled), frame.width, frame.height, frame.format,
                                    static_cast<int>(frame.rowStride));
        reply.width = frame.width;
        reply.height = frame.height;
        reply.readings = ReadAllBarcodesHere(view, request.hints);
    } catch (...) {
        reply = worker::ListReply();
        reply.failed = true;
        reply.failure = worker::CurrentFailure();
    }
    return reply;
}

} // namespace

int main(int argc, char** argv) {
    // The reader allocates and frees a few megabytes per frame; without this the worker
    // would fault them in again at every frame, tripling the time a large frame takes.
    platform::KeepFreedMemory();
    bool confined = false;
    if (const int failed = worker::SetUpHelper(argc, argv, confined); failed != 0) {
        return failed;
    }
    const int socket = platform::PassedDescriptor(worker::kSocketPosition);
    if (!worker::SendMessage(socket, worker::EncodeHello(confined))) {
        return 4;
    }
    FrameMemory copied(platform::PassedDescriptor(worker::kCopyPosition));
    FrameMemory pooled(platform::PassedDescriptor(worker::kPoolPosition));
    std::string message;
    // The library closing its end is the signal to go.
    while (worker::ReceiveMessage(socket, message)) {
        if (const std::optional<worker::ListRequest> list = worker::DecodeListRequest(message)) {
            if (!worker::SendMessage(socket, worker::EncodeListReply(ReadList(*list, copied, pooled)))) {
                return 0;
            }
            continue;
        }
        const std::optional<worker::Request> request = worker::DecodeRequest(message);
        if (!request) {
            return 5;
        }
        if (!worker::SendMessage(socket, worker::EncodeReply(Read(*request, copied, pooled)))) {
            return 0;
        }
    }
    return 0;
}
