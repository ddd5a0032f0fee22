// The decode worker program: reads the frames the library hands it, one at a time, and
// answers with what it found. Whatever ends it ends only this process.
#include "decoder/LocalReader.h"
#include "decoder/WorkerProtocol.h"
#include "platform/Process.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

using namespace vindrel;

// Maps the frame memory at the size the library says it has now.
class FrameMemory {
public:
    ~FrameMemory() { platform::UnmapSharedMemory(const_cast<unsigned char*>(pixels), bytes); }

    const unsigned char* Fit(std::size_t size) {
        if (size == bytes && pixels != nullptr) {
            return pixels;
        }
        platform::UnmapSharedMemory(const_cast<unsigned char*>(pixels), bytes);
        pixels = nullptr;
        bytes = 0;
        // A mapping beyond the memory's end would fault on access instead of failing here.
        if (size == 0 || platform::SharedMemorySize(worker::kMemoryDescriptor) < size) {
            return nullptr;
        }
        pixels = static_cast<const unsigned char*>(platform::MapSharedMemory(worker::kMemoryDescriptor, size, false));
        bytes = pixels != nullptr ? size : 0;
        return pixels;
    }

private:
    const unsigned char* pixels = nullptr;
    std::size_t bytes = 0;
};

worker::Reply Read(const worker::Request& request, FrameMemory& memory) {
    worker::Reply reply;
    try {
        const worker::FrameLayout& frame = request.frame;
        const std::size_t needed = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) *
                                   static_cast<std::size_t>(ZXing::PixStride(frame.format));
        const unsigned char* pixels = memory.Fit(static_cast<std::size_t>(frame.memorySize));
        if (frame.width <= 0 || frame.height <= 0 || pixels == nullptr || needed > frame.memorySize) {
            throw std::runtime_error("Decode worker cannot see the picture");
        }
        reply.reading = ReadOneBarcodeHere({pixels, frame.width, frame.height, frame.format}, request.hints);
    } catch (...) {
        reply.failed = true;
        reply.failure = worker::CurrentFailure();
    }
    return reply;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    errno = 0;
    char* end = nullptr;
    const long parent = std::strtol(argv[1], &end, 10);
    if (errno != 0 || end == argv[1] || *end != '\0' || !platform::DieWithParent(parent)) {
        return 3;
    }
    // The reader allocates and frees a few megabytes per frame; without this the worker
    // would fault them in again at every frame, tripling the time a large frame takes.
    platform::KeepFreedMemory();
    if (!worker::SendMessage(worker::kSocketDescriptor, worker::EncodeHello())) {
        return 4;
    }
    FrameMemory memory;
    std::string message;
    // The library closing its end is the signal to go.
    while (worker::ReceiveMessage(worker::kSocketDescriptor, message)) {
        const std::optional<worker::Request> request = worker::DecodeRequest(message);
        if (!request) {
            return 5;
        }
        if (!worker::SendMessage(worker::kSocketDescriptor, worker::EncodeReply(Read(*request, memory)))) {
            return 0;
        }
    }
    return 0;
}
