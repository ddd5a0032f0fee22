// Random messages through both ends of the decode worker's protocol. The worker reads
// pictures a camera showed, so a worker gone wrong must not be able to harm the host with
// its replies. Whatever is accepted must encode back to a message that reads the same.
#include "isolation/WorkerProtocol.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace {

using namespace vindrel::worker;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "protocol_fuzzer: %s\n", what);
    std::abort();
}

void CheckReply(const std::string& message) {
    const std::optional<Reply> reply = DecodeReply(message);
    if (!reply) {
        return;
    }
    if (reply->failed) {
        try {
            Rethrow(reply->failure);
        } catch (const std::exception&) {
        }
    }
    // Flags read as "not zero" come back as 1; nothing else may change, nor the length.
    const std::string encoded = EncodeReply(*reply);
    const std::optional<Reply> again = DecodeReply(encoded);
    if (encoded.size() != message.size() || !again || EncodeReply(*again) != encoded) {
        Broken("an accepted reply does not survive encoding");
    }
}

void CheckRequest(const std::string& message) {
    const std::optional<Request> request = DecodeRequest(message);
    if (!request) {
        return;
    }
    const std::optional<Request> again = DecodeRequest(EncodeRequest(*request));
    if (!again || EncodeRequest(*again) != EncodeRequest(*request)) {
        Broken("an accepted request does not survive encoding");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string message(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0) {
        CheckReply(message);
    } else {
        CheckRequest(message);
    }
    DecodeHello(message);
    return 0;
}
