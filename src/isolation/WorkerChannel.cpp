#include "WorkerChannel.h"

#include "WorkerProtocol.h"
#include "platform/Platform.h"

#include <algorithm>
#include <utility>

namespace vindrel::worker {
namespace {

using std::chrono::milliseconds;

// How soon a wait notices that the reading is to be given up.
constexpr int kInterruptCheckMs = 50;
// Once hurried, an exchange (a start included) still gets this long from then or from its
// own start: a healthy reading takes milliseconds, even of a large picture on a busy
// machine, and a start in a sanitizer build under load about a second.
constexpr milliseconds kHurriedReplyLimit{1500};
// Once its scan is stopped, the last exchange (a start included) gets this long: enough
// for a reading already under way, too short for a host to notice the stop waiting.
constexpr milliseconds kFinishingReplyLimit{250};
// Of what a helper writes to standard error, only its first line reaches the host's,
// printable characters only (no terminal controls), and only so much of it.
constexpr std::size_t kLongestErrorLine = 256;

// When the exchange is to be given up: its own deadline, or a while after it was
// hurried or its scan stopped, whichever comes first.
std::pair<Clock::time_point, Wait> LimitOf(const Exchange& exchange) {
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

} // namespace

bool GivenUpForStop(Wait wait, const ReadingControl& control) {
    return wait == Wait::Interrupted ||
           (wait == Wait::Hurried && control.finishingSince.load() != ReadingControl::kNever);
}

WorkerChannel::~WorkerChannel() {
    Forget();
}

void WorkerChannel::Open(int mine, int errorsReading) {
    socket = mine;
    errors = errorsReading;
    errorLine.clear();
    errorLineDone = false;
    platform::SetNonBlocking(socket);
}

bool WorkerChannel::Readable(int milliseconds) const {
    return platform::WaitReadable(socket, milliseconds);
}

// A reply already there is taken even when the limit has passed: that reading ran to its end.
Wait WorkerChannel::Await(bool writing, const Exchange& exchange) {
    for (;;) {
        const bool interrupted = exchange.control.interrupted.load();
        const auto [limit, late] = LimitOf(exchange);
        const auto left = std::chrono::duration_cast<milliseconds>(limit - Clock::now()).count();
        if (interrupted || left <= 0) {
            if (!writing && !exchange.lastLookTaken && (platform::WaitForDescriptors(&socket, 1, -1, 0) & 1u) != 0) {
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

Wait WorkerChannel::Send(const std::string& message, const Exchange& exchange) {
    if (message.size() > kLongestMessage) {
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

Wait WorkerChannel::Receive(std::string& message, std::uint32_t longest, const Exchange& exchange) {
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

// Keeps the first line, drops the rest.
void WorkerChannel::DrainErrors() {
    char chunk[4096];
    for (int reads = 0; errors >= 0 && reads < 256; ++reads) {
        const long got = platform::ReadAvailable(errors, chunk, sizeof chunk);
        if (got < 0) {
            return;
        }
        if (got == 0) {
            // Ended, or closed by the helper: nothing more will come.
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

void WorkerChannel::CloseSocket() {
    platform::CloseDescriptor(socket);
    socket = -1;
}

std::string WorkerChannel::CloseErrors() {
    DrainErrors();
    platform::CloseDescriptor(errors);
    errors = -1;
    std::string line = std::move(errorLine);
    errorLine.clear();
    errorLineDone = false;
    return line;
}

void WorkerChannel::Forget() {
    CloseSocket();
    platform::CloseDescriptor(errors);
    errors = -1;
}

} // namespace vindrel::worker
