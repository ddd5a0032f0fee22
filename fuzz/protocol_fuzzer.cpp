// Random messages through both ends of the decode worker's protocol. The worker reads
// pictures a camera showed, so a worker gone wrong must not be able to harm the host with
// its replies. Whatever is accepted must encode back to a message that reads the same.
#include "isolation/WorkerProtocol.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/Content.h>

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

// What the host does with a reply it takes: the reader's name functions must be safe on
// every field that passes the check.
void UseAsTheHostDoes(const Reply& reply, const ZXing::DecodeHints& asked) {
    if (ImplausibleReply(reply, asked) != nullptr || reply.failed ||
        reply.reading.format == ZXing::BarcodeFormat::None) {
        return;
    }
    const char* name = ZXing::ToString(reply.reading.format);
    if (name == nullptr || *name == '\0') {
        Broken("a plausible reply names a format the reader has no name for");
    }
    if (ZXing::ToString(reply.reading.contentType).empty()) {
        Broken("a plausible reply has a content type the reader has no name for");
    }
}

void CheckReply(const std::string& message, std::uint8_t choice) {
    const std::optional<Reply> reply = DecodeReply(message);
    if (!reply) {
        return;
    }
    // The host asks for every format, or for a few.
    ZXing::DecodeHints asked;
    if ((choice & 2) != 0) {
        asked.setFormats(ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::Aztec);
    }
    UseAsTheHostDoes(*reply, asked);
    if (reply->failed) {
        try {
            Rethrow(reply->failure);
        } catch (const std::exception&) {
        }
    }
    // Nothing may change on the way back, nor the length.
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
        CheckReply(message, data[0]);
    } else {
        CheckRequest(message);
    }
    bool confined = false;
    DecodeHello(message, confined);
    return 0;
}
