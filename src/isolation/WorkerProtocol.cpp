/*
 * Turns the helper's hello, requests and replies into byte strings and back, and sends or receives
 * such a string over a socket behind a 32-bit length. Each encoder writes its fields through
 * Writer in a fixed order that the matching decoder repeats through Reader, so both must change
 * together. Decoders check form: the right magic, enough bytes, none left over. Whether a
 * well-formed reply can be true is judged afterwards by the Implausible functions, which return
 * null when they find nothing wrong. Exceptions cross as a kind and a message, made by
 * CurrentFailure and thrown again by Rethrow.
 */
#include "WorkerProtocol.h"

#include "platform/Platform.h"

#include <array>
#include <cstring>
#include <new>

namespace vindrel::worker {
namespace {

// Each kind of message opens with its own number, so a list reply read as a single one is refused
// at its first field. The letters read from the high byte down: 0x56 'V', 0x44 'D', 0x57 'W', 0x48
// 'H'. Put copies in machine order, so a little-endian machine sends them reversed.
constexpr std::uint32_t kHelloMagic = 0x56445748;       // "VDWH"
constexpr std::uint32_t kRequestMagic = 0x56445752;     // "VDWR"
constexpr std::uint32_t kReplyMagic = 0x56445741;       // "VDWA"
constexpr std::uint32_t kListRequestMagic = 0x5644574C; // "VDWL"
constexpr std::uint32_t kListReplyMagic = 0x56445753;   // "VDWS"

// Lays fields end to end without padding, names or type marks, so nothing but the agreed order and
// widths tells the reader where a field begins.
class Writer {
public:
    // The width sent is that of the deduced T. Callers cast to fixed-width types because a bare
    // enum or size_t would tie the layout to its declaration and shift every later field.
    template <typename T> Writer& Put(T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
        return *this;
    }
    // The length goes first, so the text may hold zero bytes; a three-character text takes 4 + 3 =
    // 7 bytes.
    Writer& PutText(const std::string& text) {
        Put(static_cast<std::uint32_t>(text.size()));
        bytes += text;
        return *this;
    }
    std::string bytes;
};

// Takes fields back in the order Writer put them. A failed read ends the decoding: after GetText
// fails, the offset may already stand behind the length, so the reader must not be used further.
class Reader {
public:
    explicit Reader(const std::string& message) : bytes(message) {}

