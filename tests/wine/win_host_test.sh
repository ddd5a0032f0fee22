#!/usr/bin/env bash
# Usage: win_host_test.sh WINE HOST_EXE PRELOAD V4L2_DIR DEMO_FRAMES FIXTURES WORK_DIR WINEPREFIX
# The Windows DLL as a C host sees it under wine, camera 0 being the virtual webcam and
# the display an Xvfb server: normal scan, timeout, a host timer during a scan on its GUI
# thread, continuous scan stopped from another thread, the preview window's place and
# its closing, snapshot, camera list, the preview without a display, a picture that kills the
# decode helper, paths of several scripts, the locale texts of both C runtimes' hosts, a
# host ending mid-scan. HOST_EXE's folder holds Vindrel.dll and vindrel-decode-worker.exe.
set -uo pipefail
wine=$1 host=$2 preload=$3 v4l2=$4 demoFrames=$5 fixtures=$6 work=$7
. "$(dirname "$0")/wine_prefix.sh"
wine_prefix "$wine" "$8"
failures=0
fail() { echo "FAILED: $scenario: $*" >&2; failures=$((failures + 1)); }
# in_wine COMMAND...: runs COMMAND (a wine program, started through env and timeout)
# unrandomised (wine_prefix.sh says why), its stderr in $work/err.txt.
in_wine() {
  unrandomised "$@" 2>"$work/err.txt"
}

