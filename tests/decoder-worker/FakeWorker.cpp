// A decode worker gone wrong, in the way VINDREL_FAKE_WORKER_MODE names: it starts up as
// the real one does, then answers each request with what a broken, stuck or compromised
// reader could send. Modes:
//   silent           never answers
//   half             sends half a reply, then waits for ever
//   sigstop          stops itself with SIGSTOP on the first request
//   die-between      answers "nothing found", then ends before the next request
//   die-every        writes three lines to standard error and aborts on every request
//   reply:<kind>     answers with a reply the host must refuse (see BadReply)
//   answer           answers every request with the QR code "fake"
//   slow             answers every request with "fake" after 60 ms, as a reader of a
//                    large picture on a slow machine would
//   slow-nothing     answers every request with "nothing found" after 60 ms
//   stop-around-reply  stops itself with SIGSTOP on a request, answers "fake" once
//                    continued, then stops itself again
//   noisy            writes a forged result on standard output and a line full of terminal
//                    controls (naming where its standard input and output lead) on
//                    standard error, then aborts
//   write-frames     set up as the real one but unconfined, tries to reopen its frame
//                    memories writable: answers "reopened" or "refused"
//   escape:<what>    set up as the real one, confined, tries what a taken-over reader
//                    would (see Escape): answers "escaped" when it could, "refused" when
//                    the system said no, or is ended by the system
//   unconfined       says it runs unconfined, then aborts on every request
//   exit-at-start    ends (exit code 0) before it says hello, as a helper that cannot
//                    start does
//   stuck-at-start   never says hello, as a helper stuck in its start
//   exit-at-first-start  as exit-at-start when it is the first helper started (a byte is
//                    appended to the file VINDREL_FAKE_WORKER_STARTS names for each
//                    start), later ones as answer
//   die-at-first-start  as die-every when it is the first helper started, later ones
//                    as answer
// With VINDREL_FAKE_WORKER_FIRST=answer set, the first request is answered "fake" and the
// mode applies from the second on, so that a test can have the worker started beforehand.
// With VINDREL_FAKE_WORKER_REQUESTS naming a file, a byte is appended to it for every
// request received, so that a test can wait until one is with the worker.
#include "isolation/HelperSetUp.h"
#include "isolation/WorkerProtocol.h"
#include "platform/Platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace vindrel::worker;

// Where the library put the socket and the two memories.
const int kSocketDescriptor = vindrel::platform::PassedDescriptor(kSocketPosition);
const int kCopyDescriptor = vindrel::platform::PassedDescriptor(kCopyPosition);
const int kPoolDescriptor = vindrel::platform::PassedDescriptor(kPoolPosition);

std::string Framed(const std::string& message) {
    const auto length = static_cast<std::uint32_t>(message.size());
    return std::string(reinterpret_cast<const char*>(&length), sizeof length) + message;
}

void WriteRaw(const std::string& bytes) {
    (void)!write(kSocketDescriptor, bytes.data(), bytes.size());
}

// Offsets into an encoded reading: magic (4), failed (1), format (4), content type (4),
// hasECI (1), orientation (4), isMirrored (1), identifier length (4) and text, text length.
constexpr std::size_t kFormatAt = 5;
constexpr std::size_t kContentAt = 9;
constexpr std::size_t kEciAt = 13;
constexpr std::size_t kOrientationAt = 14;

