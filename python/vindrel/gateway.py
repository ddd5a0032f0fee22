"""Gateway: one camera, its scans, snapshots and settings."""
from __future__ import annotations

import ctypes
import itertools
import numbers
import operator
import os
import queue
import threading
import time
from typing import Any, Callable, Dict, Iterable, Iterator, List, NamedTuple, Optional, Tuple, Union

from . import _library
from ._library import VERSION_TEXT, copy_bytes, copy_corners, copy_text, format_list, last_error, library, take_text
from .code import Code
from .errors import BusyError, CameraError, VindrelError, error_for

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Formats = Union[None, str, Iterable[str]]

# The names results had before they were one type; both are Code.
Result = Code
Report = Code


class Frame(NamedTuple):
    """One picture of a scan as the preview shows it: `bgr` holds `height` rows of
    `width` pixels (blue, green, red bytes), rows `stride` bytes apart."""
    width: int
    height: int
    stride: int
    bgr: bytes

    def array(self) -> Any:
        """The picture as a numpy array, H x W x 3 (needs numpy)."""
        import numpy  # pylint: disable=import-outside-toplevel
        rows = numpy.frombuffer(self.bgr, numpy.uint8).reshape(self.height, self.stride)
        return rows[:, :self.width * 3].reshape(self.height, self.width, 3)


class Camera(NamedTuple):
    index: int  # what Gateway(camera=...) takes
    name: str   # the driver's name for it


_NO_CODE = "Format: Error!!!"
_WINDOW = (100, 100, 640, 480)
_INT_RANGE = range(-2**31, 2**31)

# How often a waiting scan looks for Ctrl-C.
_WAIT_SLICE = 0.1


def _whole_seconds(value: Any, name: str) -> int:
    """Seconds as the library takes them: a whole number, never cut silently."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} is a number of seconds, not {value!r}")
    try:
        whole = operator.index(value)
    except TypeError:
        number = float(value)
        if not number.is_integer():
            raise ValueError(f"{name} must be a whole number of seconds, not {value!r}") from None
        whole = int(number)
    if whole not in _INT_RANGE:
        raise ValueError(f"{name} is out of range: {value!r}")
    return whole


# Every gateway registers the one callback below and tells its reports apart by the
# registration's user value. It is never freed, so the library can never call into a
# released callback.
_queues: Dict[int, Tuple["queue.SimpleQueue[Any]", int]] = {}
_queues_lock = threading.Lock()
_keys = itertools.count(1)


def _on_code(code: Any, user: Optional[int]) -> None:
    with _queues_lock:
        entry = _queues.get(user or 0)
    if entry is not None:
        entry[0].put(Code(*_library.code_fields(code), time=time.time()))


# Per gateway, with the code's place and every character of its text: what continuous()
# registers.
_CODE_CALLBACK = _library.CodeCallback(_on_code)


def _temporary_handle() -> int:
    handle = library().qr_create_gateway()
    if not handle:
        raise MemoryError("no memory for a gateway")
    return handle


def cameras() -> List[Camera]:
    """The cameras that can be opened, as Camera(index, name), by ascending index."""
    handle = _temporary_handle()
    try:
        return [Camera(*entry) for entry in _library.list_cameras(handle)]
    finally:
        library().qr_destroy_gateway(handle)


def version() -> str:
    """The library's version text, e.g. "Vindrel_1.1.6"."""
    handle = _temporary_handle()
    try:
        return take_text(handle, library().qr_get_current_version, VERSION_TEXT)
    finally:
        library().qr_destroy_gateway(handle)


