#include "WorkerClient.h"

#include "SharedFramePool.h"
#include "decoder/LocalReader.h"
#include "platform/Platform.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>

namespace vindrel::worker {
namespace {

using std::chrono::milliseconds;

// Far beyond any reading of a real picture, sanitizer builds included.
constexpr int kReplyLimitMs = 30000;
std::atomic<int> replyLimitMs{kReplyLimitMs}; // tests shorten it
std::atomic<bool> inlineFrames{false};        // tests only
// Largest copy of a picture the helper is shown: far above any camera's frame.
constexpr std::size_t kLargestCopy = std::size_t{1} << 30;
// Copy memory kept from one picture to the next: a camera frame's size, not a poster's.
constexpr std::size_t kLargestKeptCopy = std::size_t{32} << 20;

ReadingOutcome ReadHere(const ZXing::ImageView& view, const ZXing::DecodeHints& hints) {
    ReadingOutcome outcome;
    outcome.reading = ReadOneBarcodeHere(view, hints);
    outcome.inProcess = true;
    outcome.read = true;
    return outcome;
}

// Rows packed one after the other, whatever the strides of the view.
void CopyPixels(const ZXing::ImageView& view, std::size_t rowBytes, std::size_t pixelBytes, unsigned char* target) {
    const int width = view.width();
    const int height = view.height();
    if (view.pixStride() == static_cast<int>(pixelBytes) && view.rowStride() == static_cast<int>(rowBytes)) {
        std::memcpy(target, view.data(0, 0), rowBytes * static_cast<std::size_t>(height));
        return;
    }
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

} // namespace

WorkerClient::~WorkerClient() {
    process.EndIfOwned();
    ReleaseMemory();
}

void WorkerClient::SetReplyLimit(int milliseconds) {
    replyLimitMs.store(milliseconds > 0 ? milliseconds : kReplyLimitMs);
}

void WorkerClient::SendFramesInline(bool sendInline) {
    inlineFrames.store(sendInline);
}

bool WorkerClient::Available() {
    Adopt();
    if (process.Running() && process.Channel().Readable(0)) {
        backOff.Fault("Decode worker ended (" + process.End() + ") between pictures");
    }
    if (!process.Running() && !process.NotRunnable() && !backOff.Resting()) {
        std::string trouble;
        Launch(UnhurriedReading(), trouble);
    }
    return !process.NotRunnable();
}

ReadingOutcome WorkerClient::Read(const ZXing::ImageView& view, const ZXing::DecodeHints& hints,
                                  const ReadingControl& control) {
    ReadingOutcome outcome;
    return Begin(view, hints, control, outcome) ? Collect() : outcome;
}

bool WorkerClient::Begin(const ZXing::ImageView& view, const ZXing::DecodeHints& hints, const ReadingControl& control,
                         ReadingOutcome& outcome) {
    outcome = {};
    if (pending.active) {
        // Its outcome was never taken: the helper may still be at it.
        process.End();
        pending.active = false;
    }
    if (control.interrupted.load()) {
        // Given up before it began: the helper has nothing to be ended for.
        outcome.cutShort = true;
        return false;
    }
    switch (Prepare(control, outcome.trouble)) {
    case Readiness::Ready:
        break;
    case Readiness::InProcess:
        if (HelperRequired()) {
            outcome.helperFailed = true;
            outcome.trouble = process.Absence();
            return false;
        }
        // Only where no helper can be run at all: a helper that died on this picture
        // says nothing of whether the host would survive it.
        outcome = ReadHere(view, hints);
        return false;
    case Readiness::StartFailed:
        outcome.helperFailed = true;
        return false;
    case Readiness::Unavailable:
        return false;
    case Readiness::Interrupted:
        outcome.cutShort = true;
        return false;
    }
    Request request;
    request.hints = hints;
    if (!PlaceFrame(view, request)) {
        outcome.trouble = "Decode worker could not be handed the picture";
        return false;
    }
    // One deadline for the whole exchange, however it is split up or interrupted.
    const Clock::time_point began = Clock::now();
    pending = {hints, view.width(), view.height(), &control, began, began + milliseconds(replyLimitMs.load()), true};
    const Wait wait = process.Channel().Send(EncodeRequest(request), Exchange{began, pending.deadline, control});
    if (wait != Wait::Done) {
        pending.active = false;
        GiveUp(wait, control, outcome);
        return false;
    }
    return true;
}

ReadingOutcome WorkerClient::Collect() {
    ReadingOutcome outcome;
    if (!pending.active) {
        outcome.trouble = "Decode worker was handed no picture";
        return outcome;
    }
    pending.active = false;
    std::string reply;
    const Wait wait =
        process.Channel().Receive(reply, kLongestReply, Exchange{pending.began, pending.deadline, *pending.control});
    if (wait != Wait::Done) {
        GiveUp(wait, *pending.control, outcome);
        return outcome;
    }
    const std::optional<Reply> answer = DecodeReply(reply);
    const char* implausible = answer ? ImplausibleReply(*answer, pending.hints) : "unreadable";
    if (implausible == nullptr && !answer->failed && answer->reading.format != ZXing::BarcodeFormat::None) {
        implausible = ImplausibleCorners(answer->reading, pending.width, pending.height);
    }
    if (!Believed(implausible, outcome.trouble)) {
        outcome.helperFault = true;
        return outcome;
    }
    if (answer->failed) {
        Rethrow(answer->failure);
    }
    outcome.reading = answer->reading;
    outcome.read = true;
    return outcome;
}

PictureOutcome WorkerClient::ReadList(const ZXing::ImageView* view, const std::string* fileBytes,
                                      const ZXing::DecodeHints& hints) {
    PictureOutcome outcome;
    outcome.status = PictureOutcome::Status::Failed;
    // A picture is asked for once, not one of a stream of frames: it waits out the rest
    // (bounded by the longest) instead of failing because of an earlier one.
    backOff.WaitOut();
    switch (Prepare(UnhurriedReading(), outcome.trouble)) {
    case Readiness::Ready:
        break;
    case Readiness::InProcess:
        outcome.status = HelperRequired() ? PictureOutcome::Status::Failed : PictureOutcome::Status::InProcess;
        outcome.trouble = process.Absence();
        return outcome;
    case Readiness::StartFailed:
    case Readiness::Unavailable:
    case Readiness::Interrupted:
        return outcome;
    }
    ListRequest list;
    list.request.hints = hints;
    if (view != nullptr) {
        if (!PlaceFrame(*view, list.request)) {
            outcome.trouble = "Decode worker could not be handed the picture";
            return outcome;
        }
    } else {
        list.encoded = true;
        list.request.frame.memory = FrameMemory::Inline;
        list.request.frame.memorySize = fileBytes->size();
        list.request.pixels = *fileBytes;
    }
    std::string reply;
    const Wait wait =
        RequestReply(EncodeListRequest(list), reply, kLongestListReply, UnhurriedReading(), outcome.trouble);
    // A host reads a large picture now and then: its copy is not kept for the next one.
    // The helper maps it too, so it goes as well (a fresh one starts with the next).
    if (mappedBytes > kLargestKeptCopy) {
        process.End();
        ReleaseMemory();
    }
    if (wait != Wait::Done) {
        return outcome;
    }
    std::optional<ListReply> answer = DecodeListReply(reply);
    const char* implausible = answer ? ImplausibleListReply(*answer, list) : "unreadable";
    if (!Believed(implausible, outcome.trouble)) {
        return outcome;
    }
    if (answer->failed) {
        outcome.trouble = "Reading failed: " + answer->failure.message;
        return outcome;
    }
    outcome.status = answer->notAPicture ? PictureOutcome::Status::NotAPicture : PictureOutcome::Status::Read;
    outcome.width = answer->width;
    outcome.height = answer->height;
    outcome.readings = std::move(answer->readings);
    return outcome;
}

WorkerClient::Readiness WorkerClient::Prepare(const ReadingControl& control, std::string& trouble) {
    Adopt();
    // Anything to read between frames means the helper has gone (or is confused).
    if (process.Running() && process.Channel().Readable(0)) {
        trouble = backOff.Fault("Decode worker ended (" + process.End() + ") between pictures");
    }
    if (process.Running()) {
        return Readiness::Ready;
    }
    if (process.NotRunnable()) {
        return Readiness::InProcess;
    }
    if (backOff.Resting()) {
        return Readiness::Unavailable;
    }
    switch (Launch(control, trouble)) {
    case WorkerProcess::Start::Running:
        return Readiness::Ready;
    case WorkerProcess::Start::NotRunnable:
        return Readiness::InProcess;
    case WorkerProcess::Start::Fault:
    case WorkerProcess::Start::TooLate:
        return Readiness::StartFailed;
    case WorkerProcess::Start::Interrupted:
        return Readiness::Interrupted;
    }
    return Readiness::Unavailable;
}

WorkerProcess::Start WorkerClient::Launch(const ReadingControl& control, std::string& trouble) {
    const int copyMemory = process.HasProgram() && !inlineFrames.load() && EnsureMemory() ? memory : -1;
    const WorkerProcess::Start start = process.Launch(copyMemory, control, trouble);
    if (start == WorkerProcess::Start::Fault) {
        trouble = backOff.Fault(std::move(trouble));
    }
    return start;
}

void WorkerClient::Adopt() {
    if (process.Adopt()) {
        // The helper and the mapping belong to the parent.
        backOff.Forget();
        ReleaseMemory();
    }
}

Wait WorkerClient::RequestReply(const std::string& request, std::string& reply, std::uint32_t longest,
                                const ReadingControl& control, std::string& trouble) {
    // One deadline for the whole exchange, however it is split up or interrupted.
    const Clock::time_point began = Clock::now();
    const Exchange exchange{began, began + milliseconds(replyLimitMs.load()), control};
    Wait wait = process.Channel().Send(request, exchange);
    if (wait == Wait::Done) {
        wait = process.Channel().Receive(reply, longest, exchange);
    }
    if (wait != Wait::Done) {
        trouble = Ended(wait, control);
    }
    return wait;
}

void WorkerClient::GiveUp(Wait wait, const ReadingControl& control, ReadingOutcome& outcome) {
    outcome.trouble = Ended(wait, control);
    outcome.cutShort = wait == Wait::Interrupted || wait == Wait::Hurried;
    outcome.helperFault = !GivenUpForStop(wait, control);
}

bool WorkerClient::Believed(const char* implausible, std::string& trouble) {
    if (implausible != nullptr) {
        process.End();
        trouble = backOff.Fault(std::string("Decode worker gave an impossible reply (") + implausible + ")");
        return false;
    }
    backOff.Succeeded();
    return true;
}

std::string WorkerClient::Ended(Wait wait, const ReadingControl& control) {
    switch (wait) {
    case Wait::Done:
        break;
    case Wait::Interrupted:
        process.End();
        return "Decode worker ended: the reading was given up";
    case Wait::Hurried:
        process.End();
        // Past a stop the reading merely came too late; past a timeout's grace a healthy
        // helper would long have answered.
        return GivenUpForStop(wait, control) ? "Decode worker ended: the reading outlasted its scan"
                                             : "Decode worker did not answer by its scan's timeout and was ended";
    case Wait::Late:
        process.End();
        return backOff.Fault("Decode worker gave no answer in time and was ended");
    case Wait::Unreadable:
        return backOff.Fault("Decode worker gave an unreadable reply (" + process.End() + ")");
    case Wait::Gone:
        return backOff.Fault("Decode worker ended (" + process.End() + ") while reading a picture");
    }
    return {};
}

bool WorkerClient::EnsureMemory() {
    if (memory < 0) {
        memory = platform::CreateSharedMemory("vindrel-frame", kLargestCopy);
    }
    return memory >= 0;
}

bool WorkerClient::PlaceFrame(const ZXing::ImageView& view, Request& request) {
    FrameLayout& frame = request.frame;
    const std::size_t pixelBytes = static_cast<std::size_t>(ZXing::PixStride(view.format()));
    const std::size_t rowBytes = static_cast<std::size_t>(view.width()) * pixelBytes;
    const std::size_t rows = static_cast<std::size_t>(view.height());
    frame.width = view.width();
    frame.height = view.height();
    frame.format = view.format();
    const std::size_t rowStride = view.rowStride() > 0 ? static_cast<std::size_t>(view.rowStride()) : 0;
    if (process.SharesPool() && view.pixStride() == static_cast<int>(pixelBytes) && rowStride >= rowBytes &&
        LocateSharedFrame(view.data(0, 0), (rows - 1) * rowStride + rowBytes, frame.offset, frame.memorySize)) {
        frame.memory = FrameMemory::Pool;
        frame.rowStride = rowStride;
        return true;
    }
    ++copiedFrames;
    frame.offset = 0;
    frame.rowStride = rowBytes;
    if (!process.SharesCopy()) {
        frame.memory = FrameMemory::Inline;
        request.pixels.resize(rowBytes * rows);
        CopyPixels(view, rowBytes, pixelBytes, reinterpret_cast<unsigned char*>(request.pixels.data()));
        frame.memorySize = request.pixels.size();
        return true;
    }
    if (!FitMemory(rowBytes * rows)) {
        return false;
    }
    CopyPixels(view, rowBytes, pixelBytes, mapping);
    frame.memory = FrameMemory::Copy;
    frame.memorySize = mappedBytes;
    return true;
}

bool WorkerClient::FitMemory(std::size_t bytes) {
    if (bytes <= mappedBytes) {
        return true;
    }
    if (bytes > kLargestCopy) {
        return false;
    }
    // Grown in steps, so that a camera's sizes settle after a frame or two.
    const std::size_t step = std::size_t{1} << 20;
    const std::size_t size = (bytes + step - 1) / step * step;
    platform::UnmapSharedMemory(mapping, mappedBytes);
    mapping = nullptr;
    mappedBytes = 0;
    // The memory never shrinks (it is sealed so), so it may already be larger.
    if (platform::SharedMemorySize(memory) < size && !platform::ResizeSharedMemory(memory, size)) {
        return false;
    }
    mapping = static_cast<unsigned char*>(platform::MapSharedMemory(memory, size, true));
    if (mapping == nullptr) {
        return false;
    }
    mappedBytes = size;
    return true;
}

void WorkerClient::ReleaseMemory() {
    platform::UnmapSharedMemory(mapping, mappedBytes);
    mapping = nullptr;
    mappedBytes = 0;
    platform::CloseDescriptor(memory);
    memory = -1;
}

} // namespace vindrel::worker
