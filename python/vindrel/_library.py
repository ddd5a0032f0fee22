"""The shared library and the C prototypes of the exports this module uses. Only exports
that never throw are used: a C++ exception crossing ctypes would end the interpreter."""
from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import Callable, List, Optional, Tuple

from .errors import VindrelError

# The installed library; tests and uninstalled builds point VINDREL_LIBRARY at another file.
DEFAULT_LIBRARY = "libVindrel.so.1"
# On Windows: the DLL, with its helper programs beside it.
WINDOWS_LIBRARY = "Vindrel.dll"

# One report of a continuous scan: UTF-8 text, format name, the registration's user value.
ReportCallback = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p)


class CameraInfo(ctypes.Structure):
    _fields_ = [("index", ctypes.c_int), ("name", ctypes.c_char * 64)]


_GATEWAY = ctypes.c_void_p
_PROTOTYPES = {
    # name: (result, arguments)
    "qr_create_gateway": (ctypes.c_void_p, []),
    "qr_destroy_gateway": (ctypes.c_void_p, [_GATEWAY]),
    "qr_gateway_try_init": (ctypes.c_int, [_GATEWAY, ctypes.c_int, ctypes.c_bool, ctypes.c_bool,
                                           ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int]),
    "qr_update_brightness": (None, [_GATEWAY, ctypes.c_int]),
    "qr_set_preview_mirror": (None, [_GATEWAY, ctypes.c_bool]),
    "qr_set_timeout": (None, [_GATEWAY, ctypes.c_int]),
    "qr_set_scan_interval": (None, [_GATEWAY, ctypes.c_int]),
    "qr_set_ean_support": (None, [_GATEWAY, ctypes.c_bool]),
    "qr_stop": (None, [_GATEWAY]),
    "qr_logs_enable": (None, [_GATEWAY, ctypes.c_int]),
    # Library-owned texts come back as plain addresses, so that they can be handed back.
    "qr_get_current_version": (ctypes.c_void_p, [_GATEWAY]),
    "qr_clear_db": (None, [_GATEWAY, ctypes.c_int]),
    "qr_copy_barcode_data_utf8": (ctypes.c_int, [_GATEWAY, ctypes.c_char_p, ctypes.c_int]),
    "qr_copy_barcode_format": (ctypes.c_int, [_GATEWAY, ctypes.c_char_p, ctypes.c_int]),
    "qr_copy_barcode_bytes": (ctypes.c_int, [_GATEWAY, ctypes.c_char_p, ctypes.c_int]),
    "qr_copy_barcode_corners": (ctypes.c_int, [_GATEWAY, ctypes.POINTER(ctypes.c_int)]),
    "qr_try_start_normal": (ctypes.c_int, [_GATEWAY]),
    "qr_set_continous_mode_callback_utf8": (None, [_GATEWAY, ReportCallback, ctypes.c_void_p]),
    "qr_try_start_continous": (ctypes.c_int, [_GATEWAY]),
    "qr_try_get_current_preview": (ctypes.c_int, [_GATEWAY, ctypes.c_char_p]),
    "qr_last_error_utf8": (ctypes.c_char_p, []),
    "qr_list_cameras": (ctypes.c_int, [_GATEWAY, ctypes.POINTER(CameraInfo), ctypes.c_int]),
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
    "qr_read_image_encoded": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_bool, CodeCallback,
                                             ctypes.c_void_p]),
    "qr_code_bytes": (ctypes.c_int, [ctypes.POINTER(QrCode), ctypes.POINTER(ctypes.c_void_p)]),
    "qr_set_code_callback": (None, [ctypes.c_void_p, CodeCallback, ctypes.c_void_p]),
    "qr_set_formats": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p]),
    "qr_camera_index_of": (ctypes.c_int, [ctypes.c_char_p]),
    "qr_set_capture_size": (None, [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int]),
    "qr_set_frame_callback": (None, [ctypes.c_void_p, FrameCallback, ctypes.c_void_p]),
})


def code_fields(pointer):
    """(text, format, corners, raw bytes) of the qr_code a callback was handed, copied out."""
    code = pointer.contents
    text = ctypes.string_at(code.text, code.text_length) if code.text else b""
    corners = tuple((code.corners[i], code.corners[i + 1]) for i in range(0, 8, 2))
    address = ctypes.c_void_p()
    length = library().qr_code_bytes(pointer, ctypes.byref(address))
    raw = ctypes.string_at(address.value, length) if length > 0 and address.value else b""
    return (text.decode("utf-8", errors="replace"), (code.format or b"").decode("utf-8", errors="replace"), corners,
            raw)


def check_formats(names: str) -> None:
    """Raises ValueError unless every comma-separated name is one the library knows."""
    lib = library()
    handle = lib.qr_create_gateway()
    if not handle:
        raise MemoryError("no memory for a gateway")
    try:
        if lib.qr_set_formats(handle, names.encode("utf-8")) != 0:
            raise ValueError(f"formats: {names!r} names a format there is not (names as codes give them: "
                             f"QRCode, EAN-13, DataMatrix, ...)")
    finally:
        lib.qr_destroy_gateway(handle)


