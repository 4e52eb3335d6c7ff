#!/usr/bin/env bash
# OpenCV for mingw-w64 x86_64, built once per machine from Debian's own source package (the
# version the native build uses) and kept outside the build trees, keyed by the OpenCV and the
# compiler version. Only what the camera viewer needs: core, imgproc, imgcodecs (required by
# videoio, every image format off), videoio with DirectShow, highgui with the Win32 toolkit;
# static libraries, Release.
#   opencv-mingw.sh           builds it unless it is there; prints the install prefix
#   opencv-mingw.sh --prefix  only prints where it is (or would be)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if dpkg-query -W -f='${Status}' libopencv-core-dev 2>/dev/null | grep -q "install ok installed"; then
  opencv_version=$(dpkg-query -W -f='${source:Version}' libopencv-core-dev)
else
  # Not installed yet (tools/test.sh starts this build while the set-up installs the rest): the
  # version apt will install, its source's where the binary package was rebuilt on its own.
  opencv_version=$(apt-cache show --no-all-versions libopencv-core-dev |
    awk '/^Source: .*\(/ { gsub(/.*\(|\).*/, ""); source = $0 } /^Version: / { version = $2 }
         END { print (source != "" ? source : version) }')
fi
compiler_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
# Raised whenever the build options below change, so that a machine with an older build makes a new one.
recipe=4
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/lowvision
prefix=$cache_root/opencv-$opencv_version-x86_64-w64-mingw32-posix-$compiler_version-r$recipe

if [ "${1:-}" = "--prefix" ] || [ -f "$prefix/complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
# One build at a time: test.sh and run-tavlo.sh may start together.
exec 9>"$cache_root/opencv-mingw.lock"
flock 9
if [ -f "$prefix/complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache_root/opencv-build-$$
log=$cache_root/opencv-mingw.log
: >"$log"
rm -rf "$work" "$prefix"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
echo "opencv-mingw: building OpenCV $opencv_version for Windows x86_64 (once per machine, about 10 minutes; log in $log)" >&2
start=$(date +%s)

# Vector code: SSE3 everywhere, and copies for SSE4.1 up to AVX2 that OpenCV picks at run time.
# mingw's gcc cannot keep 32-byte stack slots aligned (GCC bug 54412), so an aligned AVX move of
# a spilled register would crash: the assembler writes every aligned move as an unaligned one.
unaligned="-Wa,-muse-unaligned-vector-move"
# Optimised at -O2, as Debian builds the native OpenCV, rather than CMake's -O3 for Release: the
# vector code is written with intrinsics either way, and the build takes a fifth less time.
optimise="-O2 -DNDEBUG"
# Threads: OpenCV's own pthreads pool (winpthreads of the -posix compilers). OpenCV looks for
# pthread.h only on Unix, so it is told it is there.
{
  cd "$work"
  # From the deb-src entries that tools/setup.sh adds.
  apt-get source -qq "opencv=$opencv_version"
  source_dir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'opencv-*' | head -1)
  cmake -S "$source_dir" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_LIST=core,imgproc,imgcodecs,videoio,highgui \
    -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
    -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF \
    -DBUILD_ZLIB=OFF -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
    -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include -DBUILD_opencv_world=OFF -DENABLE_PRECOMPILED_HEADERS=OFF \
    -DOPENCV_GENERATE_PKGCONFIG=OFF \
    -DCPU_BASELINE=SSE3 -DCPU_DISPATCH="SSE4_1;SSE4_2;AVX;FP16;AVX2" \
    -DCMAKE_C_FLAGS="$unaligned" -DCMAKE_CXX_FLAGS="$unaligned" \
    -DCMAKE_C_FLAGS_RELEASE="$optimise" -DCMAKE_CXX_FLAGS_RELEASE="$optimise" \
    -DWITH_PTHREADS_PF=ON -DHAVE_PTHREAD=ON \
    -DWITH_WIN32UI=ON -DWITH_DSHOW=ON -DWITH_MSMF=OFF -DWITH_OBSENSOR=OFF \
    -DWITH_QT=OFF -DWITH_GTK=OFF -DWITH_OPENGL=OFF -DWITH_VTK=OFF \
    -DWITH_GSTREAMER=OFF -DWITH_FFMPEG=OFF -DWITH_1394=OFF -DWITH_V4L=OFF \
    -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_TBB=OFF -DWITH_EIGEN=OFF \
    -DWITH_PROTOBUF=OFF -DWITH_ADE=OFF -DWITH_LAPACK=OFF -DWITH_CUDA=OFF \
    -DWITH_DIRECTX=OFF -DWITH_VA=OFF -DWITH_VA_INTEL=OFF \
    -DWITH_JPEG=OFF -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF \
    -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF -DWITH_QUIRC=OFF -DWITH_IMGCODEC_HDR=OFF \
    -DWITH_IMGCODEC_SUNRASTER=OFF -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF
  ninja -C "$work/build" install
} >>"$log" 2>&1 || {
  tail -30 "$log" >&2
  echo "opencv-mingw: build failed; full output in $log" >&2
  exit 1
}
touch "$prefix/complete"
echo "opencv-mingw: done in $(($(date +%s) - start)) s" >&2
echo "$prefix"
