// What the library and its decode worker say to each other. Each message travels over a
// stream socket as a 4-byte length followed by that many bytes; both ends are built from
// the same sources, so numbers go in the machine's own layout.
#pragma once

#include "decoder/BarcodeReader.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vindrel::worker {

// A worker of another build must not be talked to.
constexpr std::uint32_t kProtocolVersion = 3;

// Longest message either side sends: a request may carry a whole frame's pixels.
constexpr std::uint32_t kLongestMessage = 256u << 20;
// Longest reply the library takes: far above any barcode's text, far below a burden.
constexpr std::uint32_t kLongestReply = 64u << 10;
// Longest texts a reply may hold, in characters and bytes.
constexpr std::size_t kLongestText = 8192;
constexpr std::size_t kLongestIdentifier = 8;
constexpr std::size_t kLongestFailureMessage = 1024;

// Descriptors the worker finds its socket and the two shared memories at: the one frames
// are copied into, and the pool camera pictures live in (either absent when the worker
// cannot be given read-only access to it).
constexpr int kSocketDescriptor = 3;
constexpr int kCopyDescriptor = 4;
constexpr int kPoolDescriptor = 5;

// Inline: the pixels travel in the request itself, rows packed.
enum class FrameMemory : std::uint8_t { Copy, Pool, Inline };

// Where the pixels lie: in which memory, from which offset, rows how far apart.
struct FrameLayout {
    int width = 0;
    int height = 0;
    ZXing::ImageFormat format = ZXing::ImageFormat::None;
    FrameMemory memory = FrameMemory::Copy;
    std::uint64_t offset = 0;
    std::uint64_t rowStride = 0;
    std::uint64_t memorySize = 0; // bytes of that memory the worker is to map
};

struct Request {
    FrameLayout frame;
    ZXing::DecodeHints hints;
    std::string pixels; // Inline only
};

// How a reading in the worker ended when the reader threw; the host throws the same kind.
enum class FailureKind : std::uint8_t {
    InvalidArgument,
    OutOfRange,
    LengthError,
    DomainError,
    LogicError,
    RangeError,
    OverflowError,
    UnderflowError,
    RuntimeError,
    BadAlloc,
    Other,
};

struct Failure {
    FailureKind kind = FailureKind::Other;
    std::string message;
};

struct Reply {
    bool failed = false;
    BarcodeReading reading; // when !failed
    Failure failure;        // when failed
};

// The worker's first message once it is set up; says whether its system calls are
// filtered (false only where the system has no such filter).
std::string EncodeHello(bool confined);
bool DecodeHello(const std::string& message, bool& confined);

std::string EncodeRequest(const Request& request);
std::optional<Request> DecodeRequest(const std::string& message);

std::string EncodeReply(const Reply& reply);
// Any bytes may come in: nullopt for whatever is not one well-formed reply.
std::optional<Reply> DecodeReply(const std::string& message);

// Why a well-formed reply cannot be the reader's answer to a request with these hints
// (a format the reader has no name for or was not asked for, a content type out of range,
// an orientation no symbol has, texts beyond any symbol's); nullptr when it can be.
const char* ImplausibleReply(const Reply& reply, const ZXing::DecodeHints& asked);

// The failure the worker reports for the exception being handled; call inside a catch.
Failure CurrentFailure();

// Throws the exception a failure stands for.
[[noreturn]] void Rethrow(const Failure& failure);

// One message over a socket that waits; false when the peer is gone or the message is too
// long. The worker's side.
bool SendMessage(int socket, const std::string& message);
bool ReceiveMessage(int socket, std::string& message);

} // namespace vindrel::worker
