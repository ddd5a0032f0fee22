#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs each for a
# bounded time, seeded with real symbols. Findings (crash-*, leak-*, timeout-*) land in the
# run folder, and the script exits non-zero.
#   FUZZ_SECONDS   total time over all targets (default 60)
#   FUZZ_BUILD     build folder (default /tmp/vindrel-fuzz)
#   FUZZ_DECODE_IN_PROCESS=1   read frames in the fuzzer's own process instead of the
#                  decode worker: the reader itself then runs under the sanitizers, and an
#                  abort inside it is reported as a crash instead of ending only the worker.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-/tmp/vindrel-fuzz}
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDREL_FUZZ=ON \
  -DBUILD_TESTING=OFF -DVINDREL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target decode_fuzzer guide_window_fuzzer protocol_fuzzer fuzz_make_seeds vindrel-decode-worker

run="$build/fuzz-run"
mkdir -p "$run/seeds"
"$build/fuzz/fuzz_make_seeds" "$run/seeds"

worker=$(find "$build/src" -maxdepth 1 -name vindrel-decode-worker -type f | head -1)
if [ "${FUZZ_DECODE_IN_PROCESS:-0}" = 1 ]; then
  export VINDREL_DECODE_WORKER=/nonexistent # not executable: the decoder reads in-process
else
  export VINDREL_DECODE_WORKER="$worker"
fi
export OPENCV_VIDEOIO_PRIORITY_GSTREAMER=0 OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0 OPENCV_LOG_LEVEL=ERROR
# The decode worker is a separate process; leaks are checked by the long-run test instead.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
targets="decode_fuzzer guide_window_fuzzer protocol_fuzzer"
share=$(( seconds / 3 ))
for target in $targets; do
  mkdir -p "$run/$target-corpus"
  # Pictures seed the picture targets; the protocol target finds its own way in.
  seeds="$run/seeds"
  [ "$target" = protocol_fuzzer ] && seeds=""
  echo "== $target for ${share}s"
  # shellcheck disable=SC2086 # an empty $seeds is meant to vanish
  ( cd "$run" && "$build/fuzz/$target" -max_total_time="$share" -max_len=200000 -timeout=20 -rss_limit_mb=4096 \
      -print_final_stats=1 "$run/$target-corpus" $seeds ) 2>&1 | tee "$run/$target.log" | \
      grep -E "^(#[0-9]+ +(INITED|DONE)|stat::number_of_executed_units|==[0-9]+==|SUMMARY|.*_fuzzer: )" || true
  if grep -qE "^(==[0-9]+==ERROR|SUMMARY: )|deadly signal|_fuzzer: " "$run/$target.log"; then
    echo "$target found a fault: see $run/$target.log and $run/crash-*"
    status=1
  fi
done
exit $status
