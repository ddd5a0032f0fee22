#!/usr/bin/env bash
# Usage: caller_messages_test.sh WINE EXE WINEPREFIX
# A host window's timer keeps ticking while its thread runs a frame loop that serves the
# thread's messages between pictures (without: no tick at all), and the host's own
# thread messages and quit message stay for its loop.
set -uo pipefail
. "$(dirname "$0")/wine_prefix.sh"
wine_prefix "$1" "$3"
out=$(xvfb-run -a -s "-screen 0 1280x1024x24" timeout 120 "$1" "$2" 2>/dev/null | tr -d '\r')
echo "$out"
ticks=$(sed -n 's/^ticks //p' <<<"$out")
# 50 ticks a second at most, one per served picture (33); 10 leaves room for a busy machine.
[ "${ticks:-0}" -ge 10 ] || { echo "FAILED: the host's timer ticked ${ticks:-no} times in a second" >&2; exit 1; }
grep -qx 'kept 0x8000:5 0x12:7' <<<"$out" || { echo "FAILED: the host's thread messages were not kept" >&2; exit 1; }
