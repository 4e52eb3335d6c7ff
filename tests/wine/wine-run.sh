#!/usr/bin/env bash
# Runs one Windows program of the build tree in its Wine test environment (wine64 for a win64
# tree, 32-bit Wine for a win32 tree).
#   wine-run.sh BUILD_DIR PROGRAM [ARGS...]
# KIVO_WINE_ENV names the environment's folder (default wine-env; wine-env-dual for the two
# displays). When that environment could not be set up, the reason is printed and the exit
# status is 77, which the tests of that environment report as skipped.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
env_dir=$build/${KIVO_WINE_ENV:-wine-env}
if [ -f "$env_dir/unavailable" ]; then
  echo "SKIPPED: $(cat "$env_dir/unavailable")"
  exit 77
fi
export WINEPREFIX=$env_dir/prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=$(cat "$env_dir/display")
# No shared-memory X images (tests/wine/no_xshm.c says why); $LIB is the dynamic loader's, which
# picks the library of each process's architecture.
if [ -f "$build/linux/lib/x86_64-linux-gnu/libkivo-no-xshm.so" ]; then
  export LD_PRELOAD="$build/linux/\$LIB/libkivo-no-xshm.so${LD_PRELOAD:+ $LD_PRELOAD}"
fi
source "$(dirname "$0")/wine-arch.sh" "$build"
cd "$(dirname "$1")"
exec "$wine_loader" "$@"
