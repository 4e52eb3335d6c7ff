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
# Everything that compiles runs below the tests' priority: the suites wait against deadlines for
# windows, the pointer and other threads, and on a saturated machine they get the CPU first. The
# builds take what the tests leave (the same CPU in all, so the run is no longer).
build() { nice -n 10 tools/build.sh "$@"; }

# Camera viewer for Windows: OpenCV for mingw is cross-built once per machine, from as soon as its
# compiler is installed, beside the rest of the set-up (mostly unpacking, one core) and the
# builds; until it is there the x86_64 tree has the library only.
tools/setup.sh --opencv-toolchain
opencv_log=$(mktemp)
nice -n 10 tools/opencv-mingw.sh >"$opencv_log" 2>&1 &
opencv=$!
"$root/tools/setup.sh"
start=$(date +%s)
status=0

# Checks of the sources themselves, before anything is built: cheap, and their lines come first in
# the summary.
source_checks=()
echo "== layout of the sources (tools/format.sh --check)"
format_status=0
unformatted=$(tools/format.sh --check) || format_status=$?
case $format_status in
  0) source_checks+=("format: every C/C++ source is laid out as .clang-format says") ;;
  1) echo "$unformatted"
     source_checks+=("format: FAILED, $(grep -c . <<<"$unformatted") files differ from .clang-format; tools/format.sh lays them out") ;;
  *) source_checks+=("format: FAILED, tools/format.sh --check could not run (its message is above)") ;;
esac
[ $format_status -eq 0 ] || status=1
echo "== folders and includes (tools/check-includes.py)"
if tools/check-includes.py; then
  source_checks+=("includes: the folders include each other in one direction; logic/ folders need no window")
else
  source_checks+=("includes: FAILED, tools/check-includes.py lists the includes against the folder rules")
  status=1
fi
# Failed output is kept whole: a hung program's stacks come at its end.
ctest_args=(--output-on-failure --no-tests=error --test-output-size-failed 4000000)

# ctest in one tree; its results go to build/TREE/NAME.xml (JUnit) for the summary.
#   run_ctest TREE NAME [ctest arguments...]
run_ctest() {
  local tree=$1 name=$2
  shift 2
  rm -f "build/$tree/$name.xml"
  echo "== tests in build/$tree $*"
  (cd "build/$tree" && ctest "${ctest_args[@]}" --output-junit "$root/build/$tree/$name.xml" "$@")
}

# A Wine suite: as run_ctest, then the tests that the known lock-up ended are run once more
# (build/TREE/NAME-again.xml, their names in build/TREE/NAME.run-again). Exit status: whether every
# test passed, counting those by their second run.
run_wine_suite() {
  local tree=$1 name=$2 again
  shift 2
  rm -f "build/$tree/$name-again.xml" "build/$tree/$name.run-again"
  run_ctest "$tree" "$name" "$@" && return 0
  again=$(tools/test-report.py known-hang "build/$tree/$name.xml")
  [ -n "$again" ] || return 1
  echo "$again" >"build/$tree/$name.run-again"
  echo "== build/$tree: the known lock-up in Wine's X11 driver ended $(echo $again); once more:"
  (cd "build/$tree" && ctest "${ctest_args[@]}" --output-junit "$root/build/$tree/$name-again.xml" \
    -R "^($(echo "$again" | sed 's/[.]/\\./g' | paste -sd '|'))\$") || return 1
  # Passed now; the suite passed if nothing else failed.
  [ "$(tools/test-report.py failed "build/$tree/$name.xml")" = "$again" ]
}

# The library's Wine suites start first and run beside everything that follows: most of their
# time is spent waiting for windows and the pointer, one test at a time per display. Where this
# machine runs 32-bit programs only under emulation, the i686 tree runs the tests labelled i686
# (docs/testing.md).
echo "== building the i686 tree"
build win32
i386_mode=$(cat /run/kivo-i386-mode 2>/dev/null || echo "not available")
win32_select=()
case $i386_mode in
  *natively*) ;;
  *) win32_select=(-L i686) ;;
esac
echo "== tests in build/win32 ${win32_select[*]} (beside the rest; output follows when it ends)"
run_wine_suite win32 results -j2 "${win32_select[@]}" >build/win32/ctest.log 2>&1 &
win32_suite=$!

echo "== building the x86_64 tree"
build win64
echo "== tests in build/win64 -LE tavlo-wine (beside the rest; output follows when it ends)"
run_wine_suite win64 results -j2 -LE tavlo-wine >build/win64/ctest.log 2>&1 &
win64_suite=$!

