#!/usr/bin/env bash
# The DLL copied alone into a folder with a host, no helper beside it: the host's readings
# say so (helper_absence_host.c checks them), and standard error gets exactly one line,
# naming the folder searched, whether VINDREL_REQUIRE_HELPER=1 is set or not; each run
# ends within 30 s (readings in the host, or none).
# Usage: helper_absence_test.sh WINE VINDREL_DLL HOST_EXE QR_PICTURE ABORT_PICTURE WORK_DIR
# (the pictures as Windows paths)
set -uo pipefail
wine=$1 dll=$2 host=$3 qr=$4 abort=$5 work=$6
failures=0
fail() { echo "FAILED: $scenario: $*" >&2; failures=$((failures + 1)); }

alone=$work/alone
rm -rf "$alone"
mkdir -p "$alone"
cp "$dll" "$host" "$alone/"
folder=$(winepath -w "$alone" 2>/dev/null | tr -d '\r')\\
for required in "" 1; do
  scenario="helpers absent${required:+, required}"
  start=$(date +%s)
  env ${required:+VINDREL_REQUIRE_HELPER=1} timeout 60 "$wine" "$alone/$(basename "$host")" "$qr" "$abort" \
    >"$work/out.txt" 2>"$work/err.txt"
  status=$?
  took=$(($(date +%s) - start))
  echo "== $scenario: exit status $status in $took s"
  tr -d '\r' <"$work/out.txt"
  tr -d '\r' <"$work/err.txt" | sed 's/^/stderr: /'
  [ "$status" -eq 0 ] || fail "exit status $status"
  lines=$(grep -c . "$work/err.txt")
  [ "$lines" -eq 1 ] || fail "$lines lines on stderr, not 1"
  tr -d '\r' <"$work/err.txt" | grep -qF "not found in $folder:" || fail "stderr does not name $folder"
  [ "$took" -le 30 ] || fail "took $took s"
done
[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