frames=$work/frames
mkdir -p "$frames"
"$demoFrames" "$frames" >/dev/null || { echo "cannot draw the pictures" >&2; exit 1; }
qr=$(ls "$frames"/*-qrcode.png | head -1)
empty=$(ls "$frames"/*-no-code.png | head -1)

# run SCENARIO ARGUMENT VAR=VALUE...: the host under Xvfb with the virtual webcam;
# its output in $out, stderr in $work/err.txt, seconds taken in $took.
run() {
  scenario=$1
  local argument=$2
  shift 2
  local start=$(date +%s)
  [ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run under xvfb-run" >&2; exit 1; }
  out=$(in_wine env LD_PRELOAD="$preload" LD_LIBRARY_PATH="$v4l2" VWEBCAM_FPS=15 "$@" \
    timeout 120 "$wine" "$host" "$scenario" "$argument" | tr -d '\r')
  took=$(($(date +%s) - start))
  echo "== $scenario ($took s)"
  echo "$out"
  bounded_stderr
}
# Bound: only the camera's own error lines may reach stderr, a few a second, and the
# first line a dying decode helper wrote, one per helper.
bounded_stderr() {
  local lines=$(tr -d '\r' <"$work/err.txt" | grep -cv -e '^ERROR! blank frame grabbed$' \
    -e '^ERROR! Unable to open camera$' -e '^Assertion failed: ')
  [ "$lines" -eq 0 ] || fail "stderr: $(head -3 "$work/err.txt")"
  [ "$(wc -l <"$work/err.txt")" -le $((2 * took + 4)) ] || fail "stderr: $(wc -l <"$work/err.txt") lines in $took s"
}
# Helpers of this run's wine prefix: other prefixes on the machine (another test run, a
# demo) have helpers of their own. Wine hands each process the prefix in its environment.
own_helpers() {
  local count=0 pid
  for pid in $(pgrep -f 'vindrel-(decode|picture)-worker\.exe'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && count=$((count + 1))
  done
  echo "$count"
}
# Helpers still alive: once the host has ended, none may be left (its job ends them).
leftover() {
  local left
  for _ in $(seq 30); do
    left=$(own_helpers)
    [ "$left" -eq 0 ] && return
    sleep 0.1
  done
  fail "$left decode helper(s) outlived the host by 3 s"
}
# A helper's stand-in, named as helpers are, in the wine prefix given; prints its pid.
stand_in() {
  env WINEPREFIX="$1" bash -c 'exec -a vindrel-decode-worker.exe sleep 600' </dev/null >/dev/null 2>&1 &
  echo $!
}
# The count sees this prefix's helpers only: one of another prefix stays up all along
# (as another test run's would), and must never be counted.
scenario="helper count"
foreign=$(stand_in "$WINEPREFIX-other")
trap 'kill "$foreign" 2>/dev/null' EXIT
ours=$(stand_in "$WINEPREFIX")
sleep 0.2
[ "$(own_helpers)" -eq 1 ] || fail "counted $(own_helpers) of this prefix's helpers, not 1"
kill "$ours"
wait "$ours" 2>/dev/null

has() { grep -qx -- "$1" <<<"$out" || fail "no line '$1'"; }
value() { sed -n "s/^$1 //p" <<<"$out" | head -1; }

run list - VWEBCAM_DEVICES=0,2 VWEBCAM_NAMES=Front,Back
has "camera 0 Front"
has "camera 1 Back"
has "cameras 2"

# Two cameras of their own pictures, the second at /dev/video2: the index the list gives
# opens that very camera (vindrel-scan as a user runs it).
scanner=$(dirname "$host")/vindrel-scan.exe
code128=$(ls "$frames"/*-code128.png | head -1)
for camera in "0 QRCode" "1 Code128"; do
  scenario="camera ${camera% *} of two"
  start=$(date +%s)
  out=$(in_wine env LD_PRELOAD="$preload" LD_LIBRARY_PATH="$v4l2" VWEBCAM_FPS=15 VWEBCAM_DEVICES=0,2 \
    VWEBCAM_IMAGES="$qr" VWEBCAM_IMAGES_2="$code128" timeout 120 "$wine" "$scanner" --camera "${camera% *}" \
    --timeout 10 | tr -d '\r')
  took=$(($(date +%s) - start))
  echo "== $scenario ($took s)"
  echo "$out"
  [ "$(cut -f2 <<<"$out")" = "${camera#* }" ] || fail "read '$out', not camera ${camera% *}'s ${camera#* }"
  leftover
done

run normal 10 VWEBCAM_IMAGES="$qr"
has "format QRCode"
has "window 100 100"
has "window closed 1"
[ "$(value 'helpers during scan')" -ge 1 ] || fail "the decode helper never ran as its own process"
grep -qE "^helpers [01]$" <<<"$out" || fail "more than one helper while the host lives"; leftover

run normal 2 VWEBCAM_IMAGES="$empty"
has "data Data: Error!!!"
has "format Format: Error!!!"
has "window closed 1"
grep -qE "^helpers [01]$" <<<"$out" || fail "more than one helper while the host lives"; leftover

# A decode helper stuck in its start (it never says hello) holds a normal scan as a stuck
# reading does: its timeout and 1.5 s more, not the start's own 10 s; none is left after.
stuck=$(winepath -w "$work/stuck/vindrel-decode-worker.exe" 2>/dev/null || echo "Z:$work/stuck/vindrel-decode-worker.exe")
run normal 2 VWEBCAM_IMAGES="$qr" VINDREL_DECODE_WORKER="$stuck"
has "data Data: Error!!!"
awk '/^seconds/ { exit !($2 >= 2.0 && $2 < 5.0) }' <<<"$out" || fail "the scan took $(value seconds) s"
has "helpers 0"
leftover

# A host window on the scanning thread: its 20 ms timer keeps ticking through a 3 s scan
# (one tick per picture at most: 45 at 15 pictures a second; none if nobody served it).
run timer 3 VWEBCAM_IMAGES="$empty"
[ "$(value ticks)" -ge 20 ] || fail "the host's timer ticked $(value ticks) times in a 3 s scan"

run continuous 4 VWEBCAM_IMAGES="$qr"
grep -q $'^report .*\tQRCode$' <<<"$out" || fail "no QRCode report"
awk '/^stop took/ { exit !($3 < 1.0) }' <<<"$out" || fail "qr_stop took $(value 'stop took') s"
has "window closed 1"
grep -qE "^helpers [01]$" <<<"$out" || fail "more than one helper while the host lives"; leftover

snapshot="$work/snapshot.png"
rm -f "$snapshot"
run snapshot "$(winepath -w "$snapshot" 2>/dev/null || echo "Z:$snapshot")" VWEBCAM_IMAGES="$qr"
[ "$(value snapshot)" -gt 1000 ] || fail "no snapshot file"

# A camera gone mid-scan is not tested here: wine's DirectShow capture does not report a
# V4L2 device that vanished (the Linux tests cover the library's side of it).

# A picture that makes the barcode reader abort, then the code: the host lives on.
# (The pictures large enough for the preview's guide; the helper test reads the other.)
# A code is read, the aborting picture's own or the QR code, and the host lives.
for abort in "$fixtures"/databar-expanded-*.png; do
  run normal 20 VWEBCAM_IMAGES="$abort:$qr" VWEBCAM_FRAMES_PER_IMAGE=3
  grep -qE '^format (QRCode|DataBarExpanded)$' <<<"$out" || fail "no code read"
  grep -qE "^helpers [01]$" <<<"$out" || fail "more than one helper while the host lives"; leftover
done

# Paths with names of several scripts, UTF-8, wide and in the ANSI code page (1252, then
# 932), for reading a file and for the snapshot: the very file named, and UTF-8 error texts.
pathsHost=$(dirname "$host")/win_paths_host.exe
for locale in en_US.UTF-8 ja_JP.UTF-8; do
  scenario="paths under $locale"
  rm -rf "$work/paths" && mkdir -p "$work/paths"
  start=$(date +%s)
  out=$(in_wine env LC_ALL=$locale LD_PRELOAD="$preload" LD_LIBRARY_PATH="$v4l2" VWEBCAM_FPS=15 \
    VWEBCAM_IMAGES="$qr" timeout 120 "$wine" "$pathsHost" "Z:$qr" "Z:$work/paths" | tr -d '\r')
  took=$(($(date +%s) - start))
  echo "== $scenario ($took s)"
  echo "$out"
  has "paths ok"
  has "code page $([ "$locale" = ja_JP.UTF-8 ] && echo 932 || echo 1252)"
  bounded_stderr
done

# The locale getters and the locale callback in the host's own C runtime's locale, a
# mingw-w64 host's (msvcrt) and an MSVC host's (ucrtbase): "Preis 5 €" as CP1252 after
# setlocale(".1252"), as UTF-8 after ucrtbase's setlocale(".UTF-8"), empty in the "C"
# locale, which has no "€".
price=$work/price.png
ZXingWriter -size 640x480 -encoding UTF8 QRCode "Preis 5 €" "$price" >/dev/null || fail "cannot draw the price code"
for case in "msvcrt - " "msvcrt .1252 507265697320352080" "ucrtbase - " "ucrtbase .1252 507265697320352080" \
  "ucrtbase .UTF-8 5072656973203520e282ac"; do
  read -r runtime locale bytes <<<"$case"
  scenario="locale texts of a $runtime host, locale $locale"
  start=$(date +%s)
  hostLocale=()
  [ "$locale" = - ] || hostLocale=(HOST_LOCALE="$locale")
  out=$(in_wine env "${hostLocale[@]}" LD_PRELOAD="$preload" LD_LIBRARY_PATH="$v4l2" VWEBCAM_FPS=15 \
    VWEBCAM_IMAGES="$price" timeout 120 "$wine" "$(dirname "$host")/win_locale_host_$runtime.exe" | tr -d '\r')
  took=$(($(date +%s) - start))
  echo "== $scenario ($took s)"
  echo "$out"
  has "data $bytes"
  has "callback $bytes"
  bounded_stderr
  leftover
done

# A host that ends while a scan runs, each way a Windows host ends, normal and continuous,
# preview on and off: the process is gone within 2 s of its last line ("ending"), its
# helpers with it, and its exit status is its own.
exitHost=$(dirname "$host")/win_exit_host.exe
for way in return exit ExitProcess close; do
  for scan in normal continuous; do
    for preview in preview no-preview; do
      scenario="ended by $way during a $scan scan, $preview"
      rm -f "$work/out.txt"
      start=$(date +%s)
      in_wine env LD_PRELOAD="$preload" LD_LIBRARY_PATH="$v4l2" VWEBCAM_FPS=15 VWEBCAM_IMAGES="$empty" \
        timeout 15 "$wine" "$exitHost" "$way" "$scan" "$preview" >"$work/out.txt" &
      running=$!
      while kill -0 "$running" 2>/dev/null && ! grep -q '^ending' "$work/out.txt"; do sleep 0.05; done
      ending=$(date +%s%N)
      wait "$running"
      status=$?
      lived=$((($(date +%s%N) - ending) / 1000000))
      took=$(($(date +%s) - start))
      echo "== $scenario: exit status $status, gone $lived ms after ending"
      grep -q '^ending' "$work/out.txt" || fail "did not run: $(tr -d '\r' <"$work/out.txt" | head -3)"
      [ "$status" -eq 0 ] || fail "exit status $status"
      [ "$lived" -le 2000 ] || fail "lived on $lived ms after ending"
      bounded_stderr
      leftover
    done
  done
done

# No display to show the preview on (none named, or one that cannot be reached): a
# status, not an abort, and a scan without the preview afterwards. A wine server of its
# own, so that no process started with a display serves it.
statusHost=$(dirname "$host")/c_status_host.exe
for display in "" ":4711"; do
  scenario="preview without a display ${display:-(none named)}"
  wineserver -k 2>/dev/null
  # Until the old server is gone: a host started while it dies may end without a word.
  wineserver -w 2>/dev/null || true
  start=$(date +%s)
  out=$(in_wine env -u DISPLAY ${display:+DISPLAY=$display} LD_PRELOAD="$preload" LD_LIBRARY_PATH="$v4l2" \
    VWEBCAM_FPS=15 VWEBCAM_IMAGES="$qr" timeout 120 "$wine" "$statusHost" | tr -d '\r')
  took=$(($(date +%s) - start))
  echo "== $scenario ($took s)"
  echo "$out"
  bounded_stderr
  has "init=0 scan=3 continuous=3 error=no display can be reached: the preview window cannot be shown"
  grep -q '^after=0 text=Gr' <<<"$out" || fail "no scan without the preview afterwards"
  [ "$took" -le 60 ] || fail "took $took s"
done

"$(dirname "$wine")/wineserver" -k 2>/dev/null || wineserver -k 2>/dev/null || true
[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
