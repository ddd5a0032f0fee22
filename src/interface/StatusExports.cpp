// The exports for hosts that cannot catch C++ exceptions: nothing leaves them. What
// happened comes back as a number, and why as the calling thread's error text.
#include "vindrel/vindrel.h"

#include "GatewayHandle.h"
#include "LastError.h"
#include "camera/NoDisplayError.h"
#include "platform/Platform.h"
#include "vindrel/vindrel.hpp"

#include <opencv2/core.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

using vindrel::AsGateway;

namespace {

// The numbers cross the C interface as plain ints, so a host depends on each value staying as it
// is. Zero is success, positive values are failures of a call on a real gateway, and the one
// negative value means there was no gateway to call.
enum Status : int {
    kDone = 0,
    kNoCamera = 1,
    kRefused = 2,
    kNoDisplay = 3,
    kNotWritten = 4,
    kOtherFailure = 5,
    kNullHandle = -1,
};

// Stores the text and hands the status straight back, so an export can fail in a single return
// statement. The pieces are bare pointers: whatever they point into must live until this call
// ends.
int Fail(int status, std::initializer_list<const char*> why) noexcept {
    vindrel::SetLastError(why);
    return status;
}

// Clearing the text on success keeps an earlier failure's reason from being read as this call's.
int Done() noexcept {
    vindrel::ClearLastError();
    return kDone;
}

// Runs `call`, turning whatever it throws into a status and the thread's error text.
template <typename Call> int Guarded(Call&& call) noexcept {
    // The handlers are tried in order, so the specific types must stay above std::exception:
    // std::bad_alloc and cv::Exception both derive from it and would otherwise lose their own
    // texts. The last handler matters because the function is noexcept, and an exception passing
    // through it would terminate the host.
    try {
        return call();
    } catch (ExceptionMediaGateway::ErrorMediaGateway) {
        return Fail(kNoCamera, {"the camera cannot be opened"});
    } catch (const vindrel::NoDisplayError&) {
        return Fail(kNoDisplay, {"no display can be reached: the preview window cannot be shown"});
    } catch (const std::bad_alloc&) {
        return Fail(kOtherFailure, {"out of memory"});
    } catch (const cv::Exception& e) {
        // OpenCV's err holds only the description, while what() also carries the source location.
        return Fail(kOtherFailure, {"the image library failed: ", e.err.c_str()});
    } catch (const std::exception& e) {
        return Fail(kOtherFailure, {e.what()});
    } catch (...) {
        return Fail(kOtherFailure, {"unknown failure"});
    }
}

// Only HelperFailed uses the trouble text; for the other outcomes it is ignored.
int ScanStatus(ScanOutcome outcome, const std::string& trouble = {}) noexcept {
    switch (outcome) {
    case ScanOutcome::Ran:
        return Done();
    case ScanOutcome::NoCamera:
        return Fail(kNoCamera, {"no camera: the gateway is not initialised, or qr_stop released its camera"});
    case ScanOutcome::CameraGone:
        return Fail(kNoCamera, {"the camera is gone (unplugged or not answering)"});
    case ScanOutcome::ScanRunning:
        return Fail(kRefused, {"refused: a scan is already running on this gateway"});
    case ScanOutcome::HelperFailed:
        // The C++ functions over the C exports know a scan that ran by these words.
        return Fail(kOtherFailure, {"no picture could be read: ", trouble.c_str()});
    }
    // Reached only by a value that none of the cases names.
    return Fail(kOtherFailure, {"unknown failure"});
}

// The text's length; at most capacity - 1 bytes of it and a 0 byte into `buffer`.
int CopyOut(const std::string& text, char* buffer, int capacity) noexcept {
    // With "HELLO" and a capacity of 4, room is 3, so "HEL" and the 0 byte are written and 5 is
    // returned. A result of capacity or more therefore tells the caller the text was cut. A null
    // buffer or a capacity of 0 writes nothing and just asks for the length.
    if (buffer != nullptr && capacity > 0) {
        const std::size_t room = static_cast<std::size_t>(capacity) - 1;
        const std::size_t count = text.size() < room ? text.size() : room;
        std::memcpy(buffer, text.data(), count);
        buffer[count] = '\0';
    }
    // A length beyond INT_MAX is clamped, as a plain cast could turn it negative and look like an
    // error code.
    return text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
}

// A snapshot to the file `path` names; the error text names it in UTF-8.
int Snapshot(MediaGateway* gateway, const std::filesystem::path& path) {
    std::string detail;
    switch (gateway->TryGetCurrentPreview(path, detail)) {
    case SnapshotOutcome::Written:
        return Done();
    case SnapshotOutcome::NoCamera:
        return Fail(kNoCamera, {"no camera picture: the gateway is not initialised, or its camera is gone"});
    case SnapshotOutcome::NotWritten:
        break;
    }
    // Named local, because the error text is built from a pointer into it. The colon is added only
    // when there is a detail to follow it.
    const std::string name = path.u8string();
    return Fail(kNotWritten,
                {"the snapshot was not written to ", name.c_str(), detail.empty() ? "" : ": ", detail.c_str()});
}

} // namespace

