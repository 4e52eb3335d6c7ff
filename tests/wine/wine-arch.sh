# Sourced with a build tree: sets WINEARCH and wine_loader for the tree's architecture (file
# BUILD_DIR/wine-arch, written by CMake) and defines wine_runs, which tells whether that loader
# can start here (32-bit Wine needs a kernel that runs i386 programs, or user-mode emulation,
# see tools/setup-i386.sh) and leaves the reason in wine_unavailable when it cannot.
wine_arch=$(cat "$1/wine-arch" 2>/dev/null || echo win64)
case $wine_arch in
win32)
  export WINEARCH=win32
  wine_loader=/usr/lib/wine/wine
  ;;
*)
  export WINEARCH=win64
  wine_loader=/usr/lib/wine/wine64
  ;;
esac

wine_runs() {
  local out
  if [ ! -x "$wine_loader" ]; then
    wine_unavailable="$wine_loader is not installed (Debian package wine32:i386)"
    return 1
  fi
  if ! out=$("$wine_loader" --version 2>&1); then
    wine_unavailable="$wine_loader cannot run here: ${out##*: } (the kernel refuses i386 programs and no user-mode emulation is registered)"
    return 1
  fi
}
