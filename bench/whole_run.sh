#!/usr/bin/env bash
# Whole-run timing of the Orlivane executable: median wall time of several runs in ns a
# pixel, and peak resident memory in bytes a pixel. Usage: whole_run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$1
runs=${2:-7}
exe=$build/app/Orlivane
pics=$build/bench/pictures
mkdir -p "$pics"
# Two timings: writing a new map (the previous one removed first, untimed) and overwriting
# the map of the run before, which on ext4 also flushes the old file's pages.
printf '%-22s %12s %16s %16s %14s\n' picture pixels "new map ns/px" "overwrite ns/px" "peak bytes/px"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for picture in "photo 1152 864" "distinct 1152 864" "photo 4000 3000" "distinct 4000 3000"; do
  read -r kind w h <<<"$picture"
  name="$kind-${w}x$h"
  [ -f "$pics/$name.bmp" ] || "$build/bench/make_picture" "$kind" "$w" "$h" "$pics/$name.bmp"
  fresh=()
  over=()
  peak=0
  for _ in $(seq "$runs"); do
    for mode in fresh over; do
      [ "$mode" = fresh ] && rm -f "$pics/${name}_saliency.bmp"
      start=$(date +%s%N)
      kb=$( { /usr/bin/time -f '%M' "$exe" "$pics/$name.bmp" "$pics/" >/dev/null; } 2>&1 | tail -n 1 ) || true
      end=$(date +%s%N)
      if [ "$mode" = fresh ]; then fresh+=("$(( end - start ))"); else over+=("$(( end - start ))"); fi
      [ "$kb" -gt "$peak" ] && peak=$kb
    done
  done
  px=$((w * h))
  awk -v n="$name" -v px="$px" -v f="$(printf '%s\n' "${fresh[@]}" | median)" \
    -v o="$(printf '%s\n' "${over[@]}" | median)" -v kb="$peak" \
    'BEGIN {printf "%-22s %12d %16.1f %16.1f %14.1f\n", n, px, f / px, o / px, kb * 1024 / px}'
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
