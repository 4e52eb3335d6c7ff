#!/usr/bin/env bash
# Starts or stops the Wine test environment of one build tree: an Xvfb display, a Wine prefix
# under the build tree with the test stand-in magnification.dll in system32, and a persistent
# wineserver so that each test program starts quickly.
#   wine-env.sh setup BUILD_DIR | cleanup BUILD_DIR
set -euo pipefail
action=$1
build=$(cd "$2" && pwd)
env_dir=$build/wine-env
mkdir -p "$env_dir"
export WINEPREFIX=$env_dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

stop() {
  if [ -f "$env_dir/display" ]; then
    DISPLAY=$(cat "$env_dir/display") wineserver -k 2>/dev/null || true
  fi
  if [ -f "$env_dir/xvfb.pid" ]; then
    kill "$(cat "$env_dir/xvfb.pid")" 2>/dev/null || true
    rm -f "$env_dir/xvfb.pid"
  fi
}

case $action in
setup)
  stop
  n=90
  while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
  setsid Xvfb :$n -noreset -screen 0 1920x1080x24 >"$env_dir/xvfb.log" 2>&1 &
  echo $! >"$env_dir/xvfb.pid"
  echo ":$n" >"$env_dir/display"
  export DISPLAY=:$n
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
  if [ ! -f "$env_dir/prefix-ready" ]; then
    # wineboot reports the missing 32-bit half as an error; the 64-bit prefix is complete.
    wineboot --init >"$env_dir/wineboot.log" 2>&1 || true
    [ -d "$WINEPREFIX/drive_c/windows/system32" ] || { cat "$env_dir/wineboot.log" >&2; exit 1; }
    # A crash must print a backtrace and exit, not wait for a click on a dialog.
    /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    touch "$env_dir/prefix-ready"
  fi
  if [ -f "$build/bin/magnification.dll" ]; then
    cp "$build/bin/magnification.dll" "$WINEPREFIX/drive_c/windows/system32/magnification.dll"
  fi
  wineserver -p >/dev/null 2>&1 </dev/null
  # The first program of a wineserver session starts Wine's own services, which stay alive and
  # would hold a test's output pipe open: start them here, detached from any pipe.
  /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 </dev/null || true
  ;;
cleanup)
  stop
  ;;
*)
  echo "usage: $0 setup|cleanup BUILD_DIR" >&2
  exit 2
  ;;
esac
