#!/usr/bin/env bash
# Scan demo without a camera: draws a sequence of pictures (codes one after the
# other, empty pictures between them), serves it as /dev/video0 through the
# preloaded virtual webcam, and scans it with vindrel-scan: a continuous scan that
# prints every report, then a normal scan that also saves a snapshot.
# With --windows the scans are those of the Windows build's vindrel-scan.exe under
# wine (the zip in dist/, built by scripts/windows.sh when missing), which sees the
# same pictures through wine's DirectShow capture.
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
if ! cmake --build "$build" -j "$(nproc)" --target vindrel-scan vindrel-demo-frames virtual_webcam_preload virtual_webcam_v4l2 \
  >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  exit 1
fi

# Non-ASCII texts reach the host in the locale's encoding; in "C" they would be empty.
export LC_ALL=C.UTF-8
# Only the V4L2 backend is wanted, and no warnings about the others.
export OPENCV_VIDEOIO_PRIORITY_GSTREAMER=0 OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0 OPENCV_LOG_LEVEL=ERROR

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
camera=(env LD_PRELOAD="$build/tools/virtual-webcam/libvirtual-webcam.so" VWEBCAM_IMAGES="$images"
  VWEBCAM_FPS=$fps VWEBCAM_FRAMES_PER_IMAGE=$each)
scan=("$build/apps/vindrel-scan")
snapshot="$build/vindrel-demo-snapshot.png"
snapshotArgument=$snapshot
if [ $windows = 1 ]; then
  zip=$(ls "$root"/dist/vindrel-*-windows-x86_64.zip 2>/dev/null | head -1 || true)
  if [ -z "$zip" ]; then
    echo "== Building the Windows zip (scripts/windows.sh, without its tests)"
    VINDREL_WINDOWS_TESTS=0 bash scripts/windows.sh
    zip=$(ls "$root"/dist/vindrel-*-windows-x86_64.zip | head -1)
  fi
  rm -rf "$build/windows"
  unzip -q "$zip" -d "$build/windows"
  wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
  export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== Making a wine prefix in $WINEPREFIX (once)"
    "$wine" wineboot -u >/dev/null 2>&1
  fi
  # wine's DirectShow capture reads the webcam through its libv4l2 stand-in.
  camera+=(LD_LIBRARY_PATH="$build/tools/virtual-webcam/v4l2")
  scan=("$wine" "$(ls "$build"/windows/*/bin/vindrel-scan.exe)")
  snapshotArgument=$(winepath -w "$snapshot")
  echo "== Windows build under wine: $zip"
fi

echo "== Pictures served as camera 0, 2 s each, in this order:"
tr ':' '\n' <<<"$images" | sed 's|.*/|   |'
echo "== Continuous scan, EAN support on (add-ons read), reports every 1 s, for $seconds s"
echo "   seconds<TAB>text<TAB>format; an empty text with \"Error!!!\" is a turn without a code"
"${camera[@]}" "${scan[@]}" --continuous --ean --interval 1 --duration "$seconds" \
  --timestamps "${preview[@]}"

echo "== Normal scan (first code, 10 s timeout), then a snapshot"
"${camera[@]}" "${scan[@]}" --timeout 10 --timestamps --snapshot "$snapshotArgument" "${preview[@]}"
echo "== Snapshot (the picture as the preview shows it): $snapshot"
