#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the cross-checks need.
# Quiet when nothing is missing; uses sudo when not running as root.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libtiff-dev libgif-dev liblcms2-dev libzzip-dev libcairo2-dev
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  imagemagick python3-pil netpbm libtiff-tools giflib-tools libjpeg-turbo-progs gifsicle qoi icoutils
  icnsutils binutils-mingw-w64-x86-64 ffmpeg openimageio-tools
  xvfb xauth x11-utils xdotool libimage-exiftool-perl libvips-tools
  gimp
  libwmf-bin fonts-urw-base35 inkscape libemf-dev
  dcmtk libgdcm-tools python3-pydicom
  icc-profiles-free
  time
)
[ "${LMX_DEPS_EXTRA:-}" ] && PACKAGES+=(${LMX_DEPS_EXTRA})

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
