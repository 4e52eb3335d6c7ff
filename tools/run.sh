#!/usr/bin/env bash
# Sets up this machine, builds everything and lays out the release folder dist/
# (tools/package.sh), then runs the main job: the reference host drives kivo.dll under Wine on
# a virtual display with examples/demo.kivo. The i686 deliverable runs where this machine can
# run 32-bit Windows programs (natively or under emulation), the x86_64 build otherwise. The log
# file and the screenshots are left in out/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/tools/setup.sh"
tools/package.sh --no-setup
# The test environment's stand-in for the Magnification API (never in dist/).
tools/build.sh win32 magnification_stub
tools/build.sh win64 magnification_stub

tree=win32
source tests/wine/wine-arch.sh build/win32
if wine_runs; then
  arch="i686 (the deliverable) under 32-bit Wine, $(cat /run/kivo-i386-mode 2>/dev/null || echo "32-bit programs run here")"
else
  arch="x86_64 under wine64: the i686 deliverable cannot run here ($wine_unavailable)"
  tree=win64
fi

out="$root/out"
rm -rf "$out"
mkdir -p "$out"
tests/wine/wine-env.sh setup "build/$tree"
trap 'tests/wine/wine-env.sh cleanup "build/$tree"' EXIT
env_dir="$root/build/$tree/wine-env"
export WINEPREFIX="$env_dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=$(cat "$env_dir/display")
temp="$WINEPREFIX/drive_c/users/$(whoami)/Temp"
rm -f "$temp"/kivo_*.log

# Wine shows the Linux file system as drive Z:; Windows accepts "/" as a separator.
winpath() { echo "Z:$1"; }
sed -e "s|@EXAMPLES@|$(winpath "$root/examples")|g" -e "s|@OUT@|$(winpath "$out")|g" \
  examples/demo.kivo >"$out/demo.kivo"
echo "== kivo-host $out/demo.kivo: $arch"
echo "$arch" >"$out/architecture.txt"
status=0
tests/wine/wine-run.sh "build/$tree" "$root/build/$tree/bin/kivo-host.exe" "$(winpath "$out/demo.kivo")" || status=$?
cp "$temp"/kivo_*.log "$out/" 2>/dev/null || true
echo "== left in $out:"
ls -1 "$out"
# The demo script ends with two lines the host must reject and go on from (status 1).
[ $status -le 1 ] || exit $status
