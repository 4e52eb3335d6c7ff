#!/bin/sh
# Starts or stops the virtual display of the window tests.
#   xvfb.sh start STATEFILE   picks a free display from :95 upward, writes "pid :N"
#   xvfb.sh stop STATEFILE
set -u
case "$1" in
start)
  n=95
  while [ "$n" -lt 160 ]; do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      setsid Xvfb ":$n" -noreset -screen 0 1920x1080x24 </dev/null >/dev/null 2>&1 &
      pid=$!
      i=0
      while [ "$i" -lt 50 ] && [ ! -e "/tmp/.X11-unix/X$n" ]; do sleep 0.1; i=$((i + 1)); done
      # Another start may have taken the same number a moment earlier: the display is ours only
      # if its lock names our server.
      lock=$({ tr -dc 0-9 <"/tmp/.X$n-lock"; } 2>/dev/null)
      if kill -0 "$pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ] && [ "$lock" = "$pid" ]; then
        echo "$pid :$n" >"$2"
        exit 0
      fi
      kill "$pid" 2>/dev/null
    fi
    n=$((n + 1))
  done
  echo "no free display" >&2
  exit 1
  ;;
stop)
  [ -f "$2" ] || exit 0
  read -r pid display <"$2"
  kill "$pid" 2>/dev/null
  rm -f "$2"
  ;;
esac
