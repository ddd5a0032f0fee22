#!/usr/bin/env bash
# The Debian packages as a user gets them: built by scripts/package.sh, installed with
# apt-get, the C example built against them with CMake and with pkg-config, the installed
# vindrel-scan and Python example run against the installed virtual webcam, then purged,
# after which none of their files may be left.
#   package_test.sh BUILD_DIR        (a build of the tree, for its picture maker)
# Needs root (apt-get, dpkg). PACKAGE_TEST_SKIP_BUILD=1 reuses the packages in dist/.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
packages=(libvindrel1 libvindrel-dev vindrel-tools python3-vindrel)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
fail() { echo "FAIL: $*" >&2; exit 1; }
installed() { dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qx installed; }
purge() { DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >"$work/purge.log" 2>&1; }

work=$(mktemp -d)
cleanup() {
  # Never leave the packages on the machine, whatever failed.
  for p in "${packages[@]}"; do installed "$p" && { purge || true; break; }; done
  rm -rf "$work"
}
trap cleanup EXIT
for p in "${packages[@]}"; do installed "$p" && fail "$p is installed already; purge it first"; done

if [ "${PACKAGE_TEST_SKIP_BUILD:-0}" != 1 ]; then
  bash scripts/package.sh >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "scripts/package.sh"; }
  grep -A100 '^lintian:' "$work/package.log" | grep -v 'root privileges' || true
fi
debs=()
for p in "${packages[@]}"; do
  deb=$(find dist -maxdepth 1 -name "${p}_*.deb" | head -n 1)
  [ -n "$deb" ] || fail "dist/ has no $p package"
  debs+=("./$deb")
done

# Symbols: exactly the exports the library's interface test knows.
dpkg-deb -R "${debs[0]}" "$work/lib-deb"
diff <(sed -n 's/^ \([^@]*\)@Base .*/\1/p' "$work/lib-deb/DEBIAN/symbols" | c++filt | LC_ALL=C sort) \
  <(sed 's/^[A-Z] //' tests/interface/expected-exports.txt | LC_ALL=C sort) \
  >"$work/symbols.diff" || { cat "$work/symbols.diff"; fail "symbols file differs from the exports"; }

DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get install"; }
for p in "${packages[@]}"; do
  dpkg -L "$p" >"$work/$p.files"
done

libdir=/usr/lib/$multiarch
[ -x "$libdir/libvindrel1/vindrel-decode-worker" ] || fail "decode helper not in $libdir/libvindrel1"
[ -x "$libdir/libvindrel1/vindrel-picture-worker" ] || fail "picture helper not in $libdir/libvindrel1"
[ -f "$libdir/libvindrel1/libVindrel-media.so.1" ] || fail "camera and window module not in $libdir/libvindrel1"
[ "$(readlink "$libdir/libVindrel.so")" = libVindrel.so.1 ] || fail "development link"
[ -f /usr/share/man/man1/vindrel-scan.1.gz ] || fail "man page"
preload=$libdir/virtual-webcam/libvirtual-webcam.so
[ -f "$preload" ] || fail "virtual webcam not installed"

