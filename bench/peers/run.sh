#!/usr/bin/env bash
# The crop peers' benchmark: 12 and 20 MP JPEGs made from a bundled sample for speed, the
# hand-labelled photo set (fetch_photo_set.sh) for quality, then crops.mjs and quality.py.
# Usage: run.sh BENCH_BUILD PEERS_FOLDER (sharp and smartcrop there)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
peers=$(cd "$2" && pwd)
work=$build/bench/crops
mkdir -p "$work"
/usr/bin/python3 "$here/labelled_set.py" "$root/../shared/samples" "$here/photos" "$here/labels.json" "$work"
# Speed: the coffee cup at 12 and 20 MP, as a camera would store it.
/usr/bin/python3 - "$root/../shared/samples/coffee.bmp" "$work" <<'PY'
import os, sys
from PIL import Image
cup = Image.open(sys.argv[1]).convert("RGB")
for w, h, stem in ((4000, 3000, "photo-12mp"), (5472, 3648, "photo-20mp")):
    path = os.path.join(sys.argv[2], stem + ".jpg")
    if not os.path.exists(path):
        cup.resize((w, h), Image.LANCZOS).save(path, quality=90)
PY
# The hand-labelled photo set (WORK/set), which crops.mjs and quality.py measure on.
"$here/fetch_photo_set.sh" "$work"
# Beside its node_modules, where an ES module finds its imports.
cp "$here/crops.mjs" "$here/orlivane_crops.py" "$peers/"
node "$peers/crops.mjs" "$work" "$build/app/orlivane-batch" "$build/python/package" 1024 \
  "$work/photo-12mp.jpg" "$work/photo-20mp.jpg"
# The subject decisions, half by half, beside the peers' crops of the same photographs.
PYTHONPATH="$build/python/package" /usr/bin/python3 "$here/quality.py" "$work" --kinds photographs \
  --subject-tool "$build/bench/subject_decisions" --peers "$work/peer_boxes.json"
echo
echo "subject decisions (median of 5, ms): all of them (the detail, crops of 1:1, 16:9 and 4:5 and"
echo "the same down to a scale of 0.5, the focal point, regions with their mask), one 16:9 crop"
echo "(the detail and its window), or the regions with their mask alone; then with the decoding"
echo "(shrunk) and the map, as the crop speed table above times a decision"
"$build/bench/subject_decisions" 1024 "$work" "$work/photo-12mp.jpg" "$work/photo-20mp.jpg" |
  /usr/bin/python3 -c 'import json, sys
print("%-18s %10s %10s %10s %14s %14s" % ("photo", "all", "one crop", "regions", "all, whole", "crop, whole"))
for line in sys.stdin:
    r = json.loads(line)
    print("%-18s %10.1f %10.1f %10.1f %14.1f %14.1f" % (r["photo"], r["ms"], r["crop_ms"], r["regions_ms"],
                                                      r["whole_ms"], r["crop_whole_ms"]))'

# The WebAssembly module, where `make web-page` has put the page (Node, Chromium, smartcrop.js
# in the same browser), against the native program on one thread on the same photograph.
web_demo=$root/build/web/demo
if [ -f "$web_demo/orlivane/index.js" ] && [ -x /usr/bin/chromium ]; then
  /usr/bin/python3 -c "from PIL import Image; Image.open('$work/photo-12mp.jpg').save('$work/photo-12mp.bmp')"
  start=$(date +%s%N); "$build/app/Orlivane" "$work/photo-12mp.bmp" "$work/" >/dev/null || true; end=$(date +%s%N)
  cp "$here/web.mjs" "$peers/"
  (cd "$peers" && node web.mjs "$work/photo-12mp.jpg" "$web_demo" "$(( (end - start) / 1000000 ))")
fi
