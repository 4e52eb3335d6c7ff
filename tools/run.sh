#!/usr/bin/env bash
# Sets up this machine, builds everything and lays out the release folder dist/
# (tools/package.sh), then runs the main job: the reference host drives kivo.dll under Wine on
# a virtual display with examples/demo.kivo. The i686 deliverable runs where this machine can
# run 32-bit Windows programs (natively or under emulation), the x86_64 build otherwise. Then
# the camera viewer tavlo.exe runs under wine64 on three synthetic cameras, driven through its
# settings file, its keys and a camera pulled out and plugged in again. Each screenshot of both
# comes with a line saying what was checked on it (out/kivo-checks.txt, out/tavlo-checks.txt).
# The log files and the screenshots are left in out/; the exit status is not 0 when a check did
# not hold.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# OpenCV for the Windows viewer is cross-built once per machine: from as soon as its compiler is
# installed, beside the rest of the set-up. tools/package.sh's own call waits for it (one build
# at a time) and reports a failure.
tools/setup.sh --opencv-toolchain
tools/opencv-mingw.sh >/dev/null 2>&1 &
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
trap 'tests/wine/wine-env.sh cleanup "build/$tree"; tests/wine/wine-env.sh cleanup build/win64' EXIT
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
# The host waits for what each picture is to show and prints a line "check FILE: ..." after it.
set +e
tests/wine/wine-run.sh "build/$tree" "$root/build/$tree/bin/kivo-host.exe" "$(winpath "$out/demo.kivo")" |
  tee "$out/kivo-host.txt"
status=${PIPESTATUS[0]}
set -e
grep '^check ' "$out/kivo-host.txt" >"$out/kivo-checks.txt" || true
cp "$temp"/kivo_*.log "$out/" 2>/dev/null || true
# The demo script ends with two lines the host must reject and go on from (status 1); 3 means a
# picture does not show what its line says. The camera viewer runs either way.
kivo_status=0
case $status in
0 | 1) ;;
3) kivo_status=1; echo "== kivo-host: a picture does not show what its line says (out/kivo-checks.txt)" ;;
*) exit $status ;;
esac

# The camera viewer (64-bit) on synthetic cameras that Wine's own video capture sees.
tools/build.sh win64 tavlo tavlo-synthetic-cameras
tools/build.sh native tavlo-camera-demo
[ "$tree" = win64 ] || tests/wine/wine-env.sh setup build/win64
# The 64-bit prefix: WINEARCH is still the i686 tree's when the host ran there.
source tests/wine/wine-arch.sh build/win64
env_dir="$root/build/win64/wine-env"
export WINEPREFIX="$env_dir/prefix" DISPLAY=$(cat "$env_dir/display")
temp="$WINEPREFIX/drive_c/users/$(whoami)/Temp"
rm -f "$temp"/tavlo_*.log
echo "== tavlo.exe under wine64 on three synthetic cameras"
camera_status=0
build/native/tools/synthetic-cameras/tavlo-camera-demo "$out" "$root/build/win64/linux/libtavlo-synthetic-cameras.so" \
  -- /usr/lib/wine/wine64 "$root/build/win64/bin/tavlo.exe" | tee "$out/tavlo-checks.txt" || camera_status=$?
cp "$temp"/tavlo_*.log "$out/" 2>/dev/null || true
echo "== left in $out:"
ls -1 "$out"
[ $kivo_status -eq 0 ] || exit $kivo_status
exit $camera_status