extern "C" {

int qr_try_start_normal(void* gateway) {
    if (gateway == nullptr) {
        return Fail(kNullHandle, {"NULL gateway handle"});
    }
    // The null check comes first, since the lambda calls a method through the handle. The trouble
    // string is filled by the scan and read once it has returned.
    return Guarded([&] {
        std::string trouble;
        const ScanOutcome outcome = AsGateway(gateway)->TryStartNormal(&trouble);
        return ScanStatus(outcome, trouble);
    });
}

int qr_try_start_continous(void* gateway) {
    if (gateway == nullptr) {
        return Fail(kNullHandle, {"NULL gateway handle"});
    }
    return Guarded([&] {
        std::string trouble;
        const ScanOutcome outcome = AsGateway(gateway)->TryStartContinous(&trouble);
        return ScanStatus(outcome, trouble);
    });
}

int qr_try_get_current_preview(void* gateway, const char* path) {
    if (gateway == nullptr) {
        return Fail(kNullHandle, {"NULL gateway handle"});
    }
    // An empty path is refused here, before the gateway is asked for a picture, and reported with
    // the same status as a failed write.
    if (path == nullptr || *path == '\0') {
        return Fail(kNotWritten, {"the snapshot was not written: no path given"});
    }
    // The path is converted inside the lambda, so that an exception from the conversion also
    // becomes a status.
    return Guarded([&] { return Snapshot(AsGateway(gateway), vindrel::platform::HostPath(path)); });
}

int qr_try_get_current_preview_w(void* gateway, const wchar_t* path) {
    if (gateway == nullptr) {
        return Fail(kNullHandle, {"NULL gateway handle"});
    }
    if (path == nullptr || *path == L'\0') {
        return Fail(kNotWritten, {"the snapshot was not written: no path given"});
    }
    return Guarded([&] { return Snapshot(AsGateway(gateway), vindrel::platform::HostPath(path)); });
}

// Reading leaves the text in place, so it can be fetched repeatedly until a later call on this
// thread replaces or clears it.
const char* qr_last_error_utf8(void) {
    return vindrel::LastError();
}

// Lengths are never negative, so -1 and -2 cannot be mistaken for one. Failures here set no error
// text.
int qr_copy_barcode_data_utf8(void* gateway, char* buffer, int capacity) {
    if (gateway == nullptr) {
        return -1;
    }
    try {
        return CopyOut(vindrel::platform::WideToUtf8Whole(AsGateway(gateway)->GetBarCodeData()), buffer, capacity);
    } catch (...) {
        return -2; // out of memory
    }
}

// The bytes may include zeros, so the returned length marks their end, not the 0 byte written
// after them. That byte needs room too: 10 bytes fit whole only with a capacity of 11.
int qr_copy_barcode_bytes(void* gateway, unsigned char* buffer, int capacity) {
    if (gateway == nullptr) {
        return -1;
    }
    try {
        return CopyOut(AsGateway(gateway)->GetBarCodeDetails().bytes, reinterpret_cast<char*>(buffer), capacity);
    } catch (...) {
        return -2; // out of memory
    }
}

// There is no capacity argument: the caller's array must have room for every element of the
// corners.
int qr_copy_barcode_corners(void* gateway, int* corners) {
    if (gateway == nullptr || corners == nullptr) {
        return -1;
    }
    try {
        const CodeDetails details = AsGateway(gateway)->GetBarCodeDetails();
        std::copy(details.corners.begin(), details.corners.end(), corners);
        return 0;
    } catch (...) {
        return -2; // out of memory
    }
}

int qr_copy_barcode_format(void* gateway, char* buffer, int capacity) {
    if (gateway == nullptr) {
        return -1;
    }
    try {
        return CopyOut(AsGateway(gateway)->GetBarCodeFormat(), buffer, capacity);
    } catch (...) {
        return -2; // out of memory
    }
}

} // extern "C"
