#!/usr/bin/env bash
# Builds the camera viewer natively and runs it on a virtual display (Xvfb). Without a
# camera it shows its black window and logs "Failed to grab next frame" once a second;
# press Escape in the window (xdotool key --window "$(xdotool search --name '^Tavlo$')" Escape)
# or Ctrl-C here to end it.
#   tools/run-tavlo.sh [settings file]   (default: examples/tavlo.json)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"
cmake -S "$root" -B "$root/build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/native" --target tavlo -j2

# The viewer reads "../tavlo.json" relative to its working directory.
work="$(mktemp -d)"
mkdir -p "$work/run"
cp "${1:-$root/examples/tavlo.json}" "$work/tavlo.json"

n=95
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -noreset -screen 0 1920x1080x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
sleep 1
echo "tavlo on display :$n, settings $work/tavlo.json, log in ${TMPDIR:-/tmp}"
cd "$work/run" && DISPLAY=":$n" "$root/build/native/tavlo/tavlo"
