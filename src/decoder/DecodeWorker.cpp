#include "DecodeWorker.h"

#include "SharedFramePool.h"
#include "WorkerProtocol.h"
#include "platform/Platform.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace vindrel {
namespace {

constexpr const char* kProgramName = "vindrel-decode-worker";
// Tests point this at a chosen helper; an absolute path only, never searched for, and
// ignored in a host running with raised privileges.
constexpr const char* kProgramOverride = "VINDREL_DECODE_WORKER";
// A worker loads within milliseconds; this is for a loaded machine or a sanitizer build.
constexpr int kHelloTimeoutMs = 10000;
// Far beyond any reading of a real picture, sanitizer builds included.
constexpr int kReplyLimitMs = 30000;
std::atomic<int> replyLimitMs{kReplyLimitMs}; // tests shorten it

// After a worker failed to start, frames are read in-process this long before the next try.
constexpr std::chrono::seconds kStartBackoff{1};

std::string FindProgram() {
    if (const char* chosen = platform::EnvironmentSetting(kProgramOverride); chosen != nullptr && *chosen != '\0') {
        const std::string path = chosen;
        return path[0] == '/' && platform::IsExecutableFile(path) ? path : std::string();
    }
    // Installed beside the library; when the library's code is linked into a program,
    // "the library" is that program.
    for (const std::string& folder : {platform::LibraryFolder(), platform::ExecutableFolder()}) {
        if (!folder.empty() && folder[0] == '/' && platform::IsExecutableFile(folder + kProgramName)) {
            return folder + kProgramName;
        }
    }
    return {};
}

const std::string& Program() {
    static const std::string program = FindProgram();
    return program;
}

class WorkerClient {
public:
    WorkerClient() = default;
    ~WorkerClient() {
        if (owner == platform::CurrentProcessId()) {
            Stop();
        }
        ReleaseMemory();
    }
    WorkerClient(const WorkerClient&) = delete;
    WorkerClient& operator=(const WorkerClient&) = delete;

    bool EnsureRunning() {
        const long self = platform::CurrentProcessId();
        if (owner != self) {
            // A forked copy of the host: the worker and the mapping belong to the parent.
            ForgetInherited();
            owner = self;
        }
        // Anything to read between frames means the worker has gone (or is confused).
        if (worker > 0 && platform::WaitReadable(socket, 0)) {
            Stop();
        }
        if (worker > 0) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < nextStart || Program().empty()) {
            return false;
        }
        if (!Start()) {
            nextStart = now + kStartBackoff;
            return false;
        }
        return true;
    }

    std::optional<BarcodeReading> Read(const ZXing::ImageView& view, const ZXing::DecodeHints& hints) {
        if (!EnsureRunning()) {
            return std::nullopt;
        }
        worker::Request request;
        request.hints = hints;
        if (!PlaceFrame(view, request.frame)) {
            return std::nullopt;
        }
        std::string reply;
        if (!worker::SendMessage(socket, worker::EncodeRequest(request))) {
            throw DecodeWorkerDied("Decode worker ended (" + Stop() + ") while reading a picture");
        }
        // A reader stuck on a picture must not hold the scan, and with it Stop, for ever.
        if (!platform::WaitReadable(socket, replyLimitMs.load())) {
            Stop();
            throw DecodeWorkerDied("Decode worker gave no answer in time and was ended");
        }
        if (!worker::ReceiveMessage(socket, reply)) {
            throw DecodeWorkerDied("Decode worker ended (" + Stop() + ") while reading a picture");
        }
        const std::optional<worker::Reply> answer = worker::DecodeReply(reply);
        if (!answer) {
            throw DecodeWorkerDied("Decode worker gave an unreadable reply (" + Stop() + ")");
        }
        if (answer->failed) {
            worker::Rethrow(answer->failure);
        }
        return answer->reading;
    }

    void KillForTesting() {
        if (worker > 0) {
            platform::KillProcess(worker);
            platform::WaitReadable(socket, kHelloTimeoutMs);
        }
    }

    long Id() const { return worker > 0 ? worker : 0; }

    unsigned long CopiedFrames() const { return copiedFrames; }

private:
    bool Start() {
        if (memory < 0) {
            memory = platform::CreateSharedMemory("vindrel-frame");
            if (memory < 0) {
                return false;
            }
        }
        int mine = -1;
        int theirs = -1;
        if (!platform::CreateSocketPair(mine, theirs)) {
            return false;
        }
        // The worker only reads pictures, so it gets descriptors that cannot write them.
        const int copyForReading = platform::ReadOnlyDescriptor(memory);
        const int poolForReading = SharedFrameMemoryForReading();
        std::vector<int> passed = {theirs, copyForReading};
        if (poolForReading >= 0) {
            passed.push_back(poolForReading);
        }
        const long started =
            copyForReading >= 0
                ? platform::SpawnProcess(Program(), {std::to_string(platform::CurrentProcessId())}, passed)
                : -1;
        platform::CloseDescriptor(theirs);
        platform::CloseDescriptor(copyForReading);
        platform::CloseDescriptor(poolForReading);
        if (started <= 0) {
            platform::CloseDescriptor(mine);
            return false;
        }
        // It says hello once it is set up, so a helper that cannot run is found out
        // here rather than taken for a crash on the first frame.
        std::string hello;
        if (!platform::WaitReadable(mine, kHelloTimeoutMs) || !worker::ReceiveMessage(mine, hello) ||
            !worker::DecodeHello(hello)) {
            platform::CloseDescriptor(mine);
            platform::KillProcess(started);
            platform::ReapProcess(started);
            return false;
        }
        worker = started;
        socket = mine;
        poolShared = poolForReading >= 0;
        return true;
    }

