#!/usr/bin/env bash
# Runs one x86_64 Windows program in the build tree's Wine test environment.
#   wine-run.sh BUILD_DIR PROGRAM [ARGS...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
env_dir=$build/wine-env
export WINEPREFIX=$env_dir/prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=$(cat "$env_dir/display")
cd "$(dirname "$1")"
exec /usr/lib/wine/wine64 "$@"
