// The way to one decode helper and back: framed messages over its socket, each exchange
// held to one absolute deadline that a scan's timeout or stop brings forward, and the
// first line the helper writes to standard error, kept while the host waits.
#pragma once

#include "decoder/BarcodeReader.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace vindrel::worker {

using Clock = std::chrono::steady_clock;

enum class Wait { Done, Gone, Late, Hurried, Interrupted, Unreadable };

// Given up because its scan was stopped, not through any fault of the helper.
bool GivenUpForStop(Wait wait, const ReadingControl& control);

// One request and its reply, or a helper's hello, and what may end waiting for it.
struct Exchange {
    Clock::time_point began;
    Clock::time_point deadline; // the exchange's own limit
    const ReadingControl& control;
    // Once it is to be given up, what has arrived by then is taken, but nothing waited for.
    mutable bool lastLookTaken = false;
};

class WorkerChannel {
public:
    WorkerChannel() = default;
    ~WorkerChannel();
    WorkerChannel(const WorkerChannel&) = delete;
    WorkerChannel& operator=(const WorkerChannel&) = delete;

    // Takes over the host's end of the socket (made non-blocking) and the reading end of
    // the helper's standard error.
    void Open(int socket, int errors);
    // Something to read, or the helper's end, within `milliseconds`.
    bool Readable(int milliseconds) const;
    // A whole message, however the socket takes it in pieces, before the exchange ends.
    Wait Send(const std::string& message, const Exchange& exchange);
    // One whole message of at most `longest` bytes, however it arrives in pieces.
    Wait Receive(std::string& message, std::uint32_t longest, const Exchange& exchange);
    // The helper is to hear nothing more.
    void CloseSocket();
    // Once the helper has ended: closes its standard error, and gives its first line.
    std::string CloseErrors();
    // Closes both, nothing drained: they belong to another process (a forked host's parent).
    void Forget();

private:
    // Waits for the socket (to write when `writing`), draining standard error meanwhile,
    // until the exchange's limit or an interruption.
    Wait Await(bool writing, const Exchange& exchange);
    void DrainErrors();

    int socket = -1;
    int errors = -1; // the helper's standard error
    std::string errorLine;
    bool errorLineDone = false;
};

} // namespace vindrel::worker
