#!/usr/bin/env bash
# Whole-run timing of the Orlivane executable: median wall time of several runs in ns a
# pixel, and peak resident memory in bytes a pixel. Usage: whole_run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$1
runs=${2:-7}
exe=$build/app/Orlivane
pics=$build/bench/pictures
mkdir -p "$pics"
printf '%-22s %12s %14s %14s\n' picture pixels "median ns/px" "peak bytes/px"
for picture in "photo 1152 864" "distinct 1152 864" "photo 4000 3000" "distinct 4000 3000"; do
  read -r kind w h <<<"$picture"
  name="$kind-${w}x$h"
  [ -f "$pics/$name.bmp" ] || "$build/bench/make_picture" "$kind" "$w" "$h" "$pics/$name.bmp"
  times=()
  peak=0
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    out=$( { /usr/bin/time -f '%M' "$exe" "$pics/$name.bmp" "$pics/" >/dev/null; } 2>&1 | tail -n 1 ) || true
    end=$(date +%s%N)
    kb=$out
    times+=("$(( end - start ))")
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  px=$((w * h))
  awk -v n="$name" -v px="$px" -v s="$median" -v kb="$peak" \
    'BEGIN {printf "%-22s %12d %14.1f %14.1f\n", n, px, s / px, kb * 1024 / px}'
done

# Batch: a folder of 100 one-megapixel pictures, one at a time and on every core.
batch_dir=$pics/batch
if [ ! -f "$batch_dir/p099.bmp" ]; then
  mkdir -p "$batch_dir"
  "$build/bench/make_picture" photo 1152 864 "$batch_dir/p000.bmp"
  "$build/bench/make_picture" distinct 1152 864 "$batch_dir/p001.bmp"
  for i in $(seq 2 99); do cp "$batch_dir/p00$((i % 2)).bmp" "$batch_dir/p$(printf %03d "$i").bmp"; done
fi
cores=$(nproc)
for jobs in 1 "$cores"; do
  rm -rf "$pics/batch-out"
  start=$(date +%s%N)
  "$build/app/orlivane-batch" -q -j "$jobs" -o "$pics/batch-out" "$batch_dir" >/dev/null
  end=$(date +%s%N)
  awk -v j="$jobs" -v ns="$(( end - start ))" 'BEGIN {printf "batch -j %-3s 100 x 1 MP: %.1f pictures/s\n", j, 100 / (ns / 1e9)}'
done
