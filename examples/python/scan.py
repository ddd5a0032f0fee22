#!/usr/bin/env python3
"""A ctypes host: scans one code from a camera and prints TEXT<TAB>FORMAT.

    scan.py [--camera N] [--timeout S] [--library PATH]

The library is found as PATH, else $VINDREL_LIBRARY, else libVindrel.so.1 on the
loader's path. Exit status: 0 a code, 1 none before the timeout, 2 the camera
cannot be opened.
"""
import argparse
import ctypes
import locale
import os
import sys


def load(path):
    lib = ctypes.CDLL(path or os.environ.get("VINDREL_LIBRARY") or "libVindrel.so.1")
    lib.qr_create_gateway.restype = ctypes.c_void_p
    lib.qr_create_gateway.argtypes = []
    lib.qr_destroy_gateway.restype = ctypes.c_void_p
    lib.qr_destroy_gateway.argtypes = [ctypes.c_void_p]
    lib.qr_gateway_try_init.restype = ctypes.c_int
    lib.qr_gateway_try_init.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_bool, ctypes.c_bool,
                                        ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int]
    lib.qr_start_normal.restype = None
    lib.qr_start_normal.argtypes = [ctypes.c_void_p]
    # Library-owned buffers: c_void_p keeps the pointer so that it can be handed back.
    for name in ("qr_get_barcode_data", "qr_get_barcode_format"):
        getattr(lib, name).restype = ctypes.c_void_p
        getattr(lib, name).argtypes = [ctypes.c_void_p]
    lib.qr_clear_db.restype = None
    lib.qr_clear_db.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return lib


def take_text(lib, gateway, getter, which):
    """Copies a library-owned text out, then hands the buffer back."""
    pointer = getter(gateway)
    try:
        raw = ctypes.string_at(pointer) if pointer else b""
    finally:
        lib.qr_clear_db(gateway, which)
    # Multibyte in the C locale the process runs with, which Python set from the environment.
    return raw.decode(locale.getencoding() if hasattr(locale, "getencoding") else locale.getpreferredencoding(False),
                      errors="replace")


def main():
    parser = argparse.ArgumentParser(description="Scan one code with Vindrel.")
    parser.add_argument("--camera", type=int, default=0)
    parser.add_argument("--timeout", type=int, default=10)
    parser.add_argument("--library")
    args = parser.parse_args()

    lib = load(args.library)
    gateway = lib.qr_create_gateway()
    if not gateway:
        return 3
    try:
        if lib.qr_gateway_try_init(gateway, args.timeout, False, False, 0, 0, 0, 0, args.camera) != 0:
            print(f"camera {args.camera} cannot be opened", file=sys.stderr)
            return 2
        lib.qr_start_normal(gateway)
        text = take_text(lib, gateway, lib.qr_get_barcode_data, 1)
        fmt = take_text(lib, gateway, lib.qr_get_barcode_format, 2)
    finally:
        lib.qr_destroy_gateway(gateway)
    print(f"{text}\t{fmt}", flush=True)
    return 1 if fmt == "Format: Error!!!" else 0


if __name__ == "__main__":
    sys.exit(main())
