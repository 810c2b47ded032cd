#!/usr/bin/env bash
# Installs into a temporary prefix, builds examples/consumer against the installed package,
# and checks that its map equals the one the installed Orlivane writes, byte for byte.
# Usage: check-install.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/Orlivane include/orlivane/image_file_handler.h include/orlivane/saliency_detector.h \
         include/orlivane/path_components.h lib/liborlivane_imageio.a lib/liborlivane_saliency.a \
         lib/cmake/Orlivane/OrlivaneConfig.cmake lib/cmake/Orlivane/OrlivaneConfigVersion.cmake \
         lib/pkgconfig/orlivane.pc share/man/man1/Orlivane.1 share/doc/orlivane/README.txt; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# Each public header compiles on its own.
for h in image_file_handler saliency_detector path_components; do
  echo "#include <orlivane/$h.h>" | g++ -std=c++17 -fsyntax-only -I"$prefix/include" -x c++ -
done
# pkg-config finds the libraries.
PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs orlivane >/dev/null
# The man page renders without warnings.
warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/Orlivane.1" 2>&1 >/dev/null || true)
[ -z "$warnings" ] || { echo "man page warnings: $warnings"; exit 1; }
cmake -S "$root/examples/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null
mkdir -p "$work/by-program" "$work/by-library"
"$prefix/bin/Orlivane" "$root/data/coffee.bmp" "$work/by-program/" || [ $? -eq 1 ]
"$work/consumer/saliency_map" "$root/data/coffee.bmp" "$work/by-library/"
cmp "$work/by-program/coffee_saliency.bmp" "$work/by-library/coffee_saliency.bmp"
echo "install check: the installed package builds the example, whose map equals the program's"
