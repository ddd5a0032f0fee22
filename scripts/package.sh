#!/usr/bin/env bash
# Builds the Debian packages into dist/: libvindrel1, libvindrel-dev, vindrel-tools and
# python3-vindrel, then checks them with lintian (any error fails; warnings are shown and
# kept in dist/lintian.txt).
#   bash scripts/package.sh
# Needs the packages of scripts/setup.sh. Builds in a copy of the tree under dist/, so the
# work tree keeps no build products and dpkg-buildpackage's outputs stay inside dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
version=$(dpkg-parsechangelog -S Version)
dist="$root/dist"
work="$dist/build"
rm -rf "$work"
mkdir -p "$work/vindrel-$version"
rm -f "$dist"/*.deb "$dist"/*.changes "$dist"/*.buildinfo "$dist/lintian.txt"

# The tree as it is now (uncommitted changes too), without anything git ignores.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null -T - -cf - | tar -xf - -C "$work/vindrel-$version"
else
  tar --exclude='./build*' --exclude=./dist --exclude='./obj-*' -cf - . | tar -xf - -C "$work/vindrel-$version"
fi

(
  cd "$work/vindrel-$version"
  # Debian's own interpreters and tools first: pybuild runs whatever python3.X it finds.
  export PATH="/usr/sbin:/usr/bin:/sbin:/bin:$PATH"
  DEB_BUILD_OPTIONS="nocheck parallel=${PACKAGE_JOBS:-2}" dpkg-buildpackage -b -us -uc
) >"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log"; echo "package build failed; log: $work/build.log" >&2; exit 1; }

mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$dist/"
changes=$(echo "$dist"/vindrel_"$version"_*.changes)
# Info and pedantic tags are left out; warnings are reported, errors fail.
status=0
lintian --fail-on error "$changes" >"$work/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.txt" >"$dist/lintian.txt" || true
if [ "$status" -ne 0 ]; then
  cat "$dist/lintian.txt"
  echo "lintian reported errors" >&2
  exit 1
fi
[ -s "$dist/lintian.txt" ] && { echo "lintian:"; cat "$dist/lintian.txt"; }
rm -rf "$work"
ls -1 "$dist"/*.deb
