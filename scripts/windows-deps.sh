#!/usr/bin/env bash
# Builds the static Windows dependencies (zlib, libpng, libjpeg-turbo, OpenCV, ZXing-cpp)
# with mingw-w64 from Debian's source packages and ZXing-cpp's release archive, into a
# prefix cached outside the work tree (keyed by this script, the toolchain file and the
# OpenCV patch, so any change builds afresh). Prints the prefix's path on stdout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${VINDREL_CACHE:-/var/cache/vindrel}
zxing_archive=${VINDREL_ZXING_SOURCE:-$root/../shared/third_party/zxing-cpp-1.4.0.tar.gz}
zxing_sha256=62c68fc5eb0c0cb1c882b220e923341ebe1cc96ac3f653cd16ee53078ff1cadf
toolchain=$root/cmake/mingw-w64-x86_64.cmake
patch_file=$root/scripts/windows/opencv-4.6.0-mingw-exit.patch
jobs=$(nproc)

key=$(cat "$0" "$toolchain" "$patch_file" | sha256sum | cut -c1-16)
prefix=$cache/windows-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
log() { echo "windows-deps: $*" >&2; }

[ -f "$zxing_archive" ] || { log "ZXing-cpp source not found: $zxing_archive (set VINDREL_ZXING_SOURCE)"; exit 1; }
echo "$zxing_sha256  $zxing_archive" | sha256sum -c --quiet - >&2 || {
  log "ZXing-cpp source $zxing_archive does not have the expected sha256"; exit 1; }

work=$cache/windows-work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work/src" "$work/apt/lists/partial" "$prefix"

# Debian's source packages, through an apt configuration of our own: the system's
# sources stay untouched. apt checks every file against the archive's signed index.
cat > "$work/apt/sources.list" <<SOURCES
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
SOURCES
apt_options=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=-"
  -o "Dir::State::Lists=$work/apt/lists" -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update -q >&2
(cd "$work/src" && apt-get "${apt_options[@]}" source --download-only -q \
  opencv zlib libpng1.6 libjpeg-turbo >&2)
unpack() { # orig-tarball-pattern folder
  local archive
  archive=$(ls "$work"/src/$1 | head -n1)
  mkdir -p "$work/$2"
  tar -xf "$archive" -C "$work/$2" --strip-components=1
}
unpack 'zlib_*.orig.tar.*' zlib
unpack 'libpng1.6_*.orig.tar.*' libpng
unpack 'libjpeg-turbo_*.orig.tar.*' libjpeg-turbo
unpack 'opencv_4.6.0*.orig.tar.*' opencv
mkdir -p "$work/zxing" && tar -xf "$zxing_archive" -C "$work/zxing" --strip-components=1
patch -d "$work/opencv" -p1 < "$patch_file" >&2

cmake_build() { # source-folder build-folder cmake-options...
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DVINDREL_DEPENDENCIES="$prefix" "$@" >&2
  cmake --build "$build" -j "$jobs" >&2
  cmake --install "$build" >&2
}

