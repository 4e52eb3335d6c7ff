#!/usr/bin/env bash
# Builds everything a Windows user or a host developer needs and lays it out in dist/ as they
# would unpack it, then checks the folder (tests/dist/check-dist.sh).
#   tools/package.sh [--no-setup]
# The version comes from the file VERSION at the top of the source tree.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
[ "${1:-}" = "--no-setup" ] || "$root/tools/setup.sh"

version=$(head -1 VERSION)
tools/build.sh win32 kivo kivo-host
# The camera viewer needs OpenCV for mingw (built once per machine, kept in ~/.cache/lowvision).
tools/opencv-mingw.sh >/dev/null
tools/build.sh win64 kivo kivo-host tavlo

dist="$root/dist"
# Laid out beside the old folder and moved over it, so dist/ is never half written.
staging="$root/dist.new"
rm -rf "$staging"
mkdir -p "$staging"/kivo/{x86,x64,include} "$staging"/tavlo "$staging"/examples "$staging"/schemas "$staging"/tools

install -m 644 build/win32/bin/kivo.dll "$staging/kivo/x86/"
install -m 755 build/win32/bin/kivo-host.exe "$staging/kivo/x86/"
install -m 644 build/win64/bin/kivo.dll "$staging/kivo/x64/"
install -m 755 build/win64/bin/kivo-host.exe "$staging/kivo/x64/"
install -m 644 include/kivo.h "$staging/kivo/include/"
install -m 755 build/win64/bin/tavlo.exe "$staging/tavlo/"
# The viewer reads ../tavlo.json from its working directory: started from its own folder, that
# is the file at the top of the release folder.
install -m 644 examples/tavlo.json "$staging/"
install -m 644 examples/kivo-*.json examples/tavlo*.json "$staging/examples/"
install -m 644 schemas/*.schema.json "$staging/schemas/"
install -m 755 tools/check-settings "$staging/tools/check-settings.py"
# The build trees keep function names and lines for the tests' stack traces; users get none.
i686-w64-mingw32-strip --strip-debug "$staging"/kivo/x86/*
x86_64-w64-mingw32-strip --strip-debug "$staging"/kivo/x64/* "$staging/tavlo/tavlo.exe"
echo "$version" >"$staging/VERSION.txt"
# Windows line endings for the text a Windows user opens.
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' tools/dist/README.txt.in >"$staging/README.txt"

rm -rf "$dist"
mv "$staging" "$dist"
tests/dist/check-dist.sh "$dist"
echo "package: dist/ holds release $version"
