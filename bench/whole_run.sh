#!/usr/bin/env bash
# Whole-run timing of the Orlivane executable: median wall time of several runs in ns a
# pixel, and peak resident memory in bytes a pixel. Usage: whole_run.sh BUILD_DIR [RUNS [PART]]
# (PART "threads": only the tables of one picture on several threads, the batch tool's and
# Python's).
set -euo pipefail
build=$1
runs=${2:-7}
part=${3:-all}
exe=$build/app/Orlivane
pics=$build/bench/pictures
mkdir -p "$pics"
python_package=$build/python/package

# One picture on T threads through the library (Python's saliency_map, its own packed copy of
# the pixels given up to the computation): a fresh process a count, the first call (fresh
# memory) and the median of four more, and the process's peak memory in bytes a pixel
# (the interpreter, the picture's array and its packed copy included).
threads_table() {
  [ -d "$python_package/orlivane" ] || return 0
  printf '\n%-22s %8s %14s %14s %14s\n' "one picture" threads "first ms" "then ms" "peak bytes/px"
  for picture in "photo 4000 3000" "distinct 4000 3000"; do
    read -r kind w h <<<"$picture"
    name="$kind-${w}x$h"
    for threads in 1 2 4 8 "$(nproc)"; do
      out=$( { PYTHONPATH=$python_package /usr/bin/time -f 'peak %M' /usr/bin/python3 -c "
import statistics, sys, time
import orlivane
image = orlivane.load(sys.argv[1])
times = []
for _ in range(5):
    start = time.perf_counter()
    orlivane.saliency_map(image, threads=int(sys.argv[2]))
    times.append(time.perf_counter() - start)
print('times %.1f %.1f' % (times[0] * 1e3, statistics.median(times[1:]) * 1e3))
" "$pics/$name.bmp" "$threads"; } 2>&1 )
      awk -v n="$name" -v t="$threads" -v px="$((w * h))" '
        /^times/ {first = $2; then = $3} /^peak/ {kb = $2}
        END {printf "%-22s %8d %14.1f %14.1f %14.1f\n", n, t, first, then, kb * 1024 / px}' <<<"$out"
    done
  done
  # Two Python threads computing a map each (threads=1), against one alone: medians of five
  # rounds after one that fills each thread's kept memory.
  printf '\n%-22s %14s %14s %8s\n' "two callers" "one alone ms" "two at once ms" ratio
  for name in photo-4000x3000 distinct-4000x3000; do
    PYTHONPATH=$python_package /usr/bin/python3 -c "
import statistics, sys, threading, time
import orlivane
image = orlivane.load(sys.argv[1])
def rounds(callers):
    times = []
    for _ in range(6):
        workers = [threading.Thread(target=orlivane.saliency_map, args=(image,), kwargs={'threads': 1})
                   for _ in range(callers)]
        start = time.perf_counter()
        for w in workers: w.start()
        for w in workers: w.join()
        times.append(time.perf_counter() - start)
    return statistics.median(times[1:]) * 1e3
one, two = rounds(1), rounds(2)
print('%-22s %14.1f %14.1f %7.2fx' % (sys.argv[2], one, two, two / one))
" "$pics/$name.bmp" "$name"
  done
}

# A lone 12 MP picture through the batch tool on T threads (-j T, all: the usable cores),
# against the literal reading, in the three memory conditions of the table below: runs
# taking turns, the literal reading first in each round, then every T; medians of 5 wall
# times, and the peak resident memory of the batch process in bytes a pixel.
batch_threads_table() {
  local literal=$build/bench/literal_run touch=$build/bench/touch_memory cores
  cores=$(nproc)
  printf '\n%-20s %-18s %8s %10s %10s %8s %14s\n' "lone picture" condition threads "literal s" "batch s" ratio "peak bytes/px"
  for picture in "photo 4000 3000" "distinct 4000 3000"; do
    read -r kind w h <<<"$picture"
    name="$kind-${w}x$h"
    for condition in "run after run" "after 700 MB" "beside a streamer"; do
      local streamer= theirs=() counts=(1 2 4 8 "$cores")
      declare -A ours=() peaks=()
      [ "$condition" = "beside a streamer" ] && { "$touch" 700 stream & streamer=$!; sleep 1; }
      for _ in $(seq 5); do
        [ "$condition" = "after 700 MB" ] && "$touch" 700
        theirs+=("$( { /usr/bin/time -f '%e' "$literal" "$pics/$name.bmp" "$pics/${name}_literal.bmp" 2>&1 >/dev/null || true; } | tail -n 1)")
        for t in "${counts[@]}"; do
          [ "$condition" = "after 700 MB" ] && "$touch" 700
          rm -rf "$pics/lone"
          out=$( { /usr/bin/time -f '%e %M' "$build/app/orlivane-batch" -q -j "$t" -o "$pics/lone" "$pics/$name.bmp" 2>&1 >/dev/null || true; } | tail -n 1)
          ours[$t]+="${out%% *} "
          kb=${out##* }
          [ "${kb:-0}" -gt "${peaks[$t]:-0}" ] && peaks[$t]=$kb
        done
      done
      [ -n "$streamer" ] && { kill "$streamer"; wait "$streamer" 2>/dev/null || true; }
      local lit
      lit=$(printf '%s\n' "${theirs[@]}" | median)
      for t in "${counts[@]}"; do
        label=$t
        [ "$t" = "$cores" ] && label="all $t"
        awk -v n="$name" -v c="$condition" -v t="$label" -v l="$lit" -v px="$((w * h))" -v kb="${peaks[$t]}" \
          -v b="$(tr ' ' '\n' <<<"${ours[$t]}" | grep . | median)" \
          'BEGIN {printf "%-20s %-18s %8s %10.3f %10.3f %7.1fx %14.1f\n", n, c, t, l, b, l / b, kb * 1024 / px}'
      done
      unset ours peaks
    done
  done
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

if [ "$part" = threads ]; then
  for kind in photo distinct; do
    [ -f "$pics/$kind-4000x3000.bmp" ] || "$build/bench/make_picture" "$kind" 4000 3000 "$pics/$kind-4000x3000.bmp"
  done
  batch_threads_table
  threads_table
  exit 0
fi
# Two timings: writing a new map (the previous one removed first, untimed) and overwriting
# the map of the run before, which on ext4 also flushes the old file's pages.
printf '%-22s %12s %16s %16s %14s\n' picture pixels "new map ns/px" "overwrite ns/px" "peak bytes/px"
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

# The batch tool on one picture and one thread, kept there by --low-memory.
printf '\n%-22s %12s %14s\n' "--low-memory, -j 1" "ns/px" "peak bytes/px"
for picture in "photo 4000 3000" "distinct 4000 3000"; do
  read -r kind w h <<<"$picture"
  name="$kind-${w}x$h"
  px=$((w * h))
  times=()
  peak=0
  for _ in $(seq "$runs"); do
    rm -rf "$pics/lean"
    start=$(date +%s%N)
    kb=$( { /usr/bin/time -f '%M' "$build/app/orlivane-batch" -q -j 1 --low-memory -o "$pics/lean" "$pics/$name.bmp" >/dev/null; } 2>&1 | tail -n 1 ) || true
    end=$(date +%s%N)
    times+=("$(( end - start ))")
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  awk -v n="$name" -v px="$px" -v t="$(printf '%s\n' "${times[@]}" | median)" -v kb="$peak" \
    'BEGIN {printf "%-22s %12.1f %14.1f\n", n, t / px, kb * 1024 / px}'
done

# The literal reading against the program, runs alternating so that the ratio is taken in
# one stretch of the machine's time; each condition as a user meets it: one run after another;
# each run right after a process that touched and freed 700 MB (the kernel then finds fewer
# free huge pages, as on a machine that has been working); and each run beside a process
# that keeps streaming through 700 MB. Wall, user and system seconds apart (medians of 5).
literal=$build/bench/literal_run
touch=$build/bench/touch_memory
printf '\n%-20s %-18s %26s %26s %8s\n' picture condition "Orlivane wall/user/sys s" "literal wall/user/sys s" ratio
timed() { { /usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null || true; } | tail -n 1; }
column_median() { awk -v c="$1" '{print $c}' | median; }
for picture in "photo 4000 3000" "distinct 4000 3000"; do
  read -r kind w h <<<"$picture"
  name="$kind-${w}x$h"
  for condition in "run after run" "after 700 MB" "beside a streamer"; do
    ours=()
    theirs=()
    streamer=
    [ "$condition" = "beside a streamer" ] && { "$touch" 700 stream & streamer=$!; sleep 1; }
    for _ in $(seq 5); do
      [ "$condition" = "after 700 MB" ] && "$touch" 700
      theirs+=("$(timed "$literal" "$pics/$name.bmp" "$pics/${name}_literal.bmp")")
      [ "$condition" = "after 700 MB" ] && "$touch" 700
      ours+=("$(timed "$exe" "$pics/$name.bmp" "$pics/")")
    done
    [ -n "$streamer" ] && { kill "$streamer"; wait "$streamer" 2>/dev/null || true; }
    o=$(printf '%s\n' "${ours[@]}")
    t=$(printf '%s\n' "${theirs[@]}")
    awk -v n="$name" -v c="$condition" \
      -v ow="$(column_median 1 <<<"$o")" -v ou="$(column_median 2 <<<"$o")" -v os="$(column_median 3 <<<"$o")" \
      -v tw="$(column_median 1 <<<"$t")" -v tu="$(column_median 2 <<<"$t")" -v ts="$(column_median 3 <<<"$t")" \
      'BEGIN {printf "%-20s %-18s %10.2f %6.2f %6.2f   %10.2f %6.2f %6.2f %7.1fx\n", n, c, ow, ou, os, tw, tu, ts, tw / ow}'
  done
done

# Batch: a folder of 100 one-megapixel pictures.
batch_dir=$pics/batch
if [ ! -f "$batch_dir/p099.bmp" ]; then
  mkdir -p "$batch_dir"
  "$build/bench/make_picture" photo 1152 864 "$batch_dir/p000.bmp"
  "$build/bench/make_picture" distinct 1152 864 "$batch_dir/p001.bmp"
  for i in $(seq 2 99); do cp "$batch_dir/p00$((i % 2)).bmp" "$batch_dir/p$(printf %03d "$i").bmp"; done
fi
cores=$(nproc)
# The batch tool over a folder of 100 pictures, one at a time and on every core.
time_batch() {
  local folder=$1 kind=$2
  for jobs in 1 "$cores"; do
    rm -rf "$pics/batch-out"
    start=$(date +%s%N)
    # BMP maps, as the figures in bench/README.md were taken: a JPEG's map is PNG by default.
    "$build/app/orlivane-batch" -q -j "$jobs" --format bmp -o "$pics/batch-out" "$folder" >/dev/null
    end=$(date +%s%N)
    awk -v j="$jobs" -v k="$kind" -v ns="$(( end - start ))" \
      'BEGIN {printf "batch -j %-3s 100 x 1 MP %s: %.2f s, %.1f pictures/s\n", j, k, ns / 1e9, 100 / (ns / 1e9)}'
  done
}
time_batch "$batch_dir" BMP
# The same photographs as JPEG files (quality 90), when Pillow is here to make them.
jpeg_dir=$pics/batch-jpeg
if [ ! -f "$jpeg_dir/p099.jpg" ] && /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  mkdir -p "$jpeg_dir"
  /usr/bin/python3 -c "
import sys
from PIL import Image
for i in range(100):
    Image.open(sys.argv[1] + '/p%03d.bmp' % (i % 2)).save(sys.argv[2] + '/p%03d.jpg' % i, quality=90)
" "$batch_dir" "$jpeg_dir"
fi
[ -f "$jpeg_dir/p099.jpg" ] && time_batch "$jpeg_dir" JPEG

[ "$part" = all ] && batch_threads_table && threads_table

# Python: decode speed against Pillow, import time, and OpenCV's static saliency as a peer.
if [ -d "$python_package/orlivane" ]; then
  echo
  PYTHONPATH=$python_package /usr/bin/python3 "$(dirname "$0")/python_peers.py" "$pics/photo-4000x3000.bmp" "$pics/python"
fi
