#!/usr/bin/env bash
# Runs the camera viewer on a virtual display (Xvfb).
#   tools/run-tavlo.sh [settings file]              native build; runs until Escape in the window
#                                                   (xdotool key --window "$(xdotool search --name '^Tavlo$')" Escape)
#                                                   or Ctrl-C here
#   tools/run-tavlo.sh --windows [settings file]    tavlo.exe under Wine: takes a screenshot once
#                                                   the window is up, then ends it with Escape
#   tools/run-tavlo.sh --windows --synthetic [settings file]
#                                                   the same program with a synthetic camera that
#                                                   Wine's own video capture sees
#                                                   (tools/synthetic-cameras), zoomed in twice with
#                                                   "=" before the screenshot
# Default settings: examples/tavlo.json. Without a camera the window stays black and the log says
# "Could not open video capture", then "Failed to grab next frame" once a second. The Windows mode
# leaves the screenshot, the log file and the settings as rewritten in out/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
windows=0
synthetic=0
while [ $# -gt 0 ]; do
  case $1 in
  --windows) windows=1 ;;
  --synthetic) synthetic=1 ;;
  *) break ;;
  esac
  shift
done
settings=${1:-$root/examples/tavlo.json}
"$root/tools/setup.sh"

# The viewer reads "../tavlo.json" relative to its working directory.
work="$(mktemp -d)"
mkdir -p "$work/run"
cp "$settings" "$work/tavlo.json"

if [ $windows -eq 0 ]; then
  "$root/tools/build.sh" native tavlo
  n=95
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -noreset -screen 0 1920x1080x24 >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null' EXIT
  sleep 1
  echo "tavlo on display :$n, settings $work/tavlo.json, log in ${TMPDIR:-/tmp}"
  cd "$work/run" && DISPLAY=":$n" "$root/build/native/tavlo/tavlo"
  exit
fi

"$root/tools/opencv-mingw.sh" >/dev/null
"$root/tools/build.sh" win64 tavlo tavlo-synthetic-cameras
if [ $synthetic -eq 1 ]; then
  mkdir -p "$work/cameras"
  echo "size=1280x720 fps=30" >"$work/cameras/video0"
  export LD_PRELOAD="$root/build/win64/linux/libtavlo-synthetic-cameras.so" TAVLO_SYNTHETIC_CAMERAS="$work/cameras"
fi
out="$root/out"
mkdir -p "$out"
"$root/tests/wine/wine-env.sh" setup "$root/build/win64"
trap '"$root/tests/wine/wine-env.sh" cleanup "$root/build/win64"' EXIT
env_dir="$root/build/win64/wine-env"
export WINEPREFIX="$env_dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=$(cat "$env_dir/display")
temp="$WINEPREFIX/drive_c/users/$(whoami)/Temp"
rm -f "$temp"/tavlo_*.log
echo "== tavlo.exe under Wine on display $DISPLAY, settings $work/tavlo.json"
(cd "$work/run" && exec /usr/lib/wine/wine64 "$root/build/win64/bin/tavlo.exe") &
viewer=$!

window=""
for _ in $(seq 600); do
  window=$(xdotool search --name '^Tavlo$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "no window appeared" >&2; kill $viewer 2>/dev/null; exit 1; }
sleep 2
if [ $synthetic -eq 1 ]; then
  for _ in 1 2; do xdotool key --window "$window" equal >/dev/null 2>&1; sleep 0.5; done
  sleep 1
fi
shot="$out/tavlo-wine$([ $synthetic -eq 1 ] && echo -synthetic).png"
import -window root "$shot"
status=""
for _ in $(seq 60); do
  xdotool key --window "$window" Escape >/dev/null 2>&1 || true
  if ! kill -0 $viewer 2>/dev/null; then break; fi
  sleep 1
done
wait $viewer && status=0 || status=$?
cp "$temp"/tavlo_*.log "$out/" 2>/dev/null || true
cp "$work/tavlo.json" "$out/tavlo.json"
echo "== tavlo.exe ended with status $status; left in $out: $(cd "$out" && ls | tr '\n' ' ')"
