#!/usr/bin/env bash
# Starts or stops a Wine test environment of one build tree: a display, a Wine prefix under the
# build tree with the test stand-in magnification.dll in system32, and a persistent wineserver
# so that each test program starts quickly. The tree's architecture (file BUILD_DIR/wine-arch)
# chooses the prefix and the loader: win64 runs under wine64, win32 under 32-bit Wine. Where
# 32-bit Wine cannot run, the reason goes to the file "unavailable" and the tests are skipped.
#   wine-env.sh setup BUILD_DIR | cleanup BUILD_DIR
#       Xvfb with one 1920x1080 display; environment in BUILD_DIR/wine-env.
#   wine-env.sh setup-dual BUILD_DIR | cleanup-dual BUILD_DIR
#       Xorg with the dummy driver and two displays side by side: a 1920x1080 primary and a
#       1280x1024 display to its left, which Windows programs see at (-1280, 0). Environment in
#       BUILD_DIR/wine-env-dual, with a prefix of its own: a wineserver keeps the monitor layout
#       of the display it started on. When Xorg cannot run, the reason goes to the file
#       "unavailable" there and wine-run.sh reports the tests as skipped.
set -euo pipefail
action=$1
build=$(cd "$2" && pwd)
case $action in
*-dual) env_dir=$build/wine-env-dual ;;
*) env_dir=$build/wine-env ;;
esac
mkdir -p "$env_dir"
export WINEPREFIX=$env_dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source "$(dirname "$0")/wine-arch.sh" "$build"

stop() {
  if [ -f "$env_dir/display" ]; then
    DISPLAY=$(cat "$env_dir/display") wineserver -k 2>/dev/null || true
  fi
  # xvfb.pid: the name an earlier version of this script used.
  local file pid
  for file in "$env_dir/server.pid" "$env_dir/xvfb.pid"; do
    [ -f "$file" ] || continue
    pid=$(cat "$file")
    kill "$pid" 2>/dev/null || true
    # Xorg removes its lock and socket on the way out; wait so the number can be reused.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$file"
  done
  rm -f "$env_dir/unavailable"
}

# First display number from $1 whose socket and lock are free.
free_display() {
  local n=$1
  while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
  echo "$n"
}

# Starts an X server on the first free display from FIRST: launch_server FIRST LOG PROGRAM ARGS...
# (the display goes before ARGS). Two setups at once (the two Wine suites run side by side) can
# pick the same free number; only one server gets its lock and the other exits, so the number
# counts as ours only once its lock names our server, else the next one is tried.
launch_server() {
  local n=$1 log=$2 program=$3 pid lock
  shift 3
  for _ in $(seq 10); do
    n=$(free_display "$n")
    setsid "$program" ":$n" "$@" >"$log" 2>&1 </dev/null &
    pid=$!
    echo "$pid" >"$env_dir/server.pid"
    echo ":$n" >"$env_dir/display"
    for _ in $(seq 300); do
      kill -0 "$pid" 2>/dev/null || break
      lock=$({ tr -dc 0-9 <"/tmp/.X$n-lock"; } 2>/dev/null || true)
      [ -e "/tmp/.X11-unix/X$n" ] && [ "$lock" = "$pid" ] && return 0
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    n=$((n + 1))
  done
  return 1
}

# Without the shared-memory extension: Wine's X11 driver makes window surfaces with XShmAttach
# under the display's user lock, expecting an error; when the overlay's OpenGL thread, swapping
# buffers on the same connection, reads that error, libX11 waits for the lock in both threads
# and the test program stops (the lock-up the test summary knows).
start_xvfb() {
  launch_server 90 "$env_dir/xvfb.log" Xvfb -noreset -extension MIT-SHM -screen 0 1920x1080x24
}

