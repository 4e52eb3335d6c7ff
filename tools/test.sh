#!/usr/bin/env bash
# Sets up this machine and runs every test: native (also under ThreadSanitizer, and under
# AddressSanitizer with leak detection and UndefinedBehaviorSanitizer in one tree), the fuzz
# targets over the settings readers for a bounded time, the settings schemas and
# tools/check-settings, the library under Wine on both architectures (x86_64 under wine64, the
# i686 deliverable under 32-bit Wine), the 32-bit DLL's export table, and the release folder
# dist/. docs/testing.md says what runs where and why.
#
# A test that fails fails the command. The one exception is a known lock-up inside Wine's X11
# driver, outside the code under test (tools/test-report.py): a Wine test that the watchdog ended
# in it is run once more, and the summary names it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/tools/setup.sh"
start=$(date +%s)
status=0
# Failed output is kept whole: a hung program's stacks come at its end.
ctest_args=(--output-on-failure --no-tests=error --test-output-size-failed 4000000)

# ctest in one tree; its results go to build/TREE/results.xml (JUnit) for the summary.
run_ctest() {
  local tree=$1
  shift
  rm -f "build/$tree/results.xml"
  echo "== tests in build/$tree $*"
  (cd "build/$tree" && ctest "${ctest_args[@]}" --output-junit "$root/build/$tree/results.xml" "$@")
}

# A Wine suite: as run_ctest, then the tests that failed only by the known lock-up are run once
# more (build/TREE/results-again.xml, their names in build/TREE/run-again). Exit status: whether
# every test passed, counting those by their second run.
run_wine_suite() {
  local tree=$1 again
  shift
  rm -f "build/$tree/results-again.xml" "build/$tree/run-again"
  run_ctest "$tree" "$@" && return 0
  again=$(tools/test-report.py known-hang "build/$tree/results.xml")
  [ -n "$again" ] || return 1
  echo "$again" >"build/$tree/run-again"
  echo "== build/$tree: the known lock-up in Wine's X11 driver ended $(echo $again); once more:"
  (cd "build/$tree" && ctest "${ctest_args[@]}" --output-junit "$root/build/$tree/results-again.xml" \
    -R "^($(echo "$again" | sed 's/[.]/\\./g' | paste -sd '|'))\$")
}

# The i686 deliverable first: its suite runs beside everything that follows. Where this machine
# runs 32-bit programs only under emulation, it runs the tests labelled i686 (docs/testing.md).
echo "== building the i686 tree"
tools/build.sh win32
i386_mode=$(cat /run/kivo-i386-mode 2>/dev/null || echo "not available")
win32_select=()
case $i386_mode in
  *natively*) ;;
  *) win32_select=(-L i686) ;;
esac
echo "== tests in build/win32 ${win32_select[*]} (beside the rest; output follows when it ends)"
run_wine_suite win32 -j2 "${win32_select[@]}" >build/win32/ctest.log 2>&1 &
win32_suite=$!

# Camera viewer for Windows: OpenCV for mingw is cross-built once per machine, beside the native
# trees (at a lower priority); tavlo.exe and its Wine tests come once it is done.
opencv_log=$(mktemp)
nice -n 10 tools/opencv-mingw.sh >"$opencv_log" 2>&1 &
opencv=$!

echo "== building the native trees"
tools/build.sh native
tools/build.sh native-san kivo_native_tests tavlo-unit-tests tavlo-probe-tests
tools/build.sh native-tsan kivo_native_tests tavlo-unit-tests tavlo-probe-tests tavlo-window-tests tavlo
tools/build.sh native-fuzz kivo_settings_fuzz tavlo_settings_fuzz
run_ctest native -j2 || status=1
# Every test labelled native: all that need neither a display nor Python. The window tests use
# the same code through Qt, which is not instrumented; they run in the other trees.
ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1 ${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}" run_ctest native-san -L native -j2 || status=1
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" run_ctest native-tsan -L tsan || status=1
# Each fuzz target for 30 s from its corpus; any crash, leak or sanitizer report fails.
run_ctest native-fuzz -L fuzz || status=1

if ! wait $opencv; then
  cat "$opencv_log"
  status=1
fi
rm -f "$opencv_log"
echo "== building the x86_64 tree"
tools/build.sh win64
run_wine_suite win64 -j2 || status=1

wait $win32_suite || status=1
echo "== the i686 suite's output"
cat build/win32/ctest.log

# The release folder from the trees just built: only copying and the folder's own check.
echo "== release folder (tools/package.sh)"
tools/package.sh --no-setup || status=1

echo "== summary"
reports=()
for tree in native native-san native-tsan native-fuzz win64 win32; do
  [ -f "build/$tree/results.xml" ] || continue
  if [ -f "build/$tree/run-again" ]; then
    reports+=("$tree=build/$tree/results.xml+build/$tree/results-again.xml")
  else
    reports+=("$tree=build/$tree/results.xml")
  fi
  if [ -f "build/$tree/wine-env/unavailable" ]; then
    echo "   $tree: Wine tests SKIPPED: $(head -1 "build/$tree/wine-env/unavailable")"
  fi
done
tools/test-report.py summary "${reports[@]}" || true
echo "   i686 tree: 32-bit programs $i386_mode${win32_select[*]:+; tests labelled i686 only}"
echo "== all tests took $(( $(date +%s) - start )) s"
exit $status
