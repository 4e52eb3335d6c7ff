#!/usr/bin/env bash
# Makes 32-bit Windows programs runnable for the i686 test suite: Debian's 32-bit Wine and, on a
# kernel that refuses i386 programs ("Exec format error"), user-mode emulation with qemu-i386
# registered for i386 programs. Idempotent. Prints one line saying how 32-bit programs run here,
# or why they cannot; it never fails its caller (the 32-bit tests are then reported as skipped).
#   tools/setup-i386.sh [--quiet]
set -uo pipefail
quiet=${1:-}
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

say() { echo "32-bit Windows programs: $*"; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
wine32_runs() { /usr/lib/wine/wine --version >/dev/null 2>&1; }
binfmt=/proc/sys/fs/binfmt_misc

# 32-bit Wine loads the X extensions it uses at run time; without them it sees one screen-wide
# monitor, no raw input and no render acceleration. They are only recommended by the package.
i386_packages=(wine32:i386 libxrandr2:i386 libxinerama1:i386 libxrender1:i386 libxcursor1:i386
               libxi6:i386 libxfixes3:i386 libxcomposite1:i386 libxxf86vm1:i386)
missing=()
for p in "${i386_packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386 && $SUDO apt-get update -qq >/dev/null 2>&1
  fi
  if ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1; then
    # The package lists may predate the new architecture.
    $SUDO apt-get update -qq >/dev/null 2>&1
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
      { say "not available (Debian's wine32:i386 could not be installed)"; exit 0; }
  fi
fi

# What an earlier run found out; cleared at boot together with the binfmt entries.
mode_file=/run/kivo-i386-mode
if [ -f $mode_file ] && wine32_runs; then
  [ "$quiet" = --quiet ] || say "$(cat $mode_file)"
  exit 0
fi
remember() { echo "$1" | $SUDO tee $mode_file >/dev/null 2>&1; [ "$quiet" = --quiet ] || say "$1"; }

# Does the kernel itself run i386 programs? With the emulator's entry switched off for a moment.
kernel_runs_i386() {
  if [ -f $binfmt/qemu-i386 ] && grep -qx enabled $binfmt/qemu-i386; then
    echo 0 | $SUDO tee $binfmt/qemu-i386 >/dev/null 2>&1 || return 1
    local ok=1
    wine32_runs && ok=0
    echo 1 | $SUDO tee $binfmt/qemu-i386 >/dev/null 2>&1
    return $ok
  fi
  wine32_runs
}

if kernel_runs_i386; then
  remember "run natively (the kernel runs i386 programs)"
  exit 0
fi

# Emulation. Bookworm's own qemu (7.2) hangs in Wine's start-up: the backports version is needed.
qemu_major() { qemu-i386 --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\).*/\1/p'; }
if [ "$(qemu_major)" = "" ] || [ "$(qemu_major)" -lt 8 ]; then
  . /etc/os-release
  suite="${VERSION_CODENAME:-bookworm}-backports"
  if ! grep -rqs "$suite" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$suite" | $SUDO tee /etc/apt/sources.list.d/backports.sources >/dev/null
  fi
  $SUDO apt-get update -qq >/dev/null 2>&1
  $SUDO apt-get install -y -qq --no-install-recommends -t "$suite" qemu-user >/dev/null 2>&1
  if [ "$(qemu_major)" = "" ] || [ "$(qemu_major)" -lt 8 ]; then
    say "not available (the kernel refuses i386 programs and qemu-user 8 or later could not be installed from $suite)"
    exit 0
  fi
fi

# Register qemu-i386 for i386 ELF programs; Debian ships no such entry for amd64 hosts. "F" opens
# the interpreter at once, so it also serves programs started in other mount namespaces.
if [ ! -f $binfmt/register ]; then
  $SUDO mount -t binfmt_misc binfmt_misc $binfmt >/dev/null 2>&1
fi
if [ ! -f $binfmt/qemu-i386 ]; then
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":qemu-i386:M::$magic:$mask:$(command -v qemu-i386):FP" | $SUDO tee $binfmt/register >/dev/null 2>&1
fi
echo 1 | $SUDO tee $binfmt/qemu-i386 >/dev/null 2>&1

if wine32_runs; then
  remember "run under qemu-i386 user-mode emulation (the kernel refuses i386 programs)"
else
  say "not available (the kernel refuses i386 programs and the qemu-i386 binfmt entry could not be registered)"
fi
exit 0
