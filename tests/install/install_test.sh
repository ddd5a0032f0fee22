#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds the C example host against it,
# once through the CMake package and once through pkg-config, then runs both.
#   install_test.sh BUILD_DIR SOURCE_DIR PRELOAD_LIBRARY DEMO_FRAMES_PROGRAM
set -euo pipefail
build=$1 source=$2 preload=$3 demo_frames=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

# The versioned file, its SOVERSION link and the development link.
lib="$prefix/lib"
[ -f "$lib/libVindrel.so.1.1.6" ] && [ ! -L "$lib/libVindrel.so.1.1.6" ] || fail "libVindrel.so.1.1.6 missing"
[ "$(readlink "$lib/libVindrel.so.1")" = libVindrel.so.1.1.6 ] || fail "libVindrel.so.1 does not link to 1.1.6"
[ "$(readlink "$lib/libVindrel.so")" = libVindrel.so.1 ] || fail "libVindrel.so does not link to .so.1"
soname=$(objdump -p "$lib/libVindrel.so.1.1.6" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libVindrel.so.1 ] || fail "SONAME is '$soname'"
# The library reads barcodes in a helper program that it looks for beside itself.
if [ -x "$build/src/vindrel-decode-worker" ]; then
  [ -x "$lib/vindrel-decode-worker" ] || fail "vindrel-decode-worker not installed beside the library"
fi
[ -f "$lib/libVindrel-media.so.1" ] || fail "libVindrel-media.so.1 not installed beside the library"
for header in vindrel.h vindrel.hpp vindrel_cpp_over_c.hpp vindrel_export.h; do
  [ -f "$prefix/include/vindrel/$header" ] || fail "header $header missing"
done

# Hosts run against the installed library only, and see the demo's QR code on camera 0.
mkdir "$work/frames"
"$demo_frames" "$work/frames" >/dev/null
qr_image=$(echo "$work"/frames/*-qrcode.png)
expected=$(head -n 1 "$work/frames/expected.tsv")
export LC_ALL=C.UTF-8
run_host() { # name binary
  local out
  out=$(env LD_LIBRARY_PATH="$lib" LD_PRELOAD="$preload" VWEBCAM_IMAGES="$qr_image" \
    OPENCV_VIDEOIO_PRIORITY_GSTREAMER=0 OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0 OPENCV_LOG_LEVEL=ERROR \
    "$2" 0 5) || fail "$1 host exited with $?"
  local libs
  libs=$(LD_LIBRARY_PATH="$lib" ldd "$2")
  grep -F "libVindrel.so.1 => $lib/libVindrel.so.1 " <<<"$libs" >/dev/null ||
    fail "$1 host did not load the installed library: $(grep Vindrel <<<"$libs")"
  [ "$(sed -n 1p <<<"$out")" = Vindrel_1.1.6 ] || fail "$1 host printed '$out'"
  [ "$(sed -n 2p <<<"$out")" = "$expected" ] || fail "$1 host printed '$out'"
  echo "$1 host: $(tr '\n\t' '  ' <<<"$out")"
}

# CMake package, with the version the hosts ask for.
cmake -S "$source/examples/c" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  >"$work/cmake-host.log" 2>&1 || { cat "$work/cmake-host.log"; fail "configure against the CMake package"; }
cmake --build "$work/cmake-host" >"$work/cmake-build.log" 2>&1 || { cat "$work/cmake-build.log"; fail "build with CMake"; }
run_host cmake "$work/cmake-host/scan"

# pkg-config.
export PKG_CONFIG_PATH="$lib/pkgconfig"
[ "$(pkg-config --modversion vindrel)" = 1.1.6 ] || fail "pkg-config version"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$work/pc-host" "$source/examples/c/scan.c" $(pkg-config --cflags --libs vindrel)
run_host pkg-config "$work/pc-host"

# A version the package does not promise is refused.
mkdir -p "$work/too-new"
cat >"$work/too-new/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.16)
project(TooNew LANGUAGES C)
find_package(Vindrel 2.0 REQUIRED)
CM
if cmake -S "$work/too-new" -B "$work/too-new/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
  fail "find_package(Vindrel 2.0) accepted 1.1.6"
fi
echo "install test passed"
