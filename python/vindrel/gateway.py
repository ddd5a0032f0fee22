"""Gateway: one camera, its scans, snapshots and settings."""
import ctypes
import itertools
import os
import queue
import threading
from typing import NamedTuple

from . import _library
from ._library import DATA_TEXT, FORMAT_TEXT, VERSION_TEXT, library, take_text


class VindrelError(Exception):
    """The library refused or failed."""


class CameraError(VindrelError):
    """The camera could not be opened, or is gone."""


class BusyError(VindrelError):
    """A scan is already running on this gateway."""


class Result(NamedTuple):
    """The code a normal scan read."""
    text: str
    format: str


class Report(NamedTuple):
    """One report of a continuous scan: a code, or (`found` false) a time without one.
    `corners`: (x, y) of the code's top-left, top-right, bottom-right, bottom-left."""
    text: str
    format: str
    corners: tuple = ()

    @property
    def found(self):
        return not self.format.startswith("Error!!!")


class Frame(NamedTuple):
    """One picture of a scan as the preview shows it: `bgr` holds `height` rows of
    `width` pixels (blue, green, red bytes), rows `stride` bytes apart."""
    width: int
    height: int
    stride: int
    bgr: bytes

    def array(self):
        """The picture as a numpy array, H x W x 3 (needs numpy)."""
        import numpy  # pylint: disable=import-outside-toplevel
        rows = numpy.frombuffer(self.bgr, numpy.uint8).reshape(self.height, self.stride)
        return rows[:, :self.width * 3].reshape(self.height, self.width, 3)


class Camera(NamedTuple):
    index: int  # what Gateway(camera=...) takes
    name: str   # the driver's name for it


_NO_CODE = "Format: Error!!!"
_NO_CAMERA = "Format: Error!!! No camera"
_WINDOW = (100, 100, 640, 480)

# The library keeps one C callback per process, so every gateway registers this one and
# tells its reports apart by the registration's user value. It is never freed, so the
# library can never call into a released callback.
_queues = {}
_queues_lock = threading.Lock()
_keys = itertools.count(1)


def _on_report(text, format_name, user):
    with _queues_lock:
        reports = _queues.get(user)
    if reports is not None:
        reports.put(Report((text or b"").decode("utf-8", errors="replace"),
                           (format_name or b"").decode("utf-8", errors="replace")))


_REPORT_CALLBACK = _library.ReportCallback(_on_report)


def _on_code(code, user):
    with _queues_lock:
        reports = _queues.get(user)
    if reports is not None:
        reports.put(Report(*_library.code_fields(code.contents)))


# Per gateway, with the code's place: what continuous() registers.
_CODE_CALLBACK = _library.CodeCallback(_on_code)


def _temporary_handle():
    handle = library().qr_create_gateway()
    if not handle:
        raise MemoryError("no memory for a gateway")
    return handle


def cameras():
    """The cameras that can be opened, as Camera(index, name), by ascending index."""
    handle = _temporary_handle()
    try:
        return [Camera(*entry) for entry in _library.list_cameras(handle)]
    finally:
        library().qr_destroy_gateway(handle)


def version():
    """The library's version text, e.g. "Vindrel_1.1.6"."""
    handle = _temporary_handle()
    try:
        return take_text(handle, library().qr_get_current_version, VERSION_TEXT)
    finally:
        library().qr_destroy_gateway(handle)


