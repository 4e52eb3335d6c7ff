#!/usr/bin/env bash
# Installs everything the build and the tests need (Debian packages); --bench adds what only the
# benchmarks use. Idempotent and quiet: packages already present are skipped.
#   tools/setup.sh                    everything the build and the tests need
#   tools/setup.sh --bench            that, and the benchmarks' comparison programs
#   tools/setup.sh --opencv-toolchain only what tools/opencv-mingw.sh needs (the x86_64 mingw
#                                     compiler, CMake, Ninja, zlib for mingw, Debian's source
#                                     lists), so that OpenCV's cross-build can start while the
#                                     rest is installed; a second call then installs the rest
set -euo pipefail

# The cross compilers with POSIX threads only: their metapackages bring the Win32-thread
# compilers as well, as much again to unpack.
toolchain=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev dpkg-dev)
packages=(
  "${toolchain[@]}" g++ pkg-config
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine64 xvfb xdotool x11-utils imagemagick
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  libspdlog-dev libfmt-dev nlohmann-json3-dev googletest libgtest-dev libx11-dev
)
# OpenCV's modules that the native viewer uses, one package each (cmake/FindOpenCV.cmake):
# libopencv-dev would bring all of OpenCV's modules and what they need.
packages+=(libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-videoio-dev
           libopencv-highgui-dev)
# The Linux build of the viewer filters the Qt window toolkit's own wheel zoom.
packages+=(qtbase5-dev)
# The settings schemas are checked with a maintained validator (tools/check-settings).
packages+=(python3 python3-jsonschema)
# The fuzz targets over the settings readers need clang and its libFuzzer runtime.
packages+=(clang libclang-rt-14-dev)
# The sources' layout is checked against .clang-format (tools/format.sh).
packages+=(clang-format)
# The camera benchmark times ffmpeg's filters on the same frames.
[ "${1:-}" = "--bench" ] && packages+=(ffmpeg)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# The given packages that are not installed (one query for all of them).
missing_of() {
  local installed p
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null |
    awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }') || true
  for p in "$@"; do
    grep -qx "$p" <<<"$installed" || echo "$p"
  done
}

# The camera viewer's OpenCV for Windows is cross-built from Debian's source package
# (tools/opencv-mingw.sh): apt needs deb-src entries for the suites the machine already uses.
deb_src_added=0
if ! grep -rqsE '^(deb-src |Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $SUDO tee /etc/apt/sources.list.d/lowvision-deb-src.sources >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/lowvision-deb-src.list >/dev/null
  fi
  deb_src_added=1
fi

# The package lists are fetched once for both calls of a set-up in two steps: lists fetched
# less than an hour ago (stamp cleared at boot) are taken as they are.
stamp=/run/lowvision-apt-updated
mapfile -t missing < <(missing_of "${packages[@]}")
if [ $deb_src_added -eq 1 ] ||
  { [ ${#missing[@]} -gt 0 ] && ! [ -n "$(find $stamp -mmin -60 2>/dev/null)" ]; }; then
  $SUDO apt-get update -qq
  $SUDO touch $stamp 2>/dev/null || true
fi

install_packages() {
  [ $# -gt 0 ] || return 0
  echo "setup: installing $*"
  $SUDO apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

if [ "${1:-}" = "--opencv-toolchain" ]; then
  mapfile -t missing < <(missing_of "${toolchain[@]}")
  install_packages "${missing[@]}"
  exit 0
fi
install_packages "${missing[@]}"

# The i686 deliverable's tests need 32-bit Wine (and, on some kernels, user-mode emulation).
"$(dirname "$0")/setup-i386.sh"
