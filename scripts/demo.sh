#!/usr/bin/env bash
# Scan demo without a camera: draws a sequence of pictures (codes one after the
# other, empty pictures between them), serves it as /dev/video0 through the
# preloaded virtual webcam, and scans it with vindrel-scan: a continuous scan that
# prints every report, then a normal scan that also saves a snapshot.
# `demo.sh --windows`: the same with the Windows build (scripts/windows.sh) under wine.
set -euo pipefail
windows=0
[ "${1:-}" = "--windows" ] && windows=1
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

build="$root/build-demo"
echo "== Building (release) in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVINDREL_SANITIZE= -DBUILD_TESTING=OFF \
  -DVINDREL_BUILD_BENCHMARKS=OFF >/dev/null
targets=(vindrel-scan vindrel-demo-frames virtual_webcam_preload)
[ "$windows" = 1 ] && targets+=(virtual_webcam_v4l2)
if ! cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  exit 1
fi

# Non-ASCII texts reach the host in the locale's encoding; in "C" they would be empty.
export LC_ALL=C.UTF-8
# Only the V4L2 backend is wanted, and no warnings about the others.
export OPENCV_VIDEOIO_PRIORITY_GSTREAMER=0 OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0 OPENCV_LOG_LEVEL=ERROR

scan=("$build/apps/vindrel-scan")
camera=(env LD_PRELOAD="$build/tools/virtual-webcam/libvirtual-webcam.so")
windowsPath=""
if [ "$windows" = 1 ]; then
  echo "== Building the Windows DLL and vindrel-scan.exe (scripts/windows.sh, tests skipped)"
  if ! VINDREL_WINDOWS_TESTS=0 bash scripts/windows.sh >"$build/windows.log" 2>&1; then
    tail -30 "$build/windows.log"
    exit 1
  fi
  . tests/wine/wine_prefix.sh
  wine_prefix "$(command -v wine)" "$root/build-windows/wineprefix"
  demo="$root/build-windows/demo"
  mkdir -p "$demo"
  cp "$root"/build-windows/src/{Vindrel.dll,vindrel-decode-worker.exe,vindrel-picture-worker.exe} \
    "$root/build-windows/apps/vindrel-scan.exe" "$demo/"
  scan=(wine "$demo/vindrel-scan.exe")
  # wine's DirectShow capture reads the webcam through its libv4l2 stand-in.
  camera+=(LD_LIBRARY_PATH="$build/tools/virtual-webcam/v4l2")
  windowsPath="Z:"
fi

frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
images=$("$build/apps/vindrel-demo-frames" "$frames")

preview=(--no-preview)
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  preview=(--preview=100,100,640,480)
  echo "== Display $DISPLAY found: the preview window shows what the camera sees"
else
  echo "== No display reachable: running without a preview (preview off)"
fi

# Each picture is served 20 times at 10 frames per second: 2 s per picture.
fps=10 each=20
count=$(tr ':' '\n' <<<"$images" | wc -l)
# Once through the sequence (it ends without a code), plus a second for the camera to start.
seconds=$((count * each / fps + 1))
camera+=(VWEBCAM_IMAGES="$images" VWEBCAM_FPS=$fps VWEBCAM_FRAMES_PER_IMAGE=$each)

echo "== Pictures served as camera 0, 2 s each, in this order:"
tr ':' '\n' <<<"$images" | sed 's|.*/|   |'
echo "== Continuous scan, EAN support on (add-ons read), reports every 1 s, for $seconds s"
echo "   seconds<TAB>text<TAB>format; an empty text with \"Error!!!\" is a turn without a code"
"${camera[@]}" "${scan[@]}" --continuous --ean --interval 1 --duration "$seconds" \
  --timestamps "${preview[@]}"

snapshot="$build/vindrel-demo-snapshot.png"
echo "== Normal scan (first code, 10 s timeout), then a snapshot"
"${camera[@]}" "${scan[@]}" --timeout 10 --timestamps --snapshot "$windowsPath$snapshot" "${preview[@]}"
echo "== Snapshot (the picture as the preview shows it): $snapshot"
