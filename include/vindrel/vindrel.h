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
 *   ("Throws"). Functions that name none raise none. A C host cannot catch them: it
 *   uses qr_gateway_try_init, keeps the preview off without a display, and treats
 *   the rest (memory or threads exhausted) as fatal.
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
 */
#ifndef VINDREL_H
#define VINDREL_H

#include <stdbool.h>

#include "vindrel_export.h"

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
 * opened (the gateway then keeps its previous state); std::bad_alloc when memory
 * runs out. qr_gateway_try_init reports all of these instead. */
VINDREL_API void qr_gateway_init(void* gateway, int timeout, bool ignoredFlag, bool showPreview, int x, int y,
                                 int width, int height, int cameraIndex);

/* Addition for hosts that cannot catch C++ exceptions: qr_gateway_init, but it
 * throws nothing and says what happened:
 *    0  initialised;
 *    1  the camera could not be opened (gateway unchanged);
 *    2  refused because a scan is running on this gateway (gateway unchanged);
 *    3  any other failure, e.g. memory exhausted (gateway unchanged);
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
 * a further qr_gateway_init is needed before the next scan. Called from inside a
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
 * runs out or qr_stop is called. A scan in which no picture could be read and
 * decoded leaves "Data: Error!!!" / "Format: Error!!!" as its result, never an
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

#ifdef __cplusplus
}
#endif

#endif /* VINDREL_H */
