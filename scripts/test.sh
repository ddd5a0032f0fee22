#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs every test: once plainly, then
# the Debian packages' test, once under AddressSanitizer + UndefinedBehaviorSanitizer,
# the threaded tests once more under ThreadSanitizer, the Windows build under wine, then
# the fuzz targets for a minute. Any failure, sanitizer report or fuzzer finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
# Each stage says how long it took, so a slower machine or package shows where.
stage_start=$SECONDS
stage_done() {
  echo "== stage $1: $((SECONDS - stage_start)) s (total $SECONDS s)"
  stage_start=$SECONDS
}
stage_done setup
run_suite() { # build-dir sanitizers ctest-args...
  local dir=$1 sanitize=$2
  shift 2
  # Benchmarks are built and smoke-run by the plain pass only.
  local bench=ON
  [ -n "$sanitize" ] && bench=OFF
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDREL_SANITIZE="$sanitize" \
    -DVINDREL_BUILD_BENCHMARKS=$bench >/dev/null
  cmake --build "$dir" -j "$jobs"
  # Tests bring their own display; without one, preview windows could not open.
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

# Back-ends no test needs: they only slow down opening a missing camera and add noise.
export OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0 OPENCV_VIDEOIO_PRIORITY_GSTREAMER=0 OPENCV_LOG_LEVEL=ERROR
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"

run_suite build ""
stage_done plain
# The Debian packages: built, installed, used and purged again. apt-get needs root; the
# plain build's picture maker draws what the virtual webcam shows.
if [ "$(id -u)" -eq 0 ]; then
  bash tests/install/package_test.sh build
else
  sudo -E bash tests/install/package_test.sh build
fi
stage_done packages
run_suite build-asan "address,undefined" -LE no-asan
stage_done asan-ubsan
run_suite build-tsan "thread" -L threads
stage_done tsan

# The Windows DLL, cross-built with mingw-w64, tested under wine, packed into dist/.
VINDREL_WINE_TOOLS_BUILD="$PWD/build" bash scripts/windows.sh
stage_done windows

# Random frames through the decoder and the preview composition, for one minute.
FUZZ_SECONDS=${FUZZ_SECONDS:-60} FUZZ_BUILD="$PWD/build-fuzz" bash scripts/fuzz.sh
stage_done fuzz
