#!/bin/sh
# A host built with the C++ functions over the C exports must reach the library through C
# symbols only: none of its objects may leave a C++ export of the library undefined.
# Usage: check-over-c.sh NM LIBRARY OBJECT...   (LIBRARY: the shared library, or a .def)
set -eu
nm=$1 library=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case $library in
*.def) sed -n '/^EXPORTS/,$p' "$library" | sed 1d | awk '{ sub(/@.*/, "", $1); print $1 }' ;;
*) nm -D --defined-only "$library" | awk '{ print $3 }' ;;
esac | grep -v '^$' | sort -u >"$work/exports"
grep -q '^_Z' "$work/exports" || { echo "no C++ exports found in $library" >&2; exit 1; }
status=0
: >"$work/all-used"
for object; do
  # mingw objects name an import as __imp_<symbol>.
  "$nm" -u "$object" | awk '{ print $NF }' | sed 's/^__imp_//' | sort -u >"$work/undefined"
  comm -12 "$work/exports" "$work/undefined" >"$work/used"
  if grep '^_Z' "$work/used" >"$work/cpp"; then
    echo "$object references C++ exports of the library:" >&2
    c++filt <"$work/cpp" >&2
    status=1
  fi
  cat "$work/used" >>"$work/all-used"
done
# The objects must use the library at all, or the check says nothing.
grep -q '^qr_' "$work/all-used" || { echo "the objects reference no qr_ export at all" >&2; status=1; }
[ "$status" -eq 0 ] && echo "only C exports referenced ($# objects)"
exit "$status"
