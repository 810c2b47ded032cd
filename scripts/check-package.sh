#!/usr/bin/env bash
# Checks the Debian package: its contents, and its binary run from an extracted copy on the
# sample picture. Usage: check-package.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
deb=$(ls "$build"/orlivane_*.deb | head -n 1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -c "$deb" > "$work/contents"
for f in ./usr/bin/Orlivane ./usr/include/orlivane/image_file_handler.h ./usr/share/man/man1/Orlivane.1 \
         ./usr/share/doc/orlivane/README.txt ./usr/lib/cmake/Orlivane/OrlivaneConfig.cmake; do
  grep -q " $f\$" "$work/contents" || { echo "not in the package: $f"; exit 1; }
done
[ "$(dpkg-deb -f "$deb" Package)" = orlivane ] || { echo "wrong package name"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q libc6 || { echo "no dependencies worked out"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
mkdir -p "$work/packaged" "$work/built"
"$work/root/usr/bin/Orlivane" "$root/data/coffee.bmp" "$work/packaged/" || [ $? -eq 1 ]
"$build/app/Orlivane" "$root/data/coffee.bmp" "$work/built/" || [ $? -eq 1 ]
cmp "$work/packaged/coffee_saliency.bmp" "$work/built/coffee_saliency.bmp"
echo "package check: $(basename "$deb") holds the program, headers, libraries and docs; its binary runs"
