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
#include <vector>

namespace vindrel::worker {

// A worker of another build must not be talked to.
constexpr std::uint32_t kProtocolVersion = 5;

// Longest message either side sends: a request may carry a whole frame's pixels.
constexpr std::uint32_t kLongestMessage = 256u << 20;
// Longest reply the library takes: far above any barcode's text, far below a burden.
constexpr std::uint32_t kLongestReply = 64u << 10;
// Longest texts a reply may hold, in characters and bytes.
constexpr std::size_t kLongestText = 8192;
constexpr std::size_t kLongestIdentifier = 8;
constexpr std::size_t kLongestFailureMessage = 1024;

// Positions among the descriptors passed to the worker of its socket and the two shared
// memories: the one frames are copied into, and the pool camera pictures live in (either
// absent when the worker cannot be given read-only access to it).
constexpr int kSocketPosition = 0;
constexpr int kCopyPosition = 1;
constexpr int kPoolPosition = 2;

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

// The checks of ImplausibleReply for a symbol found.
const char* ImplausibleReading(const BarcodeReading& reading, const ZXing::DecodeHints& asked);

// Why the corners of a symbol found cannot lie in a picture of this size (they may reach
// a picture's size beyond its edges, no further); nullptr when they can.
const char* ImplausibleCorners(const BarcodeReading& reading, int width, int height);

// Why a well-formed reply cannot be the reader's answer to a request with these hints
// (a format the reader has no name for or was not asked for, a content type out of range,
// an orientation no symbol has, texts beyond any symbol's); nullptr when it can be.
const char* ImplausibleReply(const Reply& reply, const ZXing::DecodeHints& asked);

// -- Every symbol in a picture: the picture's pixels laid out as for a Request, or the
// bytes of a picture file, which the worker decodes itself.

// Longest list reply the library takes: room for the most symbols a reading returns.
constexpr std::uint32_t kLongestListReply = 16u << 20;
// Largest picture a decoded file may give, in pixels.
constexpr std::uint64_t kLargestPicture = std::uint64_t{1} << 30;

struct ListRequest {
    Request request;      // pixels as for one symbol; for a file, its bytes Inline
    bool encoded = false; // the pixels are a picture file's bytes
};

struct ListReply {
    bool failed = false;
    Failure failure;          // when failed
    bool notAPicture = false; // the file's bytes decode to no picture
    int width = 0;            // the picture read
    int height = 0;
    std::vector<BarcodeReading> readings;
};

std::string EncodeListRequest(const ListRequest& request);
// nullopt for whatever is not a list request, one request of the other kind included.
std::optional<ListRequest> DecodeListRequest(const std::string& message);

std::string EncodeListReply(const ListReply& reply);
std::optional<ListReply> DecodeListReply(const std::string& message);

// Why a well-formed list reply cannot be the reader's answer to this request (a picture
// of another size, more symbols than asked for, a symbol the one-symbol reply could not
// hold, corners beyond the picture); nullptr when it can be.
const char* ImplausibleListReply(const ListReply& reply, const ListRequest& asked);

// The failure the worker reports for the exception being handled; call inside a catch.
Failure CurrentFailure();

// Throws the exception a failure stands for.
[[noreturn]] void Rethrow(const Failure& failure);

// One message over a socket that waits; false when the peer is gone or the message is too
// long. The worker's side.
bool SendMessage(int socket, const std::string& message);
bool ReceiveMessage(int socket, std::string& message);

} // namespace vindrel::worker
