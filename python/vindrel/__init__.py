"""Barcode scanning from a webcam, over the installed Vindrel library (libVindrel.so.1, Vindrel.dll).

    import vindrel
    with vindrel.Gateway(camera=0) as gateway:
        print(gateway.scan(timeout=10))          # a Code, or None without one
        for code in gateway.continuous(interval=2, formats=["QRCode"]):
            print(code.text, code.format, code.corners, code.bytes, code.time)
            break                                # leave the loop to stop
    for code in vindrel.read("picture.png"):     # also bytes of a PNG, numpy, PIL
        print(code.text, code.bytes)

Every reading gives Code(text, format, corners, bytes, time).

Texts are decoded from UTF-8 whatever the process locale. Every failure is a
VindrelError (CameraError, BusyError, DisplayError, SnapshotError); so is a library
that cannot be loaded. Set VINDREL_LIBRARY to use another copy of the library.
On Windows the module loads Vindrel.dll from its own folder, else from the DLL search
path (folders given to os.add_dll_directory); its helper programs lie beside the DLL.
"""
from .code import Code
from .errors import BusyError, CameraError, DisplayError, SnapshotError, VindrelError
from .gateway import Camera, Frame, Gateway, Report, Result, cameras, version
from .reading import read

__version__ = "1.1.6"
__all__ = ["BusyError", "Camera", "CameraError", "Code", "DisplayError", "Frame", "Gateway", "Report", "Result",
           "SnapshotError", "VindrelError", "cameras", "read", "version"]
