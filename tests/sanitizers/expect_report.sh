#!/bin/sh
# Runs PROGRAM under the suppressions file SUPP and passes only when ThreadSanitizer
# reports a data race whose first access lies in SOURCE.
program=$1 supp=$2 source=$3
out=$(TSAN_OPTIONS="halt_on_error=1:suppressions=$supp" "$program" 2>&1)
printf '%s\n' "$out" | grep -q 'WARNING: ThreadSanitizer: data race' || {
  printf '%s\n' "$out"; echo "no data race reported: the suppressions hide our own race"; exit 1; }
printf '%s\n' "$out" | grep -A1 -E '^  (Write|Read|Previous|Atomic)' | grep -q "#0 .*$source" || {
  printf '%s\n' "$out"; echo "the report does not point at $source"; exit 1; }
echo "reported, as it must be"
