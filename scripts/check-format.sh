#!/usr/bin/env bash
# Checks the C and C++ sources that git tracks against .clang-format, changing nothing.
# Usage: check-format.sh [FILE...]   (default: every tracked source)
# Prints each file that would change, with its count of changed lines, and a total; exits 1
# when any would. CLANG_FORMAT names another binary than clang-format-14, the version the
# style was measured with (another version may format a few constructs differently).
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format-14}
command -v "$format" >/dev/null || { echo "check-format: $format not found (Debian: clang-format-14)" >&2; exit 2; }
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
fi
changed=0
lines=0
for f in "${files[@]}"; do
  n=$("$format" --style=file "$f" | diff "$f" - | grep -c '^<' || true)
  if [ "$n" -gt 0 ]; then
    echo "$f: $n lines"
    changed=$((changed + 1))
    lines=$((lines + n))
  fi
done
if [ "$changed" -gt 0 ]; then
  echo "check-format: $changed of ${#files[@]} files need formatting ($lines lines): $format -i FILE..." >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
