#!/usr/bin/env bash
# Installs into a temporary prefix, builds the examples against the installed package (the
# consumer through CMake, the README's example with nothing but pkg-config), and checks that
# their maps equal the one the installed Orlivane writes, byte for byte.
# Usage: check-install.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && ls -d lib*/ | head -n 1)
for f in bin/Orlivane bin/orlivane-batch include/orlivane/image_file_handler.h include/orlivane/saliency_detector.h \
         include/orlivane/path_components.h include/orlivane/bmp.h include/orlivane/saliency.h \
         include/orlivane/status.h include/orlivane/picture.h include/orlivane/cpu_level.h include/orlivane/regions.h \
         lib/liborlivane_imageio.a lib/liborlivane_saliency.a lib/liborlivane_regions.a lib/liborlivane_common.a \
         lib/cmake/Orlivane/OrlivaneConfig.cmake lib/cmake/Orlivane/OrlivaneConfigVersion.cmake \
         lib/pkgconfig/orlivane.pc share/man/man1/Orlivane.1.gz share/man/man1/orlivane-batch.1.gz \
         share/doc/orlivane/README.txt share/doc/orlivane/copyright share/doc/orlivane/changelog.Debian.gz; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# Only public headers are installed, and each compiles on its own.
for h in "$prefix"/include/orlivane/*.h; do
  echo "#include <orlivane/$(basename "$h")>" | g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" -x c++ -
done
# The Python package, where it was built, imports from the prefix in Debian's layout.
if [ -d "$prefix/lib/python3/dist-packages/orlivane" ]; then
  PYTHONPATH=$prefix/lib/python3/dist-packages /usr/bin/python3 -c 'import orlivane; print("orlivane", orlivane.__version__)'
fi
# The man page renders without warnings.
for page in Orlivane orlivane-batch; do
  warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || { echo "man page warnings in $page(1): $warnings"; exit 1; }
done

# pkg-config alone, from the temporary prefix, as the README says.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
flags=$(pkg-config --cflags --libs orlivane)
case "$flags" in *"$prefix"*) ;; *) echo "pkg-config points elsewhere: $flags"; exit 1 ;; esac
# Each example built with exactly the README's line, in a folder of its own.
build_with_documented_line() {
  mkdir -p "$work/$1"
  cp "$root/examples/$1/main.cpp" "$work/$1/"
  # shellcheck disable=SC2046
  (cd "$work/$1" && g++ -std=c++17 -ffp-contract=off main.cpp $(pkg-config --cflags --libs orlivane))
}
build_with_documented_line readme
cp "$work/readme/a.out" "$work/readme_example"

cmake -S "$root/examples/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null
mkdir -p "$work/by-program" "$work/by-consumer" "$work/by-readme"
"$prefix/bin/Orlivane" "$root/data/coffee.bmp" "$work/by-program/" || [ $? -eq 1 ]
"$work/consumer/saliency_map" "$root/data/coffee.bmp" "$work/by-consumer/"
"$work/readme_example" "$root/data/coffee.bmp" "$work/by-readme/"
cmp "$work/by-program/coffee_saliency.bmp" "$work/by-consumer/coffee_saliency.bmp"
cmp "$work/by-program/coffee_saliency.bmp" "$work/by-readme/coffee_saliency.bmp"
# A JPEG through the in-memory API to a PNG map, linked with the same plain line: its PNG
# equals the batch tool's byte for byte.
if grep -q '^Requires:.*spng' "$prefix/lib/pkgconfig/orlivane.pc"; then
  build_with_documented_line jpeg
  cp "$root/tests/data/pictures/exif6.jpg" "$work/photo.jpg"
  "$work/jpeg/a.out" "$work/photo.jpg" "$work/by-example.png"
  "$prefix/bin/orlivane-batch" -q --format png "$work/photo.jpg"
  cmp "$work/photo_saliency.png" "$work/by-example.png"
fi
# The README's example reports a missing folder and creates nothing.
if "$work/readme_example" "$root/data/coffee.bmp" "$work/missing/" 2>"$work/err"; then
  echo "the README example succeeded without its folder"; exit 1
fi
grep -q "Can't open file for writing" "$work/err" || { echo "no reason given: $(cat "$work/err")"; exit 1; }
[ ! -e "$work/missing" ] || { echo "the README example created a folder"; exit 1; }
# Taken in with add_subdirectory, the tree builds its libraries alone: no GoogleTest asked
# for, no tests or install rules, and its warning flags stay off the parent's targets.
mkdir -p "$work/parent"
cat > "$work/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Parent LANGUAGES CXX)
add_subdirectory("$root" orlivane)
add_executable(parent "$root/examples/consumer/main.cpp")
target_link_libraries(parent PRIVATE Orlivane::imageio Orlivane::saliency)
CMAKE
cmake -S "$work/parent" -B "$work/parent/build" -DGTest_DIR=/nonexistent >/dev/null
cmake --build "$work/parent/build" --target parent >/dev/null
grep -q -- "-Wall" "$work/parent/build/CMakeFiles/parent.dir/flags.make" && { echo "warnings leak into the parent"; exit 1; }
[ ! -e "$work/parent/build/orlivane/tests" ] || { echo "tests built inside a parent project"; exit 1; }
echo "install check: pkg-config (BMP and JPEG examples) and CMake consumers build from $libdir; their maps equal the programs'"
