#include "DecodeWorker.h"

#include "SharedFramePool.h"
#include "WorkerProtocol.h"
#include "decoder/LocalReader.h"
#include "log/LogLine.h"
#include "platform/Platform.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef VINDREL_HELPER_DIR
#define VINDREL_HELPER_DIR ""
#endif

namespace vindrel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kProgramName = "vindrel-decode-worker";
// Tests point this at a chosen helper; an absolute path only, never searched for, and
// ignored in a host running with raised privileges.
constexpr const char* kProgramOverride = "VINDREL_DECODE_WORKER";
// The helper that also decodes picture files, found the same way.
constexpr const char* kPictureProgramName = "vindrel-picture-worker";
constexpr const char* kPictureProgramOverride = "VINDREL_PICTURE_WORKER";
// A worker loads within milliseconds; this is for a loaded machine or a sanitizer build.
constexpr milliseconds kHelloLimit{10000};
// Far beyond any reading of a real picture, sanitizer builds included.
constexpr int kReplyLimitMs = 30000;
std::atomic<int> replyLimitMs{kReplyLimitMs}; // tests shorten it
// How soon a wait notices that the reading is to be given up.
constexpr int kInterruptCheckMs = 50;
// Once hurried, an exchange (a start included) still gets this long from then or from its
// own start: a healthy reading takes milliseconds, even of a large picture on a busy
// machine, and a start in a sanitizer build under load about a second.
constexpr milliseconds kHurriedReplyLimit{1500};
// Once its scan is stopped, the last exchange (a start included) gets this long: enough
// for a reading already under way, too short for a host to notice the stop waiting.
constexpr milliseconds kFinishingReplyLimit{250};
// After the second fault in a row the worker rests, twice as long after each further one:
// a picture that kills every worker costs a process now and then, not one per frame.
constexpr milliseconds kFirstRest{100};
constexpr milliseconds kLongestRest{2000};
// Of what a worker writes to standard error, only its first line reaches the host's,
// printable characters only (no terminal controls), and only so much of it.
constexpr std::size_t kLongestErrorLine = 256;
// Largest copy of a picture the worker is shown: far above any camera's frame.
constexpr std::size_t kLargestCopy = std::size_t{1} << 30;
// Copy memory kept from one picture to the next: a camera frame's size, not a poster's.
constexpr std::size_t kLargestKeptCopy = std::size_t{32} << 20;
// A loader that cannot load the helper ends with this code.
constexpr const char* kLoaderFailure = "exit code 127";

std::atomic<bool> inlineFrames{false}; // tests only
// Said once per process: every worker would say the same.
std::atomic<bool> unconfinedLogged{false};

// A host that would rather lose a reading than have the reader run in its own process.
constexpr const char* kRequireHelper = "VINDREL_REQUIRE_HELPER";

bool HelperRequired() {
    const char* setting = platform::EnvironmentSetting(kRequireHelper);
    return setting != nullptr && std::strcmp(setting, "1") == 0;
}

