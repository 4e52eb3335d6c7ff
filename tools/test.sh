#!/usr/bin/env bash
# Sets up this machine and runs every test: native (also under ThreadSanitizer and
# UndefinedBehaviorSanitizer), the library under Wine, and the 32-bit DLL's export table.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/tools/setup.sh"
start=$(date +%s)
status=0

run_ctest() {
  local tree=$1
  shift
  echo "== tests in build/$tree $*"
  (cd "build/$tree" && ctest --output-on-failure --no-tests=error "$@") || status=1
}

echo "== building native trees and the 64-bit library (for Wine)"
tools/build.sh native
tools/build.sh native-ubsan kivo_native_tests
tools/build.sh native-tsan kivo_native_tests tavlo-unit-tests tavlo-probe-tests tavlo-window-tests tavlo
tools/build.sh win64
tools/build.sh win32

# Camera viewer for Windows: OpenCV for mingw is cross-built once per machine (a fresh
# machine spends most of this run's extra time there), then tavlo.exe and its Wine tests.
tools/opencv-mingw.sh >/dev/null
tools/build.sh win64

run_ctest native -j2
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_ctest native-ubsan -R '^(TaskQueue|ConfigManagerTest|FunctionName|Geometry|Panning)'
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" run_ctest native-tsan -L tsan
run_ctest win64 -j2
run_ctest win32

echo "== all tests took $(( $(date +%s) - start )) s"
exit $status
