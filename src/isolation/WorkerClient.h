// The host's side of one thread's decode helper: a frame or a picture handed over and its
// reply taken and checked, the frame placed where the helper can read it, the helper
// started when needed, ended after anything amiss, and rested after repeated faults.
#pragma once

#include "DecodeWorker.h"
#include "WorkerBackOff.h"
#include "WorkerChannel.h"
#include "WorkerProcess.h"
#include "WorkerProtocol.h"

#include <cstddef>
#include <string>

namespace vindrel::worker {

class WorkerClient {
public:
    explicit WorkerClient(HelperProgram& (*program)() = ScanProgram) : process(program) {}
    ~WorkerClient();
    WorkerClient(const WorkerClient&) = delete;
    WorkerClient& operator=(const WorkerClient&) = delete;

    // Starts the helper unless it runs or rests; false only when no helper can be run.
    bool Available();
    ReadingOutcome Read(const ZXing::ImageView& view, const ZXing::DecodeHints& hints, const ReadingControl& control);
    // Hands the frame to the helper; false when `outcome` is final already.
    bool Begin(const ZXing::ImageView& view, const ZXing::DecodeHints& hints, const ReadingControl& control,
               ReadingOutcome& outcome);
    // The outcome of the frame handed over by Begin.
    ReadingOutcome Collect();
    // Every symbol in a picture, or in the picture a file's bytes decode to (`view` null).
    PictureOutcome ReadList(const ZXing::ImageView* view, const std::string* fileBytes,
                            const ZXing::DecodeHints& hints);

    void KillForTesting() { process.KillForTesting(); }
    long Id() const { return process.Id(); }
    unsigned long CopiedFrames() const { return copiedFrames; }
    void ForgetFaults() { backOff.Forget(); }
    // 0: back to the library's own limit.
    static void SetReplyLimit(int milliseconds);
    static void SendFramesInline(bool inlineFrames);

private:
    enum class Readiness { Ready, InProcess, StartFailed, Unavailable, Interrupted };

    // A running helper for the next exchange, started when none runs and none rests.
    Readiness Prepare(const ReadingControl& control, std::string& trouble);
    WorkerProcess::Start Launch(const ReadingControl& control, std::string& trouble);
    // A forked copy of the host lets go of what belongs to its parent.
    void Adopt();
    // One request and its reply; anything but Done ends the helper, with the reason in
    // `trouble`.
    Wait RequestReply(const std::string& request, std::string& reply, std::uint32_t longest,
                      const ReadingControl& control, std::string& trouble);
    // Ends the helper after an exchange that did not end in Done; says why, for the log.
    std::string Ended(Wait wait, const ReadingControl& control);
    // A frame's exchange that did not end in Done: why, whether on request, whose fault.
    void GiveUp(Wait wait, const ReadingControl& control, ReadingOutcome& outcome);
    // A reply the host cannot believe (`implausible` says why) ends the helper and counts
    // as its fault; any other ends its faults in a row.
    bool Believed(const char* implausible, std::string& trouble);

    bool EnsureMemory();
    // Says where the helper finds the frame: in place when it lies in the frame pool the
    // helper maps, else copied into this thread's memory or into the request itself.
    // False when it cannot be placed.
    bool PlaceFrame(const ZXing::ImageView& view, Request& request);
    bool FitMemory(std::size_t bytes);
    void ReleaseMemory();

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

    WorkerProcess process;
    WorkerBackOff backOff;
    Pending pending;
    int memory = -1; // this thread's copy memory
    unsigned char* mapping = nullptr;
    std::size_t mappedBytes = 0;
    unsigned long copiedFrames = 0;
};

} // namespace vindrel::worker
