#!/usr/bin/env bash
# What loading the library costs a host, medians of fresh processes:
#   bash bench/load_bench.sh BUILD [RUNS]
# BUILD: a build folder with load_bench, the library, vindrel-scan and the virtual webcam
# (an older tree's build works too: give its own folder as LOAD_BENCH, the program this
# one builds, when it has none). Prints one line per figure, in seconds.
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-5}
bench=${LOAD_BENCH:-$build/bench/load_bench}
lib=$build/src/libVindrel.so.1
preload=$build/tools/virtual-webcam/libvirtual-webcam.so
export OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0 OPENCV_VIDEOIO_PRIORITY_GSTREAMER=0 OPENCV_LOG_LEVEL=ERROR
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# One fresh process per run, after one not counted.
inside() { # name command...
  local name=$1
  shift
  "$@" >/dev/null
  for _ in $(seq "$runs"); do "$@"; done | median | xargs printf '%-44s %s\n' "$name"
}

multiarch=$(gcc -print-multiarch)
system=/usr/lib/$multiarch
inside "dlopen libVindrel.so" "$bench" dlopen "$lib"
inside "dlopen ZXing + OpenCV core + imgproc" "$bench" dlopen \
  "$system/libZXing.so.2" "$system/libopencv_core.so.406" "$system/libopencv_imgproc.so.406"
# The whole command, from its start to its exit.
for _ in $(seq $((runs + 1))); do
  start=$(date +%s.%N)
  "$build/apps/vindrel-scan" --help >/dev/null
  awk -v from="$start" -v to="$(date +%s.%N)" 'BEGIN { printf "%.6f\n", to - from }'
done | tail -n "$runs" | median | xargs printf '%-44s %s\n' "vindrel-scan --help"
"$build/apps/vindrel-demo-frames" "$work" >/dev/null
picture=$(echo "$work"/*-qrcode.png)
inside "continuous scan, dlopen to first frame" env LD_PRELOAD="$preload" VWEBCAM_IMAGES="$picture" \
  "$bench" first-frame "$lib" 0
