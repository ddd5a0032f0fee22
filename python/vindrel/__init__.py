"""Barcode scanning from a webcam, over the installed Vindrel library (libVindrel.so.1, Vindrel.dll).

    import vindrel
    with vindrel.Gateway(camera=0) as gateway:
        print(gateway.scan(timeout=10))          # Result(text, format) or None
        for report in gateway.continuous(interval=2):
            print(report.text, report.format)    # leave the loop to stop
            break

Texts are decoded from UTF-8 whatever the process locale. Every failure is a
VindrelError (CameraError, BusyError, DisplayError, SnapshotError); so is a library
that cannot be loaded. Set VINDREL_LIBRARY to use another copy of the library.
On Windows the module loads Vindrel.dll from its own folder, else from the DLL search
path (folders given to os.add_dll_directory); its helper programs lie beside the DLL.
"""
from .errors import BusyError, CameraError, DisplayError, SnapshotError, VindrelError
from .gateway import Camera, Frame, Gateway, Report, Result, cameras, version
from .reading import Code, read

__version__ = "1.1.6"
__all__ = ["BusyError", "Camera", "CameraError", "Code", "DisplayError", "Frame", "Gateway", "Report", "Result",
           "SnapshotError", "VindrelError", "cameras", "read", "version"]