class Gateway:
    """A camera opened for scanning; close() (or leaving a with block) releases it.

    Settings given as properties are kept here and given again to the library each time
    the camera is reopened (a continuous scan or stop() releases it). Every failure is a
    VindrelError: CameraError, BusyError, DisplayError (preview without a display),
    SnapshotError.
    """

    def __init__(self, camera: Union[int, PathLike] = 0, *, timeout: float = 10, preview: bool = False,
                 window: Tuple[int, int, int, int] = _WINDOW, size: Optional[Tuple[int, int]] = None,
                 fps: Optional[int] = None, on_frame: Optional[Callable[[Frame], None]] = None) -> None:
        self._handle: Optional[int] = None
        self._lib = library()
        self._camera = _camera_index(camera)
        self._timeout = _whole_seconds(timeout, "timeout")
        self._preview = bool(preview)
        self._window = tuple(int(value) for value in window)
        if len(self._window) != 4:
            raise ValueError("window is (x, y, width, height)")
        self._settings: Dict[str, Any] = {}  # setter name -> value, only those set
        self._formats = ""  # kept by the library across openings
        self._open = False
        self._scans = 0  # library scan calls in progress
        self._stops = 0  # stop() calls so far
        self._condition = threading.Condition()
        self._handle = _temporary_handle()
        try:
            # Asked of the camera at each opening; None: the driver's own.
            width, height = (int(size[0]), int(size[1])) if size is not None else (0, 0)
            self._lib.qr_set_capture_size(self._handle, width, height, int(fps) if fps is not None else 0)
            # on_frame(Frame) on the scan's thread for every picture, as the preview shows
            # it, window on or not. Kept here as long as the gateway, which may call it.
            self._frame_callback = None
            if on_frame is not None:
                def forward(pixels, frame_width, frame_height, stride, _user):
                    on_frame(Frame(frame_width, frame_height, stride, ctypes.string_at(pixels, stride * frame_height)))
                self._frame_callback = _library.FrameCallback(forward)
                self._lib.qr_set_frame_callback(self._handle, self._frame_callback, None)
            self._ensure_open()
        except BaseException:
            self._lib.qr_destroy_gateway(self._handle)
            self._handle = None
            raise

    # Lifetime ---------------------------------------------------------------------------

    def __enter__(self) -> "Gateway":
        return self

    def __exit__(self, *_: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # pylint: disable=broad-except
            pass  # interpreter shutdown: nothing left to release into

    def close(self) -> None:
        """Ends any scan, releases the camera and the gateway. Later calls do nothing."""
        if getattr(self, "_handle", None) is None:
            return
        with self._condition:
            if getattr(self, "_handle", None) is None:
                return
            # A scan call may be about to start: stop until none is left in the library.
            while self._scans:
                self._lib.qr_stop(self._handle)
                self._condition.wait(0.05)
            self._lib.qr_destroy_gateway(self._handle)
            self._handle = None

    def stop(self) -> None:
        """Ends a running scan (from another thread) and releases the camera; the next
        scan reopens it. A scan that was about to begin returns None."""
        with self._condition:
            self._lib.qr_stop(self._live_handle())
            self._open = False
            self._stops += 1

    # Settings ---------------------------------------------------------------------------

    def _apply(self, name: str, value: Any) -> None:
        with self._condition:
            handle = self._live_handle()
            self._settings[name] = value
            getattr(self._lib, name)(handle, value)

    @property
    def timeout(self) -> int:
        """Time limit of a normal scan in whole seconds; 0 or less: one frame."""
        return self._timeout

    @timeout.setter
    def timeout(self, seconds: float) -> None:
        whole = _whole_seconds(seconds, "timeout")
        with self._condition:
            self._lib.qr_set_timeout(self._live_handle(), whole)
            self._timeout = whole

    @property
    def interval(self) -> int:
        """Continuous scan: whole seconds before a code still in view, or none at all, is
        reported again (5 until set)."""
        return self._settings.get("qr_set_scan_interval", 5)

    @interval.setter
    def interval(self, seconds: float) -> None:
        self._apply("qr_set_scan_interval", _whole_seconds(seconds, "interval"))

    @property
    def ean(self) -> bool:
        """EAN/UPC codes read only with their add-on (False until set)."""
        return self._settings.get("qr_set_ean_support", False)

    @ean.setter
    def ean(self, enable: bool) -> None:
        self._apply("qr_set_ean_support", bool(enable))

    @property
    def mirror(self) -> bool:
        """Preview mirrored left-right (True until set)."""
        return self._settings.get("qr_set_preview_mirror", True)

    @mirror.setter
    def mirror(self, enable: bool) -> None:
        self._apply("qr_set_preview_mirror", bool(enable))

    @property
    def brightness(self) -> Optional[int]:
        """Last value given to the camera's brightness control, None if never set."""
        return self._settings.get("qr_update_brightness")

    @brightness.setter
    def brightness(self, value: int) -> None:
        self._apply("qr_update_brightness", int(value))

    @property
    def formats(self) -> str:
        """The formats scans look for, comma-separated ("" until set: every format). Set
        a name, a comma-separated string, a list of names or None (every format);
        ValueError for a name the library does not know."""
        return self._formats

    @formats.setter
    def formats(self, formats: Formats) -> None:
        names = _checked_formats(formats)
        with self._condition:
            self._lib.qr_set_formats(self._live_handle(), names.encode("utf-8"))
            self._formats = names

    @property
    def log(self) -> bool:
        """The library's diagnostic log (process-wide); off until set."""
        return self._settings.get("qr_logs_enable", 0) == 1

    @log.setter
    def log(self, enable: bool) -> None:
        self._apply("qr_logs_enable", 1 if enable else 0)

    # Scans ------------------------------------------------------------------------------

    def scan(self, timeout: Optional[float] = None, *, formats: Formats = None) -> Optional[Code]:
        """Scans until a code is read or `timeout` whole seconds (for this call only;
        default: the timeout property) have passed. Returns a Code (text, format, corners,
        raw bytes and the time it was read), or None without a code or when stop() came
        first. `formats`: look only for these, for this call
        ("QRCode", ["QRCode", "EAN-13"]; None: the formats property). Ctrl-C ends it
        (KeyboardInterrupt) and releases the camera; the next scan reopens it. Raises
        VindrelError when no code was read because the decode helper could not start, or
        no frame was read because it died on them or stopped answering."""
        seconds = None if timeout is None else _whole_seconds(timeout, "timeout")
        names = None if formats is None else _checked_formats(formats)
        with self._condition:
            handle = self._begin_scan()
            stops = self._stops
            if names is not None:
                self._lib.qr_set_formats(handle, names.encode("utf-8"))
            if seconds is not None:
                self._lib.qr_set_timeout(handle, seconds)
        try:
            status, message = self._wait_for(handle, self._lib.qr_try_start_normal)
        finally:
            with self._condition:
                if self._handle is not None:
                    if seconds is not None:
                        self._lib.qr_set_timeout(self._handle, self._timeout)
                    if names is not None:
                        self._lib.qr_set_formats(self._handle, self._formats.encode("utf-8"))
            self._end_scan()
        with self._condition:
            if status == 1 and self._stops != stops:
                return None  # stopped before it began: there is no result of this scan
            if status != 0:
                raise error_for(status, message)
            handle = self._live_handle()
            format_name = copy_text(handle, self._lib.qr_copy_barcode_format)
            text = copy_text(handle, self._lib.qr_copy_barcode_data_utf8)
            raw = copy_bytes(handle, self._lib.qr_copy_barcode_bytes)
            corners = copy_corners(handle)
        if format_name == _NO_CODE:
            return None
        return Code(text, format_name, corners, raw, time.time())

    def continuous(self, interval: Optional[float] = None, *, formats: Formats = None) -> Iterator[Code]:
        """Iterator over the reports of a continuous scan, which runs in a thread of its
        own: each a Code with corners, raw bytes and the time of the report, or (`found`
        false: text "", format "Error!!!") a time without a code. `interval` (whole
        seconds) and `formats` (as scan() takes them) apply to this scan only. Leaving the
        loop (or close() on the iterator) stops the scan and releases the camera; the next
        scan reopens it. A scan stopped otherwise (stop()) that read no frame because the
        decode helper could not start, died on every frame or stopped answering raises
        VindrelError."""
        seconds = None if interval is None else _whole_seconds(interval, "interval")
        names = None if formats is None else _checked_formats(formats)
        reports: "queue.SimpleQueue[Any]" = queue.SimpleQueue()
        finished = object()
        with _queues_lock:
            key = next(_keys)
        try:
            with self._condition:
                handle = self._begin_scan()
                with _queues_lock:
                    _queues[key] = (reports, handle)
                if seconds is not None:
                    self._lib.qr_set_scan_interval(handle, seconds)
                if names is not None:
                    self._lib.qr_set_formats(handle, names.encode("utf-8"))
                self._lib.qr_set_code_callback(handle, _CODE_CALLBACK, key)

            def run() -> None:
                try:
                    status = self._lib.qr_try_start_continous(handle)
                    if status != 0:
                        reports.put(error_for(status, last_error()))
                finally:
                    self._end_scan()
                    reports.put(finished)

            scanner = threading.Thread(target=run, name="vindrel-continuous", daemon=True)
            scanner.start()
            try:
                while True:
                    report = reports.get()
                    if report is finished:
                        return
                    if isinstance(report, VindrelError):
                        raise report
                    yield report
            finally:
                if threading.current_thread() is not scanner:
                    with self._condition:
                        if self._handle is not None:
                            self._lib.qr_stop(self._handle)
                            self._open = False
                    scanner.join()
        finally:
            with self._condition:
                if self._handle is not None:
                    self._lib.qr_set_code_callback(self._handle, _library.CodeCallback(), None)
            with _queues_lock:
                _queues.pop(key, None)
            with self._condition:
                if seconds is not None and self._handle is not None:
                    self._lib.qr_set_scan_interval(self._handle, self.interval)
                if names is not None and self._handle is not None:
                    self._lib.qr_set_formats(self._handle, self._formats.encode("utf-8"))

    def snapshot(self, path: PathLike) -> None:
        """Saves one fresh camera picture, as the preview shows it, to `path`; the
        extension chooses the image format. SnapshotError when it was not written."""
        encoded = os.fsencode(path)
        if b"\0" in encoded:
            raise ValueError("the path holds a NUL character")
        with self._condition:
            if not self._scans:
                self._ensure_open()
            status = self._lib.qr_try_get_current_preview(self._live_handle(), encoded)
            if status != 0:
                raise error_for(status, last_error())

    def cameras(self) -> List[Camera]:
        """As the module's cameras()."""
        with self._condition:
            return [Camera(*entry) for entry in _library.list_cameras(self._live_handle())]

    # Inside -----------------------------------------------------------------------------

    def _live_handle(self) -> int:
        if self._handle is None:
            raise VindrelError("the gateway is closed")
        return self._handle

    def _ensure_open(self) -> None:
        """Opens the camera if it is not, and gives the library the settings again."""
        if self._open:
            return
        x, y, width, height = self._window
        status = self._lib.qr_gateway_try_init(self._live_handle(), self._timeout, False, self._preview, x, y,
                                               width, height, self._camera)
        if status != 0:
            # qr_gateway_try_init numbers its own "other failure" 3.
            raise error_for(5 if status == 3 else status, last_error())
        self._open = True
        for name, value in self._settings.items():
            getattr(self._lib, name)(self._handle, value)

    def _begin_scan(self) -> int:
        """Called with the lock held; the handle for one library scan call."""
        handle = self._live_handle()
        if self._scans:
            raise BusyError("a scan is running on this gateway")
        self._ensure_open()
        self._scans += 1
        return handle

    def _end_scan(self) -> None:
        with self._condition:
            self._scans -= 1
            self._condition.notify_all()

    def _wait_for(self, handle: int, start: Callable[[int], int]) -> Tuple[int, str]:
        """Runs a blocking scan call in a thread of its own and waits for it in short
        slices, so that Ctrl-C reaches this thread: the scan is then stopped (camera
        released) before KeyboardInterrupt goes on. Status and error text of the call."""
        outcome: List[Tuple[int, str]] = []

        def run() -> None:
            status = start(handle)
            outcome.append((status, last_error() if status != 0 else ""))

        worker = threading.Thread(target=run, name="vindrel-scan", daemon=True)
        worker.start()
        try:
            while worker.is_alive():
                worker.join(_WAIT_SLICE)
        except BaseException:
            self.stop()
            worker.join()
            raise
        return outcome[0] if outcome else (5, "the scan ended without a status")


def _checked_formats(formats: Formats) -> str:
    """The library's form of a formats argument; ValueError for an unknown name."""
    names = format_list(formats)
    _library.check_formats(names)
    return names


def _camera_index(camera: Union[int, PathLike]) -> int:
    """An index, or a device path (/dev/video2 or a link to it) as its index."""
    if isinstance(camera, (str, bytes, os.PathLike)):
        index = library().qr_camera_index_of(os.fsencode(camera))
        if index < 0:
            raise ValueError(f"{os.fsdecode(camera)} is no camera device")
        return index
    return int(camera)
