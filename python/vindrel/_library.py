"""The shared library and the C prototypes of the exports this module uses."""
import ctypes
import os
import threading

# The installed library; tests and uninstalled builds point VINDREL_LIBRARY at another file.
DEFAULT_LIBRARY = "libVindrel.so.1"

# One report of a continuous scan: UTF-8 text, format name, the registration's user value.
ReportCallback = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p)


class CameraInfo(ctypes.Structure):
    _fields_ = [("index", ctypes.c_int), ("name", ctypes.c_char * 64)]


_PROTOTYPES = {
    # name: (result, arguments)
    "qr_create_gateway": (ctypes.c_void_p, []),
    "qr_destroy_gateway": (ctypes.c_void_p, [ctypes.c_void_p]),
    "qr_gateway_try_init": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, ctypes.c_bool, ctypes.c_bool,
                                           ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int]),
    "qr_update_brightness": (None, [ctypes.c_void_p, ctypes.c_int]),
    "qr_set_preview_mirror": (None, [ctypes.c_void_p, ctypes.c_bool]),
    "qr_set_timeout": (None, [ctypes.c_void_p, ctypes.c_int]),
    "qr_set_scan_interval": (None, [ctypes.c_void_p, ctypes.c_int]),
    "qr_set_ean_support": (None, [ctypes.c_void_p, ctypes.c_bool]),
    "qr_stop": (None, [ctypes.c_void_p]),
    "qr_logs_enable": (None, [ctypes.c_void_p, ctypes.c_int]),
    # Library-owned texts come back as plain addresses, so that they can be handed back.
    "qr_get_current_version": (ctypes.c_void_p, [ctypes.c_void_p]),
    "qr_get_barcode_data_utf8": (ctypes.c_void_p, [ctypes.c_void_p]),
    "qr_get_barcode_format": (ctypes.c_void_p, [ctypes.c_void_p]),
    "qr_clear_db": (None, [ctypes.c_void_p, ctypes.c_int]),
    "qr_start_normal": (None, [ctypes.c_void_p]),
    "qr_set_continous_mode_callback_utf8": (None, [ctypes.c_void_p, ReportCallback, ctypes.c_void_p]),
    "qr_start_continous": (None, [ctypes.c_void_p]),
    "qr_get_current_preview": (None, [ctypes.c_void_p, ctypes.c_char_p]),
    "qr_list_cameras": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(CameraInfo), ctypes.c_int]),
}



# -- Pictures the host already has (qr_read_image, qr_read_image_file).

class QrCode(ctypes.Structure):
    _fields_ = [("text", ctypes.c_void_p), ("text_length", ctypes.c_int), ("format", ctypes.c_char_p),
                ("corners", ctypes.c_int * 8)]


# One code: valid during the call only.
CodeCallback = ctypes.CFUNCTYPE(None, ctypes.POINTER(QrCode), ctypes.c_void_p)

# One scan picture as the preview shows it: BGR pixels, width, height, row stride, user.
FrameCallback = ctypes.CFUNCTYPE(None, ctypes.POINTER(ctypes.c_ubyte), ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                 ctypes.c_void_p)

PIXELS_GRAY, PIXELS_BGR, PIXELS_RGB, PIXELS_BGRA, PIXELS_RGBA = range(5)

_PROTOTYPES.update({
    "qr_read_image": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_bool, CodeCallback, ctypes.c_void_p]),
    "qr_read_image_file": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_bool, CodeCallback, ctypes.c_void_p]),
    "qr_set_code_callback": (None, [ctypes.c_void_p, CodeCallback, ctypes.c_void_p]),
    "qr_set_formats": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p]),
    "qr_camera_index_of": (ctypes.c_int, [ctypes.c_char_p]),
    "qr_set_capture_size": (None, [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int]),
    "qr_set_frame_callback": (None, [ctypes.c_void_p, FrameCallback, ctypes.c_void_p]),
})


def code_fields(code):
    """(text, format, corners) of one qr_code, copied out."""
    text = ctypes.string_at(code.text, code.text_length) if code.text else b""
    corners = tuple((code.corners[i], code.corners[i + 1]) for i in range(0, 8, 2))
    return (text.decode("utf-8", errors="replace"), (code.format or b"").decode("utf-8", errors="replace"), corners)


# qr_clear_db's kinds of text.
VERSION_TEXT, DATA_TEXT, FORMAT_TEXT = 0, 1, 2

_lock = threading.Lock()
_library = None


def library():
    """The loaded library with its prototypes set; loaded on first use."""
    global _library
    with _lock:
        if _library is None:
            loaded = ctypes.CDLL(os.environ.get("VINDREL_LIBRARY") or DEFAULT_LIBRARY)
            for name, (result, arguments) in _PROTOTYPES.items():
                function = getattr(loaded, name)
                function.restype = result
                function.argtypes = arguments
            _library = loaded
        return _library


def take_text(handle, getter, kind):
    """Copies a library-owned text out and hands the buffer back at once."""
    address = getter(handle)
    try:
        raw = ctypes.string_at(address) if address else b""
    finally:
        library().qr_clear_db(handle, kind)
    return raw.decode("utf-8", errors="replace")


def list_cameras(handle):
    """(index, name) of every capture camera, asking again if cameras came meanwhile."""
    lib = library()
    capacity = 8
    while True:
        entries = (CameraInfo * capacity)()
        count = lib.qr_list_cameras(handle, entries, capacity)
        if count <= capacity:
            return [(entry.index, entry.name.decode("utf-8", errors="replace")) for entry in entries[:max(count, 0)]]
        capacity = count
