"""Reading pictures the host already has: files, numpy arrays, PIL images."""
from __future__ import annotations

import ctypes
import os
from typing import Any, List, NamedTuple, Tuple, Union

from . import _library
from ._library import library
from .errors import VindrelError


class Code(NamedTuple):
    """One code in a picture; corners are (x, y) of top-left, top-right, bottom-right and
    bottom-left, in picture pixels."""
    text: str
    format: str
    corners: Tuple[Tuple[int, int], ...]


_LAYOUTS = {
    # (dimensions, channels, order) -> the library's pixel layout
    (2, 1, "BGR"): _library.PIXELS_GRAY, (2, 1, "RGB"): _library.PIXELS_GRAY,
    (3, 1, "BGR"): _library.PIXELS_GRAY, (3, 1, "RGB"): _library.PIXELS_GRAY,
    (3, 3, "BGR"): _library.PIXELS_BGR, (3, 3, "RGB"): _library.PIXELS_RGB,
    (3, 4, "BGR"): _library.PIXELS_BGRA, (3, 4, "RGB"): _library.PIXELS_RGBA,
}
_PIL_MODES = {"L": ("L", _library.PIXELS_GRAY, 1), "RGB": ("RGB", _library.PIXELS_RGB, 3),
              "RGBA": ("RGBA", _library.PIXELS_RGBA, 4)}


def read(image: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Any], *, ean: bool = False,
         order: str = "BGR") -> List[Code]:
    """Every code in `image`: a path (str, bytes or os.PathLike) to a picture file, a numpy
    array of uint8 (H x W gray, H x W x 3 or H x W x 4 in `order`, "BGR" as OpenCV keeps
    pictures or "RGB"), or a PIL image. Returns a list of Code.

    Raises ValueError for an image of another kind or a file that is missing or no picture,
    VindrelError when the reading failed (e.g. the picture made the reader crash)."""
    if order not in ("BGR", "RGB"):
        raise ValueError('order is "BGR" or "RGB"')
    found: List[Code] = []

    def collect(code: Any, _user: Any) -> None:
        found.append(Code(*_library.code_fields(code.contents)))

    callback = _library.CodeCallback(collect)
    lib = library()
    if isinstance(image, (str, bytes, os.PathLike)):
        path = os.fsencode(image)
        count = lib.qr_read_image_file(path, bool(ean), callback, None)
        if count == -1:
            raise ValueError(f"no picture can be read from {os.fsdecode(path)}")
    else:
        pixels, width, height, stride, layout, keep = _pixels_of(image, order)
        count = lib.qr_read_image(pixels, width, height, stride, layout, bool(ean), callback, None)
        del keep
        if count == -1:
            raise ValueError("the picture's size or layout cannot be read")
    if count < 0:
        raise VindrelError("reading the picture failed")
    return found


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
