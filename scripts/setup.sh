#!/usr/bin/env bash
# Installs every Debian package needed to build, test and demo the library.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  libopencv-dev libzxing-dev zxing-cpp-tools libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang llvm lld libclang-rt-14-dev
  xvfb x11-utils xauth x11-apps imagemagick libxdamage-dev
  qtbase5-dev libgtk-3-dev libglib2.0-dev locales-all libseccomp-dev
  debhelper dpkg-dev lintian fakeroot
  wine wine64 g++-mingw-w64-x86-64-posix nasm
  python3 python3-pytest python3-pip python3-venv python3-setuptools python3-all dh-python pybuild-plugin-pyproject
  python3-numpy python3-pil
  mono-devel nuget nunit-console
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
