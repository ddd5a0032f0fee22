#!/usr/bin/env bash
# Scan demo without a camera: draws a sequence of pictures (codes one after the
# other, empty pictures between them), serves it as /dev/video0 through the
# preloaded virtual webcam, and scans it with vindrel-scan: a continuous scan that
# prints every report, then a normal scan that also saves a snapshot.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

build="$root/build-demo"
echo "== Building (release) in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVINDREL_SANITIZE= -DBUILD_TESTING=OFF \
  -DVINDREL_BUILD_BENCHMARKS=OFF >/dev/null
if ! cmake --build "$build" -j "$(nproc)" --target vindrel-scan vindrel-demo-frames virtual_webcam_preload \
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

echo "== Pictures served as camera 0, 2 s each, in this order:"
tr ':' '\n' <<<"$images" | sed 's|.*/|   |'
echo "== Continuous scan, EAN support on (add-ons read), reports every 1 s, for $seconds s"
echo "   seconds<TAB>text<TAB>format; an empty text with \"Error!!!\" is a turn without a code"
"${camera[@]}" "$build/apps/vindrel-scan" --continuous --ean --interval 1 --duration "$seconds" \
  --timestamps "${preview[@]}"

snapshot="$build/vindrel-demo-snapshot.png"
echo "== Normal scan (first code, 10 s timeout), then a snapshot"
"${camera[@]}" "$build/apps/vindrel-scan" --timeout 10 --timestamps --snapshot "$snapshot" "${preview[@]}"
echo "== Snapshot (the picture as the preview shows it): $snapshot"
