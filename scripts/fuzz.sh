#!/usr/bin/env bash
# Runs each fuzz target for SECONDS (on WORKERS processes at once, default 1), seeded from
# the repository's test pictures and fuzz/corpus/; fails on any finding, whose input is left
# in BUILD/artifacts/. FUZZ_TARGETS names some targets only. With MERGE=1, the inputs that grew coverage are merged into
# fuzz/corpus/TARGET/ (files under 4 KiB only). Usage: fuzz.sh BUILD SECONDS [WORKERS]
set -euo pipefail
build=$1
seconds=$2
workers=${3:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/artifacts"
status=0
targets=()
for target in ${FUZZ_TARGETS:-reader_fuzzer run_fuzzer split_path_fuzzer bmp_flavours_fuzzer png_fuzzer jpeg_fuzzer \
    webp_fuzzer tiff_fuzzer gif_fuzzer heif_fuzzer subject_fuzzer}; do
  [ -x "$build/fuzz/$target" ] && targets+=("$target")
done
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  seeds="$build/seeds/$target"
  mkdir -p "$corpus" "$seeds"
  if [ "$target" = split_path_fuzzer ]; then
    i=0
    for p in 'D:\pics\cat.bmp' 'pics/cat.bmp' '/home/u/a.b.c' '..' 'x:' '::a' 'a\b/c.d'; do
      printf '%s' "$p" > "$seeds/path$i"; i=$((i + 1))
    done
    printf 'a\x95\\.b' > "$seeds/cp932"
  elif [ "$target" = png_fuzzer ]; then
    cp "$root"/tests/data/pictures/*.png "$seeds/"
  elif [ "$target" = jpeg_fuzzer ]; then
    cp "$root"/tests/data/pictures/*.jpg "$seeds/"
  else
    find "$root/tests/data" -name '*.bmp' -size -100k -exec cp {} "$seeds/" \;
  fi
  [ -d "$root/fuzz/corpus/$target" ] && cp "$root/fuzz/corpus/$target"/* "$seeds/" 2>/dev/null || true
  echo "== $target for ${seconds}s on $workers worker(s)"
  mode=()
  [ "$workers" -gt 1 ] && mode=(-fork="$workers" -ignore_crashes=0)
  if ! "$build/fuzz/$target" "${mode[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -malloc_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$corpus" "$seeds" >"$build/$target.log" 2>&1; then
    echo "FINDING in $target:"; tail -n 40 "$build/$target.log"; status=1
  fi
  # Executions: the final statistics of one process, or the last progress line of a fork run.
  grep -E '^stat::number_of_executed_units' "$build/$target.log" | tail -n 1 || true
  grep -E '^#[0-9]+' "$build/$target.log" | tail -n 1 || true
  if [ "${MERGE:-0}" = 1 ]; then
    mkdir -p "$build/merged/$target" "$root/fuzz/corpus/$target"
    "$build/fuzz/$target" -merge=1 -max_len=4096 "$build/merged/$target" "$seeds" "$corpus" >/dev/null 2>&1 || true
    find "$build/merged/$target" -type f -size -4k -exec cp {} "$root/fuzz/corpus/$target/" \;
  fi
done
exit $status
