#!/usr/bin/env bash
# The Windows build: installs what it needs, builds the static dependencies once (cached,
# see windows-deps.sh), cross-builds the library, its helpers and vindrel-scan with
# mingw-w64, runs the Windows tests under wine on an Xvfb display, and packs
# dist/vindrel-<version>-windows-x86_64.zip.
# Settings: VINDREL_ZXING_SOURCE (ZXing-cpp's 1.4.0 source archive), VINDREL_CACHE (where
# the dependencies are kept), VINDREL_WINDOWS_BUILD (build folder), VINDREL_WINDOWS_TESTS=0
# (pack without testing).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
bash scripts/setup.sh

prefix=$(bash scripts/windows-deps.sh)
build=${VINDREL_WINDOWS_BUILD:-$repo/build-windows}
version=$(sed -n 's/^project(Vindrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
jobs=$(nproc)

# Found packages are cached: a new dependency prefix needs a fresh configuration.
rm -f "$build/CMakeCache.txt"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
  -DVINDREL_DEPENDENCIES="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$jobs"

if [ "${VINDREL_WINDOWS_TESTS:-1}" != 0 ]; then
  . tests/wine/wine_prefix.sh
  wine_prefix "$(command -v wine)" "${WINEPREFIX:-$build/wineprefix}"
  export OPENCV_LOG_LEVEL=ERROR
  # The exports as a host sees them, then whole scans with the virtual webcam as camera 0.
  ctest --test-dir "$build" --output-on-failure
  bash scripts/windows-wine-scans.sh "$build"
fi

# The archive: what a Windows host needs, stripped, with the licences of what is inside.
stage=$build/stage/vindrel-$version-windows-x86_64
rm -rf "$build/stage"
mkdir -p "$stage/bin" "$stage/lib" "$stage/include/vindrel" "$stage/licenses"
cp "$build/src/Vindrel.dll" "$build/src/vindrel-decode-worker.exe" "$build/src/vindrel-picture-worker.exe" \
  "$build/apps/vindrel-scan.exe" "$stage/bin/"
x86_64-w64-mingw32-strip "$stage"/bin/*
cp "$build/src/libVindrel.dll.a" "$build/src/Vindrel.def" "$stage/lib/"
# MSVC's import library, from the same list of exports.
llvm-dlltool -m i386:x86-64 -d "$build/src/Vindrel.def" -D Vindrel.dll -l "$stage/lib/Vindrel.lib"
mkdir -p "$stage/lib/cmake/Vindrel"
cp "$build"/src/package/VindrelConfig*.cmake "$stage/lib/cmake/Vindrel/"
cp include/vindrel/*.h include/vindrel/*.hpp "$stage/include/vindrel/"
cp README.md "$stage/"
cp -r "$prefix/licenses/." "$stage/licenses/"
mkdir -p dist
rm -f "dist/vindrel-$version-windows-x86_64.zip"
(cd "$build/stage" && python3 -m zipfile -c "$repo/dist/vindrel-$version-windows-x86_64.zip" \
  "vindrel-$version-windows-x86_64")

# A host that has nothing but the archive: built against its headers and import library,
# run under wine with its DLL and helpers.
if [ "${VINDREL_WINDOWS_TESTS:-1}" != 0 ]; then
  consumer=$build/consumer
  rm -rf "$consumer"
  mkdir -p "$consumer"
  python3 -m zipfile -e "dist/vindrel-$version-windows-x86_64.zip" "$consumer"
  unpacked=$consumer/vindrel-$version-windows-x86_64
  x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$unpacked/include" \
    tests/c_host/c_host.c -o "$unpacked/bin/c_host.exe" -L"$unpacked/lib" -lVindrel
  wine "$unpacked/bin/c_host.exe"
  # As Windows developers build hosts: MSVC's ABI, the CMake package.
  bash tests/windows/archive_hosts_test.sh "$unpacked" "$build"
fi
echo "dist/vindrel-$version-windows-x86_64.zip"

# The NuGet package for .NET hosts, made from the archive: dist/Vindrel.<version>.nupkg.
bash scripts/windows-nuget.sh "$build" "$version"
