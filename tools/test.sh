#!/usr/bin/env bash
# Sets up this machine and runs every test: native (also under ThreadSanitizer,
# UndefinedBehaviorSanitizer and AddressSanitizer with leak detection), the fuzz targets over the
# settings readers for a bounded time, the settings schemas and tools/check-settings, the library under
# Wine on both architectures (x86_64 under wine64, the i686 deliverable under 32-bit Wine), the
# 32-bit DLL's export table, and the release folder dist/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/tools/setup.sh"
start=$(date +%s)
status=0
summary=()
# A try of a test that did not pass, as ctest reports it.
failed_try='Test +#[0-9]+: .*\*\*\*(Failed|Timeout|Exception)'

run_ctest() {
  local tree=$1
  shift
  echo "== tests in build/$tree $*"
  (cd "build/$tree" && ctest --output-on-failure --no-tests=error "$@") 2>&1 | tee "build/$tree/ctest.log" ||
    status=1
}

# One line per Wine suite: how many tests passed, were skipped (with the reason) or failed.
count_wine_tests() {
  local tree=$1 label=$2 log="build/$1/ctest.log"
  local passed skipped failed again reason
  passed=$(grep -cE 'Test +#[0-9]+: .* Passed' "$log" || true)
  skipped=$(grep -cE 'Test +#[0-9]+: .*\*\*\*Skipped' "$log" || true)
  # A test that failed and passed when run again counts as passed; the line says how many did.
  failed=$(grep -oE '[0-9]+ tests failed out of' "$log" | tail -1 | grep -oE '^[0-9]+' || echo 1)
  again=$(( $(grep -cE "$failed_try" "$log" || true) - failed ))
  [ "$again" -gt 0 ] || again=0
  reason=""
  if [ -f "build/$tree/wine-env/unavailable" ]; then
    reason=" — SKIPPED: $(head -1 "build/$tree/wine-env/unavailable")"
  fi
  summary+=("$label: $passed passed ($again of them only when run again), $skipped skipped, $failed failed$reason")
}

echo "== building native trees and both Windows trees"
tools/build.sh native
tools/build.sh native-ubsan kivo_native_tests
tools/build.sh native-tsan kivo_native_tests tavlo-unit-tests tavlo-probe-tests tavlo-window-tests tavlo
tools/build.sh native-asan kivo_native_tests tavlo-unit-tests tavlo-probe-tests
tools/build.sh native-fuzz kivo_settings_fuzz tavlo_settings_fuzz
tools/build.sh win64
tools/build.sh win32

# Camera viewer for Windows: OpenCV for mingw is cross-built once per machine. A fresh machine
# spends most of this run's extra time there, so it builds beside the tests that follow (at a
# lower priority); tavlo.exe and its Wine tests come once it is done.
opencv_log=$(mktemp)
nice -n 10 tools/opencv-mingw.sh >"$opencv_log" 2>&1 &
opencv=$!

run_ctest native -j2
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_ctest native-ubsan -R '^(TaskQueue|ConfigManagerTest|FunctionName|Geometry|Panning|ColorSchemes|FullscreenView|OverlayGeometry|OverlaySettings|SharedValue|FrameRecord|WorkerThreads)'
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" run_ctest native-tsan -L tsan
# The window tests stay out of this tree: they need the virtual display and are covered above.
ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1 ${ASAN_OPTIONS:-}" \
  run_ctest native-asan -L asan -j2
# Each fuzz target for 30 s from its corpus; any crash, leak or sanitizer report fails.
run_ctest native-fuzz -L fuzz
# Under load Wine may deliver a pointer move late or not at all, which a few Wine tests still
# feel: a suite that fails is run once more, and the summary says how many needed it.
# The two Wine suites run side by side: each has its own display and prefix, and most of their
# time is spent waiting for windows and the pointer, one test at a time per display. The 32-bit
# suite's output is shown once it has ended.
echo "== tests in build/win32 (beside the 64-bit suite; output follows when it ends)"
(cd build/win32 && ctest --output-on-failure --no-tests=error -j2 --repeat until-pass:2) >build/win32/ctest.log 2>&1 &
win32_suite=$!

if ! wait $opencv; then
  cat "$opencv_log"
  status=1
fi
rm -f "$opencv_log"
tools/build.sh win64
run_ctest win64 -j2 --repeat until-pass:2
count_wine_tests win64 "x86_64 build under wine64 (with tavlo.exe)"

wait $win32_suite || status=1
echo "== tests in build/win32 -j2 --repeat until-pass:2"
cat build/win32/ctest.log
count_wine_tests win32 "i686 deliverable under 32-bit Wine ($(cat /run/kivo-i386-mode 2>/dev/null || echo "not available"))"

# The release folder from the trees just built: only copying and the folder's own check.
echo "== release folder (tools/package.sh)"
tools/package.sh --no-setup || status=1

echo "== Wine suites"
printf '   %s\n' "${summary[@]}"
# What failed, last: a long log may be shown only in part, and then it is its end that shows.
# Only a report: nothing here may change the exit status (a grep that finds nothing ends 1).
failure_digest() {
  local tree=$1 log="build/$1/ctest.log"
  echo "== failed tries in build/$tree (every try; each test's whole output is above)"
  grep -E "$failed_try" "$log" | sed 's/^ */   /'
  grep -E '^\[  FAILED  \] [^ ]+ \(' "$log" | sort | uniq -c | sed 's/^ */   /'
  # Each assertion that failed with its message, up to the next line of the test framework.
  awk '/: Failure$/ {n = 8} n > 0 { if ($0 ~ /^\[ / && !/: Failure$/) {n = 0; next}; print "   " $0; n-- }' "$log" | head -80
  # A test that ran out of time prints no failure: its last lines say where it was.
  awk -v pat="$failed_try" '
    function flush(  i) {
      for (i = (k > 25 ? k - 24 : 1); i <= k; i++) print "   " buf[i]
      inblock = 0; k = 0
    }
    /^ *Start +[0-9]+:/ || /^ *[0-9]+\/[0-9]+ Test +#/ || /^[0-9]+% tests passed/ { flush() }
    inblock { line = $0; sub(/^(Wine-dbg>)+/, "", line); buf[++k] = line }
    $0 ~ pat && /Timeout/ { sub(/^ */, ""); print "   last lines of " $0; inblock = 1 }
    END { flush() }' "$log"
  # A test program that a watchdog ended: where it hung, and the top frames of each thread.
  awk '{sub(/^(Wine-dbg>)+/, "")}
       /^WATCHDOG: the test hung/ {p = 1} /^WATCHDOG: end of the stacks/ {p = 0}
       p && /^WATCHDOG|^Backtrace:/ {print "   " $0; n = 5; next}
       p && n > 0 && /^ *(=>)?[0-9]+ 0x/ {print "     " substr($0, 1, 150); n--}' "$log" | head -120
}
for tree in native native-ubsan native-tsan native-asan native-fuzz win64 win32; do
  log="build/$tree/ctest.log"
  [ -f "$log" ] && grep -qE "$failed_try" "$log" || continue
  failure_digest "$tree" || true
done
echo "== all tests took $(( $(date +%s) - start )) s"
exit $status