log "zlib"
# The static archive alone (Debian's source lacks the DLL's resource file), so nothing
# links a zlib DLL by accident.
cmake -S "$work/zlib" -B "$work/build-zlib" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$work/build-zlib" --target zlibstatic -j "$jobs" >&2
mkdir -p "$prefix/lib" "$prefix/include"
cp "$work/build-zlib/libzlibstatic.a" "$prefix/lib/libz.a"
cp "$work/zlib/zlib.h" "$work/build-zlib/zconf.h" "$prefix/include/"
zlib_options=(-DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include")

log "libpng"
cmake_build "$work/libpng" "$work/build-libpng" "${zlib_options[@]}" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON

log "libjpeg-turbo"
cmake_build "$work/libjpeg-turbo" "$work/build-libjpeg-turbo" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON

log "OpenCV"
# Only the modules the library uses; every codec and accelerator it does not use is off
# (OpenCL must be: its headers are not in Debian's source). Win32 windows and DirectShow
# capture alone: Media Foundation, which Windows N and Server editions may lack, would be
# a load-time import of the DLL, and DirectShow is what lists the cameras. gcc ignores
# #pragma comment(lib), so the system libraries the capture back-end needs are named here.
# No path of this machine goes into the texts the code carries (assertions, errors).
cmake_build "$work/opencv" "$work/build-opencv" "${zlib_options[@]}" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_LIST=core,imgproc,imgcodecs,videoio,highgui \
  -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
  -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF -DBUILD_opencv_python2=OFF \
  -DBUILD_ZLIB=OFF -DBUILD_PNG=OFF -DBUILD_JPEG=OFF -DBUILD_TIFF=OFF -DBUILD_WEBP=OFF \
  -DBUILD_OPENJPEG=OFF -DBUILD_JASPER=OFF -DBUILD_OPENEXR=OFF -DBUILD_PROTOBUF=OFF \
  -DBUILD_ITT=OFF -DBUILD_IPP_IW=OFF \
  -DPNG_LIBRARY="$prefix/lib/libpng16.a" -DPNG_PNG_INCLUDE_DIR="$prefix/include" \
  -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$prefix/include" \
  -DWITH_PNG=ON -DWITH_JPEG=ON -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF \
  -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF \
  -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF -DWITH_QUIRC=OFF -DWITH_ADE=OFF \
  -DWITH_OPENCL=OFF -DWITH_IPP=OFF -DWITH_TBB=OFF -DWITH_OPENMP=OFF -DWITH_EIGEN=OFF \
  -DWITH_LAPACK=OFF -DWITH_PROTOBUF=OFF -DWITH_ITT=OFF -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF \
  -DWITH_VTK=OFF -DWITH_GTK=OFF -DWITH_QT=OFF -DWITH_OPENGL=OFF -DWITH_1394=OFF \
  -DWITH_OBSENSOR=OFF -DWITH_DIRECTX=OFF -DWITH_VA=OFF -DWITH_VA_INTEL=OFF \
  -DWITH_WIN32UI=ON -DWITH_DSHOW=ON -DWITH_MSMF=OFF \
  -DCPU_DISPATCH= -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$work/opencv=opencv-4.6.0" \
  -DOPENCV_GENERATE_PKGCONFIG=OFF -DINSTALL_CREATE_DISTRIB=OFF \
  -DOPENCV_LINKER_LIBS="strmiids;ole32;oleaut32;uuid;shlwapi;comctl32;gdi32"

log "ZXing-cpp"
# Built as Debian builds it, assertions kept: a picture that trips one ends the decode
# helper (which the library survives) rather than reading on in a broken state. Their
# texts name the source file relative to ZXing-cpp's own tree.
cmake_build "$work/zxing" "$work/build-zxing" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="-O2 -ffile-prefix-map=$work/zxing=zxing-cpp-1.4.0" -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_EXAMPLES=OFF -DBUILD_BLACKBOX_TESTS=OFF -DBUILD_UNIT_TESTS=OFF -DBUILD_PYTHON_MODULE=OFF

# The licences of everything that ends up inside the library, for the archive.
licenses=$prefix/licenses
mkdir -p "$licenses"
cp "$work/opencv/LICENSE" "$licenses/OpenCV-LICENSE.txt"
cp "$work/zxing/LICENSE" "$licenses/ZXing-cpp-LICENSE.txt"
cp "$work/libpng/LICENSE" "$licenses/libpng-LICENSE.txt"
cp "$work/libjpeg-turbo/LICENSE.md" "$licenses/libjpeg-turbo-LICENSE.md"
cp "$work/libjpeg-turbo/README.ijg" "$licenses/libjpeg-turbo-README.ijg.txt"
cp "$work/zlib/README" "$licenses/zlib-README.txt"
# The C and C++ runtimes linked in from mingw-w64 and GCC.
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$licenses/mingw-w64-runtime-copyright.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$licenses/gcc-runtime-copyright.txt"

rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
