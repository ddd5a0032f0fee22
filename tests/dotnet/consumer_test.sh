#!/usr/bin/env bash
# A host that has nothing but the NuGet package: the console example compiled by mcs against the
# assembly taken out of the .nupkg, the assembly and its .config copied beside it as a project
# would, run under mono with the virtual webcam as camera 0. The native library is the Linux
# build's libVindrel.so.1 with its camera and window module and helpers, alone in a folder of the
# loader's path (no VINDREL_LIBRARY, no development symlink): the package's dllmap must find it.
# Usage: consumer_test.sh PACKAGE.nupkg LINUX_BUILD_DIR
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
package=$1
linux=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 -m zipfile -e "$package" "$work/package"
mkdir -p "$work/app" "$work/native" "$work/frames"
cp "$work/package/lib/net462/Vindrel.Net.dll" "$work/package/lib/net462/Vindrel.Net.dll.config" "$work/app/"
mcs -langversion:7 -nostdlib -noconfig -warn:4 -warnaserror -lib:/usr/lib/mono/4.6.2-api -r:mscorlib.dll \
  -r:System.dll -r:System.Core.dll -r:"$work/app/Vindrel.Net.dll" -out:"$work/app/Scan.exe" \
  "$repo/examples/dotnet/Scan.cs"
cp -L "$linux/src/libVindrel.so.1" "$linux/src/libVindrel-media.so.1" "$linux/src/vindrel-decode-worker" \
  "$linux/src/vindrel-picture-worker" "$work/native/"

images=$("$linux/apps/vindrel-demo-frames" "$work/frames")
status=0
env -u VINDREL_LIBRARY LD_LIBRARY_PATH="$work/native" LD_PRELOAD="$linux/tools/virtual-webcam/libvirtual-webcam.so" \
  VWEBCAM_IMAGES="$images" VWEBCAM_FRAMES_PER_IMAGE=15 VWEBCAM_FPS=30 OPENCV_LOG_LEVEL=ERROR \
  OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0 OPENCV_VIDEOIO_PRIORITY_GSTREAMER=0 XDG_STATE_HOME="$work/state" \
  timeout 60 mono "$work/app/Scan.exe" --timeout 10 >"$work/out.txt" 2>"$work/err.txt" || status=$?
if [ "$status" != 0 ] || ! grep -qxFf "$work/frames/expected.tsv" "$work/out.txt"; then
  echo "consumer_test: the host built from the package did not scan a code (status $status)" >&2
  cat "$work/out.txt" "$work/err.txt" >&2
  exit 1
fi
echo "consumer_test: a host built from $(basename "$package") scanned: $(cut -f1 "$work/out.txt")"
