// qr_read_image, qr_read_image_file(_w) and qr_read_image_encoded: every code of a picture the host already has.
#include "vindrel/vindrel.h"

#include "CodeReports.h"
#include "LastError.h"
#include "pictures/Pictures.h"
#include "platform/Platform.h"

#include <string>

namespace {

// Both failure codes are negative because results from 0 upwards are counts of codes found.
constexpr int kBadArguments = -1;
constexpr int kReadingFailed = -2;

// Translates the C interface's number into the reader's layout. An unknown number gives false and
// leaves `layout` untouched, so callers must test the result before using it.
bool LayoutOf(int pixelFormat, vindrel::pictures::PixelLayout& layout) {
    using vindrel::pictures::PixelLayout;
    switch (pixelFormat) {
    case QR_PIXELS_GRAY:
        layout = PixelLayout::Gray;
        return true;
    case QR_PIXELS_BGR:
        layout = PixelLayout::Bgr;
        return true;
    case QR_PIXELS_RGB:
        layout = PixelLayout::Rgb;
        return true;
    case QR_PIXELS_BGRA:
        layout = PixelLayout::Bgra;
        return true;
    case QR_PIXELS_RGBA:
        layout = PixelLayout::Rgba;
        return true;
    default:
        return false;
    }
}

// Serves both the checks made here and a BadInput from the reader, which is why the text names
// both causes.
int BadArguments() noexcept {
    vindrel::SetLastError({"bad arguments, or no picture that can be read"});
    return kBadArguments;
}

int ReadingFailed(const std::string& why) noexcept {
    // With the reason "no memory" the text is "the reading failed: no memory"; without one the
    // colon is left out too.
    vindrel::SetLastError({"the reading failed", why.empty() ? "" : ": ", why.c_str()});
    return kReadingFailed;
}

// Turns an outcome into the return value shared by the qr_read_image functions: -1, -2 or the
// number of codes. Callbacks run only for a picture that was read, on the calling thread and
// before the function returns.
int Deliver(const vindrel::pictures::Outcome& outcome, qr_code_callback callback, void* user) {
    using Status = vindrel::pictures::Outcome::Status;
    if (outcome.status != Status::Read) {
        return outcome.status == Status::BadInput ? BadArguments() : ReadingFailed(outcome.note);
    }
    // Set before the callbacks, which may read it.
    if (outcome.note.empty()) {
        vindrel::ClearLastError();
    } else {
        // A picture can be read and still carry a note. The last error is then set although the
        // result is a count, so success is told by the result, not by an empty error.
        vindrel::SetLastError({outcome.note.c_str()});
    }
    for (const vindrel::pictures::Code& code : outcome.codes) {
        // A null callback is skipped inside CallCodeCallback, so a host can pass none and just
        // take the count. The code's bytes are lent out of `outcome`, which outlives the call.
        vindrel::CallCodeCallback(callback, user, code.text, code.format, code.corners, code.bytes);
    }
    // Counts codes found, not callbacks that succeeded: with three codes and one callback that
    // throws, the result is still 3. A picture without codes gives 0.
    return static_cast<int>(outcome.codes.size());
}

} // namespace

extern "C" {

int qr_read_image(const unsigned char* pixels, int width, int height, int stride, int pixel_format, bool ean_support,
                  qr_code_callback callback, void* user) {
    vindrel::pictures::PixelLayout layout = vindrel::pictures::PixelLayout::Gray;
    // An unknown format is refused before the pixels are touched; the remaining arguments are left
    // to ReadPixels, whose BadInput also becomes -1.
    if (!LayoutOf(pixel_format, layout)) {
        return BadArguments();
    }
    try {
        return Deliver(vindrel::pictures::ReadPixels(pixels, width, height, stride, layout, ean_support), callback,
                       user);
    } catch (...) {
        // The empty reason gives the plain message, as nothing is known here about what was
        // thrown.
        return ReadingFailed({});
    }
}

int qr_read_image_file(const char* path, bool ean_support, qr_code_callback callback, void* user) {
    if (path == nullptr || *path == '\0') {
        return BadArguments();
    }
    try {
        // The path is converted inside the try as well, so an exception from HostPath ends as -2
        // and does not reach the C host.
        return Deliver(vindrel::pictures::ReadFile(vindrel::platform::HostPath(path), ean_support), callback, user);
    } catch (...) {
        return ReadingFailed({});
    }
}

// Differs from the narrow version only in the character type given to HostPath.
int qr_read_image_file_w(const wchar_t* path, bool ean_support, qr_code_callback callback, void* user) {
    if (path == nullptr || *path == L'\0') {
        return BadArguments();
    }
    try {
        return Deliver(vindrel::pictures::ReadFile(vindrel::platform::HostPath(path), ean_support), callback, user);
    } catch (...) {
        return ReadingFailed({});
    }
}

int qr_read_image_encoded(const unsigned char* data, size_t size, bool ean_support, qr_code_callback callback,
                          void* user) {
    try {
        // No argument is tested here: `data` and `size` go to ReadEncoded as given, and Deliver
        // turns its verdict into the result.
        return Deliver(vindrel::pictures::ReadEncoded(data, size, ean_support), callback, user);
    } catch (...) {
        return ReadingFailed({});
    }
}

} // extern "C"
