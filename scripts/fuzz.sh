#!/usr/bin/env bash
# Runs each fuzz target for SECONDS, seeded from the repository's test pictures; fails on any
# finding, whose input is left in BUILD/artifacts/. Usage: fuzz.sh BUILD SECONDS
set -euo pipefail
build=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/artifacts"
status=0
for target in reader_fuzzer run_fuzzer split_path_fuzzer; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  seeds="$build/seeds/$target"
  mkdir -p "$seeds"
  if [ "$target" = split_path_fuzzer ]; then
    i=0
    for p in 'D:\pics\cat.bmp' 'pics/cat.bmp' '/home/u/a.b.c' '..' 'x:' '::a' 'a\b/c.d'; do
      printf '%s' "$p" > "$seeds/path$i"; i=$((i + 1))
    done
    printf 'a\x95\\.b' > "$seeds/cp932"
  else
    find "$root/tests/data" -name '*.bmp' -size -100k -exec cp {} "$seeds/" \;
    cp "$root"/tests/data/crashers/* "$seeds/" 2>/dev/null || true
  fi
  echo "== $target for ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=16384 \
      -malloc_limit_mb=8192 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$corpus" "$seeds" 2>"$build/$target.log"; then
    echo "FINDING in $target:"; tail -n 40 "$build/$target.log"; status=1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$build/$target.log" | tail -n 2 || true
done
exit $status
