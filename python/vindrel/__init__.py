"""Barcode scanning from a webcam, over the installed Vindrel library (libVindrel.so.1).

    import vindrel
    with vindrel.Gateway(camera=0) as gateway:
        print(gateway.scan(timeout=10))          # Result(text, format) or None
        for report in gateway.continuous(interval=2):
            print(report.text, report.format)    # leave the loop to stop
            break

Texts are decoded from UTF-8 whatever the process locale. Set VINDREL_LIBRARY to use
another copy of the library.
"""
from .gateway import (BusyError, Camera, CameraError, Gateway, Report, Result, VindrelError, cameras,
                      version)
from .gateway import Frame
from .reading import Code, read

__version__ = "1.1.6"
__all__ = ["BusyError", "Camera", "CameraError", "Gateway", "Report", "Result", "VindrelError", "cameras",
           "version"]
__all__ += ["Code", "Frame", "read"]
