#!/usr/bin/env bash
# Runs the .NET binding's NUnit tests under mono, the virtual webcam preloaded as camera 0
# showing the demo's pictures, and the pictures also as files and raw pixels for reading.
# Usage: run_tests.sh NUNIT_CONSOLE TESTS_DLL LIBRARY WEBCAM_PRELOAD DEMO_FRAMES EXAMPLE_EXE CODE_PICTURE
# (VINDREL_TEST_RESULTS: where NUnit writes its XML report; by default it is not kept)
set -euo pipefail
nunit=$1 tests=$2 library=$3 preload=$4 frames=$5 example=$6 code_picture=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

images=$("$frames" "$work")
# The Code 128 picture as raw RGB bytes, for reading pixels from memory.
convert "$work"/*-code128.png -depth 8 "rgb:$work/code128.rgb"
# A text with a NUL inside, which must come through whole.
"$code_picture" "$work/nul.png" 'nul\0inside'

export VINDREL_LIBRARY=$library VINDREL_TEST_PRELOAD=$preload VINDREL_TEST_PICTURES=$work \
  VINDREL_TEST_EXAMPLE=$example
export VWEBCAM_IMAGES=$images VWEBCAM_FRAMES_PER_IMAGE=15 VWEBCAM_FPS=30 VWEBCAM_DEVICES=0
export OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0 OPENCV_VIDEOIO_PRIORITY_GSTREAMER=0 OPENCV_LOG_LEVEL=ERROR
# Logs stay in this run's folder.
export XDG_STATE_HOME=$work/state HOME=$work
# Without shadow copies the binding's .config (its dllmap) stays beside it.
cd "$(dirname "$tests")"
LD_PRELOAD=$preload "$nunit" -nologo -noshadow -labels -xml="${VINDREL_TEST_RESULTS:-$work/results.xml}" "$tests"
