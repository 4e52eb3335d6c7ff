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
# The camera viewer's loop figures need a display: a virtual one of its own.
if [ -x build/native/bench/tavlo/tavlo-bench ]; then
  n=95
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -noreset -screen 0 1920x1080x24 >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  DISPLAY=":$n" build/native/bench/tavlo/tavlo-bench || true
  kill $xvfb 2>/dev/null || true
fi
if [ -f build/win64/bin/kivo_bench.exe ]; then
  tests/wine/wine-env.sh setup build/win64
  trap 'tests/wine/wine-env.sh cleanup build/win64' EXIT
  tests/wine/wine-run.sh build/win64 "$root/build/win64/bin/kivo_bench.exe"
  # The viewer's figures under Wine (its prefixes read "wine."): built once OpenCV for mingw is there.
  if [ -f build/win64/bin/tavlo-bench.exe ]; then
    tests/wine/wine-run.sh build/win64 "$root/build/win64/bin/tavlo-bench.exe" | sed 's/^/wine./'
  fi
fi
