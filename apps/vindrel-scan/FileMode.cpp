/*
 * Reads the codes of picture files, or of standard input for the name "-", and prints them through
 * one Printer. ReadFiles passes each name to ReadOne, which lets the library decode the picture
 * and call PrintCode back; a FileCodes on ReadOne's stack carries the printer, the format filter
 * and the count to that callback. A name that gives no picture gets its reason on stderr and the
 * next one is still read, so the exit status is settled after the last.
 */
#include "FileMode.h"

#include "Output.h"

#include <vindrel/vindrel.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace scan {
namespace {

constexpr const char* kStandardInput = "-";
// Far beyond any picture; the library refuses what is larger still.
constexpr std::size_t kLargestInput = std::size_t{256} << 20;
// Ends the name of an EAN code read with its add-on. The spelling has to match what the library
// returns.
constexpr const char* kExtension = " Extention";

// The names of a --formats list, blanks around them dropped.
std::set<std::string> FormatNames(const std::string& list) {
    // "QRCode, EAN-13" gives "QRCode" and, from " EAN-13" with its first letter at 1 and last at
    // 6, the 6 characters "EAN-13". Empty entries are dropped, so an empty list gives an empty
    // set, which PrintCode takes as no filter.
    std::set<std::string> names;
    for (std::size_t start = 0;;) {
        const std::size_t end = list.find(',', start);
        const std::string name = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t first = name.find_first_not_of(" \t");
        if (first != std::string::npos) {
            names.insert(name.substr(first, name.find_last_not_of(" \t") - first + 1));
        }
        if (end == std::string::npos) {
            return names;
        }
        start = end + 1;
    }
}

// What PrintCode needs for one file. It holds references, so it must not outlive the ReadOne call
// that fills it.
struct FileCodes {
    Printer& printer;
    const std::string& file;
    bool withFile;
    const std::set<std::string>& formats; // empty: every format
    int printed = 0;
};

void PrintCode(const qr_code* code, void* user) {
    auto* codes = static_cast<FileCodes*>(user);
    std::string format = code->format;
    // The filter goes by the name without the add-on ending: "EAN-13 Extention" has it at 6, and 6
    // + 10 is the full length of 16, so the base is "EAN-13" and --formats EAN-13 lets it through.
    // The name is still printed whole.
    const std::size_t extension = format.rfind(kExtension);
    const std::string base = extension != std::string::npos && extension + std::strlen(kExtension) == format.size()
                                 ? format.substr(0, extension)
                                 : format;
    if (!codes->formats.empty() && codes->formats.count(base) == 0) {
        return;
    }
    // Built from pointer and length, so a NUL inside the text does not cut it short.
    codes->printer.PictureCode(codes->file, codes->withFile,
                               std::string(code->text, static_cast<std::size_t>(code->text_length)), format,
                               code->corners);
    ++codes->printed;
}

// Standard input whole, or false (with errno) when it cannot be read or holds too much.
bool ReadStandardInput(std::string& bytes) {
#ifdef _WIN32
    // In text mode Windows would turn CR LF into LF and take a Ctrl-Z byte as the end, which
    // spoils picture data.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    char chunk[65536];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
        bytes.append(chunk, got);
        // Checked after each chunk, so endless input stops at most one chunk past the limit.
        if (bytes.size() > kLargestInput) {
            errno = EFBIG;
            return false;
        }
        // A short read means the end or an error, and only ferror tells which.
        if (got < sizeof chunk) {
            return !std::ferror(stdin);
        }
    }
}

// Why a file gave no picture, in the system's words where the system refused it.
std::string WhyNoPicture(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        return error.message();
    }
    if (fs::is_directory(status)) {
        return std::make_error_code(std::errc::is_a_directory).message();
    }
    // Must come before the fopen below, which would wait for a writer on a named pipe.
    if (!fs::is_regular_file(status)) {
        return "not a regular file";
    }
    // Opened only to learn whether reading is permitted, which the status above does not tell.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::strerror(errno);
    }
    std::fclose(file);
    return fs::file_size(path, error) == 0 && !error ? "empty file, not a picture" : "not a picture";
}

// Reads one file's codes; false when it gave no picture or the reading failed.
bool ReadOne(const std::string& file, const Options& o, Printer& printer, bool withFile,
             const std::set<std::string>& formats, bool& anyCode) {
    const bool standardInput = file == kStandardInput;
    const std::string name = standardInput ? "standard input" : file;
    FileCodes codes{printer, file, withFile, formats};
    int found = 0;
    if (standardInput) {
        std::string bytes;
        if (!ReadStandardInput(bytes)) {
            std::fprintf(stderr, "vindrel-scan: %s: %s\n", name.c_str(), std::strerror(errno));
            return false;
        }
        // Empty input counts as no picture without asking the library, and gets a message of its
        // own.
        found = bytes.empty() ? -1
                              : qr_read_image_encoded(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                      bytes.size(), o.ean, PrintCode, &codes);
        if (found == -1) {
            std::fprintf(stderr, "vindrel-scan: %s: %s\n", name.c_str(),
                         bytes.empty() ? "empty, not a picture" : "not a picture");
            return false;
        }
    } else {
        found = qr_read_image_file(file.c_str(), o.ean, PrintCode, &codes);
        if (found == -1) {
            std::fprintf(stderr, "vindrel-scan: %s: %s\n", Escaped(name).c_str(), WhyNoPicture(file).c_str());
            return false;
        }
    }
    if (found < 0) {
        std::fprintf(stderr, "vindrel-scan: %s: reading failed\n", Escaped(name).c_str());
        return false;
    }
    // Counts what was printed, not what was found: a picture with only a QR code, read with
    // --formats EAN-13, leaves this false.
    anyCode = anyCode || codes.printed > 0;
    return true;
}

} // namespace

int ReadFiles(const Options& o) {
    Printer printer(false, o.json, false);
    const std::set<std::string> formats = FormatNames(o.formats);
    const bool withFile = o.files.size() > 1;
    bool anyCode = false;
    bool unreadable = false;
    for (const std::string& file : o.files) {
        if (!ReadOne(file, o, printer, withFile, formats, anyCode)) {
            unreadable = true;
        }
    }
    // One unreadable file decides the status (2) even when others gave codes.
    return unreadable ? kExitNoCamera : anyCode ? 0 : kExitNoCode;
}

} // namespace scan