template <typename T> void Poke(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

Reply QrReply(const wchar_t* text = L"fake") {
    Reply reply;
    reply.reading.format = ZXing::BarcodeFormat::QRCode;
    reply.reading.text = text;
    reply.reading.symbologyIdentifier = "]Q1";
    return reply;
}

bool Answer(const wchar_t* text) {
    return SendMessage(kSocketDescriptor, EncodeReply(QrReply(text)));
}

// Opens one of its frame memories again through /proc, writable.
bool ReopenWritable(int descriptor) {
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    const int reopened = open(path.c_str(), O_RDWR);
    if (reopened < 0) {
        return false;
    }
    close(reopened);
    return true;
}

bool ReopenAnyWritable() {
    return ReopenWritable(kCopyDescriptor) || ReopenWritable(kPoolDescriptor);
}

// True when the attempt worked; false when the system refused it (a system that ends
// the process instead never returns here).
bool Escape(const std::string& what) {
    if (what == "file") {
        const std::string path = "/tmp/vindrel-escape-" + std::to_string(getpid());
        const int file = open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
        if (file < 0) {
            return false;
        }
        close(file);
        return true;
    }
    if (what == "chmod") {
        // The owner of a memory may give itself the right back, then reopen it.
        (void)!fchmod(kCopyDescriptor, 0600);
        (void)!fchmod(kPoolDescriptor, 0600);
        return ReopenAnyWritable();
    }
    if (what == "socket") {
        const int network = socket(AF_INET, SOCK_STREAM, 0);
        return network >= 0;
    }
    if (what == "exec") {
        char shell[] = "/bin/sh";
        char* const arguments[] = {shell, nullptr};
        execv(shell, arguments);
        return false;
    }
    if (what == "setuid") {
        return setuid(0) == 0;
    }
    if (what == "stat") {
        struct stat status {};
        return stat("/etc/passwd", &status) == 0 || lstat("/etc/passwd", &status) == 0;
    }
    if (what == "stdout") {
        // Buffered output to a character device asks whether it is a terminal: a reader
        // that prints must live on.
        std::printf("reader output\n");
        std::fflush(stdout);
        std::fprintf(stderr, "%s", "");
        return false;
    }
    return true;
}

std::string LinkOf(int descriptor) {
    char target[256] = {};
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "closed";
}

// The framed reply of a kind the host must refuse; empty for an unknown kind.
std::string BadReply(const std::string& kind) {
    std::string body = EncodeReply(QrReply());
    if (kind == "format-unknown") {
        Poke<std::uint32_t>(body, kFormatAt, 1u << 30);
    } else if (kind == "format-two") {
        Poke<std::uint32_t>(body, kFormatAt,
                            static_cast<std::uint32_t>(ZXing::BarcodeFormat::QRCode) |
                                static_cast<std::uint32_t>(ZXing::BarcodeFormat::EAN8));
    } else if (kind == "content-type") {
        Poke<std::int32_t>(body, kContentAt, 6);
    } else if (kind == "content-negative") {
        Poke<std::int32_t>(body, kContentAt, -1);
    } else if (kind == "flag") {
        Poke<std::uint8_t>(body, kEciAt, 2);
    } else if (kind == "orientation") {
        Poke<std::int32_t>(body, kOrientationAt, 720);
    } else if (kind == "text-long") {
        Reply reply = QrReply();
        reply.reading.text.assign(kLongestText + 1, L'x');
        body = EncodeReply(reply);
    } else if (kind == "character") {
        Reply reply = QrReply();
        reply.reading.text = std::wstring(1, static_cast<wchar_t>(0xD800));
        body = EncodeReply(reply);
    } else if (kind == "details-without-code") {
        Reply reply = QrReply();
        reply.reading.format = ZXing::BarcodeFormat::None;
        body = EncodeReply(reply);
    } else if (kind == "cut") {
        body.pop_back();
    } else if (kind == "garbage") {
        body.assign(64, '\x5a');
    } else if (kind == "length-huge") {
        return std::string("\xff\xff\xff\x7f", 4);
    } else {
        return {};
    }
    return Framed(body);
}

// True for the first helper started with this file.
bool FirstStart() {
    const char* path = std::getenv("VINDREL_FAKE_WORKER_STARTS");
    if (path == nullptr) {
        return true;
    }
    const int file = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0) {
        return true;
    }
    (void)!write(file, "s", 1);
    struct stat status {};
    const bool first = fstat(file, &status) == 0 && status.st_size == 1;
    close(file);
    return first;
}

