#!/usr/bin/env bash
# Usage: dshow_capture_test.sh WINE CAPTURE_EXE PRELOAD V4L2_DIR WORK_DIR WINEPREFIX
# Runs the cross-built capture program under wine with the virtual webcam and checks
# the camera list, the pictures (upright, in their colours, in order) and stderr.
set -uo pipefail
wine=$1 exe=$2 preload=$3 v4l2=$4 work=$5
. "$(dirname "$0")/wine_prefix.sh"
wine_prefix "$wine" "$6"
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# Pictures of 64x48: top half one colour, bottom half another (P6 is RGB). Absolute
# paths: wine's own processes, which load the preload library too, start elsewhere.
picture() { # file r g b (top) r g b (bottom)
  python3 -c 'import sys; v = [int(x) for x in sys.argv[2:]]
open(sys.argv[1], "wb").write(b"P6 64 48 255\n" + bytes(v[:3]) * (64 * 24) + bytes(v[3:]) * (64 * 24))' "$@"
}
picture "$work/red-blue.ppm" 255 0 0 0 0 255
picture "$work/green-dark.ppm" 0 255 0 30 20 10

run() { # index count env...
  local index=$1 count=$2
  shift 2
  unrandomised env LD_PRELOAD="$preload" LD_LIBRARY_PATH="$v4l2" "$@" timeout 120 "$wine" "$exe" "$index" "$count" \
    >"$work/out.txt" 2>"$work/err.txt"
  tr -d '\r' <"$work/out.txt" >"$work/out.clean"
}

# Two cameras, /dev/video0 and /dev/video2: DirectShow numbers them 0 and 1, with the
# names the driver gives; camera 1 shows each picture three times, upright
# (top-left red, bottom-left blue, as B G R), then the next.
start=$(date +%s)
run 1 4 VWEBCAM_DEVICES=0,2 VWEBCAM_NAMES=Front,Back \
  VWEBCAM_IMAGES="$work/red-blue.ppm:$work/green-dark.ppm" VWEBCAM_FRAMES_PER_IMAGE=3 VWEBCAM_FPS=10
expected=$'0\tFront\n1\tBack\ncameras 2\n64x48 0 0 255 / 255 0 0\n64x48 0 0 255 / 255 0 0\n64x48 0 0 255 / 255 0 0\n64x48 0 255 0 / 10 20 30'
# The sampling may meet a picture twice or skip one at the change: compare the list
# and the first picture exactly, the rest by the set of pictures seen.
head -4 "$work/out.clean" | diff <(printf '%s\n' "$expected" | head -4) - >&2 || fail "two cameras: list or first picture"
grep -q '^64x48 0 255 0 / 10 20 30$' "$work/out.clean" || fail "two cameras: second picture never came"
[ "$(grep -cv -e '^64x48 0 0 255 / 255 0 0$' -e '^64x48 0 255 0 / 10 20 30$' "$work/out.clean")" -eq 3 ] ||
  fail "two cameras: a picture other than the two served"
[ -s "$work/err.txt" ] && fail "two cameras: stderr not empty: $(head -3 "$work/err.txt")"
echo "two cameras: $(($(date +%s) - start)) s"

# No camera at all: an empty list, and nothing to capture.
run 0 1 VWEBCAM_DEVICES=
printf 'cameras 0\nno graph\n' | diff - "$work/out.clean" >&2 || fail "no camera"
[ -s "$work/err.txt" ] && fail "no camera: stderr not empty: $(head -3 "$work/err.txt")"

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