# Pictures for the virtual webcam: the QR code holds non-ASCII text.
mkdir "$work/frames"
"$build/apps/vindrel-demo-frames" "$work/frames" >/dev/null
qr_image=$(echo "$work"/frames/*-qrcode.png)
expected=$(head -n 1 "$work/frames/expected.tsv")

# Every host runs with a clean environment: nothing but what is installed.
run_host() { # name expected-stdout command...
  local name=$1 want=$2 out
  shift 2
  out=$(env -i PATH=/usr/bin:/bin HOME="$work" LC_ALL=C.UTF-8 LD_PRELOAD="$preload" VWEBCAM_IMAGES="$qr_image" \
    OPENCV_VIDEOIO_PRIORITY_GSTREAMER=0 OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0 OPENCV_LOG_LEVEL=ERROR \
    "$@" 2>"$work/$name.err") || { cat "$work/$name.err"; fail "$name exited with $?"; }
  [ "$out" = "$want" ] || fail "$name printed '$out', not '$want'"
  echo "$name: ok"
}

# The C example, both ways, against the installed library only.
if ! cmake -S examples/c -B "$work/cmake-host" -DCMAKE_BUILD_TYPE=Release >"$work/cmake-host.log" 2>&1 ||
  ! cmake --build "$work/cmake-host" >>"$work/cmake-host.log" 2>&1; then
  cat "$work/cmake-host.log"
  fail "CMake build"
fi
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$work/pc-host" examples/c/scan.c $(pkg-config --cflags --libs vindrel) ||
  fail "pkg-config build"
[ "$(pkg-config --modversion vindrel)" = 1.1.6 ] || fail "pkg-config version"
for host in "$work/cmake-host/scan" "$work/pc-host"; do
  loaded=$(ldd "$host" | awk '$1 == "libVindrel.so.1" { print $3 }')
  if [ -z "$loaded" ] || [ "$(readlink -f "$loaded")" != "$(readlink -f "$libdir/libVindrel.so.1")" ]; then
    fail "$host loads '$loaded', not $libdir/libVindrel.so.1"
  fi
  run_host "$(basename "$host")" "$(printf 'Vindrel_1.1.6\n%s' "$expected")" "$host" 0 5
done

run_host vindrel-scan "$expected" /usr/bin/vindrel-scan --timeout 5
run_host vindrel-scan-list "$(printf '0\tVirtual webcam 0')" /usr/bin/vindrel-scan --list-cameras
# The library starts its decode helper from the package's private folder, and loads its
# camera and window module from there.
env -i PATH=/usr/bin:/bin HOME="$work" LD_PRELOAD="$preload" VWEBCAM_IMAGES="$qr_image" \
  OPENCV_VIDEOIO_PRIORITY_GSTREAMER=0 OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0 OPENCV_LOG_LEVEL=ERROR \
  /usr/bin/vindrel-scan --continuous --duration 4 >/dev/null 2>&1 &
scanner=$!
helper=""
module=""
for _ in $(seq 40); do
  for child in $(ps --ppid "$scanner" -o pid= 2>/dev/null || true); do
    helper=$(readlink "/proc/$child/exe" || true)
  done
  module=$(awk '$6 ~ /libVindrel-media/ { print $6; exit }' "/proc/$scanner/maps" 2>/dev/null || true)
  [ -n "$helper" ] && [ -n "$module" ] && break
  sleep 0.1
done
wait "$scanner" || fail "continuous vindrel-scan exited with $?"
[ "$helper" = "$libdir/libvindrel1/vindrel-decode-worker" ] || fail "decode helper started as '$helper'"
echo "decode helper: $helper"
[ "$module" = "$libdir/libvindrel1/libVindrel-media.so.1" ] || fail "camera and window module loaded as '$module'"
echo "camera and window module: $module"

example=/usr/share/doc/python3-vindrel/examples/scan.py
[ -f "$example" ] || fail "Python example not installed"
[ "$(env -i /usr/bin/python3 -c 'import vindrel; print(vindrel.__file__)')" = \
  /usr/lib/python3/dist-packages/vindrel/__init__.py ] || fail "vindrel module not the installed one"
[ "$(env -i /usr/bin/python3 -c 'import importlib.metadata as m; print(m.version("vindrel"))')" = 1.1.6 ] ||
  fail "the vindrel module's metadata is not installed"
[ -f /usr/lib/python3/dist-packages/vindrel/py.typed ] || fail "py.typed not installed"
run_host python-example "$expected" /usr/bin/python3 "$example" --timeout 5
run_host python-example-list "$(printf '0\tVirtual webcam 0')" /usr/bin/python3 "$example" --list-cameras

# Purged, nothing of the packages stays: no file, and no folder only they had.
purge || { cat "$work/purge.log"; fail "apt-get purge"; }
for p in "${packages[@]}"; do
  ! dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qvx not-installed || fail "$p still known to dpkg"
  while IFS= read -r path; do
    if [ -e "$path" ] && [ ! -d "$path" ]; then fail "$path left behind by $p"; fi
  done <"$work/$p.files"
done
for folder in "$libdir/libvindrel1" /usr/include/vindrel "$libdir/cmake/Vindrel" "$libdir/virtual-webcam" \
  /usr/lib/python3/dist-packages/vindrel /usr/share/doc/python3-vindrel /usr/share/doc/vindrel-tools; do
  [ ! -e "$folder" ] || fail "$folder left behind"
done
echo "package test passed"