# Xorg with the dummy driver: one virtual screen wide enough for both outputs, which xrandr
# then places side by side.
start_xorg_dummy() {
  local n
  if ! command -v Xorg >/dev/null || ! command -v xrandr >/dev/null; then
    echo "Xorg or xrandr is not installed (packages xserver-xorg-core, xserver-xorg-video-dummy, x11-xserver-utils)" >"$env_dir/unavailable"
    return 1
  fi
  cat >"$env_dir/xorg.conf" <<'EOF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "3200x1080" 288.00 3200 3248 3280 3360 1080 1083 1093 1100
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125
  Modeline "1280x1024" 108.00 1280 1328 1440 1688 1024 1025 1028 1066
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3200 1080
  EndSubSection
EndSection
EOF
  if ! launch_server 120 "$env_dir/xorg.out" Xorg -config "$env_dir/xorg.conf" -noreset -nolisten tcp \
    -extension MIT-SHM -logfile "$env_dir/xorg.log"; then
    { echo "Xorg did not start on $(cat "$env_dir/display"):"; tail -5 "$env_dir/xorg.out"; } >"$env_dir/unavailable"
    return 1
  fi
  n=$(tr -d : <"$env_dir/display")
  if ! { DISPLAY=:$n xrandr --addmode DUMMY1 1280x1024 &&
    DISPLAY=:$n xrandr --output DUMMY0 --mode 1920x1080 --pos 1280x0 --primary \
      --output DUMMY1 --mode 1280x1024 --pos 0x0; } >"$env_dir/xrandr.log" 2>&1; then
    { echo "xrandr could not place two outputs:"; cat "$env_dir/xrandr.log"; } >"$env_dir/unavailable"
    return 1
  fi
  for _ in $(seq 50); do
    DISPLAY=:$n xrandr --listmonitors 2>/dev/null | grep -q '^Monitors: 2' && return 0
    sleep 0.1
  done
  { echo "xrandr does not report two monitors:"; DISPLAY=:$n xrandr --listmonitors; } >"$env_dir/unavailable" 2>&1
  return 1
}

prepare_prefix() {
  if [ ! -f "$env_dir/prefix-ready" ]; then
    # Where the other half of Wine is missing, wineboot reports it as an error; the prefix of
    # this tree's architecture is complete.
    "$wine_loader" wineboot --init >"$env_dir/wineboot.log" 2>&1 || true
    [ -d "$WINEPREFIX/drive_c/windows/system32" ] || { cat "$env_dir/wineboot.log" >&2; exit 1; }
    # A crash must print a backtrace and exit, not wait for a click on a dialog.
    "$wine_loader" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    # The session that made the prefix may have read the displays before they were all in
    # place; the tests' session starts afresh.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    touch "$env_dir/prefix-ready"
  fi
  if [ -f "$build/bin/magnification.dll" ]; then
    cp "$build/bin/magnification.dll" "$WINEPREFIX/drive_c/windows/system32/magnification.dll"
  fi
  wineserver -p >/dev/null 2>&1 </dev/null
  # No window manager runs on the test displays, so Wine places and withdraws the windows itself.
  # Left to a window manager ("managed", Wine's default), every full-screen or captioned window
  # that hides or closes waits 2 s for one to answer: a KIVOInit/KIVOTerminate cycle took 2.4 s.
  # This first program of the wineserver session also starts Wine's own services, which stay
  # alive and would hold a test's output pipe open: it runs here, detached from any pipe.
  "$wine_loader" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    >/dev/null 2>&1 </dev/null || true
}

# 32-bit Wine that cannot start here: the tests of this tree are reported as skipped.
check_loader() {
  if ! wine_runs; then
    echo "$wine_unavailable" >"$env_dir/unavailable"
    cat "$env_dir/unavailable" >&2
    return 1
  fi
}

case $action in
setup)
  stop
  check_loader || exit 0
  start_xvfb
  export DISPLAY=$(cat "$env_dir/display")
  prepare_prefix
  ;;
setup-dual)
  stop
  check_loader || exit 0
  if ! start_xorg_dummy; then
    # The tests of this environment are skipped, with this reason, rather than failed.
    cat "$env_dir/unavailable" >&2
    exit 0
  fi
  export DISPLAY=$(cat "$env_dir/display")
  prepare_prefix
  ;;
cleanup | cleanup-dual)
  stop
  ;;
*)
  echo "usage: $0 setup|cleanup|setup-dual|cleanup-dual BUILD_DIR" >&2
  exit 2
  ;;
esac
