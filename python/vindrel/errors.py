"""What the module raises: every failure of the library or of its loading is a VindrelError."""


class VindrelError(Exception):
    """The library refused or failed, or cannot be loaded."""


class CameraError(VindrelError):
    """The camera could not be opened, or is gone."""


class BusyError(VindrelError):
    """A scan is already running on this gateway."""


class DisplayError(VindrelError):
    """The preview window cannot be shown: no display can be reached."""


class SnapshotError(VindrelError):
    """The snapshot file was not written (path, format or write failure)."""


# The library's status numbers (0 is success) and what each becomes here.
_BY_STATUS = {1: CameraError, 2: BusyError, 3: DisplayError, 4: SnapshotError}


def error_for(status: int, message: str) -> VindrelError:
    """The exception for a non-zero status of the library's non-throwing functions."""
    return _BY_STATUS.get(status, VindrelError)(message or f"the library failed ({status})")
