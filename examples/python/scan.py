#!/usr/bin/env python3
"""Scans one code from a camera with the vindrel module and prints TEXT<TAB>FORMAT.

    scan.py [--camera N] [--timeout S] [--continuous SECONDS] [--list-cameras] [--library PATH]

With --continuous, prints every report for that many seconds instead. Exit status: 0 a
code, 1 none before the timeout, 2 the camera cannot be opened, 3 any other failure.
The library is the installed one unless --library (or $VINDREL_LIBRARY) names another.
"""
import argparse
import os
import sys
import time

import vindrel


def main():
    parser = argparse.ArgumentParser(description="Scan codes with Vindrel.")
    parser.add_argument("--camera", type=int, default=0)
    parser.add_argument("--timeout", type=int, default=10)
    parser.add_argument("--continuous", type=float, metavar="SECONDS")
    parser.add_argument("--list-cameras", action="store_true")
    parser.add_argument("--library")
    args = parser.parse_args()
    if args.library:
        os.environ["VINDREL_LIBRARY"] = args.library

    if args.list_cameras:
        for camera in vindrel.cameras():
            print(f"{camera.index}\t{camera.name}")
        return 0
    try:
        with vindrel.Gateway(camera=args.camera) as gateway:
            if args.continuous is not None:
                end = time.monotonic() + args.continuous
                for report in gateway.continuous(interval=1):
                    print(f"{report.text}\t{report.format}", flush=True)
                    if time.monotonic() >= end:
                        break
                return 0
            result = gateway.scan(timeout=args.timeout)
    except vindrel.CameraError as error:
        print(error, file=sys.stderr)
        return 2
    except vindrel.VindrelError as error:  # e.g. no library, no display
        print(error, file=sys.stderr)
        return 3
    if result is None:
        print("no code", file=sys.stderr)
        return 1
    print(f"{result.text}\t{result.format}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
