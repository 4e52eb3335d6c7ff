#!/usr/bin/env bash
# Checks the release folder that tools/package.sh lays out: exactly the files a user unpacks,
# each binary of the right architecture, importing nothing but system DLLs, the version of the
# source tree, and the example settings valid against the schemas shipped beside them.
#   tests/dist/check-dist.sh DIST
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
dist=$(cd "$1" && pwd)
version=$(head -1 "$root/VERSION")
failed=0
fail() { echo "dist: $*"; failed=1; }

expected=(
  README.txt VERSION.txt tavlo.json
  kivo/include/kivo.h
  kivo/x86/kivo.dll kivo/x86/kivo-host.exe
  kivo/x64/kivo.dll kivo/x64/kivo-host.exe
  tavlo/tavlo.exe
  schemas/kivo-settings.schema.json schemas/tavlo-settings.schema.json
  tools/check-settings.py
)
for f in "$root"/examples/kivo-*.json "$root"/examples/tavlo*.json; do expected+=("examples/$(basename "$f")"); done
# Every file present, and nothing else: a stray file (the test environment's magnification.dll
# above all) is as wrong as a missing one.
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$dist" && find . -type f | sed 's|^\./||' | sort) >/dev/null ||
  fail "files differ from the expected list (< expected, > found):
$(diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$dist" && find . -type f | sed 's|^\./||' | sort) | grep '^[<>]')"
if find "$dist" -iname 'magnification*.dll' | grep -q .; then fail "the test environment's magnification.dll is in the folder"; fi

# Only DLLs that come with Windows (the Magnification API's one included) may be imported.
system_dlls='^(kernel32|user32|gdi32|advapi32|msvcrt|ole32|oleaut32|shell32|shlwapi|comctl32|comdlg32|magnification|d2d1|dwmapi|shcore|winmm|ws2_32|mfplat|mf|mfreadwrite|api-ms-win-[a-z0-9-]+)\.dll$'
check_binary() {
  local file=$1 format=$2 objdump=$3 table dll
  [ -f "$dist/$file" ] || return 0
  table=$("$objdump" -p "$dist/$file")
  grep -q "file format $format" <<<"$table" || fail "$file is not $format: $(grep -m1 'file format' <<<"$table")"
  # The version resource (Properties > Details) names the release: its strings are UTF-16.
  strings -el "$dist/$file" | grep -x "$version" >/dev/null || fail "$file carries no version $version"
  for dll in $(awk '/DLL Name:/ {print $3}' <<<"$table"); do
    grep -qiE "$system_dlls" <<<"$dll" || fail "$file imports $dll, which is not a system DLL"
  done
}
check_binary kivo/x86/kivo.dll pei-i386 i686-w64-mingw32-objdump
check_binary kivo/x86/kivo-host.exe pei-i386 i686-w64-mingw32-objdump
check_binary kivo/x64/kivo.dll pei-x86-64 x86_64-w64-mingw32-objdump
check_binary kivo/x64/kivo-host.exe pei-x86-64 x86_64-w64-mingw32-objdump
check_binary tavlo/tavlo.exe pei-x86-64 x86_64-w64-mingw32-objdump
# A GUI program: Windows opens no console window beside the viewer.
if [ -f "$dist/tavlo/tavlo.exe" ]; then
  header=$(x86_64-w64-mingw32-objdump -p "$dist/tavlo/tavlo.exe")
  grep -q 'Subsystem.*(Windows GUI)' <<<"$header" || fail "tavlo/tavlo.exe is not a Windows GUI program"
fi

[ "$(tr -d '\r' <"$dist/VERSION.txt" 2>/dev/null)" = "$version" ] || fail "VERSION.txt is not $version"
head -1 "$dist/README.txt" 2>/dev/null | grep -qF "release $version" || fail "README.txt does not name release $version"
grep -q '@[A-Z]*@' "$dist/README.txt" 2>/dev/null && fail "README.txt has a placeholder left"
cmp -s "$root/include/kivo.h" "$dist/kivo/include/kivo.h" || fail "kivo/include/kivo.h differs from include/kivo.h"

# The checker as shipped, with the schemas beside it, on the settings files as shipped.
check() { /usr/bin/python3 "$dist/tools/check-settings.py" "$@"; }
if ! out=$(check --kind tavlo "$dist"/tavlo.json "$dist"/examples/tavlo*.json && check --kind kivo "$dist"/examples/kivo-*.json); then
  fail "the shipped settings files do not pass the shipped checker:
$out"
fi

[ $failed -eq 0 ] && echo "dist: ${#expected[@]} files present, architectures and imports right, release $version"
exit $failed