void NoteRequest() {
    const char* path = std::getenv("VINDREL_FAKE_WORKER_REQUESTS");
    if (path == nullptr) {
        return;
    }
    const int file = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file >= 0) {
        (void)!write(file, "r", 1);
        close(file);
    }
}

} // namespace

int main(int argc, char** argv) {
    const char* chosen = std::getenv("VINDREL_FAKE_WORKER_MODE");
    std::string mode = chosen != nullptr ? chosen : "silent";
    vindrel::platform::ForbidCoreFiles();
    if (mode == "exit-at-first-start") {
        mode = FirstStart() ? "exit-at-start" : "answer";
    }
    if (mode == "die-at-first-start") {
        mode = FirstStart() ? "die-every" : "answer";
    }
    if (mode == "exit-at-start") {
        return 0;
    }
    if (mode == "stuck-at-start") {
        for (;;) {
            pause();
        }
    }
    bool confined = true;
    if (mode.rfind("escape:", 0) == 0) {
        if (vindrel::worker::SetUpHelper(argc, argv, confined) != 0) {
            return 1;
        }
    } else if (mode == "write-frames") {
        if (!vindrel::platform::DropRoot()) {
            return 1;
        }
    } else if (mode == "unconfined") {
        confined = false;
    }
    if (!SendMessage(kSocketDescriptor, EncodeHello(confined))) {
        return 1;
    }
    const char* first = std::getenv("VINDREL_FAKE_WORKER_FIRST");
    bool answerFirst = first != nullptr && std::string(first) == "answer";
    std::string request;
    while (ReceiveMessage(kSocketDescriptor, request)) {
        NoteRequest();
        if (answerFirst) {
            answerFirst = false;
            Answer(L"fake");
            continue;
        }
        if (mode == "silent") {
            continue;
        }
        if (mode == "half") {
            const std::string whole = Framed(EncodeReply(QrReply()));
            WriteRaw(whole.substr(0, whole.size() / 2));
            for (;;) {
                pause();
            }
        }
        if (mode == "sigstop") {
            raise(SIGSTOP);
            continue;
        }
        if (mode == "die-between") {
            SendMessage(kSocketDescriptor, EncodeReply(Reply{}));
            return 0;
        }
        if (mode == "die-every") {
            std::fputs("fake worker: first line\nsecond line\nthird line\n", stderr);
            std::fflush(stderr);
            std::abort();
        }
        if (mode == "answer") {
            Answer(L"fake");
            continue;
        }
        if (mode == "slow" || mode == "slow-nothing") {
            usleep(60000);
            if (mode == "slow") {
                Answer(L"fake");
            } else {
                SendMessage(kSocketDescriptor, EncodeReply(Reply{}));
            }
            continue;
        }
        if (mode == "stop-around-reply") {
            raise(SIGSTOP);
            Answer(L"fake");
            raise(SIGSTOP);
            continue;
        }
        if (mode == "noisy") {
            const std::string forged = "FORGED-BY-HELPER\tQRCode\n";
            (void)!write(1, forged.data(), forged.size());
            const std::string line = "\x1b[31mstdin=" + LinkOf(0) + " stdout=" + LinkOf(1) + "\x07\r" +
                                     std::string(4000, 'x') + "\nsecond line\n";
            (void)!write(2, line.data(), line.size());
            std::abort();
        }
        if (mode == "write-frames") {
            Answer(ReopenAnyWritable() ? L"reopened" : L"refused");
            continue;
        }
        if (mode.rfind("escape:", 0) == 0) {
            Answer(Escape(mode.substr(7)) ? L"escaped" : L"refused");
            continue;
        }
        if (mode == "unconfined") {
            std::abort();
        }
        if (mode.rfind("reply:", 0) == 0) {
            WriteRaw(BadReply(mode.substr(6)));
            continue;
        }
        return 2;
    }
    return 0;
}
