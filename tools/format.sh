#!/usr/bin/env bash
# Lays out the C and C++ sources that git tracks as .clang-format says.
#   tools/format.sh            formats them in place
#   tools/format.sh --check    changes nothing: lists the files whose layout differs, exits 1 if any
# Every tracked .c, .cpp and .h file is the project's own; the CMake templates (*.in) are left out.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

check=0
case ${1:-} in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: tools/format.sh [--check]" >&2; exit 2 ;;
esac

if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is not installed (tools/setup.sh installs it)" >&2
  exit 2
fi

mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx')
existing=()
for f in "${files[@]}"; do
  [ -f "$f" ] && existing+=("$f")
done
[ ${#existing[@]} -gt 0 ] || exit 0

if [ $check -eq 0 ]; then
  exec clang-format -i --style=file "${existing[@]}"
fi

# One clang-format for all files; it reports each place that differs as "FILE:LINE:COL: warning".
if report=$(clang-format --dry-run -Werror --style=file "${existing[@]}" 2>&1); then
  exit 0
fi
differing=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: \(warning\|error\): code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
if [ -z "$differing" ]; then
  # A failure other than a layout difference: show it.
  echo "$report" >&2
  exit 2
fi
echo "$differing"
exit 1