class Gateway:
    """A camera opened for scanning; close() (or leaving a with block) releases it.

    Settings given as properties are kept here and given again to the library each time
    the camera is reopened (a continuous scan or stop() releases it).
    """

    def __init__(self, camera=0, *, timeout=10, preview=False, window=_WINDOW, size=None, fps=None,
                 on_frame=None):
        self._lib = library()
        self._camera = _camera_index(camera)
        self._timeout = int(timeout)
        self._preview = bool(preview)
        self._window = tuple(int(value) for value in window)
        if len(self._window) != 4:
            raise ValueError("window is (x, y, width, height)")
        self._settings = {}  # setter name -> value, only those set
        self._open = False
        self._scans = 0  # library scan calls in progress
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

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # pylint: disable=broad-except
            pass  # interpreter shutdown: nothing left to release into

    def close(self):
        """Ends any scan, releases the camera and the gateway. Later calls do nothing."""
        with self._condition:
            if getattr(self, "_handle", None) is None:
                return
            # A scan call may be about to start: stop until none is left in the library.
            while self._scans:
                self._lib.qr_stop(self._handle)
                self._condition.wait(0.05)
            self._lib.qr_destroy_gateway(self._handle)
            self._handle = None

    def stop(self):
        """Ends a running scan (from another thread) and releases the camera; the next
        scan reopens it."""
        with self._condition:
            self._lib.qr_stop(self._live_handle())
            self._open = False

    # Settings ---------------------------------------------------------------------------

    def _apply(self, name, value):
        with self._condition:
            handle = self._live_handle()
            self._settings[name] = value
            getattr(self._lib, name)(handle, value)

    @property
    def timeout(self):
        """Time limit of a normal scan in seconds; 0 or less: one frame."""
        return self._timeout

    @timeout.setter
    def timeout(self, seconds):
        self._apply("qr_set_timeout", int(seconds))
        self._timeout = int(seconds)

    @property
    def interval(self):
        """Continuous scan: seconds before a code still in view, or none at all, is
        reported again (5 until set)."""
        return self._settings.get("qr_set_scan_interval", 5)

    @interval.setter
    def interval(self, seconds):
        self._apply("qr_set_scan_interval", int(seconds))

    @property
    def ean(self):
        """EAN/UPC codes read only with their add-on (False until set)."""
        return self._settings.get("qr_set_ean_support", False)

    @ean.setter
    def ean(self, enable):
        self._apply("qr_set_ean_support", bool(enable))

    @property
    def mirror(self):
        """Preview mirrored left-right (True until set)."""
        return self._settings.get("qr_set_preview_mirror", True)

    @mirror.setter
    def mirror(self, enable):
        self._apply("qr_set_preview_mirror", bool(enable))

    @property
    def brightness(self):
        """Last value given to the camera's brightness control, None if never set."""
        return self._settings.get("qr_update_brightness")

    @brightness.setter
    def brightness(self, value):
        self._apply("qr_update_brightness", int(value))

    @property
    def log(self):
        """The library's diagnostic log (process-wide); off until set."""
        return self._settings.get("qr_logs_enable", 0) == 1

    @log.setter
    def log(self, enable):
        self._apply("qr_logs_enable", 1 if enable else 0)

    # Scans ------------------------------------------------------------------------------

    def scan(self, timeout=None):
        """Scans until a code is read or `timeout` seconds (default: the timeout property)
        have passed. Returns Result(text, format), or None without a code."""
        with self._condition:
            if timeout is not None:
                self.timeout = timeout
            handle = self._begin_scan()
        try:
            self._lib.qr_start_normal(handle)
        finally:
            self._end_scan()
        with self._condition:
            handle = self._live_handle()
            format_name = take_text(handle, self._lib.qr_get_barcode_format, FORMAT_TEXT)
            text = take_text(handle, self._lib.qr_get_barcode_data_utf8, DATA_TEXT)
        if format_name == _NO_CAMERA:
            raise CameraError(f"camera {self._camera} is gone")
        if format_name == _NO_CODE:
            return None
        return Result(text, format_name)

    def continuous(self, interval=None):
        """Iterator over the reports of a continuous scan, which runs in a thread of its
        own. Leaving the loop (or close() on the iterator) stops the scan and releases
        the camera; the next scan reopens it."""
        if interval is not None:
            self.interval = interval
        reports = queue.SimpleQueue()
        finished = object()
        with _queues_lock:
            key = next(_keys)
            _queues[key] = reports
        try:
            with self._condition:
                handle = self._begin_scan()
                self._lib.qr_set_code_callback(handle, _CODE_CALLBACK, key)

            def run():
                try:
                    self._lib.qr_start_continous(handle)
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
                del _queues[key]

    def snapshot(self, path):
        """Saves one fresh camera picture, as the preview shows it, to `path`; the
        extension chooses the image format."""
        path = os.fspath(path)
        before = _stat(path)
        with self._condition:
            if not self._scans:
                self._ensure_open()
            self._lib.qr_get_current_preview(self._live_handle(), os.fsencode(path))
        after = _stat(path)
        if after is None or after == before:
            raise VindrelError(f"no picture was saved to {path}")

    def cameras(self):
        """As the module's cameras()."""
        with self._condition:
            return [Camera(*entry) for entry in _library.list_cameras(self._live_handle())]

    # Inside -----------------------------------------------------------------------------

    def _live_handle(self):
        if self._handle is None:
            raise VindrelError("the gateway is closed")
        return self._handle

    def _ensure_open(self):
        """Opens the camera if it is not, and gives the library the settings again."""
        if self._open:
            return
        x, y, width, height = self._window
        status = self._lib.qr_gateway_try_init(self._live_handle(), self._timeout, False, self._preview, x, y,
                                               width, height, self._camera)
        if status == 1:
            raise CameraError(f"camera {self._camera} cannot be opened")
        if status == 2:
            raise BusyError("a scan is running on this gateway")
        if status != 0:
            raise VindrelError(f"the gateway could not be initialised ({status})")
        self._open = True
        for name, value in self._settings.items():
            getattr(self._lib, name)(self._handle, value)

    def _begin_scan(self):
        """Called with the lock held; the handle for one library scan call."""
        handle = self._live_handle()
        if self._scans:
            raise BusyError("a scan is running on this gateway")
        self._ensure_open()
        self._scans += 1
        return handle

    def _end_scan(self):
        with self._condition:
            self._scans -= 1
            self._condition.notify_all()


def _camera_index(camera):
    """An index, or a device path (/dev/video2 or a link to it) as its index."""
    if isinstance(camera, (str, bytes, os.PathLike)):
        index = library().qr_camera_index_of(os.fsencode(camera))
        if index < 0:
            raise ValueError(f"{os.fsdecode(camera)} is no camera device")
        return index
    return int(camera)


def _stat(path):
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return None
    return (status.st_ino, status.st_size, status.st_mtime_ns)
