#!/usr/bin/env bash
# Runs a command with every i386 program started inside it under qemu-i386 user-mode emulation,
# as on a machine whose kernel refuses i386 programs, while the rest of this machine goes on
# running them natively: a user and mount namespace of its own with its own binfmt_misc
# (Linux 6.7 or later) in which qemu-i386 is registered for i386 ELF programs. For finding
# faults that only the i686 suite's slowness under emulation shows, e.g.
#   (cd build/win32 && ../../tools/i386-emulated.sh ctest -L i686 --output-on-failure)
# Needs qemu-user 8 or later (tools/setup-i386.sh installs it from backports where it is needed;
# elsewhere: apt-get install -t bookworm-backports qemu-user).
set -euo pipefail
if [ "${1:-}" = --inside ]; then
  shift
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:FP' \
    >/proc/sys/fs/binfmt_misc/register
  exec "$@"
fi
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
qemu_major=$(qemu-i386 --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\).*/\1/p')
if [ -z "$qemu_major" ] || [ "$qemu_major" -lt 8 ]; then
  echo "i386-emulated: qemu-i386 8 or later is needed (bookworm's 7.2 hangs in Wine's start-up)" >&2
  exit 2
fi
exec unshare --user --map-root-user --mount "$0" --inside "$@"
