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
constexpr std::uint32_t kProtocolVersion = 2;

// Descriptors the worker finds its socket and the two shared memories at: the one frames
// are copied into, and the pool camera pictures live in (absent when there is no pool).
constexpr int kSocketDescriptor = 3;
constexpr int kCopyDescriptor = 4;
constexpr int kPoolDescriptor = 5;

enum class FrameMemory : std::uint8_t { Copy, Pool };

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

std::string EncodeHello();
bool DecodeHello(const std::string& message);

std::string EncodeRequest(const Request& request);
std::optional<Request> DecodeRequest(const std::string& message);

std::string EncodeReply(const Reply& reply);
std::optional<Reply> DecodeReply(const std::string& message);

// The failure the worker reports for the exception being handled; call inside a catch.
Failure CurrentFailure();

// Throws the exception a failure stands for.
[[noreturn]] void Rethrow(const Failure& failure);

// One message over the socket; false when the peer is gone or the message is too long.
bool SendMessage(int socket, const std::string& message);
bool ReceiveMessage(int socket, std::string& message);

} // namespace vindrel::worker
