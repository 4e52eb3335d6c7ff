#!/usr/bin/env bash
# Configures and builds one tree: native | native-tsan | native-san | native-fuzz | win64 | win32.
# native-san carries AddressSanitizer (with leak detection) and UndefinedBehaviorSanitizer.
#   tools/build.sh TREE [ninja targets...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tree=$1
shift
# Every tree compiles its sources in batches (CMake's unity build): the heavy headers (windows.h,
# GoogleTest, nlohmann-json, spdlog, OpenCV) are then read once per batch instead of once per
# file, which halves the compiler's time. UNITY=OFF in the environment compiles one file at a time.
unity=-DCMAKE_UNITY_BUILD=${UNITY:-ON}
# Native trees carry line tables only (-g1): enough for every stack trace, and quicker to compile.
lines=-DDEBUG_INFO=-g1
case $tree in
  native) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo $unity $lines) ;;
  native-tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread $unity $lines) ;;
  native-san) args=(-DCMAKE_BUILD_TYPE=Debug "-DSANITIZE=address,undefined" $unity $lines) ;;
  # libFuzzer comes with clang only.
  native-fuzz) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $unity $lines) ;;
  win64) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" $unity) ;;
  win32) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" $unity) ;;
  *) echo "unknown tree: $tree" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/build/$tree" -G Ninja "${args[@]}" >/dev/null
log="$root/build/$tree/build.log"
if ! ninja -C "$root/build/$tree" "$@" >"$log" 2>&1; then
  grep -E "error|FAILED" "$log" | head -40
  echo "build of $tree failed; full output in $log" >&2
  exit 1
fi
