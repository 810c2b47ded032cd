#!/bin/sh
# Rewrites tests/data/decisions/subject_answers.json, the subject decisions' answers on
# tests/data/decisions/subject.bmp that the C++, batch, Python and Node tests check, from the
# library as it now decides. Run after changing what the subject decisions decide, and commit
# the file with that change. Usage: scripts/update-subject-answers.sh [BUILD_DIR] (build/test).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORLIVANE_BUILD_TESTS=ON
cmake --build "$build" --target subject_answers -j "${JOBS:-4}"
data=$root/tests/data/decisions
"$build/tests/subject_answers" "$data/subject.bmp" subject.bmp > "$data/subject_answers.json.part"
mv "$data/subject_answers.json.part" "$data/subject_answers.json"
echo "rewrote $data/subject_answers.json"