# Each native tree's tests start as soon as it is built and run beside the next tree's build:
# the end of a build (its last batches and links) leaves a core idle.
native_logs=()
native_suites=()
# Builds TREE with TARGETS, then runs its tests in the background (output to build/TREE/tests.log)
# with the given variables set.
#   native_tree TREE "TARGETS" [NAME=VALUE...] -- [ctest arguments...]
native_tree() {
  local tree=$1 targets=$2
  shift 2
  echo "== building build/$tree"
  # shellcheck disable=SC2086
  build "$tree" $targets
  echo "== tests in build/$tree (beside the rest; output follows when they end)"
  (
    while [ "$1" != "--" ]; do export "${1?}"; shift; done
    shift
    run_ctest "$tree" results "$@"
  ) >"build/$tree/tests.log" 2>&1 &
  native_suites+=($!)
  native_logs+=("build/$tree/tests.log")
}
# The plain native tree runs what the sanitizer trees leave out: the viewer's window tests and the
# settings schemas. Every test labelled native runs under both sanitizer trees below, one of them
# optimised as this one is, so this tree builds only the window tests and what they start.
native_tree native "tavlo-window-tests" -- -j2 -L '^(window|schemas)$'

# The camera viewer as soon as OpenCV is there (on a fresh machine its build has ended by now).
# Its Wine tests share the x86_64 tree's display and prefix with the library's suite, so they
# start when that ends, beside the remaining native trees.
if ! wait $opencv; then
  cat "$opencv_log"
  status=1
fi
rm -f "$opencv_log"
echo "== building the camera viewer in the x86_64 tree"
build win64
echo "== tests in build/win64 -L tavlo-wine (after the library's suite, beside the rest)"
(
  # The library's suite is a sibling of this shell, so its end is polled for.
  while kill -0 $win64_suite 2>/dev/null; do sleep 1; done
  run_wine_suite win64 results-tavlo -j2 -L tavlo-wine
) >build/win64/ctest-tavlo.log 2>&1 &
tavlo_suite=$!
# Every test labelled native: all that need neither a display nor Python. The window tests use
# the same code through Qt, which is not instrumented; they run in the other trees.
native_tree native-san "kivo_native_tests tavlo-unit-tests tavlo-probe-tests" \
  "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1 ${ASAN_OPTIONS:-}" \
  "UBSAN_OPTIONS=print_stacktrace=1 ${UBSAN_OPTIONS:-}" -- -L native -j2
native_tree native-tsan "kivo_native_tests tavlo-unit-tests tavlo-probe-tests tavlo-window-tests tavlo" \
  "TSAN_OPTIONS=halt_on_error=1 ${TSAN_OPTIONS:-}" -- -L tsan
# Each fuzz target for 30 s from its corpus; any crash, leak or sanitizer report fails.
native_tree native-fuzz "kivo_settings_fuzz tavlo_settings_fuzz" -- -L fuzz

wait $win64_suite || status=1
wait $tavlo_suite || status=1
for suite in "${native_suites[@]}"; do
  wait "$suite" || status=1
done
wait $win32_suite || status=1
for log in build/win64/ctest.log build/win64/ctest-tavlo.log "${native_logs[@]}" build/win32/ctest.log; do
  echo "== output of $log"
  cat "$log"
done

# The release folder from the trees just built: only copying and the folder's own check.
echo "== release folder (tools/package.sh)"
tools/package.sh --no-setup || status=1

echo "== summary"
for line in "${source_checks[@]}"; do
  echo "   $line"
done
reports=()
for tree in native native-san native-tsan native-fuzz win64 win32; do
  for results in "build/$tree"/results.xml "build/$tree"/results-tavlo.xml; do
    [ -f "$results" ] || continue
    label=$tree
    [[ $results == *-tavlo.xml ]] && label="$tree (tavlo)"
    if [ -f "${results%.xml}.run-again" ]; then
      reports+=("$label=$results+${results%.xml}-again.xml")
    else
      reports+=("$label=$results")
    fi
  done
  if [ -f "build/$tree/wine-env/unavailable" ]; then
    echo "   $tree: Wine tests SKIPPED: $(head -1 "build/$tree/wine-env/unavailable")"
  fi
done
tools/test-report.py summary "${reports[@]}" || true
echo "   i686 tree: 32-bit programs $i386_mode${win32_select[*]:+; tests labelled i686 only}"
echo "== all tests took $(( $(date +%s) - start )) s"
exit $status
