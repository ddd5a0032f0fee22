// Vindrel: barcode scanning from a webcam, C++ interface.
//
// Same handle and rules as vindrel.h: every function accepts a null `gateway` and
// then does nothing. Texts are written into strings the host owns; the library
// hands out no buffers here. Each function names what it can throw ("Throws");
// functions that name nothing throw nothing. Which threads may scan with the preview
// on in each kind of host (none, Qt, GTK): see vindrel.h.
//
// Two forms of the same functions:
// - the library's own C++ exports: standard library objects and exceptions cross into
//   the library, so the host must use the library's toolchain and standard library
//   (g++ and libstdc++ on Linux; on Windows the mingw-w64 toolchain, g++ 12 with posix
//   threads, that Vindrel.dll is built with). Exceptions pass through unchanged.
// - VINDREL_CPP_OVER_C: the same names and signatures as inline code over the C
//   exports of vindrel.h, compiled into the host with its own standard library, so no
//   C++ symbol or exception crosses into the library. The default for MSVC, clang-cl
//   and any other compiler or standard library (libc++, libstdc++'s old string ABI);
//   define VINDREL_CPP_OVER_C to choose it anyway. Differences: a failure the C
//   exports report only as "other failure" is thrown as std::runtime_error (with the
//   library's text) where the export would throw std::system_error or cv::Exception;
//   what a continuous-mode callback throws is caught on the host's side (the turn is
//   lost as well, but the log does not say so); its text ends at a NUL character;
//   camera names are cut to 63 bytes; set_continous_mode_cb takes the process's C
//   callback (the last registration of qr_set_continous_mode_callback, its UTF-8 form
//   or set_continous_mode_cb wins, for every gateway registered through the C ones).
//
// A camera that goes away during a scan is handled as vindrel.h describes: reads
// paced up to about 1 s apart, the same index opened again once a second, the scan
// going on when the camera is back, stop and timeout ending the wait at once. While
// the camera is gone the host is told "no camera" instead of "no code": the
// callback's no-code report has an empty text and the format "Error!!! No camera"
// (not "Error!!!"), and a normal scan ending without a code leaves the text
// L"Data: Error!!!" and the format "Format: Error!!! No camera".
#ifndef VINDREL_HPP
#define VINDREL_HPP

#include <string>
#include <utility>
#include <vector>

#include "vindrel_export.h"

#if !defined(VINDREL_CPP_OVER_C) && !defined(VINDREL_BUILDING)
// <string> above says which standard library this is.
#if defined(_MSC_VER) || !defined(__GLIBCXX__) || (defined(_WIN32) && !defined(__MINGW32__)) ||                        \
    (defined(_GLIBCXX_USE_CXX11_ABI) && _GLIBCXX_USE_CXX11_ABI == 0)
#define VINDREL_CPP_OVER_C 1
#endif
#endif

// The exported form is declared for import; the other is defined inline below, in a
// namespace of its own so that its names never meet the exports' symbols.
#ifdef VINDREL_CPP_OVER_C
#define VINDREL_CPP_API inline
#define VINDREL_CPP_TYPE
#else
#define VINDREL_CPP_API VINDREL_API
#define VINDREL_CPP_TYPE VINDREL_API
#endif

// Thrown as a bare enumeration value (not an exception class): catch it with
// `catch (ExceptionMediaGateway::ErrorMediaGateway e)`.
struct VINDREL_CPP_TYPE ExceptionMediaGateway {
    enum ErrorMediaGateway : int {
        CameraOpenFailed = 0, // the camera index answers no device, or it cannot be opened
    };
};

// Continuous-mode callback: decoded text, format name, the host's user pointer.
using ContinousModeCallbackFn = void (*)(std::wstring text, std::string format, void* user);

