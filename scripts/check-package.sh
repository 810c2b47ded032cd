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
for f in ./usr/bin/Orlivane ./usr/include/orlivane/image_file_handler.h ./usr/share/man/man1/Orlivane.1.gz \
         ./usr/share/man/man1/orlivane-batch.1.gz ./usr/share/doc/orlivane/copyright \
         ./usr/share/doc/orlivane/changelog.Debian.gz ./usr/lib/python3/dist-packages/orlivane/__init__.py \
         ./usr/share/doc/orlivane/README.txt ./usr/lib/cmake/Orlivane/OrlivaneConfig.cmake; do
  grep -q " $f\$" "$work/contents" || { echo "not in the package: $f"; exit 1; }
done
[ "$(dpkg-deb -f "$deb" Package)" = orlivane ] || { echo "wrong package name"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q libc6 || { echo "no dependencies worked out"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q python3-numpy || { echo "no dependency on python3-numpy"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q libspng || { echo "no dependency on the PNG library"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
mkdir -p "$work/packaged" "$work/built"
"$work/root/usr/bin/Orlivane" "$root/data/coffee.bmp" "$work/packaged/" || [ $? -eq 1 ]
"$build/app/Orlivane" "$root/data/coffee.bmp" "$work/built/" || [ $? -eq 1 ]
cmp "$work/packaged/coffee_saliency.bmp" "$work/built/coffee_saliency.bmp"
# lintian: no errors (warnings are shown, not fatal).
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1 || true
  cat "$work/lintian"
  if grep -q '^E:' "$work/lintian"; then echo "lintian reports errors"; exit 1; fi
fi
# Installed, imported as root (which writes byte-compiled files), removed: nothing is left
# that Python would import. Only as root, and only where no orlivane package is installed.
if [ "$(id -u)" = 0 ] && ! dpkg -s orlivane >/dev/null 2>&1; then
  dpkg-deb -I "$deb" postinst >/dev/null && dpkg-deb -I "$deb" prerm >/dev/null ||
    { echo "no maintainer scripts for the Python package"; exit 1; }
  dpkg -i "$deb" >/dev/null
  (cd / && /usr/bin/python3 -c 'import orlivane, orlivane._orlivane; orlivane.gray')
  ls /usr/lib/python3/dist-packages/orlivane/__pycache__/*.pyc >/dev/null || { echo "not byte-compiled"; exit 1; }
  dpkg -r orlivane >/dev/null
  if [ -e /usr/lib/python3/dist-packages/orlivane ]; then
    echo "removing the package left: $(find /usr/lib/python3/dist-packages/orlivane)"; exit 1
  fi
  (cd / && ! /usr/bin/python3 -c 'import orlivane' 2>/dev/null) || { echo "orlivane still imports after removal"; exit 1; }
fi
echo "package check: $(basename "$deb") holds the program, headers, libraries and docs; its binary runs"
