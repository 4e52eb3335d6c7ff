#!/usr/bin/env bash
# Sets up this machine and runs every benchmark; each prints one line per figure:
# name value unit.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/tools/setup.sh"
tools/build.sh native
tools/build.sh win64

build/native/bench/native/kivo-native-bench
[ -x build/native/bench/tavlo/tavlo-bench ] && build/native/bench/tavlo/tavlo-bench
if [ -f build/win64/bin/kivo_bench.exe ]; then
  tests/wine/wine-env.sh setup build/win64
  trap 'tests/wine/wine-env.sh cleanup build/win64' EXIT
  tests/wine/wine-run.sh build/win64 "$root/build/win64/bin/kivo_bench.exe"
  tests/wine/wine-run.sh build/win64 "$root/build/win64/bin/overlay_bench.exe"
fi