    template <typename T> bool Get(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        // The offset never passes the end, so this subtraction cannot wrap. With 10 bytes and
        // offset 8, a 4-byte field finds only 2 left and is refused.
        if (bytes.size() - offset < sizeof value) {
            return false;
        }
        // Copied rather than read through a cast pointer, because one-byte flags and texts leave
        // later fields at unaligned offsets.
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        offset += sizeof value;
        return true;
    }
    bool GetText(std::string& text) {
        std::uint32_t length = 0;
        // The announced length is held against the bytes really left before anything is assigned,
        // so a huge length in a short message costs no memory.
        if (!Get(length) || bytes.size() - offset < length) {
            return false;
        }
        text.assign(bytes, offset, length);
        offset += length;
        return true;
    }
    // Decoders ask this last; trailing bytes mean that the two sides disagree on the layout.
    bool Finished() const { return offset == bytes.size(); }

private:
    // Only a reference: the message must outlive the reader, so do not pass a temporary.
    const std::string& bytes;
    std::size_t offset = 0;
};

// Bits 0 to 30; shifting a signed 1 by 31, as the loops below would with one more, leaves int's
// positive range.
constexpr int kFormatBits = 31;

// Rebuilds the set as a plain number by testing one flag at a time: flags at bits 0 and 3 give 1 +
// 8 = 9. FormatsOf does the reverse.
std::uint32_t FormatBits(ZXing::BarcodeFormats formats) {
    std::uint32_t bits = 0;
    for (int bit = 0; bit < kFormatBits; ++bit) {
        if (formats.testFlag(static_cast<ZXing::BarcodeFormat>(1 << bit))) {
            bits |= 1u << bit;
        }
    }
    return bits;
}

// Bit 31 is not looked at, so it is dropped without an error.
ZXing::BarcodeFormats FormatsOf(std::uint32_t bits) {
    ZXing::BarcodeFormats formats;
    for (int bit = 0; bit < kFormatBits; ++bit) {
        if ((bits & (1u << bit)) != 0) {
            formats |= static_cast<ZXing::BarcodeFormat>(1 << bit);
        }
    }
    return formats;
}

std::uint8_t Flag(bool value) {
    return value ? 1 : 0;
}

// Shared by single and list replies, and mirrored by GetReading. The corners need no count because
// their number is fixed; texts carry theirs.
void PutReading(Writer& writer, const BarcodeReading& reading) {
    writer.Put(static_cast<std::uint32_t>(reading.format))
        .Put(static_cast<std::int32_t>(reading.contentType))
        .Put(Flag(reading.hasECI))
        .Put(static_cast<std::int32_t>(reading.orientation))
        .Put(Flag(reading.isMirrored))
        .PutText(reading.symbologyIdentifier)
        .PutText(reading.bytes);
    for (const int coordinate : reading.corners) {
        writer.Put(static_cast<std::int32_t>(coordinate));
    }
    // Counts characters, not bytes, and each is widened to 32 bits whatever the size of wchar_t:
    // "ab" takes 4 + 2 * 4 = 12 bytes.
    writer.Put(static_cast<std::uint32_t>(reading.text.size()));
    for (const wchar_t character : reading.text) {
        writer.Put(static_cast<std::uint32_t>(character));
    }
}

// On false the reading may be half filled and must be thrown away. Format, content type and
// orientation are taken as they come; ImplausibleReading judges them later.
bool GetReading(Reader& reader, BarcodeReading& reading) {
    std::uint32_t format = 0;
    std::int32_t contentType = 0;
    std::uint8_t hasECI = 0;
    std::int32_t orientation = 0;
    std::uint8_t isMirrored = 0;
    std::uint32_t length = 0;
    if (!reader.Get(format) || !reader.Get(contentType) || !reader.Get(hasECI) || hasECI > 1 ||
        !reader.Get(orientation) || !reader.Get(isMirrored) || isMirrored > 1 ||
        !reader.GetText(reading.symbologyIdentifier) || !reader.GetText(reading.bytes)) {
        return false;
    }
    for (int& coordinate : reading.corners) {
        std::int32_t value = 0;
        if (!reader.Get(value)) {
            return false;
        }
        coordinate = value;
    }
    // Checked before the reserve below, which would otherwise ask for as much memory as any 32-bit
    // length announces.
    if (!reader.Get(length) || length > kLongestText) {
        return false;
    }
    reading.text.reserve(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        std::uint32_t character = 0;
        if (!reader.Get(character)) {
            return false;
        }
        reading.text.push_back(static_cast<wchar_t>(character));
    }
    reading.format = static_cast<ZXing::BarcodeFormat>(format);
    reading.contentType = static_cast<ZXing::ContentType>(contentType);
    reading.hasECI = hasECI != 0;
    reading.orientation = orientation;
    reading.isMirrored = isMirrored != 0;
    return true;
}

} // namespace

// Nine bytes as DecodeHello reads them: magic 4, version 4, flag 1.
std::string EncodeHello(bool confined) {
    return Writer().Put(kHelloMagic).Put(kProtocolVersion).Put(static_cast<std::uint8_t>(confined ? 1 : 0)).bytes;
}

// A helper speaking another protocol version is refused here, before any request is sent to it.
// `confined` is written only on success.
bool DecodeHello(const std::string& message, bool& confined) {
    Reader reader(message);
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    std::uint8_t flag = 0;
    if (!reader.Get(magic) || !reader.Get(version) || !reader.Get(flag) || !reader.Finished() || magic != kHelloMagic ||
        version != kProtocolVersion || flag > 1) {
        return false;
    }
    confined = flag == 1;
    return true;
}

std::string EncodeRequest(const Request& request) {
    const ZXing::DecodeHints& hints = request.hints;
    Writer writer;
    // Frame offset, row stride, memory size and the last four numbers before the texts go in
    // uncast. Their declared types must stay as wide as the variables DecodeRequest reads them
    // into, or all that follows is misread.
    writer.Put(kRequestMagic)
        .Put(static_cast<std::int32_t>(request.frame.width))
        .Put(static_cast<std::int32_t>(request.frame.height))
        .Put(static_cast<std::uint32_t>(request.frame.format))
        .Put(static_cast<std::uint8_t>(request.frame.memory))
        .Put(request.frame.offset)
        .Put(request.frame.rowStride)
        .Put(request.frame.memorySize)
        .Put(FormatBits(hints.formats()))
        .Put(Flag(hints.tryHarder()))
        .Put(Flag(hints.tryRotate()))
        .Put(Flag(hints.tryDownscale()))
        .Put(Flag(hints.isPure()))
        .Put(Flag(hints.tryCode39ExtendedMode()))
        .Put(Flag(hints.validateCode39CheckSum()))
        .Put(Flag(hints.validateITFCheckSum()))
        .Put(Flag(hints.returnCodabarStartEnd()))
        .Put(Flag(hints.returnErrors()))
        .Put(static_cast<std::uint8_t>(hints.binarizer()))
        .Put(static_cast<std::uint8_t>(hints.eanAddOnSymbol()))
        .Put(hints.minLineCount())
        .Put(hints.maxNumberOfSymbols())
        .Put(hints.downscaleFactor())
        .Put(hints.downscaleThreshold())
        .PutText(hints.characterSet())
        .PutText(request.pixels);
    // A plain return would copy this member, pixels included, since only whole local objects are
    // moved implicitly.
    return std::move(writer.bytes);
}

// Accepts any request that is complete and names a known frame memory. Sizes, stride, image format
// and the enum-valued hints are not range-checked here, so whoever uses the frame has to check
// them against the memory it really has.
std::optional<Request> DecodeRequest(const std::string& message) {
    Reader reader(message);
    std::uint32_t magic = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t format = 0;
    std::uint8_t memory = 0;
    std::uint64_t offset = 0;
    std::uint64_t rowStride = 0;
    std::uint64_t memorySize = 0;
    std::uint32_t formats = 0;
    // In the order EncodeRequest puts them, from tryHarder to returnErrors; the indexes used below
    // depend on it.
    std::uint8_t flags[9] = {};
    std::uint8_t binarizer = 0;
    std::uint8_t eanAddOn = 0;
    std::uint8_t minLineCount = 0;
    std::uint8_t maxNumberOfSymbols = 0;
    std::uint8_t downscaleFactor = 0;
    std::uint16_t downscaleThreshold = 0;
    std::string characterSet;
    std::string pixels;
    bool read = reader.Get(magic) && magic == kRequestMagic && reader.Get(width) && reader.Get(height) &&
                reader.Get(format) && reader.Get(memory) && memory <= static_cast<std::uint8_t>(FrameMemory::Inline) &&
                reader.Get(offset) && reader.Get(rowStride) && reader.Get(memorySize) && reader.Get(formats);
    // Once `read` is false no further Get runs, so a missing field cannot make later ones come
    // from the wrong place.
    for (std::uint8_t& flag : flags) {
        read = read && reader.Get(flag);
    }
    read = read && reader.Get(binarizer) && reader.Get(eanAddOn) && reader.Get(minLineCount) &&
           reader.Get(maxNumberOfSymbols) && reader.Get(downscaleFactor) && reader.Get(downscaleThreshold) &&
           reader.GetText(characterSet) && reader.GetText(pixels) && reader.Finished();
    if (!read) {
        return std::nullopt;
    }
    Request request;
    request.frame.width = width;
    request.frame.height = height;
    request.frame.format = static_cast<ZXing::ImageFormat>(format);
    request.frame.memory = static_cast<FrameMemory>(memory);
    request.frame.offset = offset;
    request.frame.rowStride = rowStride;
    request.frame.memorySize = memorySize;
    // Any nonzero flag byte counts as set here, whereas hello and reply flags above 1 are refused.
    request.hints.setFormats(FormatsOf(formats))
        .setTryHarder(flags[0] != 0)
        .setTryRotate(flags[1] != 0)
        .setTryDownscale(flags[2] != 0)
        .setIsPure(flags[3] != 0)
        .setTryCode39ExtendedMode(flags[4] != 0)
        .setValidateCode39CheckSum(flags[5] != 0)
        .setValidateITFCheckSum(flags[6] != 0)
        .setReturnCodabarStartEnd(flags[7] != 0)
        .setReturnErrors(flags[8] != 0)
        .setBinarizer(static_cast<ZXing::Binarizer>(binarizer))
        .setEanAddOnSymbol(static_cast<ZXing::EanAddOnSymbol>(eanAddOn))
        .setMinLineCount(minLineCount)
        .setMaxNumberOfSymbols(maxNumberOfSymbols)
        .setDownscaleFactor(downscaleFactor)
        .setDownscaleThreshold(downscaleThreshold)
        .setCharacterSet(std::move(characterSet));
    request.pixels = std::move(pixels);
    return request;
}

std::string EncodeReply(const Reply& reply) {
    Writer writer;
    writer.Put(kReplyMagic).Put(Flag(reply.failed));
    // A failed reply ends after its message; GetReplyHead refuses one with anything behind it.
    if (reply.failed) {
        writer.Put(static_cast<std::uint8_t>(reply.failure.kind)).PutText(reply.failure.message);
        return std::move(writer.bytes);
    }
    PutReading(writer, reply.reading);
    return std::move(writer.bytes);
}

namespace {

// The head every reply starts with: its kind, whether the reading failed and, if so, the
// failure, which must end the message. Nothing when unreadable; else whether it failed.
std::optional<bool> GetReplyHead(Reader& reader, std::uint32_t expectedMagic, Failure& failure) {
    std::uint32_t magic = 0;
    std::uint8_t failed = 0;
    if (!reader.Get(magic) || magic != expectedMagic || !reader.Get(failed) || failed > 1) {
        return std::nullopt;
    }
    if (failed == 0) {
        // A present value of false, not an empty optional: the reader now stands at the first
        // field of the result.
        return false;
    }
    std::uint8_t kind = 0;
    // The bound comes before the cast, so Other has to stay the last kind; one added after it
    // would be refused as unreadable.
    if (!reader.Get(kind) || kind > static_cast<std::uint8_t>(FailureKind::Other) || !reader.GetText(failure.message) ||
        !reader.Finished()) {
        return std::nullopt;
    }
    failure.kind = static_cast<FailureKind>(kind);
    return true;
}

} // namespace

std::optional<Reply> DecodeReply(const std::string& message) {
    Reader reader(message);
    Reply reply;
    const std::optional<bool> failed = GetReplyHead(reader, kReplyMagic, reply.failure);
    // Tests for an unreadable head, not for a failed reading; that is the value inside, taken
    // below.
    if (!failed) {
        return std::nullopt;
    }
    reply.failed = *failed;
    if (reply.failed) {
        return reply;
    }
    if (!GetReading(reader, reply.reading) || !reader.Finished()) {
        return std::nullopt;
    }
    return reply;
}

// Returns null for a believable reply, else a fixed text saying what is wrong. Corners are not
// looked at, as the picture's size is not known here; ImplausibleCorners does that.
const char* ImplausibleReply(const Reply& reply, const ZXing::DecodeHints& asked) {
    if (reply.failed) {
        return reply.failure.message.size() > kLongestFailureMessage ? "failure message too long" : nullptr;
    }
    const BarcodeReading& reading = reply.reading;
    // Has to be settled before ImplausibleReading, whose bit test lets a format of zero through.
    if (reading.format == ZXing::BarcodeFormat::None) {
        // Nothing found carries nothing else.
        const bool empty = reading.text.empty() && reading.bytes.empty() && reading.symbologyIdentifier.empty() &&
                           reading.contentType == ZXing::ContentType::Text && !reading.hasECI &&
                           reading.orientation == 0 && !reading.isMirrored && reading.corners == std::array<int, 8>{};
        return empty ? nullptr : "details without a barcode";
    }
    return ImplausibleReading(reading, asked);
}

const char* ImplausibleReading(const BarcodeReading& reading, const ZXing::DecodeHints& asked) {
    const auto format = static_cast<std::uint32_t>(reading.format);
    // Exactly one of the reader's own format flags, and one that was asked for.
    const auto known = static_cast<std::uint32_t>(ZXing::BarcodeFormat::Any);
    // A single flag shares no bit with the number below it: 8 & 7 is 0, but 12 & 11 is 8, so two
    // flags at once are refused. The second test refuses bits outside Any.
    if ((format & (format - 1)) != 0 || (format & ~known) != 0) {
        return "unknown barcode format";
    }
    // An empty set of formats sets no restriction, so it must not be taken as "none allowed".
    if (!asked.formats().empty() && !asked.formats().testFlag(reading.format)) {
        return "barcode format not asked for";
    }
    // The value was cast from a raw number and may match no enumerator; the range test relies on
    // Text being the first and UnknownECI the last.
    const auto contentType = static_cast<int>(reading.contentType);
    if (contentType < static_cast<int>(ZXing::ContentType::Text) ||
        contentType > static_cast<int>(ZXing::ContentType::UnknownECI)) {
        return "unknown content type";
    }
    if (reading.orientation < -180 || reading.orientation > 180) {
        return "orientation out of range";
    }
    // GetReading has limited only the text; for the bytes and the identifier this is the first
    // limit besides the message's own.
    if (reading.text.size() > kLongestText || reading.bytes.size() > kLongestText ||
        reading.symbologyIdentifier.size() > kLongestIdentifier) {
        return "text too long";
    }
    if (!platform::HoldsOnlyCharacters(reading.text)) {
        return "text holds no character";
    }
    return nullptr;
}

// Corners alternate x and y and may lie outside the picture by up to its own size: at width 640, x
// may run from -640 to 1280. The sums use long long because twice a large width would overflow
// int.
const char* ImplausibleCorners(const BarcodeReading& reading, int width, int height) {
    for (std::size_t i = 0; i < reading.corners.size(); i += 2) {
        const long long x = reading.corners[i];
        const long long y = reading.corners[i + 1];
        if (x < -static_cast<long long>(width) || x > 2LL * width || y < -static_cast<long long>(height) ||
            y > 2LL * height) {
            return "corners beyond the picture";
        }
    }
    return nullptr;
}

// Five bytes of head, then a complete single request with its own magic, so the frame and hints
// keep one layout.
std::string EncodeListRequest(const ListRequest& request) {
    return Writer().Put(kListRequestMagic).Put(Flag(request.encoded)).bytes + EncodeRequest(request.request);
}

std::optional<ListRequest> DecodeListRequest(const std::string& message) {
    Reader reader(message);
    std::uint32_t magic = 0;
    std::uint8_t encoded = 0;
    if (!reader.Get(magic) || magic != kListRequestMagic || !reader.Get(encoded) || encoded > 1) {
        return std::nullopt;
    }
    // Both reads succeeded, so at least these five bytes exist and substr cannot throw.
    // DecodeRequest also refuses trailing bytes, which covers the whole message.
    std::optional<Request> request = DecodeRequest(message.substr(sizeof magic + sizeof encoded));
    if (!request) {
        return std::nullopt;
    }
    ListRequest list;
    list.request = std::move(*request);
    list.encoded = encoded != 0;
    return list;
}

std::string EncodeListReply(const ListReply& reply) {
    Writer writer;
    writer.Put(kListReplyMagic).Put(Flag(reply.failed));
    if (reply.failed) {
        writer.Put(static_cast<std::uint8_t>(reply.failure.kind)).PutText(reply.failure.message);
        return std::move(writer.bytes);
    }
    writer.Put(Flag(reply.notAPicture))
        .Put(static_cast<std::int32_t>(reply.width))
        .Put(static_cast<std::int32_t>(reply.height))
        .Put(static_cast<std::uint32_t>(reply.readings.size()));
    for (const BarcodeReading& reading : reply.readings) {
        PutReading(writer, reading);
    }
    return std::move(writer.bytes);
}

std::optional<ListReply> DecodeListReply(const std::string& message) {
    Reader reader(message);
    ListReply reply;
    const std::optional<bool> failed = GetReplyHead(reader, kListReplyMagic, reply.failure);
    if (!failed) {
        return std::nullopt;
    }
    reply.failed = *failed;
    if (reply.failed) {
        return reply;
    }
    std::uint8_t notAPicture = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t count = 0;
    // No reading returns more symbols than it may be asked for (an 8-bit count).
    if (!reader.Get(notAPicture) || notAPicture > 1 || !reader.Get(width) || !reader.Get(height) ||
        !reader.Get(count) || count > 255) {
        return std::nullopt;
    }
    reply.notAPicture = notAPicture != 0;
    reply.width = width;
    reply.height = height;
    // The count is at most 255 by now, so this stays small even if the readings themselves turn
    // out to be missing.
    reply.readings.resize(count);
    for (BarcodeReading& reading : reply.readings) {
        if (!GetReading(reader, reading)) {
            return std::nullopt;
        }
    }
    if (!reader.Finished()) {
        return std::nullopt;
    }
    return reply;
}

// The reply's size is settled before the readings, because their corners are measured against it.
const char* ImplausibleListReply(const ListReply& reply, const ListRequest& asked) {
    if (reply.failed) {
        return reply.failure.message.size() > kLongestFailureMessage ? "failure message too long" : nullptr;
    }
    if (reply.notAPicture) {
        const bool empty = reply.width == 0 && reply.height == 0 && reply.readings.empty();
        // Only a file's bytes can turn out to be no picture; when pixels were sent, that answer is
        // itself unbelievable.
        return !asked.encoded ? "no picture in a picture" : empty ? nullptr : "details without a picture";
    }
    if (asked.encoded) {
        // The host does not know a file's picture size and can only bound it. Values below 1 go
        // first, so no negative is cast, and the product is taken in 64 bits: 65536 * 65536 would
        // wrap to 0 in 32.
        if (reply.width < 1 || reply.height < 1 ||
            static_cast<std::uint64_t>(reply.width) * static_cast<std::uint64_t>(reply.height) > kLargestPicture) {
            return "picture size out of range";
        }
    } else if (reply.width != asked.request.frame.width || reply.height != asked.request.frame.height) {
        return "picture size not the one sent";
    }
    if (reply.readings.size() > static_cast<std::size_t>(asked.request.hints.maxNumberOfSymbols())) {
        return "more symbols than asked for";
    }
    for (const BarcodeReading& reading : reply.readings) {
        // ImplausibleReading does not refuse a zero format by its bits, and a list holds only
        // symbols that were found.
        if (reading.format == ZXing::BarcodeFormat::None) {
            return "symbol without a format";
        }
        if (const char* why = ImplausibleReading(reading, asked.request.hints)) {
            return why;
        }
        if (const char* why = ImplausibleCorners(reading, reply.width, reply.height)) {
            return why;
        }
    }
    return nullptr;
}

// Call it only inside a catch handler: it throws the current exception again to sort it by type,
// and with none in flight that ends the program.
Failure CurrentFailure() {
    // Most derived kinds first.
    try {
        throw;
    } catch (const std::invalid_argument& e) {
        return {FailureKind::InvalidArgument, e.what()};
    } catch (const std::out_of_range& e) {
        return {FailureKind::OutOfRange, e.what()};
    } catch (const std::length_error& e) {
        return {FailureKind::LengthError, e.what()};
    } catch (const std::domain_error& e) {
        return {FailureKind::DomainError, e.what()};
    } catch (const std::logic_error& e) {
        return {FailureKind::LogicError, e.what()};
    } catch (const std::range_error& e) {
        return {FailureKind::RangeError, e.what()};
    } catch (const std::overflow_error& e) {
        return {FailureKind::OverflowError, e.what()};
    } catch (const std::underflow_error& e) {
        return {FailureKind::UnderflowError, e.what()};
    } catch (const std::runtime_error& e) {
        return {FailureKind::RuntimeError, e.what()};
    } catch (const std::bad_alloc&) {
        // No text is kept, as Rethrow has no place for one in a bare bad_alloc.
        return {FailureKind::BadAlloc, {}};
    } catch (const std::exception& e) {
        return {FailureKind::Other, e.what()};
    } catch (...) {
        return {FailureKind::Other, "Unknown exception while reading a barcode"};
    }
}

// Never returns. Callers get the standard type back with its message, but a class derived from one
// of these arrives as the listed base, such as std::system_error as runtime_error.
void Rethrow(const Failure& failure) {
    const std::string& what = failure.message;
    switch (failure.kind) {
    case FailureKind::InvalidArgument:
        throw std::invalid_argument(what);
    case FailureKind::OutOfRange:
        throw std::out_of_range(what);
    case FailureKind::LengthError:
        throw std::length_error(what);
    case FailureKind::DomainError:
        throw std::domain_error(what);
    case FailureKind::LogicError:
        throw std::logic_error(what);
    case FailureKind::RangeError:
        throw std::range_error(what);
    case FailureKind::OverflowError:
        throw std::overflow_error(what);
    case FailureKind::UnderflowError:
        throw std::underflow_error(what);
    case FailureKind::BadAlloc:
        throw std::bad_alloc();
    // Both leave the switch for the throw at the end, which also catches a kind that matches no
    // case.
    case FailureKind::RuntimeError:
    case FailureKind::Other:
        break;
    }
    throw std::runtime_error(what);
}

// The length counts the body alone. An overlong message is refused before anything is written, so
// the stream stays in step.
bool SendMessage(int socket, const std::string& message) {
    if (message.size() > kLongestMessage) {
        return false;
    }
    // One write for header and body keeps the round trip to one system call each way.
    std::string framed = Writer().Put(static_cast<std::uint32_t>(message.size())).bytes;
    framed += message;
    return platform::SendAll(socket, framed.data(), framed.size());
}

bool ReceiveMessage(int socket, std::string& message) {
    std::uint32_t length = 0;
    // The limit is tested before the resize, so the other side cannot make this one allocate more.
    // After such a refusal the body is still unread, and the socket cannot serve for another
    // message.
    if (!platform::ReceiveAll(socket, &length, sizeof length) || length > kLongestMessage) {
        return false;
    }
    message.resize(length);
    // An empty body is complete with its length; there is nothing more to wait for.
    return length == 0 || platform::ReceiveAll(socket, message.data(), length);
}

} // namespace vindrel::worker
