#!/usr/bin/env bash
# Runs orlivane-batch --shard auto as Slurm job arrays on a one-node cluster of its own and
# checks that every map appears exactly once and equals the single-machine map: first
# --array=0-3, then --array=1-7:2 (ids that neither start at 0 nor step by 1).
# Usage: test-cluster.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
batch=$(cd "$1" && pwd)/app/orlivane-batch
work=$(mktemp -d)
chmod 755 "$work"
cluster=$work/cluster
cleanup() { "$root/scripts/slurm-cluster.sh" stop "$cluster" || true; rm -rf "$work"; }
trap cleanup EXIT
export SLURM_CONF
SLURM_CONF=$("$root/scripts/slurm-cluster.sh" start "$cluster")

# Thirteen pictures of every format.
mkdir -p "$work/in"
i=0
for f in "$root"/tests/data/pictures/*.png "$root"/tests/data/pictures/{baseline,progressive,exif6}.jpg \
         "$root"/tests/data/pictures/{pal8,rle8}.bmp "$root/data/coffee.bmp"; do
  ext=${f##*.}
  cp "$f" "$work/in/p$(printf %02d "$i").$ext"
  i=$((i + 1))
  [ "$i" -lt 13 ] || break
done
"$batch" -q -o "$work/single" "$work/in" >/dev/null

run_array() {
  local range=$1 out=$work/out-${1//[^0-9]/_}
  mkdir -p "$out"
  local id
  id=$(sbatch --parsable --array="$range" --output="$work/job-%A-%a.log" --chdir="$work" \
    --wrap "$batch -q --shard auto --report $out/report-\$SLURM_ARRAY_TASK_ID.jsonl -o $out $work/in")
  id=${id%%;*}
  # Done when no task of the array is pending or running (no accounting: squeue -t all).
  for _ in $(seq 600); do
    states=$(squeue -h -t all -j "$id" -o '%T' 2>/dev/null || true)
    if [ -n "$states" ] && ! grep -qE 'PENDING|RUNNING|CONFIGURING|COMPLETING' <<<"$states"; then break; fi
    sleep 0.2
  done
  if grep -qvE '^COMPLETED$' <<<"$states"; then
    echo "array $range: tasks ended as $(sort <<<"$states" | uniq -c | tr '\n' ' ')"; cat "$work"/job-*.log; exit 1
  fi
  local tasks
  tasks=$(ls "$out"/report-*.jsonl | wc -l)
  # Every input written by exactly one task, and every map the single machine's.
  local written
  written=$(cat "$out"/report-*.jsonl | grep -c '"status":"written"')
  [ "$written" -eq 13 ] || { echo "array $range: $written maps written, not 13"; exit 1; }
  dupes=$(cat "$out"/report-*.jsonl | grep -o '"input":"[^"]*"' | sort | uniq -d)
  [ -z "$dupes" ] || { echo "array $range: written twice: $dupes"; exit 1; }
  for map in "$work"/single/*_saliency.*; do
    cmp "$map" "$out/$(basename "$map")" || { echo "array $range: $(basename "$map") differs"; exit 1; }
  done
  echo "array $range: $tasks tasks, 13 maps, each written once and equal to the single-machine map"
}
run_array 0-3
run_array 1-7:2
