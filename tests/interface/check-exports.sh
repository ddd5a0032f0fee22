#!/bin/sh
# Compares the dynamic symbols a shared library defines with a list, demangled and sorted.
# Usage: check-exports.sh <library> <expected list>
set -eu
actual=$(nm -D --defined-only "$1" | c++filt | cut -d' ' -f2- | LC_ALL=C sort)
if ! printf '%s\n' "$actual" | diff -u "$2" -; then
    echo "exports of $1 differ from $2 (lines with - are missing, + are unexpected)" >&2
    exit 1
fi
echo "exports match ($(printf '%s\n' "$actual" | wc -l) symbols)"
