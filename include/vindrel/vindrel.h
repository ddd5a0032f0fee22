/* Vindrel: barcode scanning from a webcam, plain C interface.
 *
 * Conventions shared by every function here:
 * - `gateway` is the opaque handle made by qr_create_gateway. Every function
 *   accepts NULL for it and then does nothing (functions with a result return NULL).
 * - Texts returned as `char*` are owned by the library. Read them, then hand them
 *   back with qr_clear_db; never free() them. Each call returns a new buffer; the
 *   library remembers only the last one of each kind.
 * - No function reports errors through its result. C++ exceptions raised inside
 *   (camera cannot be opened, thread creation failed) pass through unchanged; a
 *   host that cannot catch C++ exceptions uses qr_gateway_try_init.
 * - Scans block the calling thread; qr_stop is called from another thread.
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

/* Creates a gateway, not yet initialised. Owned by the caller until
 * qr_destroy_gateway. Returns NULL when memory is exhausted. Any thread. */
VINDREL_API void* qr_create_gateway(void);

/* Stops a running scan (waits for it), releases the camera and frees the gateway.
 * Always returns NULL. The handle must not be used afterwards. */
VINDREL_API void* qr_destroy_gateway(void* gateway);

/* Opens camera `cameraIndex` and applies the start-up settings: timeout in seconds,
 * preview window on or off, its place and size (used only when showPreview is
 * true; a place that does not fit the desktop gives an automatic window).
 * `ignoredFlag` has no effect. Resets interval 5 s, EAN off, mirroring on, and
 * switches the log off. Throws ExceptionMediaGateway::ErrorMediaGateway (C++) when
 * the camera cannot be opened; the gateway then keeps its previous state.
 * Refused (log line only) while a scan runs on this gateway. Blocks while the
 * camera opens. */
VINDREL_API void qr_gateway_init(void* gateway, int timeout, bool ignoredFlag, bool showPreview, int x, int y,
                                 int width, int height, int cameraIndex);

/* Addition for hosts that cannot catch C++ exceptions: qr_gateway_init, but the
 * camera-open failure is caught inside. Returns 0 when the gateway is initialised,
 * 1 when the camera could not be opened (gateway unchanged), -1 for a NULL handle. */
VINDREL_API int qr_gateway_try_init(void* gateway, int timeout, bool ignoredFlag, bool showPreview, int x, int y,
                                    int width, int height, int cameraIndex);

/* Passes the value unchanged to the camera's brightness control, at once. */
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
 * continuous-mode callback it returns at once and the scan ends after that turn. */
VINDREL_API void qr_stop(void* gateway);

/* Diagnostic log: 1 on, 0 off, other values change nothing. Process-wide. */
VINDREL_API void qr_logs_enable(void* gateway, int option);

/* Returns "Vindrel_1.1.6" in a library-owned buffer (release: qr_clear_db 0). */
VINDREL_API char* qr_get_current_version(void* gateway);

/* Releases the last buffer of one kind: 0 version, 1 data, 2 format; others ignored. */
VINDREL_API void qr_clear_db(void* gateway, int which);

/* Runs a normal scan on the calling thread until a code is decoded, the timeout
 * runs out or qr_stop is called. Returns at once without an initialised camera or
 * while another scan runs on this gateway. */
VINDREL_API void qr_start_normal(void* gateway);

/* Text of the last result, multibyte in the current locale (empty when the locale
 * cannot represent it); "Data: Error!!!" after a scan without a code.
 * Library-owned (release: qr_clear_db 1). */
VINDREL_API char* qr_get_barcode_data(void* gateway);

/* Format name of the last result, e.g. "QRCode"; "Format: Error!!!" after a scan
 * without a code, "Format: Error!!! No camera" when the camera was gone at its
 * end. Library-owned (release: qr_clear_db 2). */
VINDREL_API char* qr_get_barcode_format(void* gateway);

/* Registers the continuous-mode callback. Ignored when callback or user is NULL.
 * The C callback is held once per process: the last one registered receives the
 * reports of every gateway registered through this function, with that gateway's
 * own `user`. Any thread, also during a scan. */
VINDREL_API void qr_set_continous_mode_callback(void* gateway, qr_continous_mode_callback callback, void* user);

/* Runs a continuous scan on the calling thread, calling the callback there, until
 * qr_stop. A no-code report has an empty text and the format "Error!!!", or
 * "Error!!! No camera" while the camera is gone. Returns at once without an
 * initialised camera or while another scan runs. */
VINDREL_API void qr_start_continous(void* gateway);

/* Saves one fresh camera picture, composed as the preview shows it, to `path`;
 * the extension chooses the image format. Reports nothing; NULL path ignored. */
VINDREL_API void qr_get_current_preview(void* gateway, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* VINDREL_H */
