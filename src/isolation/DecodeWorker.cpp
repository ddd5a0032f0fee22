#include "DecodeWorker.h"

#include "WorkerClient.h"

namespace vindrel {
namespace {

worker::WorkerClient& ThreadClient() {
    // Per thread: the kernel ends a helper when the thread that spawned it ends, so a
    // helper is only ever used by that thread.
    thread_local worker::WorkerClient client;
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
    thread_local worker::WorkerClient client(worker::PictureProgram);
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
    worker::WorkerClient::SetReplyLimit(milliseconds);
}

unsigned long DecodeWorkerCopiesForTesting() {
    return ThreadClient().CopiedFrames();
}

void SendFramesInlineForTesting(bool sendInline) {
    worker::WorkerClient::SendFramesInline(sendInline);
}

void ForgetDecodeWorkerFaultsForTesting() {
    ThreadClient().ForgetFaults();
}

} // namespace vindrel
