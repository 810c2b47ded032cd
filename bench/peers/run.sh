#!/usr/bin/env bash
# The crop peers' benchmark: photographs made from the bundled samples (12 and 20 MP JPEGs for
# speed; the samples and off-centre windows of them, each with its subject's box, for
# quality), then crops.mjs. Usage: run.sh BENCH_BUILD PEERS_FOLDER (sharp and smartcrop there)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$1
peers=$2
work=$build/bench/crops
mkdir -p "$work/labelled"
/usr/bin/python3 - "$root/../shared/samples" "$root/data" "$here/labels.json" "$work" <<'PY'
import json, os, sys
from PIL import Image
samples, data, labels_file, work = sys.argv[1:]
labels = {k: v for k, v in json.load(open(labels_file)).items() if k != "_"}
def source(name):
    for folder in (samples, data):
        path = os.path.join(folder, name.replace(".jpg", ".bmp"))
        if os.path.exists(path):
            return Image.open(path).convert("RGB")
    raise SystemExit("no sample " + name)
# Off-centre windows: the subject near the left and near the right edge, the full height.
for name, (x, y, w, h) in labels.items():
    photo = source(name)
    W, H = photo.size
    def write(image, box, stem):
        image.save(os.path.join(work, "labelled", stem + ".jpg"), quality=92)
        json.dump(box, open(os.path.join(work, "labelled", stem + ".jpg.box"), "w"))
    write(photo, [x, y, w, h], name[:-4])
    width = min(W, max(int(W * 0.7), w + W // 10))
    for side, x0 in (("left", max(0, x - W // 20)), ("right", max(0, min(W, x + w + W // 20) - width))):
        x0 = min(x0, W - width)
        write(photo.crop((x0, 0, x0 + width, H)), [x - x0, y, w, h], name[:-4] + "-" + side)
    del photo
# Speed: the coffee cup at 12 and 20 MP, as a camera would store it.
cup = source("coffee.jpg")
for w, h, stem in ((4000, 3000, "photo-12mp"), (5472, 3648, "photo-20mp")):
    path = os.path.join(work, stem + ".jpg")
    if not os.path.exists(path):
        cup.resize((w, h), Image.LANCZOS).save(path, quality=90)
PY
cp "$here/labels.json" "$work/labels.json"
# Beside its node_modules, where an ES module finds its imports.
cp "$here/crops.mjs" "$here/orlivane_crops.py" "$peers/"
node "$peers/crops.mjs" "$work" "$build/app/orlivane-batch" "$build/python/package" 1024 \
  "$work/photo-12mp.jpg" "$work/photo-20mp.jpg" -- "$work/labels.json"

# The WebAssembly module, where `make web-page` has put the page (Node, Chromium, smartcrop.js
# in the same browser), against the native program on one thread on the same photograph.
web_demo=$root/build/web/demo
if [ -f "$web_demo/orlivane/index.js" ] && [ -x /usr/bin/chromium ]; then
  /usr/bin/python3 -c "from PIL import Image; Image.open('$work/photo-12mp.jpg').save('$work/photo-12mp.bmp')"
  start=$(date +%s%N); "$build/app/Orlivane" "$work/photo-12mp.bmp" "$work/" >/dev/null || true; end=$(date +%s%N)
  cp "$here/web.mjs" "$peers/"
  (cd "$peers" && node web.mjs "$work/photo-12mp.jpg" "$web_demo" "$(( (end - start) / 1000000 ))")
fi
