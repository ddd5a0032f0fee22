"""Reading pictures the host already has: files, encoded bytes, numpy arrays, PIL images."""
from __future__ import annotations

import ctypes
import errno
import os
import stat
from typing import Any, Iterable, List, Optional, Tuple, Union

from . import _library
from ._library import library
from .code import Code
from .errors import VindrelError

_EXTENSION = " Extention"


_LAYOUTS = {
    # (dimensions, channels, order) -> the library's pixel layout
    (2, 1, "BGR"): _library.PIXELS_GRAY, (2, 1, "RGB"): _library.PIXELS_GRAY,
    (3, 1, "BGR"): _library.PIXELS_GRAY, (3, 1, "RGB"): _library.PIXELS_GRAY,
    (3, 3, "BGR"): _library.PIXELS_BGR, (3, 3, "RGB"): _library.PIXELS_RGB,
    (3, 4, "BGR"): _library.PIXELS_BGRA, (3, 4, "RGB"): _library.PIXELS_RGBA,
}
_PIL_MODES = {"L": ("L", _library.PIXELS_GRAY, 1), "RGB": ("RGB", _library.PIXELS_RGB, 3),
              "RGBA": ("RGBA", _library.PIXELS_RGBA, 4)}


def read(image: Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, Any], *,
         ean: bool = False, order: str = "BGR", formats: Union[None, str, Iterable[str]] = None) -> List[Code]:
    """Every code in `image`, as a list of Code (text, format, corners, bytes):

    - a path (str or os.PathLike) to a picture file (PNG, JPEG, BMP, TIFF, ...);
    - bytes, bytearray or memoryview: a picture file's contents in memory (a PNG
      received over the network); a path held as bytes is given as os.fsdecode(path);
    - a numpy array of uint8 (H x W gray, H x W x 3 or H x W x 4 in `order`, "BGR" as
      OpenCV keeps pictures, or "RGB");
    - a PIL image.

    `formats`: only codes of these formats ("QRCode", ["QRCode", "EAN-13"] or
    "QRCode,EAN-13", names as codes give them, without " Extention"); None: every one.

    Raises FileNotFoundError, IsADirectoryError or PermissionError for a file that cannot
    be opened, ValueError for one that holds no picture, for bytes that are no picture
    and for an image of another kind or an unknown format name, VindrelError when the
    reading failed (e.g. the picture made the reader crash)."""
    if order not in ("BGR", "RGB"):
        raise ValueError('order is "BGR" or "RGB"')
    wanted = _wanted_formats(formats)
    found: List[Code] = []

    def collect(code: Any, _user: Any) -> None:
        text, format_name, corners, raw = _library.code_fields(code)
        if wanted is None or _base_format(format_name) in wanted:
            found.append(Code(text, format_name, corners, raw))

    callback = _library.CodeCallback(collect)
    lib = library()
    if isinstance(image, (bytes, bytearray, memoryview)):
        data = bytes(image)
        count = lib.qr_read_image_encoded(data, len(data), bool(ean), callback, None)
        if count == -1:
            raise ValueError("the bytes are no picture" if data else "no bytes: no picture")
    elif isinstance(image, (str, os.PathLike)):
        path = os.fsencode(image)
        if b"\0" in path:
            raise ValueError("the path holds a NUL character")
        count = lib.qr_read_image_file(path, bool(ean), callback, None)
        if count == -1:
            raise _no_picture(os.fsdecode(path))
    else:
        pixels, width, height, stride, layout, keep = _pixels_of(image, order)
        count = lib.qr_read_image(pixels, width, height, stride, layout, bool(ean), callback, None)
        del keep
        if count == -1:
            raise ValueError("the picture's size or layout cannot be read")
    if count < 0:
        raise VindrelError("reading the picture failed")
    return found


def _wanted_formats(formats: Union[None, str, Iterable[str]]) -> Optional[set]:
    """The names asked for, checked with the library; None: every format."""
    names = _library.format_list(formats)
    if not names.strip():
        return None
    _library.check_formats(names)
    return {name.strip() for name in names.split(",") if name.strip()}


def _base_format(name: str) -> str:
    return name[:-len(_EXTENSION)] if name.endswith(_EXTENSION) else name


def _no_picture(path: str) -> Exception:
    """Why a file gave no picture: the system's error where it refuses the file."""
    try:
        mode = os.stat(path).st_mode
        if stat.S_ISDIR(mode):
            return IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        if stat.S_ISREG(mode):
            with open(path, "rb"):
                pass
    except OSError as error:
        return error
    return ValueError(f"{path} is not a picture")


def _pixels_of(image: Any, order: str) -> Tuple[int, int, int, int, int, Any]:
    """(address, width, height, stride, layout, owner of the memory) of a picture."""
    if hasattr(image, "mode") and hasattr(image, "tobytes"):  # a PIL image
        mode, layout, channels = _PIL_MODES.get(image.mode, ("RGB", _library.PIXELS_RGB, 3))
        if image.mode != mode:
            image = image.convert(mode)
        data = image.tobytes()
        width, height = image.size
        buffer = ctypes.create_string_buffer(data, len(data))
        return ctypes.addressof(buffer), width, height, width * channels, layout, buffer
    if hasattr(image, "__array_interface__") and hasattr(image, "strides"):  # a numpy array
        import numpy  # pylint: disable=import-outside-toplevel
        if image.dtype != numpy.uint8:
            raise ValueError("a picture array holds uint8 values")
        channels = 1 if image.ndim == 2 else image.shape[2] if image.ndim == 3 else 0
        layout = _LAYOUTS.get((image.ndim, channels, order))
        if layout is None:
            raise ValueError("a picture array is H x W, H x W x 1, H x W x 3 or H x W x 4")
        # Rows may lie apart (a crop), pixels and channels must be packed.
        if image.strides[0] <= 0 or image.strides[1] != channels or (image.ndim == 3 and image.strides[2] != 1):
            image = numpy.ascontiguousarray(image)
        height, width = image.shape[:2]
        return image.ctypes.data, width, height, image.strides[0], layout, image
    raise ValueError("image is a path, a numpy array or a PIL image")
