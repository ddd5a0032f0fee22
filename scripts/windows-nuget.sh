#!/usr/bin/env bash
# The NuGet package dist/Vindrel.VERSION.nupkg: the .NET binding (compiled by mcs in a Linux
# build) with the native files of the Windows archive dist/vindrel-VERSION-windows-x86_64.zip,
# packed by nuget from bindings/dotnet/nuget/Vindrel.nuspec. Unless VINDREL_WINDOWS_TESTS=0, the
# package's content is checked and a host built from the assembly inside it scans under mono
# with the virtual webcam (the managed assembly is the same on both systems; the native library
# there is the Linux build's, found through the assembly's dllmap).
# Usage: windows-nuget.sh WINDOWS_BUILD_DIR VERSION
# Settings: VINDREL_WINE_TOOLS_BUILD (the Linux build), VINDREL_NUGET_LICENSE (an SPDX licence
# expression; by default the package's LICENSE.txt).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
windows=$(cd "$1" && pwd)
version=$2
linux=${VINDREL_WINE_TOOLS_BUILD:-$repo/build-wine-tools}
nuget_dir=$repo/bindings/dotnet/nuget
package=$repo/dist/Vindrel.$version.nupkg

if [ ! -f "$linux/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$linux" -DCMAKE_BUILD_TYPE=Release -DVINDREL_SANITIZE= -DBUILD_TESTING=OFF \
    -DVINDREL_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$linux" -j "${VINDREL_JOBS:-$(nproc)}" --target vindrel-dotnet Vindrel vindrel-decode-worker \
  vindrel-picture-worker virtual_webcam_preload vindrel-demo-frames >/dev/null

stage=$windows/nuget
rm -rf "$stage"
mkdir -p "$stage/lib/net462" "$stage/runtimes/win-x64/native" "$stage/build" "$stage/packed" "$stage/home"
python3 -m zipfile -e "$repo/dist/vindrel-$version-windows-x86_64.zip" "$stage/archive"
archive=$stage/archive/vindrel-$version-windows-x86_64
cp "$archive/bin/Vindrel.dll" "$archive/bin/vindrel-decode-worker.exe" "$archive/bin/vindrel-picture-worker.exe" \
  "$stage/runtimes/win-x64/native/"
cp -r "$archive/licenses" "$stage/licenses"
cp "$linux/bindings/dotnet/Vindrel.Net.dll" "$linux/bindings/dotnet/Vindrel.Net.xml" \
  "$linux/bindings/dotnet/Vindrel.Net.dll.config" "$stage/lib/net462/"
cp "$nuget_dir/build/Vindrel.targets" "$stage/build/"
cp "$nuget_dir/LICENSE.txt" "$nuget_dir/README.md" "$stage/"
# nuget keeps its caches in HOME; this run's stay in the stage.
HOME=$stage/home nuget pack "$nuget_dir/Vindrel.nuspec" -BasePath "$stage" -Version "$version" \
  -OutputDirectory "$stage/packed" -NoPackageAnalysis -NonInteractive >/dev/null
mkdir -p "$repo/dist"
python3 "$nuget_dir/finish_package.py" "$stage/packed/Vindrel.$version.nupkg" "$package" \
  "${VINDREL_NUGET_LICENSE:-file:LICENSE.txt}" README.md

if [ "${VINDREL_WINDOWS_TESTS:-1}" != 0 ]; then
  python3 "$repo/tests/dotnet/package_check.py" "$package" "$version"
  bash "$repo/tests/dotnet/consumer_test.sh" "$package" "$linux"
fi
echo "dist/Vindrel.$version.nupkg"
