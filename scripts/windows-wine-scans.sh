#!/usr/bin/env bash
# Scans with the Windows build under wine, camera 0 being the virtual webcam: builds the
# Linux side it needs (the webcam's preload library and libv4l2 stand-in, the demo
# pictures), cross-builds the C host tests/wine/win_host.c against the Windows build's
# import library, and runs tests/wine/win_host_test.sh.
# Usage: windows-wine-scans.sh WINDOWS_BUILD_DIR   (WINEPREFIX as the caller set it)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
windows=$(cd "$1" && pwd)
linux=${VINDREL_WINE_TOOLS_BUILD:-$repo/build-wine-tools}
wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
: "${WINEPREFIX:?the caller sets the wine prefix}"

# A Linux build made for this, or one already there (the test command's plain build).
if [ ! -f "$linux/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$linux" -DCMAKE_BUILD_TYPE=Release -DVINDREL_SANITIZE= -DBUILD_TESTING=OFF \
    -DVINDREL_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$linux" -j "${VINDREL_JOBS:-$(nproc)}" --target virtual_webcam_preload virtual_webcam_v4l2 \
  vindrel-demo-frames >/dev/null

host=$windows/wine-host
rm -rf "$host"
mkdir -p "$host"
cp "$windows/src/Vindrel.dll" "$windows/src/vindrel-decode-worker.exe" "$windows/src/vindrel-picture-worker.exe" "$host/"
cp "$windows/apps/vindrel-scan.exe" "$host/"
x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$repo/include" \
  "$repo/tests/wine/win_host.c" -o "$host/win_host.exe" -L"$windows/src" -lVindrel
x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$repo/include" \
  "$repo/tests/c_host/c_status_host.c" -o "$host/c_status_host.exe" -L"$windows/src" -lVindrel
x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$repo/include" \
  "$repo/tests/wine/win_exit_host.c" -o "$host/win_exit_host.exe" -L"$windows/src" -lVindrel
x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$repo/include" \
  "$repo/tests/wine/win_paths_host.c" -o "$host/win_paths_host.exe" -L"$windows/src" -lVindrel
# Named as the helper is, so that the count of helpers left sees it too.
mkdir -p "$host/stuck"
x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Wpedantic -Werror "$repo/tests/windows/stuck_helper.c" \
  -o "$host/stuck/vindrel-decode-worker.exe"
# One host source, linked with either C runtime (a mingw-w64 host's, an MSVC host's).
for runtime in msvcrt ucrtbase; do
  x86_64-w64-mingw32-gcc-posix -std=c11 -O1 -Wall -Wextra -Wpedantic -Werror -ffreestanding -fno-stack-protector \
    -fno-builtin -nostdlib -Wl,-e,start -I"$repo/include" "$repo/tests/wine/win_locale_host.c" \
    -o "$host/win_locale_host_$runtime.exe" -L"$windows/src" -lVindrel -l$runtime -lkernel32
done

export OPENCV_LOG_LEVEL=ERROR
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$repo/tests/wine/win_host_test.sh" "$wine" "$host/win_host.exe" \
  "$linux/tools/virtual-webcam/libvirtual-webcam.so" "$linux/tools/virtual-webcam/v4l2" \
  "$linux/apps/vindrel-demo-frames" "$repo/../shared/fixtures/zxing-assert-abort" "$host" "$WINEPREFIX"