#ifdef VINDREL_CPP_OVER_C
inline namespace vindrel_over_c {
#endif

// Creates a gateway, not initialised; the caller owns it until destroy_gateway.
// Null when memory is exhausted.
VINDREL_CPP_API void* create_gateway();

// Creates a gateway and initialises it on camera 0 (see gateway_init).
// Throws ExceptionMediaGateway::ErrorMediaGateway when camera 0 cannot be opened,
// std::bad_alloc when memory runs out; the gateway made is then freed again.
// Null when the gateway itself cannot be allocated.
VINDREL_CPP_API void* create_gateway(int timeout, bool ignoredFlag, bool showPreview,
                                     std::pair<int, int> previewLocation, std::pair<int, int> previewSize);

// As qr_destroy_gateway: stops a running scan (waits), releases the camera and frees
// the gateway; returns null. From inside the gateway's own continuous-mode callback
// it returns at once and the gateway is freed when its scan has ended.
VINDREL_CPP_API void* destroy_gateway(void* gateway);

// As qr_gateway_init: location is (x, y), size (width, height). Refused (gateway
// unchanged) while a scan runs on it or when memory runs out.
// Throws ExceptionMediaGateway::ErrorMediaGateway when the camera cannot be opened
// (gateway unchanged), std::bad_alloc when memory runs out.
VINDREL_CPP_API void gateway_init(void* gateway, int timeout, bool ignoredFlag, bool showPreview,
                                  std::pair<int, int> previewLocation, std::pair<int, int> previewSize,
                                  int cameraIndex);

// As qr_update_brightness.
VINDREL_CPP_API void update_brightness(void* gateway, int brightness);
// As qr_logs_enable: 1 on, 0 off, other values change nothing.
VINDREL_CPP_API void logs_enable(void* gateway, int option);
// As qr_set_ean_support.
VINDREL_CPP_API void set_ean_support(void* gateway, bool enable);
// As qr_set_preview_mirror.
VINDREL_CPP_API void set_preview_mirror(void* gateway, bool mirror);
// As qr_set_scan_interval (seconds).
VINDREL_CPP_API void set_scan_interval(void* gateway, int interval);
// As qr_set_timeout (seconds).
VINDREL_CPP_API void set_timeout(void* gateway, int timeout);
// As qr_stop: ends the running scan, waits for it, releases camera, decoder, callback.
VINDREL_CPP_API void stop(void* gateway);

// Writes "Vindrel_1.1.6" into `version`; with a null handle `version` is left as it is.
VINDREL_CPP_API void get_current_version(void* gateway, std::string& version);

// Kept for compatibility: does nothing and leaves `cameras` exactly as passed.
VINDREL_CPP_API void getConnectedCameraList(void* gateway, std::vector<std::pair<int, std::string>>& cameras);

// As qr_list_cameras: replaces the content of `cameras` with (index, UTF-8 name) of
// every capture camera, by ascending index; with a null handle `cameras` is left as it
// is. Any thread. std::bad_alloc passes, leaving `cameras` as it was.
VINDREL_CPP_API void list_cameras(void* gateway, std::vector<std::pair<int, std::string>>& cameras);

// As qr_start_normal: blocks the calling thread for the whole scan; a scan in which
// no picture could be read and decoded leaves "Data: Error!!!" / "Format: Error!!!",
// a refused start (no camera, scan running) changes no result.
// Throws std::system_error when the timeout thread or the preview's window thread
// cannot be started (or the timeout thread joined), std::runtime_error when the
// preview is on and no display can be reached, cv::Exception when the window
// system fails to open or close the preview, std::bad_alloc when memory runs out.
VINDREL_CPP_API void start_normal(void* gateway);

// Empties `data`, then (non-null handle) fills it with the last result's text, wide.
// Any thread. Throws std::bad_alloc when memory runs out.
VINDREL_CPP_API void get_barcode_data(void* gateway, std::wstring& data);

// Empties `format`, then (non-null handle) fills it with the last result's format name
// ("Format: Error!!! No camera" after a normal scan that ended with its camera gone).
// Any thread. Throws std::bad_alloc when memory runs out.
VINDREL_CPP_API void get_barcode_format(void* gateway, std::string& format);

// Registers this gateway's continuous-mode callback; ignored when callback or user
// is null. Touches no other gateway, and (exported form) no C callback. Any thread.
VINDREL_CPP_API void set_continous_mode_cb(void* gateway, ContinousModeCallbackFn callback, void* user);

// As qr_start_continous: blocks until stop; the callback runs on this thread and
// what it throws is absorbed. Throws std::system_error when the preview's window
// thread cannot be started, std::runtime_error when the preview is on and no
// display can be reached, cv::Exception when the window system fails to open or
// close the preview, std::bad_alloc when memory runs out.
VINDREL_CPP_API void start_continous(void* gateway);

// As qr_get_current_preview. Throws cv::Exception when the camera read fails inside
// OpenCV, std::bad_alloc when memory runs out.
VINDREL_CPP_API void get_current_preview(void* gateway, std::string path);

#ifdef VINDREL_CPP_OVER_C
} // namespace vindrel_over_c
#include "vindrel_cpp_over_c.hpp"
#endif

#endif // VINDREL_HPP
