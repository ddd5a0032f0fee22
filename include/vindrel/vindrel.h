/* Vindrel: barcode scanning from a webcam, plain C interface.
 *
 * Conventions shared by every function here:
 * - `gateway` is the opaque handle made by qr_create_gateway. Every function
 *   accepts NULL for it and then does nothing (functions with a result return NULL).
 * - Texts returned as `char*` are owned by the library. Read them, then hand them
 *   back with qr_clear_db on the same thread; never free() them. Each call returns
 *   a new buffer; the library remembers only the last one of each kind, per thread,
 *   so a release on one thread never frees what another thread was handed. A buffer
 *   still remembered when its thread ends is not freed (at most one per kind).
 * - No function reports errors through its result. C++ exceptions raised inside
 *   pass through unchanged; each function below names the ones it can raise
 *   ("Throws"). Functions that name none raise none. A host that cannot catch them
 *   (C, Python, C#, Go, Rust...) uses the non-throwing functions at the end of this
 *   file instead: qr_gateway_try_init, qr_try_start_normal, qr_try_start_continous,
 *   qr_try_get_current_preview (a status, and qr_last_error_utf8 for why), and
 *   qr_copy_barcode_data_utf8 / qr_copy_barcode_format for the result.
 * - Scans block the calling thread; qr_stop is called from another thread.
 * - Scans with the preview on (its window is Qt's, through OpenCV), by kind of host:
 *   no GUI toolkit of its own: any thread, one after another or at once;
 *   a host owning a QApplication: its GUI thread (the window is refreshed and the
 *   host's events, its own windows' painting and timers included, are handled at
 *   every frame; a timer may call qr_stop there) or any other thread while the GUI
 *   loop runs; the QApplication must exist before the first preview of the process;
 *   a GTK 3 / GLib host: the thread running gtk_main (or the GLib main loop on the
 *   default context), the same way, or any other thread while that loop runs; the
 *   loop must be running at the first preview of the process.
 *   In both kinds of GUI host the window lives on the GUI thread, so it is shown and
 *   closed only while that loop runs, and a scan on another thread never waits for
 *   it. Without a reachable display such a scan throws std::runtime_error.
 * - A camera that goes away during a scan (unplugged, reset): each failed read
 *   still writes "ERROR! blank frame grabbed" to stderr, but the scan then waits
 *   before reading again, about one frame at first, growing to about 1 s. After
 *   about 1 s of failures the scan opens the same camera index again, once a
 *   second (a failed attempt writes "ERROR! Unable to open camera"; nothing is
 *   read until one succeeds), and goes on with the camera when it is back.
 *   qr_stop and a normal scan's timeout end such a wait at once. While the camera
 *   is gone (three failed reads in a row), the host is told "no camera" instead of
 *   "no code": the continuous no-code report carries the format
 *   "Error!!! No camera" instead of "Error!!!", and a normal scan that ends without
 *   a code leaves "Data: Error!!!" and "Format: Error!!! No camera". Snapshots
 *   write no file then. Opening and closing cameras is serialised process-wide.
 * - "The current locale" of the multibyte texts below is, on Windows, that of the host's
 *   own C runtime, the one its program imports (ucrtbase for MSVC hosts, msvcrt for
 *   mingw-w64 hosts, msvcrNNN for older MSVC ones), as its setlocale set it; the ANSI
 *   code page for a program that imports none (its runtime linked in). A character the
 *   locale cannot represent gives an empty text; the _utf8 functions never do.
 * - Paths (`const char*`) are UTF-8, as every text the library gives. On Windows a path
 *   that is not valid UTF-8 is taken in the ANSI code page (what older hosts pass); the
 *   functions that take a path have wide twins (`_w`, `const wchar_t*`, UTF-16 as the
 *   system's own functions take it). Elsewhere a path's bytes are the file's name.
 * - Once loaded, the library stays loaded until the process ends: its preview thread
 *   may run its code for as long as the process lives, so unloading it (dlclose,
 *   FreeLibrary, which returns success) does nothing. Ending the process at any
 *   moment, also during a scan with the preview on, is safe.
 */
#ifndef VINDREL_H
#define VINDREL_H

#include <stdbool.h>
#include <stddef.h> /* size_t, wchar_t */

#include "vindrel_export.h"

/* The structures below have the library's layout whatever packing the host set. */
#pragma pack(push, 8)

