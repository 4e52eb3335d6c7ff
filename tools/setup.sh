#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need (Debian packages).
# Idempotent and quiet: packages already present are skipped.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 xvfb xdotool x11-utils imagemagick
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  libspdlog-dev libfmt-dev nlohmann-json3-dev googletest libgtest-dev
  libopencv-dev ffmpeg libx11-dev
)
# The camera viewer's OpenCV for Windows is cross-built from Debian's source (tools/opencv-mingw.sh).
packages+=(libz-mingw-w64-dev dpkg-dev)
# The Linux build of the viewer filters the Qt window toolkit's own wheel zoom.
packages+=(qtbase5-dev)
# The settings schemas are checked with a maintained validator (tools/check-settings).
packages+=(python3 python3-jsonschema)
# The fuzz targets over the settings readers need clang and its libFuzzer runtime.
packages+=(clang libclang-rt-14-dev)
# The sources' layout is checked against .clang-format (tools/format.sh).
packages+=(clang-format)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The i686 deliverable's tests need 32-bit Wine (and, on some kernels, user-mode emulation).
"$(dirname "$0")/setup-i386.sh"
