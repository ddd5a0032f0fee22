#!/usr/bin/env bash
# Hosts that have nothing but the unpacked archive, built as Windows developers build
# them: a C host for the MSVC ABI (clang for x86_64-pc-windows-msvc without a C runtime,
# lld-link, lib/Vindrel.lib and kernel32 only), the C example through the archive's
# CMake package with mingw-w64, the package's import library for each kind of compiler,
# and the version resource of what ships. The archive is moved first (to a folder with a
# blank in its name): nothing may depend on where it was made.
# Usage: archive_hosts_test.sh UNPACKED_ARCHIVE WINDOWS_BUILD   (WINEPREFIX as the caller set it)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
unpacked=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
version=$(sed -n 's/^project(Vindrel VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
pictures=$build/tests/windows/pictures
work=$build/archive-hosts
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
rm -rf "$work"
mkdir -p "$work"

# Nothing of the build machine in the CMake package.
if grep -rlF -e "$repo" -e "$build" "$unpacked/lib/cmake"; then
  fail "the CMake package names folders of the build machine"
fi
moved="$work/moved here/$(basename "$unpacked")"
mkdir -p "$(dirname "$moved")"
cp -r "$unpacked" "$moved"
[ -f "$pictures/01-qrcode.png" ] || { echo "no pictures in $pictures: the Windows tests make them" >&2; exit 1; }
expected=$(head -n 1 "$pictures/expected.tsv" | cut -f1)

echo "== MSVC-style C host"
printf 'LIBRARY kernel32.dll\nEXPORTS\nGetStdHandle\nWriteFile\nGetCommandLineA\nExitProcess\n' >"$work/kernel32.def"
llvm-dlltool -m i386:x86-64 -d "$work/kernel32.def" -l "$work/kernel32.lib"
clang --target=x86_64-pc-windows-msvc -ffreestanding -fno-builtin -fno-stack-protector -O1 -std=c11 -Wall -Wextra \
  -Wpedantic -Werror -I"$moved/include" -c "$repo/tests/windows/msvc_c_host.c" -o "$work/msvc_c_host.obj"
lld-link /nologo /subsystem:console /entry:HostMain /nodefaultlib "/out:$moved/bin/msvc_c_host.exe" \
  "$work/msvc_c_host.obj" "$moved/lib/Vindrel.lib" "$work/kernel32.lib"
imports=$(x86_64-w64-mingw32-objdump -p "$moved/bin/msvc_c_host.exe" | sed -n 's/^\tDLL Name: //p' |
  tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
[ "$imports" = "kernel32.dll vindrel.dll " ] || fail "the MSVC-style host imports $imports"
picture=$(winepath -w "$pictures/01-qrcode.png" 2>/dev/null || echo "Z:$pictures/01-qrcode.png")
if out=$(wine "$moved/bin/msvc_c_host.exe" "$picture" 2>"$work/msvc-err.txt" | tr -d '\r'); then :; else
  fail "MSVC-style host: exit $?"
fi
echo "$out"
# The absent camera's one line, nothing else.
[ "$(tr -d '\r' <"$work/msvc-err.txt")" = "ERROR! Unable to open camera" ] ||
  fail "MSVC-style host's stderr: $(head -3 "$work/msvc-err.txt")"
grep -qx "version Vindrel_$version" <<<"$out" || fail "MSVC-style host: no version line"
grep -q '^init .' <<<"$out" || fail "MSVC-style host: no reason for the failed init"
grep -qxF "code $expected" <<<"$out" || fail "MSVC-style host: the code read is not '$expected'"

echo "== the C example through the CMake package, mingw-w64"
cmake -S "$repo/examples/c" -B "$work/cmake-host" -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix -DCMAKE_PREFIX_PATH="$moved" -DCMAKE_BUILD_TYPE=Release \
  >"$work/cmake-host.log" 2>&1 || { cat "$work/cmake-host.log"; fail "configure against the package"; }
cmake --build "$work/cmake-host" >>"$work/cmake-host.log" 2>&1 || { cat "$work/cmake-host.log"; fail "build"; }
status=0
out=$(wine "$work/cmake-host/scan.exe" 9 1 2>"$work/scan-err.txt" | tr -d '\r') || status=$?
echo "$out (exit $status)"
# No camera 9: the version first, then status 2 with the camera's own error line.
[ "$(head -n 1 <<<"$out")" = "Vindrel_$version" ] || fail "the example printed '$out'"
[ "$status" -eq 2 ] || fail "the example ended with $status, not 2 (no camera)"
grep -q '^ERROR! Unable to open camera' "$work/scan-err.txt" || fail "stderr: $(head -3 "$work/scan-err.txt")"

echo "== the package's import library for each kind of compiler"
mkdir -p "$work/choice"
cat >"$work/choice/CMakeLists.txt" <<CHOICE
cmake_minimum_required(VERSION 3.16)
project(VindrelPackageChoice LANGUAGES NONE)
find_package(Vindrel $version EXACT REQUIRED)
get_target_property(implib Vindrel::Vindrel IMPORTED_IMPLIB)
get_target_property(dll Vindrel::Vindrel IMPORTED_LOCATION)
get_target_property(include Vindrel::Vindrel INTERFACE_INCLUDE_DIRECTORIES)
foreach(file \${implib} \${dll} \${include}/vindrel/vindrel.h \${Vindrel_RUNTIME_FILES})
  if(NOT EXISTS "\${file}")
    message(FATAL_ERROR "missing: \${file}")
  endif()
endforeach()
get_filename_component(name "\${implib}" NAME)
message(STATUS "implib \${name}")
CHOICE
for choice in "-DMSVC=1:Vindrel.lib" "-DCMAKE_C_SIMULATE_ID=MSVC:Vindrel.lib" "-DCMAKE_CXX_SIMULATE_ID=MSVC:Vindrel.lib" \
  "-DMINGW=1:libVindrel.dll.a"; do
  rm -rf "$work/choice/build"
  got=$(cmake -S "$work/choice" -B "$work/choice/build" -DCMAKE_PREFIX_PATH="$moved" "${choice%%:*}" 2>&1 |
    sed -n 's/^-- implib //p') || true
  echo "${choice%%:*}: $got"
  [ "$got" = "${choice##*:}" ] || fail "${choice%%:*}: import library '$got', not ${choice##*:}"
done

echo "== version resources of what ships"
wine "$build/tests/windows/win_version_info.exe" "$version" "$moved"/bin/Vindrel.dll \
  "$moved"/bin/vindrel-decode-worker.exe "$moved"/bin/vindrel-picture-worker.exe "$moved"/bin/vindrel-scan.exe |
  tr -d '\r' || fail "version resources"

[ "$failures" -eq 0 ] && echo "archive hosts: all passed"
exit $((failures > 0))