    // Says where the worker finds the frame: in place when it lies in the frame pool the
    // worker maps, else copied into this thread's memory. False when it cannot be placed.
    bool PlaceFrame(const ZXing::ImageView& view, worker::FrameLayout& frame) {
        const std::size_t pixelBytes = static_cast<std::size_t>(ZXing::PixStride(view.format()));
        const std::size_t rowBytes = static_cast<std::size_t>(view.width()) * pixelBytes;
        const std::size_t rows = static_cast<std::size_t>(view.height());
        frame.width = view.width();
        frame.height = view.height();
        frame.format = view.format();
        const std::size_t rowStride = view.rowStride() > 0 ? static_cast<std::size_t>(view.rowStride()) : 0;
        if (poolShared && view.pixStride() == static_cast<int>(pixelBytes) && rowStride >= rowBytes &&
            LocateSharedFrame(view.data(0, 0), (rows - 1) * rowStride + rowBytes, frame.offset, frame.memorySize)) {
            frame.memory = worker::FrameMemory::Pool;
            frame.rowStride = rowStride;
            return true;
        }
        if (!FitMemory(rowBytes * rows)) {
            return false;
        }
        CopyPixels(view, rowBytes, pixelBytes);
        ++copiedFrames;
        frame.memory = worker::FrameMemory::Copy;
        frame.offset = 0;
        frame.rowStride = rowBytes;
        frame.memorySize = mappedBytes;
        return true;
    }

    // Ends the worker, whatever state it is in; says how it ended.
    std::string Stop() {
        if (worker <= 0) {
            return {};
        }
        platform::CloseDescriptor(socket);
        socket = -1;
        platform::KillProcess(worker);
        std::string end = platform::ReapProcess(worker);
        worker = -1;
        return end;
    }

    bool FitMemory(std::size_t bytes) {
        if (bytes <= mappedBytes) {
            return true;
        }
        // Grown in steps, so that a camera's sizes settle after a frame or two.
        const std::size_t step = std::size_t{1} << 20;
        const std::size_t size = (bytes + step - 1) / step * step;
        platform::UnmapSharedMemory(mapping, mappedBytes);
        mapping = nullptr;
        mappedBytes = 0;
        if (!platform::ResizeSharedMemory(memory, size)) {
            return false;
        }
        mapping = static_cast<unsigned char*>(platform::MapSharedMemory(memory, size, true));
        if (mapping == nullptr) {
            return false;
        }
        mappedBytes = size;
        return true;
    }

    // Rows packed one after the other, whatever the strides of the view.
    void CopyPixels(const ZXing::ImageView& view, std::size_t rowBytes, std::size_t pixelBytes) {
        const int width = view.width();
        const int height = view.height();
        if (view.pixStride() == static_cast<int>(pixelBytes) && view.rowStride() == static_cast<int>(rowBytes)) {
            std::memcpy(mapping, view.data(0, 0), rowBytes * static_cast<std::size_t>(height));
            return;
        }
        unsigned char* target = mapping;
        for (int y = 0; y < height; ++y) {
            if (view.pixStride() == static_cast<int>(pixelBytes)) {
                std::memcpy(target, view.data(0, y), rowBytes);
                target += rowBytes;
                continue;
            }
            for (int x = 0; x < width; ++x) {
                std::memcpy(target, view.data(x, y), pixelBytes);
                target += pixelBytes;
            }
        }
    }

    void ForgetInherited() {
        platform::CloseDescriptor(socket);
        socket = -1;
        worker = -1;
        ReleaseMemory();
    }

    void ReleaseMemory() {
        platform::UnmapSharedMemory(mapping, mappedBytes);
        mapping = nullptr;
        mappedBytes = 0;
        platform::CloseDescriptor(memory);
        memory = -1;
    }

    long owner = 0; // process that started the worker
    long worker = -1;
    int socket = -1;
    int memory = -1;
    unsigned char* mapping = nullptr;
    std::size_t mappedBytes = 0;
    bool poolShared = false; // the worker maps the frame pool
    unsigned long copiedFrames = 0;
    std::chrono::steady_clock::time_point nextStart{};
};

WorkerClient& ThreadClient() {
    // Per thread: the kernel ends a worker when the thread that spawned it ends, so a
    // worker is only ever used by that thread.
    thread_local WorkerClient client;
    return client;
}

} // namespace

bool DecodeWorkerAvailable() {
    return ThreadClient().EnsureRunning();
}

std::optional<BarcodeReading> ReadInDecodeWorker(const ZXing::ImageView& view, const ZXing::DecodeHints& hints) {
    return ThreadClient().Read(view, hints);
}

void KillDecodeWorkerForTesting() {
    ThreadClient().KillForTesting();
}

long DecodeWorkerIdForTesting() {
    return ThreadClient().Id();
}

void SetDecodeWorkerReplyLimitForTesting(int milliseconds) {
    replyLimitMs.store(milliseconds > 0 ? milliseconds : kReplyLimitMs);
}

unsigned long DecodeWorkerCopiesForTesting() {
    return ThreadClient().CopiedFrames();
}

} // namespace vindrel