#ifdef __cplusplus
extern "C" {
#endif

/* Callback of a continuous scan: the decoded text (multibyte, current locale) and
 * the barcode format's name, both valid only during the call; `user` as registered. */
typedef void (*qr_continous_mode_callback)(char* text, char* format, void* user);

/* One camera of qr_list_cameras. */
typedef struct qr_camera_info {
    int index;     /* what qr_gateway_init takes as cameraIndex */
    char name[64]; /* the driver's name for it, UTF-8, NUL-terminated (cut to fit) */
} qr_camera_info;

/* Creates a gateway, not yet initialised. Owned by the caller until
 * qr_destroy_gateway. Returns NULL when memory is exhausted. Any thread. */
VINDREL_API void* qr_create_gateway(void);

/* Stops a running scan (waits for it), releases the camera and frees the gateway.
 * Always returns NULL. The handle must not be used afterwards, and no other thread
 * may be using it. Called from inside this gateway's own continuous-mode callback
 * it returns at once: the scan ends after that turn, releases the camera, and the
 * gateway is freed just before qr_start_continous returns (normally). */
VINDREL_API void* qr_destroy_gateway(void* gateway);

/* Opens camera `cameraIndex` and applies the start-up settings: timeout in seconds,
 * preview window on or off, its place and size (used only when showPreview is
 * true; a place that does not fit the desktop gives an automatic window).
 * `ignoredFlag` has no effect. Resets interval 5 s, EAN off, mirroring on, and
 * switches the log off. Refused (log line only, gateway unchanged) while a scan
 * runs on this gateway; when memory runs out the gateway is unchanged as well.
 * Blocks while the camera opens; any thread.
 * Throws (C++): ExceptionMediaGateway::ErrorMediaGateway when the camera cannot be
 * opened, or the camera and window module cannot be loaded (its reason on stderr; the
 * gateway then keeps its previous state); std::bad_alloc when memory runs out.
 * qr_gateway_try_init reports all of these instead. */
VINDREL_API void qr_gateway_init(void* gateway, int timeout, bool ignoredFlag, bool showPreview, int x, int y,
                                 int width, int height, int cameraIndex);

/* Addition for hosts that cannot catch C++ exceptions: qr_gateway_init, but it
 * throws nothing and says what happened:
 *    0  initialised;
 *    1  the camera could not be opened (gateway unchanged);
 *    2  refused because a scan is running on this gateway (gateway unchanged);
 *    3  any other failure, e.g. memory exhausted, or the camera and window module
 *       (libVindrel-media.so.1, loaded here the first time) cannot be loaded: its name
 *       and the loader's reason in qr_last_error_utf8 (gateway unchanged);
 *   -1  NULL handle. */
VINDREL_API int qr_gateway_try_init(void* gateway, int timeout, bool ignoredFlag, bool showPreview, int x, int y,
                                    int width, int height, int cameraIndex);

/* Passes the value unchanged to the camera's brightness control, at once. Any thread. */
VINDREL_API void qr_update_brightness(void* gateway, int brightness);

/* Mirrors the preview left-right (default true); applies from the next scan start. */
VINDREL_API void qr_set_preview_mirror(void* gateway, bool mirror);

/* Time limit of a normal scan in seconds; 0 or less ends a scan after one frame. */
VINDREL_API void qr_set_timeout(void* gateway, int timeout);

/* Continuous scan: a code still in view is reported again after this many seconds,
 * and a no-code report comes after as long without a report. 0 or less: every frame. */
VINDREL_API void qr_set_scan_interval(void* gateway, int interval);

/* EAN-8/13 and UPC-A/E are read only with their add-on, and their format name
 * gets " Extention". Applies from the next scan start. */
VINDREL_API void qr_set_ean_support(void* gateway, bool enable);

/* Ends a running scan and waits for it, then releases camera, decoder and callback;
 * a further qr_gateway_init is needed before the next scan. A picture being read
 * when the stop comes gets a quarter of a second more to be read: its code (or its
 * no-code report) is reported in a continuous scan, and becomes a normal scan's
 * result; past that it is given up. Called from inside a
 * continuous-mode callback it returns at once and the scan ends after that turn.
 * It ends only the scan that ran when it was called: if another thread starts a
 * scan or initialises the gateway in the moment that scan ends, qr_stop returns
 * without waiting for that scan and releases nothing of it. */
VINDREL_API void qr_stop(void* gateway);

/* Diagnostic log: 1 on, 0 off, other values change nothing. Process-wide. */
VINDREL_API void qr_logs_enable(void* gateway, int option);

/* Returns "Vindrel_1.1.6" in a library-owned buffer (release: qr_clear_db 0 on the
 * same thread); NULL when memory runs out. Any thread. */
VINDREL_API char* qr_get_current_version(void* gateway);

/* Releases the last buffer of one kind that this thread was handed: 0 version,
 * 1 data, 2 format; others ignored. Buffers handed to other threads stay valid. */
VINDREL_API void qr_clear_db(void* gateway, int which);

/* Runs a normal scan on the calling thread until a code is decoded, the timeout
 * runs out or qr_stop is called. A picture still being read when the timeout runs
 * out is given 1.5 seconds more (so is the decode helper's start). A scan in
 * which no picture could be read and decoded leaves "Data: Error!!!" /
 * "Format: Error!!!" as its result, never an
 * earlier scan's code. Returns at once without an initialised camera or while
 * another scan runs on this gateway; such a refused start changes no result (the
 * getters still return the previous one).
 * Throws (C++): std::system_error when the timeout thread cannot be started or
 * joined; std::runtime_error when the preview is on and no display can be
 * reached; std::system_error when the preview's window thread cannot be started;
 * cv::Exception (a std::exception) when the window system fails to open or close
 * the preview window; std::bad_alloc when memory runs out. The gateway is left
 * idle and can scan again. */
VINDREL_API void qr_start_normal(void* gateway);

/* Text of the last result, multibyte in the current locale (empty when the locale
 * cannot represent it); "Data: Error!!!" after a scan without a code.
 * Library-owned (release: qr_clear_db 1 on the same thread); NULL when memory runs
 * out. Any thread. Throws (C++): std::bad_alloc when memory runs out. */
VINDREL_API char* qr_get_barcode_data(void* gateway);

/* Format name of the last result, e.g. "QRCode"; "Format: Error!!!" after a scan
 * without a code, "Format: Error!!! No camera" when the camera was gone at its
 * end. Library-owned (release: qr_clear_db 2 on the same thread); NULL when memory
 * runs out. Any thread. Throws (C++): std::bad_alloc when memory runs out. */
VINDREL_API char* qr_get_barcode_format(void* gateway);

/* As qr_get_barcode_data, but the text is UTF-8 whatever the locale.
 * Library-owned (release: qr_clear_db 1, the same slot as qr_get_barcode_data). */
VINDREL_API char* qr_get_barcode_data_utf8(void* gateway);

/* Registers the continuous-mode callback. Ignored when callback or user is NULL.
 * The C callback is held once per process: the last one registered receives the
 * reports of every gateway registered through this function, with that gateway's
 * own `user`. Any thread, also during a scan. */
VINDREL_API void qr_set_continous_mode_callback(void* gateway, qr_continous_mode_callback callback, void* user);

/* As qr_set_continous_mode_callback, but the callback receives the text as UTF-8
 * whatever the locale. Both registrations share the one per-process C callback:
 * the last registration of either kind wins, with its own kind of text. */
VINDREL_API void qr_set_continous_mode_callback_utf8(void* gateway, qr_continous_mode_callback callback, void* user);

/* Runs a continuous scan on the calling thread, calling the callback there, until
 * qr_stop. A no-code report has an empty text and the format "Error!!!", or
 * "Error!!! No camera" while the camera is gone. Returns at once without an
 * initialised camera or while another scan runs.
 * Exceptions thrown by the callback are absorbed (the turn is lost, scanning goes on).
 * Throws (C++): std::runtime_error when the preview is on and no display can be
 * reached; std::system_error when the preview's window thread cannot be started;
 * cv::Exception (a std::exception) when the window system fails to open or close
 * the preview window; std::bad_alloc when memory runs out. The gateway is left
 * idle and can scan again. */
VINDREL_API void qr_start_continous(void* gateway);

/* Saves one fresh camera picture, composed as the preview shows it, to `path`;
 * the extension chooses the image format. Reports nothing; NULL path ignored.
 * Any thread, also during a scan. Throws (C++): cv::Exception (a std::exception)
 * when the camera read itself fails inside OpenCV; std::bad_alloc when memory runs
 * out. Failures to compose or write the picture are not thrown (log line only). */
VINDREL_API void qr_get_current_preview(void* gateway, const char* path);

/* The cameras a gateway can open: writes up to `capacity` entries, by ascending
 * index, into `cameras` (the caller's array; may be NULL when capacity is 0) and
 * returns how many capture cameras there are, which may exceed `capacity`. Only
 * devices that capture video count (not, e.g., a webcam's metadata-only node);
 * on Linux, /dev/video0 to /dev/video63 and any other /dev/videoN entry are asked;
 * on Windows, DirectShow's video input devices, in the order it gives them, with
 * their friendly names (the order OpenCV's DirectShow capture numbers them in).
 * -1 for a NULL handle; 0 when memory is exhausted. Any thread; throws nothing. */
VINDREL_API int qr_list_cameras(void* gateway, qr_camera_info* cameras, int capacity);

/* ---- Non-throwing functions, for hosts that cannot catch C++ exceptions ----
 *
 * None of these throws or ends the process, whatever happens inside. The status
 * functions (qr_gateway_try_init and the three qr_try_ below) return:
 *    0  done;
 *    1  no camera: never initialised (or released by qr_stop), cannot be opened,
 *       or gone;
 *    2  refused: a scan is already running on this gateway;
 *    3  the preview window cannot be shown: no display can be reached;
 *    4  the snapshot was not written (no path, unknown extension, missing folder,
 *       write failure);
 *    5  any other failure (memory, threads, window system), or a scan's decode
 *       helper could not start or failed on its frames (see the scans);
 *   -1  NULL handle.
 * (qr_gateway_try_init's own numbers are above: 3 is its "other failure".)
 * Each sets the calling thread's text for qr_last_error_utf8. */

/* qr_start_normal, reporting instead of throwing: 0 when the scan ran to a code, its
 * timeout or qr_stop; 1 when the gateway has no camera (nothing ran; a qr_stop that
 * came first has this effect) or the scan ended without a code because the camera
 * was gone ("Format: Error!!! No camera"); 2, 3, 5 as above; 5 also when the scan
 * ran but ended without a code while its decode helper could not be started (or is
 * required and missing, see qr_read_image), or without reading a single frame because
 * its helper died on them, answered nonsense or stopped answering (a frame still being
 * read is given up 1.5 seconds after the timeout); the first such fault of the scan is in
 * qr_last_error_utf8, "no picture could be read: " and the reason (the result is
 * "Data: Error!!!" as for any scan without a code). A frame given up because qr_stop
 * came is no fault. Unless a scan ran, the result stays the previous one. Blocks like
 * qr_start_normal; qr_stop from another thread ends it. */
VINDREL_API int qr_try_start_normal(void* gateway);

/* qr_start_continous, reporting instead of throwing: 0 when the scan ran until
 * qr_stop; 1 no camera, 2 refused, 3 no display (nothing ran for any of these); 5
 * another failure (nothing ran), or the scan ran until qr_stop without reading a
 * single frame because its decode helper could not be started (or is required and
 * missing, see qr_read_image), or died on every frame, answered nonsense or stopped
 * answering; the first such fault of the scan is in qr_last_error_utf8, "no picture
 * could be read: " and the reason (its reports were no-code reports). A frame given up
 * because qr_stop came is no fault. A scan that read frames returns 0, whatever the
 * helper did meanwhile. Blocks like qr_start_continous. */
VINDREL_API int qr_try_start_continous(void* gateway);

/* qr_get_current_preview, reporting instead of throwing: 0 the file was written,
 * exactly the one named; 1 no camera or no picture from it; 4 not written (NULL or
 * empty path, unknown extension, missing folder, write failure); 5 other failure. Any
 * thread, also during a scan. */
VINDREL_API int qr_try_get_current_preview(void* gateway, const char* path);

/* qr_try_get_current_preview with a wide path: the same results. */
VINDREL_API int qr_try_get_current_preview_w(void* gateway, const wchar_t* path);

/* Why the calling thread's last status function (qr_gateway_try_init or a qr_try_
 * function) did not return 0, as UTF-8 text; "" after a 0. The qr_read_image
 * functions set it as well (see there). Owned by the library and per thread: valid
 * until this thread's next call of one of those functions; never NULL; do not free
 * it. Any thread. */
VINDREL_API const char* qr_last_error_utf8(void);

/* The last result's text as UTF-8, whatever the locale, every character included
 * (also a NUL and what follows it). Writes at most capacity - 1 bytes and a 0 byte
 * into `buffer`, the caller's (nothing when buffer is NULL or capacity <= 0), and
 * returns the text's whole length in bytes: a result >= capacity means it was cut,
 * so call again with a buffer of result + 1 bytes. -1 for a NULL handle; -2 when
 * memory runs out. Any thread, after the scan has returned. */
VINDREL_API int qr_copy_barcode_data_utf8(void* gateway, char* buffer, int capacity);

/* The last result's format name, as qr_get_barcode_format gives it, copied the same
 * way as qr_copy_barcode_data_utf8 (same results). */
VINDREL_API int qr_copy_barcode_format(void* gateway, char* buffer, int capacity);

/* The last result's raw payload: the symbol's bytes as it holds them, before any
 * character set, so a binary payload arrives exactly; none after a scan without a
 * code. Copied the same way as qr_copy_barcode_data_utf8 (a 0 byte after what fits;
 * same results). */
VINDREL_API int qr_copy_barcode_bytes(void* gateway, unsigned char* buffer, int capacity);

/* The last result's corners, as qr_code has them (x,y of top-left, top-right,
 * bottom-right, bottom-left, in picture pixels; zeros after a scan without a code),
 * into the caller's 8 ints. 0 done; -1 a NULL handle or NULL corners; -2 out of memory. */
VINDREL_API int qr_copy_barcode_corners(void* gateway, int* corners);

/* ---- Pictures the host already has ----------------------------------------------
 * Every function in this block throws nothing and may be called from any thread. */

/* One code found: valid only during the callback that receives it. */
typedef struct qr_code {
    const char* text; /* UTF-8, text_length bytes followed by a 0 byte; may hold 0 bytes itself */
    int text_length;
    const char* format; /* as scans name it, " Extention" included (EAN support on) */
    int corners[8];     /* x,y of top-left, top-right, bottom-right, bottom-left, in picture pixels */
} qr_code;

/* Receives one code; `code` and what it points to are valid only during the call. */
typedef void (*qr_code_callback)(const qr_code* code, void* user);

/* The raw payload of a code the library is handing to a qr_code_callback right now
 * (the `code` that callback received, during its call, on its thread): the symbol's
 * bytes as it holds them, before any character set is applied, so binary payloads
 * arrive exactly. Sets *bytes (when `bytes` is not NULL) to them and returns their
 * number; the bytes are the library's, valid as long as `code`. For any other pointer
 * (NULL, a qr_code the host made or copied, a code whose call has returned) returns -1
 * and sets *bytes to NULL. Throws nothing. */
VINDREL_API int qr_code_bytes(const qr_code* code, const unsigned char** bytes);

/* Pixel layouts of qr_read_image, one byte per channel. */
enum { QR_PIXELS_GRAY = 0, QR_PIXELS_BGR = 1, QR_PIXELS_RGB = 2, QR_PIXELS_BGRA = 3, QR_PIXELS_RGBA = 4 };

/* Reads every code in the picture (`pixels`: the caller's, only read, rows `stride`
 * bytes apart) and calls `callback` (may be NULL) once per code, on the calling thread,
 * before returning. Reading happens in the decode helper process, as for scans, so a
 * picture that kills the reader costs the helper, not the host.
 * Returns the number of codes; -1 bad arguments (NULL pixels, width or height < 1,
 * stride shorter than a row, unknown layout, more than 2^28 pixels); -2 the reading failed
 * (the helper ended, did not start, was late, or is required and missing). Exceptions thrown
 * by the callback are dropped (that code is lost, the others still come).
 * This function and the three below also set the calling thread's qr_last_error_utf8
 * (before any callback): why after -1 or -2; after a result >= 0 "", or, where no
 * helper can be run and the picture was read in this process, a text saying so.
 * Without its helper (missing beside the library or not runnable) the library reads in
 * this process, unprotected, and writes one line naming where it looked to standard
 * error, once per process. A host that would rather lose the reading sets the
 * environment variable VINDREL_REQUIRE_HELPER=1 (read at each reading; ignored in a
 * process running with raised privileges): then such a reading fails with -2, and a
 * scan's frames are read as holding no code. */
VINDREL_API int qr_read_image(const unsigned char* pixels, int width, int height, int stride, int pixel_format,
                              bool ean_support, qr_code_callback callback, void* user);

/* The same for a picture file (any format OpenCV reads, e.g. PNG, JPEG, BMP, TIFF):
 * this process reads the file's bytes, the decode helper decodes and reads them, so a
 * file that kills the image decoder costs the helper, not the host. -1 also for a NULL
 * or missing path, a file that cannot be read, is no regular file (a FIFO, a device),
 * is larger than 200 MiB or is no picture; -2 the reading failed. */
VINDREL_API int qr_read_image_file(const char* path, bool ean_support, qr_code_callback callback, void* user);

/* The same for a picture file's bytes the host holds in memory (`data`: the caller's,
 * `size` bytes, only read), e.g. a PNG received over the network. -1 also for NULL
 * data, no bytes, more bytes than a picture file may have, or bytes that are no
 * picture; -2 the reading failed. */
VINDREL_API int qr_read_image_encoded(const unsigned char* data, size_t size, bool ean_support,
                                      qr_code_callback callback, void* user);

/* qr_read_image_file with a wide path: the same results. */
VINDREL_API int qr_read_image_file_w(const wchar_t* path, bool ean_support, qr_code_callback callback, void* user);

/* ---- Per-gateway additions ------------------------------------------------------
 * Every function in this block throws nothing, does nothing for a NULL gateway (those
 * with a result return -1) and may be called from any thread, also during a scan. */

/* This gateway's own continuous-scan reports, with the code's corners: `callback` is
 * called on the scanning thread for every report the continuous-mode callback gets,
 * just before it (a no-code report: text "", format "Error!!!" or "Error!!! No camera",
 * corners 0). Unlike the continuous-mode callback it is per gateway, so two gateways
 * scanning at once each get their own, and qr_stop does not release it: it stays
 * until replaced; NULL removes it. `user` may be NULL. Exceptions thrown by the
 * callback are dropped. */
VINDREL_API void qr_set_code_callback(void* gateway, qr_code_callback callback, void* user);

/* The formats this gateway's scans look for, from the next scan start: comma-separated
 * names as scans report them ("QRCode,EAN-13,DataMatrix"; blanks around a name are
 * allowed; no " Extention"); NULL or "": every format (the default; kept across
 * qr_gateway_init). 0 done; -1 an unknown name (nothing changed) or a NULL gateway. */
VINDREL_API int qr_set_formats(void* gateway, const char* names);

/* The camera index a device path names, as qr_gateway_init takes it: "/dev/video2", or
 * a symbolic link to it such as /dev/v4l/by-id/..., gives 2 (links are followed even
 * when the device is not there now); anything else, NULL included, -1. No gateway.
 * Windows: always -1 (no device there has such a path): cameras go by their index in
 * qr_list_cameras. */
VINDREL_API int qr_camera_index_of(const char* device);

/* Picture size and rate to ask the camera for, from the next qr_gateway_init (or
 * qr_gateway_try_init) on, and at each reopening after it was lost: 0 (or less) leaves
 * that one to the driver's default, which is also the default here. A camera that
 * cannot give it picks its nearest; what it gives is what scans read. */
VINDREL_API void qr_set_capture_size(void* gateway, int width, int height, int fps);

/* Receives a picture: `bgr` holds height rows of width pixels, 3 bytes each in blue,
 * green, red order, rows `stride` bytes apart. Library-owned, read only, valid only
 * during the call. */
typedef void (*qr_frame_callback)(const unsigned char* bgr, int width, int height, int stride, void* user);

/* Every frame of this gateway's scans (normal and continuous), composed as the preview
 * shows it (guide window, tint, hint, mirroring), whether or not the preview window is
 * on: called on the scanning thread before the frame is decoded, so a slow callback
 * slows the scan. Lets a Qt or GTK host show the preview in its own window (copy the
 * pixels, hand the copy to the GUI thread). A picture too small for the guide window
 * (under 500 x 350) is not passed on. Kept until replaced (qr_stop does not release
 * it); NULL removes it. Exceptions thrown by the callback are dropped. */
VINDREL_API void qr_set_frame_callback(void* gateway, qr_frame_callback callback, void* user);

#ifdef __cplusplus
}
#endif

#pragma pack(pop)

#endif /* VINDREL_H */
