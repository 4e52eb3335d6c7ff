#!/usr/bin/env bash
# Checks the export table of the delivered 32-bit DLL: every interface function is exported
# under its plain name (cdecl, no decoration), and the DLL needs nothing but system DLLs.
#   check-exports.sh OBJDUMP kivo.dll
set -euo pipefail
objdump=$1
dll=$2
table=$($objdump -p "$dll")

grep -q "file format pei-i386" <<<"$table" || { echo "not a 32-bit DLL: $dll"; exit 1; }

names=(SetupLogging IsReleaseBuild KIVOInit KIVOHello KIVOTerminate KIVOIncreaseMagnification
       KIVODecreaseMagnification KIVOSetColorScheme KIVOSwitchMagnificationWindow
       KIVOResizeMagnificationWindows KIVOSetTrackingRectangle KIVOConfigUpdate
       KIVOSetHighlighterFocus KIVOSetHighlighterNavigator KIVOSetHighlighterBrowseMode
       KIVOSetHighlighterFocusNavigator OverlaySingleSetup OverlaySingleTerminate
       OverlaySingleConfigUpdate OverlaySingleSetHighlighterFocus OverlaySingleSetHighlighterNavigator
       OverlaySingleSetHighlighterBrowseMode OverlaySingleSetHighlighterFocusNavigator)
exports=$(echo "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '{print $NF}')
failed=0
for name in "${names[@]}"; do
  if ! grep -qx "$name" <<<"$exports"; then
    echo "missing export: $name"
    failed=1
  fi
done
# Decorated forms (_Name, Name@N) would mean the wrong calling convention or linkage.
if grep -E '^_|@[0-9]+$' <<<"$exports"; then
  echo "decorated export names found"
  failed=1
fi
allowed='^(KERNEL32|USER32|GDI32|msvcrt|MAGNIFICATION|magnification|D2D1|d2d1|dwmapi|DWMAPI|SHCORE|shcore|ole32|OLE32|api-ms-win-.*)\.dll$'
for dll_name in $(echo "$table" | awk '/DLL Name:/ {print $3}'); do
  if ! grep -qiE "$allowed" <<<"$dll_name"; then
    echo "unexpected dependency: $dll_name"
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "kivo.dll exports ${#names[@]} undecorated functions and needs only system DLLs"
exit $failed
