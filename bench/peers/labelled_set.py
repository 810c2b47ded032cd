#!/usr/bin/python3
"""The crop benchmark's photographs, each with its subject's box in WORK/labelled/NAME.jpg.box:
  - the hand-labelled photographs themselves (labels.json);
  - windows of them, the full height, in which the subject sits near the left or the right
    edge (one window when the subject is too wide to stand aside);
  - composites: each subject cut out and laid on a texture, away from the centre, at places
    drawn from a fixed seed, so the box is known by construction.
Usage: labelled_set.py SAMPLES PHOTOS LABELS WORK"""
import json
import os
import random
import sys

from PIL import Image


def main():
    samples, photos, labels_file, work = sys.argv[1:]
    labels = {k: v for k, v in json.load(open(labels_file)).items() if k != "_"}
    out = os.path.join(work, "labelled")
    os.makedirs(out, exist_ok=True)

    def source(name):
        stem = name[:-4]
        for path in (os.path.join(samples, stem + ".bmp"), os.path.join(photos, stem + ".jpg"),
                     os.path.join(photos, stem + ".png")):
            if os.path.exists(path):
                return Image.open(path).convert("RGB")
        raise SystemExit("no photograph " + name)

    def write(image, box, stem):
        image.save(os.path.join(out, stem + ".jpg"), quality=92)
        with open(os.path.join(out, stem + ".jpg.box"), "w") as f:
            json.dump([int(v) for v in box], f)

    subjects = []
    for name, (x, y, w, h) in labels.items():
        photo = source(name)
        W, H = photo.size
        write(photo, [x, y, w, h], name[:-4])
        width = min(W, max(int(W * 0.7), w + W // 10))
        made = set()
        for side, x0 in (("left", max(0, x - W // 20)), ("right", max(0, min(W, x + w + W // 20) - width))):
            x0 = min(x0, W - width)
            if x0 not in made and width < W:  # a subject too wide to stand aside gives one window
                made.add(x0)
                write(photo.crop((x0, 0, x0 + width, H)), [x - x0, y, w, h], name[:-4] + "-" + side)
        subjects.append((name[:-4], photo.crop((x, y, x + w, y + h)), None))

    # The horse's silhouette as a dark brown animal: its own pixels only, no rectangle.
    horse = Image.open(os.path.join(photos, "horse.png")).convert("L")
    shape = horse.point(lambda v: 255 if v < 128 else 0)
    box = shape.getbbox()
    subjects.append(("horse", Image.new("RGB", horse.size, (70, 45, 30)).crop(box), shape.crop(box)))

    rng = random.Random(27)
    for texture in ("grass", "gravel", "brick"):
        ground = Image.open(os.path.join(photos, texture + ".png")).convert("RGB").resize((960, 640), Image.LANCZOS)
        for stem, cut, alpha in subjects:
            scale = rng.uniform(0.35, 0.55) * 640 / max(cut.size[1], cut.size[0] * 640 / 960)
            w, h = max(1, round(cut.size[0] * scale)), max(1, round(cut.size[1] * scale))
            # Away from the centre: the subject's middle in the outer third of the width.
            side = rng.choice((0, 1))
            cx = rng.uniform(w / 2, max(w / 2, 320)) if side == 0 else rng.uniform(min(960 - w / 2, 640), 960 - w / 2)
            x = int(min(max(0, cx - w / 2), 960 - w))
            y = rng.randint(0, 640 - h)
            picture = ground.copy()
            picture.paste(cut.resize((w, h), Image.LANCZOS), (x, y),
                          alpha.resize((w, h), Image.NEAREST) if alpha else None)
            write(picture, [x, y, w, h], f"{stem}-on-{texture}")


if __name__ == "__main__":
    main()
