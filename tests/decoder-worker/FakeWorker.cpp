// A decode worker gone wrong, in the way VINDREL_FAKE_WORKER_MODE names: it starts up as
// the real one does, then answers each request with what a broken, stuck or compromised
// reader could send. Modes:
//   silent           never answers
//   half             sends half a reply, then waits for ever
//   sigstop          stops itself with SIGSTOP on the first request
//   die-between      answers "nothing found", then ends before the next request
//   die-every        writes three lines to standard error and aborts on every request
//   reply:<kind>     answers with a reply the host must refuse (see BadReply)
// With VINDREL_FAKE_WORKER_REQUESTS naming a file, a byte is appended to it for every
// request received, so that a test can wait until one is with the worker.
#include "isolation/WorkerProtocol.h"
#include "platform/Platform.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace vindrel::worker;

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

Reply QrReply() {
    Reply reply;
    reply.reading.format = ZXing::BarcodeFormat::QRCode;
    reply.reading.text = L"fake";
    reply.reading.symbologyIdentifier = "]Q1";
    return reply;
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

int main() {
    const char* chosen = std::getenv("VINDREL_FAKE_WORKER_MODE");
    const std::string mode = chosen != nullptr ? chosen : "silent";
    vindrel::platform::ForbidCoreFiles();
    if (!SendMessage(kSocketDescriptor, EncodeHello())) {
        return 1;
    }
    std::string request;
    while (ReceiveMessage(kSocketDescriptor, request)) {
        NoteRequest();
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
        if (mode.rfind("reply:", 0) == 0) {
            WriteRaw(BadReply(mode.substr(6)));
            continue;
        }
        return 2;
    }
    return 0;
}
