#!/usr/bin/env bash
# Sets up this machine and runs every benchmark; each prints one line per figure:
# name value unit. The magnifier's figures under Wine come for both architectures, prefixed
# "x86_64." and "i686." (the i686 ones under emulation where the machine needs it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/tools/setup.sh"
tools/build.sh native
tools/build.sh win64
tools/build.sh win32

build/native/bench/native/kivo-native-bench
[ -x build/native/bench/tavlo/tavlo-bench ] && build/native/bench/tavlo/tavlo-bench

# The magnifier under Wine: BUILD PREFIX [ARGS...]
wine_bench() {
  local tree=$1 prefix=$2
  shift 2
  tests/wine/wine-env.sh setup "build/$tree"
  if [ -f "build/$tree/wine-env/unavailable" ]; then
    echo "${prefix}skipped 0 - $(cat "build/$tree/wine-env/unavailable")"
  else
    tests/wine/wine-run.sh "build/$tree" "$root/build/$tree/bin/kivo_bench.exe" "$@" | sed "s/^/$prefix/" ||
      echo "${prefix}failed 1 -"
  fi
  tests/wine/wine-env.sh cleanup "build/$tree"
}
wine_bench win64 x86_64.
# Emulated 32-bit Wine is many times slower: fewer moves and rectangles for the memory figures.
wine_bench win32 i686. 5000 500
