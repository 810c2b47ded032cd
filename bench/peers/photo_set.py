#!/usr/bin/python3
"""Writes the labelled photographs of photo_set.json to WORK/set, from the installed packages:
  - NAME.jpg and NAME.jpg.box ([x, y, width, height] of the subject, in NAME.jpg's pixels);
  - NAME-left.jpg / NAME-right.jpg: windows of the full height in which the subject sits near the
    left or the right edge, its centre in that third (none where it cannot stand aside), with their boxes;
  - index.json: every picture written, with its box, tags, half and the photograph it comes from.
A photograph whose size is not the one labelled stops the run: its box would be wrong.
Usage: photo_set.py PHOTO_SET_JSON NPM_ROOT WORK"""
import bz2
import json
import os
import sys

from PIL import Image


def load(entry, npm_root):
    if entry["registry"] == "npm":
        path = os.path.join(npm_root, entry["package"] + "@" + entry["version"], "package", entry["path"])
    else:
        path = entry["path"]
    if path.endswith("/scipy/misc/face.dat"):
        # The raccoon face: 1024x768 RGB bytes, bz2-compressed.
        with open(path, "rb") as f:
            return Image.frombytes("RGB", (1024, 768), bz2.decompress(f.read()))
    image = Image.open(path)
    if image.mode in ("RGBA", "LA", "P"):
        image = image.convert("RGBA")
        ground = Image.new("RGBA", image.size, (255, 255, 255, 255))
        image = Image.alpha_composite(ground, image)
    return image.convert("RGB")


def windows(W, x, w):
    """The side windows of a subject at x..x+w: full height, at least 45% of the width, the subject
    a twentieth of the width from the named edge where it can be, its centre in that third."""
    want = max(int(W * 0.7), w + W // 10)
    x0 = max(0, x - W // 20)
    left = (x0, min(W - x0, want))
    x1 = min(W, x + w + W // 20)
    right = (x1 - min(x1, want), min(x1, want))
    made = []
    for side, (x0, width), third in (("left", left, lambda c: c <= 1 / 3), ("right", right, lambda c: c >= 2 / 3)):
        if width < W and width >= 0.45 * W and third((x + w / 2 - x0) / width):
            made.append((side, x0, width))
    return made


def main():
    set_json, npm_root, work = sys.argv[1:]
    out = os.path.join(work, "set")
    os.makedirs(out, exist_ok=True)
    index = []

    def write(image, box, stem, entry, window):
        image.save(os.path.join(out, stem + ".jpg"), quality=95)
        with open(os.path.join(out, stem + ".jpg.box"), "w") as f:
            json.dump([int(v) for v in box], f)
        index.append({"name": stem, "photo": entry["name"], "window": window, "box": [int(v) for v in box],
                      "size": list(image.size), "tags": entry["tags"], "half": entry["half"]})

    for entry in json.load(open(set_json)):
        photo = load(entry, npm_root)
        if list(photo.size) != entry["size"]:
            raise SystemExit("%s: %s is %dx%d, labelled as %dx%d" % (entry["name"], entry["path"], *photo.size, *entry["size"]))
        W, H = photo.size
        x, y, w, h = entry["box"]
        write(photo, entry["box"], entry["name"], entry, None)
        for side, x0, width in windows(W, x, w):
            write(photo.crop((x0, 0, x0 + width, H)), [x - x0, y, w, h], entry["name"] + "-" + side, entry, side)
    with open(os.path.join(out, "index.json"), "w") as f:
        f.write("[\n" + ",\n".join(json.dumps(e) for e in index) + "\n]\n")
    print("%d pictures from %d photographs in %s" % (len(index), len({e["photo"] for e in index}), out))


if __name__ == "__main__":
    main()