// Where the helper program may lie, in order: beside the library, then in the folder
// fixed when the library was built. When the library's code is linked into a program,
// "the library" is that program.
std::vector<std::string> ProgramFolders() {
    std::vector<std::string> folders;
    for (std::string folder :
         {platform::LibraryFolder(), platform::ExecutableFolder(), std::string(VINDREL_HELPER_DIR) + "/"}) {
        if (platform::IsAbsolutePath(folder) && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    }
    return folders;
}

// The one place that decides where the helper program lies.
std::string FindProgram(const char* programName, const char* programOverride) {
    if (const char* chosen = platform::EnvironmentSetting(programOverride); chosen != nullptr && *chosen != '\0') {
        const std::string path = chosen;
        return platform::IsAbsolutePath(path) && platform::IsExecutableFile(path) ? path : std::string();
    }
    const std::string file = platform::ExecutableName(programName);
    for (const std::string& folder : ProgramFolders()) {
        if (platform::IsExecutableFile(folder + file)) {
            return folder + file;
        }
    }
    return {};
}

// Why no helper runs, naming what was looked for (`found`: the program that would not run).
std::string HelperAbsence(const char* programName, const char* programOverride, const std::string& found) {
    std::string why;
    if (!found.empty()) {
        why = "Decode helper " + found + " cannot be run";
    } else if (const char* chosen = platform::EnvironmentSetting(programOverride);
               chosen != nullptr && *chosen != '\0') {
        why = std::string("Decode helper ") + programOverride + "=" + chosen + " is no program that can be run";
    } else {
        why = "Decode helper " + platform::ExecutableName(programName) + " not found in";
        const char* separator = " ";
        for (const std::string& folder : ProgramFolders()) {
            why += separator + folder;
            separator = ", ";
        }
    }
    return why + (HelperRequired() ? ": readings fail, as VINDREL_REQUIRE_HELPER=1 asks"
                                   : ": readings run unprotected in this process");
}

// One helper program and whether its absence was written to standard error (once per
// process: every thread would say the same).
struct Program {
    const char* name;
    const char* override;
    std::string path;
    std::atomic<bool> absenceWritten{false};
};

Program& ScanProgram() {
    static Program program{kProgramName, kProgramOverride, FindProgram(kProgramName, kProgramOverride)};
    return program;
}

Program& PictureProgram() {
    static Program program{kPictureProgramName, kPictureProgramOverride,
                           FindProgram(kPictureProgramName, kPictureProgramOverride)};
    return program;
}

enum class Wait { Done, Gone, Late, Hurried, Interrupted, Unreadable };

// One request and its reply, or a worker's hello, and what may end waiting for it.
struct Exchange {
    Clock::time_point began;
    Clock::time_point deadline; // the exchange's own limit
    const ReadingControl& control;
    // Once it is to be given up, what has arrived by then is taken, but nothing waited for.
    mutable bool lastLookTaken = false;
};

ReadingOutcome ReadHere(const ZXing::ImageView& view, const ZXing::DecodeHints& hints) {
    ReadingOutcome outcome;
    outcome.reading = ReadOneBarcodeHere(view, hints);
    outcome.inProcess = true;
    outcome.read = true;
    return outcome;
}

enum class Start { Running, NotRunnable, Fault, TooLate, Interrupted };

class WorkerClient {
public:
    explicit WorkerClient(Program& (*whichProgram)() = ScanProgram) : findProgram(whichProgram) {}
    ~WorkerClient() {
        if (owner == platform::CurrentProcessId()) {
            End();
        }
        ReleaseMemory();
    }
    WorkerClient(const WorkerClient&) = delete;
    WorkerClient& operator=(const WorkerClient&) = delete;

    bool Available() {
        Adopt();
        if (Running() && platform::WaitReadable(socket, 0)) {
            Fault("Decode worker ended (" + End() + ") between pictures");
        }
        if (!Running() && !notRunnable && Clock::now() >= restUntil) {
            std::string trouble;
            StartWorker(UnhurriedReading(), trouble);
        }
        return !notRunnable;
    }

    ReadingOutcome Read(const ZXing::ImageView& view, const ZXing::DecodeHints& hints, const ReadingControl& control) {
        ReadingOutcome outcome;
        return Begin(view, hints, control, outcome) ? Collect() : outcome;
    }

    // Hands the frame to the worker; false when `outcome` is final already.
    bool Begin(const ZXing::ImageView& view, const ZXing::DecodeHints& hints, const ReadingControl& control,
               ReadingOutcome& outcome) {
        outcome = {};
        if (pending.active) {
            // Its outcome was never taken: the worker may still be at it.
            End();
            pending.active = false;
        }
        if (control.interrupted.load()) {
            // Given up before it began: the worker has nothing to be ended for.
            outcome.cutShort = true;
            return false;
        }
        switch (Prepare(control, outcome.trouble)) {
        case Readiness::Ready:
            break;
        case Readiness::InProcess:
            if (HelperRequired()) {
                outcome.helperFailed = true;
                outcome.trouble = absence;
                return false;
            }
            // Only where no helper can be run at all: a worker that died on this picture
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
        worker::Request request;
        request.hints = hints;
        if (!PlaceFrame(view, request)) {
            outcome.trouble = "Decode worker could not be handed the picture";
            return false;
        }
        // One deadline for the whole exchange, however it is split up or interrupted.
        const Clock::time_point began = Clock::now();
        pending = {hints, view.width(), view.height(), &control, began, began + milliseconds(replyLimitMs.load()),
                   true};
        const Wait wait = Send(worker::EncodeRequest(request), Exchange{began, pending.deadline, control});
        if (wait != Wait::Done) {
            pending.active = false;
            outcome.trouble = Ended(wait);
            outcome.cutShort = wait == Wait::Interrupted || wait == Wait::Hurried;
            return false;
        }
        return true;
    }

    // The outcome of the frame handed over by Begin.
    ReadingOutcome Collect() {
        ReadingOutcome outcome;
        if (!pending.active) {
            outcome.trouble = "Decode worker was handed no picture";
            return outcome;
        }
        pending.active = false;
        std::string reply;
        const Wait wait =
            Receive(reply, worker::kLongestReply, Exchange{pending.began, pending.deadline, *pending.control});
        if (wait != Wait::Done) {
            outcome.trouble = Ended(wait);
            outcome.cutShort = wait == Wait::Interrupted || wait == Wait::Hurried;
            return outcome;
        }
        const std::optional<worker::Reply> answer = worker::DecodeReply(reply);
        const char* implausible = answer ? worker::ImplausibleReply(*answer, pending.hints) : "unreadable";
        if (implausible == nullptr && !answer->failed && answer->reading.format != ZXing::BarcodeFormat::None) {
            implausible = worker::ImplausibleCorners(answer->reading, pending.width, pending.height);
        }
        if (implausible != nullptr) {
            End();
            outcome.trouble = Fault(std::string("Decode worker gave an impossible reply (") + implausible + ")");
            return outcome;
        }
        faults = 0;
        if (answer->failed) {
            worker::Rethrow(answer->failure);
        }
        outcome.reading = answer->reading;
        outcome.read = true;
        return outcome;
    }

    // Every symbol in a picture, or in the picture a file's bytes decode to (`view` null).
    PictureOutcome ReadList(const ZXing::ImageView* view, const std::string* fileBytes,
                            const ZXing::DecodeHints& hints) {
        PictureOutcome outcome;
        outcome.status = PictureOutcome::Status::Failed;
        // A picture is asked for once, not one of a stream of frames: it waits out the
        // rest (bounded by the longest) instead of failing because of an earlier one.
        if (Clock::now() < restUntil) {
            std::this_thread::sleep_until(std::min(restUntil, Clock::now() + kLongestRest));
        }
        switch (Prepare(UnhurriedReading(), outcome.trouble)) {
        case Readiness::Ready:
            break;
        case Readiness::InProcess:
            outcome.status = HelperRequired() ? PictureOutcome::Status::Failed : PictureOutcome::Status::InProcess;
            outcome.trouble = absence;
            return outcome;
        case Readiness::StartFailed:
        case Readiness::Unavailable:
        case Readiness::Interrupted:
            return outcome;
        }
        worker::ListRequest list;
        list.request.hints = hints;
        if (view != nullptr) {
            if (!PlaceFrame(*view, list.request)) {
                outcome.trouble = "Decode worker could not be handed the picture";
                return outcome;
            }
        } else {
            list.encoded = true;
            list.request.frame.memory = worker::FrameMemory::Inline;
            list.request.frame.memorySize = fileBytes->size();
            list.request.pixels = *fileBytes;
        }
        std::string reply;
        const Wait wait = RequestReply(worker::EncodeListRequest(list), reply, worker::kLongestListReply,
                                       UnhurriedReading(), outcome.trouble);
        // A host reads a large picture now and then: its copy is not kept for the next
        // one. The worker maps it too, so it goes as well (a fresh one starts with the next).
        if (mappedBytes > kLargestKeptCopy) {
            End();
            ReleaseMemory();
        }
        if (wait != Wait::Done) {
            return outcome;
        }
        std::optional<worker::ListReply> answer = worker::DecodeListReply(reply);
        const char* implausible = answer ? worker::ImplausibleListReply(*answer, list) : "unreadable";
        if (implausible != nullptr) {
            End();
            outcome.trouble = Fault(std::string("Decode worker gave an impossible reply (") + implausible + ")");
            return outcome;
        }
        faults = 0;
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

    void KillForTesting() {
        if (Running()) {
            platform::KillChild(child);
            platform::WaitReadable(socket, static_cast<int>(kHelloLimit.count()));
        }
    }

    long Id() const { return Running() ? child.id : 0; }

    unsigned long CopiedFrames() const { return copiedFrames; }

    void ForgetFaults() {
        faults = 0;
        restUntil = {};
    }

private:
    bool Running() const { return child.id > 0; }

    enum class Readiness { Ready, InProcess, StartFailed, Unavailable, Interrupted };

    // A running worker for the next exchange, started when none runs and none rests.
    Readiness Prepare(const ReadingControl& control, std::string& trouble) {
        Adopt();
        // Anything to read between frames means the worker has gone (or is confused).
        if (Running() && platform::WaitReadable(socket, 0)) {
            trouble = Fault("Decode worker ended (" + End() + ") between pictures");
        }
        if (Running()) {
            return Readiness::Ready;
        }
        if (notRunnable) {
            return Readiness::InProcess;
        }
        if (Clock::now() < restUntil) {
            return Readiness::Unavailable;
        }
        switch (StartWorker(control, trouble)) {
        case Start::Running:
            return Readiness::Ready;
        case Start::NotRunnable:
            return Readiness::InProcess;
        case Start::Fault:
        case Start::TooLate:
            return Readiness::StartFailed;
        case Start::Interrupted:
            return Readiness::Interrupted;
        }
        return Readiness::Unavailable;
    }

    // One request and its reply; anything but Done ends the worker, with the reason in
    // `trouble`.
    Wait RequestReply(const std::string& request, std::string& reply, std::uint32_t longest,
                      const ReadingControl& control, std::string& trouble) {
        // One deadline for the whole exchange, however it is split up or interrupted.
        const Clock::time_point began = Clock::now();
        const Exchange exchange{began, began + milliseconds(replyLimitMs.load()), control};
        Wait wait = Send(request, exchange);
        if (wait == Wait::Done) {
            wait = Receive(reply, longest, exchange);
        }
        if (wait != Wait::Done) {
            trouble = Ended(wait);
        }
        return wait;
    }

    // Ends the worker after an exchange that did not end in Done; says why, for the log.
    std::string Ended(Wait wait) {
        switch (wait) {
        case Wait::Done:
            break;
        case Wait::Interrupted:
            End();
            return "Decode worker ended: the reading was given up";
        case Wait::Hurried:
            End();
            return "Decode worker ended: the reading outlasted its scan";
        case Wait::Late:
            End();
            return Fault("Decode worker gave no answer in time and was ended");
        case Wait::Unreadable:
            return Fault("Decode worker gave an unreadable reply (" + End() + ")");
        case Wait::Gone:
            return Fault("Decode worker ended (" + End() + ") while reading a picture");
        }
        return {};
    }

    void Adopt() {
        const long self = platform::CurrentProcessId();
        if (owner != self) {
            // A forked copy of the host: the worker and the mapping belong to the parent.
            ForgetInherited();
            owner = self;
        }
    }

    // No helper can be run at all: said once to standard error, kept for the readings.
    void MarkNotRunnable(const std::string& found) {
        notRunnable = true;
        Program& program = findProgram();
        absence = HelperAbsence(program.name, program.override, found);
        if (!program.absenceWritten.exchange(true)) {
            platform::WriteErrorLine(absence);
        }
    }

    // Counts a fault of the worker; from the second in a row on, the worker rests.
    std::string Fault(std::string trouble) {
        ++faults;
        if (faults < 2) {
            return trouble;
        }
        const int doublings = std::min(faults - 2, 16);
        const milliseconds rest = std::min<milliseconds>(kFirstRest * (1 << doublings), kLongestRest);
        restUntil = Clock::now() + rest;
        return trouble + "; " + std::to_string(faults) + " faults in a row, no picture is read for " +
               std::to_string(rest.count()) + " ms";
    }

    Start StartWorker(const ReadingControl& control, std::string& trouble) {
        if (findProgram().path.empty()) {
            MarkNotRunnable({});
            return Start::NotRunnable;
        }
        const bool shareMemory = !inlineFrames.load() && EnsureMemory();
        int mine = -1;
        int theirs = -1;
        int errorsWriting = -1;
        if (!platform::CreateSocketPair(mine, theirs)) {
            trouble = Fault("Decode worker could not be started");
            return Start::Fault;
        }
        if (!platform::CreatePipe(errors, errorsWriting)) {
            platform::CloseDescriptor(mine);
            platform::CloseDescriptor(theirs);
            trouble = Fault("Decode worker could not be started");
            return Start::Fault;
        }
        // The worker only reads pictures, so it gets descriptors that cannot write them, or
        // none: then the pixels travel in the requests.
        const int copyForReading = shareMemory ? platform::ReadOnlyDescriptor(memory) : -1;
        const int poolForReading = copyForReading >= 0 ? SharedFrameMemoryForReading() : -1;
        std::vector<int> passed = {theirs};
        if (copyForReading >= 0) {
            passed.push_back(copyForReading);
        }
        if (poolForReading >= 0) {
            passed.push_back(poolForReading);
        }
        const platform::SpawnResult spawned = platform::SpawnProcess(
            findProgram().path, {std::to_string(platform::CurrentProcessId())}, passed, errorsWriting, child);
        platform::CloseDescriptor(theirs);
        platform::CloseDescriptor(errorsWriting);
        platform::CloseDescriptor(copyForReading);
        platform::CloseDescriptor(poolForReading);
        if (spawned != platform::SpawnResult::Started) {
            platform::CloseDescriptor(mine);
            platform::CloseDescriptor(errors);
            errors = -1;
            if (spawned == platform::SpawnResult::NotRunnable) {
                MarkNotRunnable(findProgram().path);
                return Start::NotRunnable;
            }
            trouble = Fault("Decode worker could not be started");
            return Start::Fault;
        }
        socket = mine;
        errorLine.clear();
        errorLineDone = false;
        sharesMemory = copyForReading >= 0;
        poolShared = poolForReading >= 0;
        platform::SetNonBlocking(socket);
        // It says hello once it is set up, so a helper that cannot run is found out here
        // rather than taken for a crash on the first frame.
        std::string hello;
        const Clock::time_point began = Clock::now();
        const Wait wait = Receive(hello, worker::kLongestReply, Exchange{began, began + kHelloLimit, control});
        bool confined = false;
        if (wait == Wait::Done && worker::DecodeHello(hello, confined)) {
            if (!confined && !unconfinedLogged.exchange(true)) {
                VINDREL_LOG("DecodeWorker::Start")
                    << "Decode worker runs unconfined: the system has no system-call filter";
            }
            return Start::Running;
        }
        // Given up by a stop: not faulty, and nothing the host is to hear of.
        if (wait == Wait::Interrupted ||
            (wait == Wait::Hurried && control.finishingSince.load() != ReadingControl::kNever)) {
            End();
            return Start::Interrupted;
        }
        if (wait == Wait::Hurried) {
            // Past its scan's timeout: maybe only slow, so no fault, but no reading either.
            End();
            trouble = "Decode worker did not start (no hello by its scan's timeout)";
            return Start::TooLate;
        }
        const std::string end = End();
        if (end == kLoaderFailure) {
            // The system cannot load it: as good as missing.
            MarkNotRunnable(findProgram().path);
            return Start::NotRunnable;
        }
        trouble = Fault("Decode worker did not start (" + (end.empty() ? std::string("no hello") : end) + ")");
        return Start::Fault;
    }

    // When the exchange is to be given up: its own deadline, or a while after it was
    // hurried or its scan stopped, whichever comes first.
    static std::pair<Clock::time_point, Wait> LimitOf(const Exchange& exchange) {
        std::pair<Clock::time_point, Wait> limit{exchange.deadline, Wait::Late};
        const auto tighten = [&](std::int64_t since, milliseconds grace) {
            if (since == ReadingControl::kNever) {
                return;
            }
            const Clock::time_point from{std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(since))};
            const Clock::time_point end = std::max(from, exchange.began) + grace;
            if (end < limit.first) {
                limit = {end, Wait::Hurried};
            }
        };
        tighten(exchange.control.hurriedSince.load(), kHurriedReplyLimit);
        tighten(exchange.control.finishingSince.load(), kFinishingReplyLimit);
        return limit;
    }

    // Waits for the socket (to write when `writing`), keeping the worker's standard error
    // drained, until the exchange's limit or an interruption. A reply already there is
    // taken even then: that reading ran to its end.
    Wait Await(bool writing, const Exchange& exchange) {
        for (;;) {
            const bool interrupted = exchange.control.interrupted.load();
            const auto [limit, late] = LimitOf(exchange);
            const auto left = std::chrono::duration_cast<milliseconds>(limit - Clock::now()).count();
            if (interrupted || left <= 0) {
                if (!writing && !exchange.lastLookTaken &&
                    (platform::WaitForDescriptors(&socket, 1, -1, 0) & 1u) != 0) {
                    exchange.lastLookTaken = true;
                    return Wait::Done;
                }
                return interrupted ? Wait::Interrupted : late;
            }
            const int fds[2] = {socket, errors};
            const int slice = static_cast<int>(std::min<long long>(left, kInterruptCheckMs));
            const unsigned ready = platform::WaitForDescriptors(fds, errors >= 0 ? 2 : 1, writing ? socket : -1, slice);
            if ((ready & 2u) != 0) {
                DrainErrors();
            }
            if ((ready & 1u) != 0) {
                return Wait::Done;
            }
        }
    }

    Wait Send(const std::string& message, const Exchange& exchange) {
        if (message.size() > worker::kLongestMessage) {
            return Wait::Unreadable;
        }
        const auto length = static_cast<std::uint32_t>(message.size());
        std::string framed(reinterpret_cast<const char*>(&length), sizeof length);
        framed += message;
        std::size_t sent = 0;
        while (sent < framed.size()) {
            const long now = platform::WriteAvailable(socket, framed.data() + sent, framed.size() - sent);
            if (now == 0) {
                return Wait::Gone;
            }
            if (now > 0) {
                sent += static_cast<std::size_t>(now);
                continue;
            }
            if (const Wait wait = Await(true, exchange); wait != Wait::Done) {
                return wait;
            }
        }
        return Wait::Done;
    }

    // One whole message, however it arrives in pieces, before the deadline.
    Wait Receive(std::string& message, std::uint32_t longest, const Exchange& exchange) {
        std::uint32_t length = 0;
        std::size_t have = 0;
        bool headerDone = false;
        for (;;) {
            char* target = headerDone ? message.data() + have : reinterpret_cast<char*>(&length) + have;
            const std::size_t wanted = (headerDone ? length : sizeof length) - have;
            if (wanted == 0) {
                if (headerDone) {
                    return Wait::Done;
                }
                if (length > longest) {
                    return Wait::Unreadable;
                }
                headerDone = true;
                have = 0;
                message.assign(length, '\0');
                continue;
            }
            const long got = platform::ReadAvailable(socket, target, wanted);
            if (got == 0) {
                return Wait::Gone;
            }
            if (got > 0) {
                have += static_cast<std::size_t>(got);
                continue;
            }
            if (const Wait wait = Await(false, exchange); wait != Wait::Done) {
                return wait;
            }
        }
    }

    // Keeps the first line of what the worker writes to standard error, drops the rest.
    void DrainErrors() {
        char chunk[4096];
        for (int reads = 0; errors >= 0 && reads < 256; ++reads) {
            const long got = platform::ReadAvailable(errors, chunk, sizeof chunk);
            if (got < 0) {
                return;
            }
            if (got == 0) {
                // Ended, or closed by the worker: nothing more will come.
                platform::CloseDescriptor(errors);
                errors = -1;
                return;
            }
            for (long i = 0; i < got && !errorLineDone; ++i) {
                const auto byte = static_cast<unsigned char>(chunk[i]);
                if (byte == '\n') {
                    errorLineDone = true;
                } else if (byte >= 0x20 && byte < 0x7f && errorLine.size() < kLongestErrorLine) {
                    errorLine += static_cast<char>(byte);
                }
            }
        }
    }

    // Ends the worker, whatever state it is in, and passes on the first line it wrote to
    // standard error; says how it ended.
    std::string End() {
        if (!Running()) {
            return {};
        }
        platform::CloseDescriptor(socket);
        socket = -1;
        platform::KillChild(child);
        std::string end = platform::ReapChild(child);
        DrainErrors();
        platform::CloseDescriptor(errors);
        errors = -1;
        if (!errorLine.empty()) {
            platform::WriteErrorLine(errorLine);
        }
        errorLine.clear();
        errorLineDone = false;
        return end;
    }

    bool EnsureMemory() {
        if (memory < 0) {
            memory = platform::CreateSharedMemory("vindrel-frame", kLargestCopy);
        }
        return memory >= 0;
    }

    // Says where the worker finds the frame: in place when it lies in the frame pool the
    // worker maps, else copied into this thread's memory or into the request itself.
    // False when it cannot be placed.
    bool PlaceFrame(const ZXing::ImageView& view, worker::Request& request) {
        worker::FrameLayout& frame = request.frame;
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
        ++copiedFrames;
        frame.offset = 0;
        frame.rowStride = rowBytes;
        if (!sharesMemory) {
            frame.memory = worker::FrameMemory::Inline;
            request.pixels.resize(rowBytes * rows);
            CopyPixels(view, rowBytes, pixelBytes, reinterpret_cast<unsigned char*>(request.pixels.data()));
            frame.memorySize = request.pixels.size();
            return true;
        }
        if (!FitMemory(rowBytes * rows)) {
            return false;
        }
        CopyPixels(view, rowBytes, pixelBytes, mapping);
        frame.memory = worker::FrameMemory::Copy;
        frame.memorySize = mappedBytes;
        return true;
    }

    bool FitMemory(std::size_t bytes) {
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

    // Rows packed one after the other, whatever the strides of the view.
    static void CopyPixels(const ZXing::ImageView& view, std::size_t rowBytes, std::size_t pixelBytes,
                           unsigned char* target) {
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

    void ForgetInherited() {
        platform::CloseDescriptor(socket);
        socket = -1;
        platform::CloseDescriptor(errors);
        errors = -1;
        platform::CloseDescriptor(child.handle);
        child = platform::ChildProcess{};
        faults = 0;
        restUntil = {};
        ReleaseMemory();
    }

    void ReleaseMemory() {
        platform::UnmapSharedMemory(mapping, mappedBytes);
        mapping = nullptr;
        mappedBytes = 0;
        platform::CloseDescriptor(memory);
        memory = -1;
    }

    // The exchange Begin started and Collect ends.
    struct Pending {
        ZXing::DecodeHints hints;
        int width = 0;
        int height = 0;
        const ReadingControl* control = nullptr;
        Clock::time_point began{};
        Clock::time_point deadline{};
        bool active = false;
    };

    Program& (*findProgram)(); // where the helper program lies
    std::string absence;       // why no helper can be run, once known
    Pending pending;
    long owner = 0; // process that started the worker
    platform::ChildProcess child;
    int socket = -1;
    int errors = -1; // the worker's standard error
    std::string errorLine;
    bool errorLineDone = false;
    bool notRunnable = false; // no helper program can be run: frames are read in-process
    int faults = 0;           // in a row
    Clock::time_point restUntil{};
    int memory = -1;
    unsigned char* mapping = nullptr;
    std::size_t mappedBytes = 0;
    bool sharesMemory = false; // the worker maps this thread's copy memory
    bool poolShared = false;   // the worker maps the frame pool
    unsigned long copiedFrames = 0;
};

WorkerClient& ThreadClient() {
    // Per thread: the kernel ends a worker when the thread that spawned it ends, so a
    // worker is only ever used by that thread.
    thread_local WorkerClient client;
    return client;
}

} // namespace

ReadingOutcome ReadInDecodeWorker(const ZXing::ImageView& view, const ZXing::DecodeHints& hints,
                                  const ReadingControl& control) {
    return ThreadClient().Read(view, hints, control);
}

const OverlappedReader& OverlappedDecodeWorker() {
    static const OverlappedReader reader{
        [](const ZXing::ImageView& view, const ZXing::DecodeHints& hints, const ReadingControl& control,
           ReadingOutcome& outcome) { return ThreadClient().Begin(view, hints, control, outcome); },
        [] { return ThreadClient().Collect(); }};
    return reader;
}

PictureOutcome ReadPictureInDecodeWorker(const ZXing::ImageView& view, const ZXing::DecodeHints& hints) {
    return ThreadClient().ReadList(&view, nullptr, hints);
}

PictureOutcome ReadPictureFileInDecodeWorker(const std::string& fileBytes, const ZXing::DecodeHints& hints) {
    // A helper of its own for files, started at the thread's first file.
    thread_local WorkerClient client(PictureProgram);
    return client.ReadList(nullptr, &fileBytes, hints);
}

bool DecodeWorkerAvailable() {
    return ThreadClient().Available();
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

void SendFramesInlineForTesting(bool sendInline) {
    inlineFrames.store(sendInline);
}

void ForgetDecodeWorkerFaultsForTesting() {
    ThreadClient().ForgetFaults();
}

} // namespace vindrel
