#!/usr/bin/env bash
# Sets up this machine and runs every benchmark; each prints one line per figure:
# name value unit. The magnifier's figures under Wine come for both architectures, prefixed
# "x86_64." and "i686." (the i686 ones under emulation where the machine needs it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/tools/setup.sh" --bench
tools/build.sh native all benchmarks
tools/build.sh win64 all benchmarks
tools/build.sh win32 all benchmarks

build/native/bench/native/kivo-native-bench
# The camera viewer's loop figures need a display: a virtual one of its own.
if [ -x build/native/bench/tavlo/tavlo-bench ]; then
  n=95
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -noreset -screen 0 1920x1080x24 >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  DISPLAY=":$n" build/native/bench/tavlo/tavlo-bench | tee build/native/tavlo-bench.txt || true
  kill $xvfb 2>/dev/null || true
fi

# Programs under Wine: TREE PREFIX PROGRAM [ARGS...]; figures prefixed with PREFIX.
wine_bench() {
  local tree=$1 prefix=$2 program=$3
  shift 3
  [ -f "build/$tree/bin/$program" ] || return 0
  tests/wine/wine-env.sh setup "build/$tree"
  if [ -f "build/$tree/wine-env/unavailable" ]; then
    echo "${prefix}skipped 0 - $(cat "build/$tree/wine-env/unavailable")"
  else
    tests/wine/wine-run.sh "build/$tree" "$root/build/$tree/bin/$program" "$@" | sed "s/^/$prefix/" ||
      echo "${prefix}failed 1 -"
  fi
  tests/wine/wine-env.sh cleanup "build/$tree"
}
wine_bench win64 x86_64. kivo_bench.exe
wine_bench win64 x86_64. overlay_bench.exe 300
wine_bench win64 x86_64. rest_bench.exe
# Emulated 32-bit Wine is many times slower: fewer moves and rectangles for the memory figures,
# fewer overlay frames.
wine_bench win32 i686. kivo_bench.exe 5000 500
wine_bench win32 i686. overlay_bench.exe 40
wine_bench win32 i686. rest_bench.exe
# Soak: the reference host runs bench/soak/soak.kivo (every layout, colour scheme, overlay,
# zoom and glide, init to terminate) again and again in one process for KIVO_SOAK_SECONDS
# (default 600) and prints its commit charge, handle and thread counts every 10 s.
soak_seconds=${KIVO_SOAK_SECONDS:-600}
soak_script() {
  local tree=$1
  mkdir -p "build/$tree/soak"
  sed -e "s|@EXAMPLES@|Z:$root/examples|g" -e "s|@SOAK@|Z:$root/bench/soak|g" bench/soak/soak.kivo \
    >"build/$tree/soak/soak.kivo"
  echo "Z:$root/build/$tree/soak/soak.kivo"
}
wine_bench win64 x86_64. kivo-host.exe --soak "$soak_seconds" "$(soak_script win64)"
wine_bench win32 i686. kivo-host.exe --soak "$soak_seconds" "$(soak_script win32)"
# The camera viewer's figures under Wine, once OpenCV for mingw is there (tools/opencv-mingw.sh).
wine_bench win64 wine. tavlo-bench.exe | tee build/win64/tavlo-bench.txt
# Each frame median under Wine against the native one: the compiler and OpenCV's build, not Wine.
if [ -s build/native/tavlo-bench.txt ] && [ -s build/win64/tavlo-bench.txt ]; then
  awk 'NR == FNR { if ($1 ~ /^tavlo\.frame\..*\.median$/) native[$1] = $2; next }
       { name = substr($1, 6) }
       $1 ~ /^wine\.tavlo\.frame\..*\.median$/ && native[name] > 0.05 {
         printf "%s.wine_over_native %.3f x (target <= 1.5)\n", $1, $2 / native[name] }' \
    build/native/tavlo-bench.txt build/win64/tavlo-bench.txt
fi
# The camera viewer program itself under Wine on a synthetic 1080p camera at 30 fps, read back
# from the X display (bench/tavlo/camera_loop_bench.cpp): frames shown against frames delivered,
# camera-to-screen time, start-up, probe, unplug and replug.
if [ -f build/win64/bin/tavlo.exe ]; then
  tools/build.sh win64 tavlo-synthetic-cameras
  tests/wine/wine-env.sh setup build/win64
  (
    env_dir="$root/build/win64/wine-env"
    export WINEPREFIX="$env_dir/prefix" DISPLAY=$(cat "$env_dir/display") WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    export TAVLO_LOG_FOLDER="$WINEPREFIX/drive_c/users/$(whoami)/Temp"
    build/native/bench/tavlo/tavlo-camera-loop-bench 10 "$root/build/win64/linux/libtavlo-synthetic-cameras.so" \
      -- /usr/lib/wine/wine64 "$root/build/win64/bin/tavlo.exe"
  ) || echo "wine.tavlo.camera_1080p30.failed 1 -"
  tests/wine/wine-env.sh cleanup build/win64
fi
