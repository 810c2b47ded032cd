#!/usr/bin/env bash
# Checks the Debian packages, orlivane (the programs, docs and Python package) and orlivane-dev
# (headers, static libraries, CMake and pkg-config files): their contents, the binary run from an
# extracted copy on the sample picture, and, installed, a program built with the README's
# pkg-config line. Usage: check-package.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
deb=$(ls "$build"/orlivane_*.deb | head -n 1)
dev=$(ls "$build"/orlivane-dev_*.deb | head -n 1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -c "$deb" > "$work/contents"
dpkg-deb -c "$dev" > "$work/dev-contents"
for f in ./usr/bin/Orlivane ./usr/bin/orlivane-batch ./usr/share/man/man1/Orlivane.1.gz \
         ./usr/share/man/man1/orlivane-batch.1.gz ./usr/share/doc/orlivane/copyright \
         ./usr/share/doc/orlivane/changelog.Debian.gz ./usr/lib/python3/dist-packages/orlivane/__init__.py \
         ./usr/share/doc/orlivane/README.txt; do
  grep -q " $f\$" "$work/contents" || { echo "not in the orlivane package: $f"; exit 1; }
done
for f in ./usr/include/orlivane/image_file_handler.h ./usr/include/orlivane/regions.h \
         ./usr/lib/liborlivane_regions.a ./usr/lib/cmake/Orlivane/OrlivaneConfig.cmake \
         ./usr/lib/pkgconfig/orlivane.pc ./usr/share/doc/orlivane-dev/copyright \
         ./usr/share/doc/orlivane-dev/changelog.Debian.gz; do
  grep -q " $f\$" "$work/dev-contents" || { echo "not in the orlivane-dev package: $f"; exit 1; }
done
# Each file in one package only, so the two install side by side.
if grep -q '/usr/include/\|\.a$\|pkgconfig' "$work/contents"; then echo "development files in orlivane"; exit 1; fi
if grep -q '/usr/bin/' "$work/dev-contents"; then echo "programs in orlivane-dev"; exit 1; fi
[ "$(dpkg-deb -f "$deb" Package)" = orlivane ] || { echo "wrong package name"; exit 1; }
[ "$(dpkg-deb -f "$dev" Package)" = orlivane-dev ] || { echo "wrong development package name"; exit 1; }
# What the .pc's Requires names must come with the development package.
for need in pkg-config libspng-dev libjpeg-dev libstb-dev libwebp-dev libtiff-dev libgif-dev libheif-dev liblcms2-dev; do
  dpkg-deb -f "$dev" Depends | grep -q "$need" || { echo "orlivane-dev does not depend on $need"; exit 1; }
done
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
  lintian --tag-display-limit 0 "$deb" "$dev" > "$work/lintian" 2>&1 || true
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
  # The development package installed: the README's pkg-config line builds the README's example
  # against /usr, and its map is the program's.
  dpkg -i "$dev" >/dev/null
  mkdir -p "$work/example" "$work/example-map"
  cp "$root/examples/readme/main.cpp" "$work/example/"
  # shellcheck disable=SC2046
  (cd "$work/example" && g++ -std=c++17 -ffp-contract=off main.cpp $(pkg-config --cflags --libs orlivane))
  "$work/example/a.out" "$root/data/coffee.bmp" "$work/example-map/"
  cmp "$work/example-map/coffee_saliency.bmp" "$work/built/coffee_saliency.bmp"
  dpkg -r orlivane-dev orlivane >/dev/null
  if [ -e /usr/lib/python3/dist-packages/orlivane ]; then
    echo "removing the package left: $(find /usr/lib/python3/dist-packages/orlivane)"; exit 1
  fi
  (cd / && ! /usr/bin/python3 -c 'import orlivane' 2>/dev/null) || { echo "orlivane still imports after removal"; exit 1; }
fi
echo "package check: $(basename "$deb") holds the programs and docs, $(basename "$dev") the headers and libraries; both install and build"