def format_list(formats) -> str:
    """The library's comma-separated form of a formats argument: None (every format), a
    name, a comma-separated string or an iterable of names."""
    if formats is None:
        return ""
    if isinstance(formats, str):
        return formats
    names = list(formats)
    if not all(isinstance(name, str) for name in names):
        raise TypeError("formats are names (str), e.g. [\"QRCode\", \"EAN-13\"]")
    return ",".join(names)


# qr_clear_db's kinds of text.
VERSION_TEXT = 0

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def candidates(platform: str, package_folder: str, override: Optional[str]) -> List[str]:
    """What to load, in order: VINDREL_LIBRARY alone when set; on Windows the DLL beside
    this package, then by name (the DLL search path: the program's folder, the folders
    given to os.add_dll_directory, the system's); elsewhere the installed library."""
    if override:
        return [override]
    if platform == "win32":
        return [os.path.join(package_folder, WINDOWS_LIBRARY), WINDOWS_LIBRARY]
    return [DEFAULT_LIBRARY]


def load(names: List[str], loader: Callable[[str], ctypes.CDLL] = ctypes.CDLL,
         platform: str = sys.platform) -> Tuple[str, ctypes.CDLL]:
    """The first of `names` that loads, and what it loaded; a VindrelError naming each one
    tried and why it failed when none does."""
    tried = []
    for name in names:
        try:
            return name, loader(name)
        except OSError as error:
            tried.append(f"{name} ({error})")
    if platform == "win32":
        advice = (f"put {WINDOWS_LIBRARY} and its vindrel-*-worker.exe helpers beside the vindrel package, "
                  f"give their folder to os.add_dll_directory before the first use, or set VINDREL_LIBRARY "
                  f"to the DLL's path")
    else:
        advice = "install the libvindrel1 package, or set VINDREL_LIBRARY to the library's path"
    raise VindrelError(f"the Vindrel library cannot be loaded; tried {'; '.join(tried)}; {advice}")


def library() -> ctypes.CDLL:
    """The loaded library with its prototypes set; loaded on first use. Raises
    VindrelError when it cannot be loaded or lacks an export."""
    global _library
    with _lock:
        if _library is None:
            names = candidates(sys.platform, os.path.dirname(os.path.abspath(__file__)),
                               os.environ.get("VINDREL_LIBRARY"))
            name, loaded = load(names)
            for function_name, (result, arguments) in _PROTOTYPES.items():
                try:
                    function = getattr(loaded, function_name)
                except AttributeError:
                    raise VindrelError(f"the Vindrel library {name} has no {function_name}: it is older than "
                                       f"this module") from None
                function.restype = result
                function.argtypes = arguments
            _library = loaded
        return _library


def last_error() -> str:
    """Why the calling thread's last status call failed."""
    return (library().qr_last_error_utf8() or b"").decode("utf-8", errors="replace")


def take_text(handle: int, getter: Callable[[int], int], kind: int) -> str:
    """Copies a library-owned text out and hands the buffer back at once."""
    address = getter(handle)
    try:
        raw = ctypes.string_at(address) if address else b""
    finally:
        library().qr_clear_db(handle, kind)
    return raw.decode("utf-8", errors="replace")


def copy_bytes(handle: int, copier: Callable[[int, ctypes.Array, int], int]) -> bytes:
    """A result's bytes copied whole, NULs included, into buffers of our own."""
    capacity = 256
    while True:
        buffer = ctypes.create_string_buffer(capacity)
        length = copier(handle, buffer, capacity)
        if length < 0:
            raise VindrelError("out of memory" if length == -2 else "the gateway is gone")
        if length < capacity:
            return buffer.raw[:length]
        capacity = length + 1  # the result changed size meanwhile, or did not fit


def copy_text(handle: int, copier: Callable[[int, ctypes.Array, int], int]) -> str:
    """A result text copied whole, NULs included."""
    return copy_bytes(handle, copier).decode("utf-8", errors="replace")


def copy_corners(handle: int) -> Tuple[Tuple[int, int], ...]:
    """The last result's corners as four (x, y) pairs."""
    corners = (ctypes.c_int * 8)()
    if library().qr_copy_barcode_corners(handle, corners) != 0:
        raise VindrelError("the gateway is gone")
    return tuple((corners[i], corners[i + 1]) for i in range(0, 8, 2))


def list_cameras(handle: int) -> List[Tuple[int, str]]:
    """(index, name) of every capture camera, asking again if cameras came meanwhile."""
    lib = library()
    capacity = 8
    while True:
        entries = (CameraInfo * capacity)()
        count = lib.qr_list_cameras(handle, entries, capacity)
        if count <= capacity:
            return [(entry.index, entry.name.decode("utf-8", errors="replace")) for entry in entries[:max(count, 0)]]
        capacity = count
