#!/usr/bin/python3
"""Contact sheets of the labelled set, each picture with its box drawn, to look the boxes over:
WORK/set/sheet-NN.png, twenty pictures a sheet (photographs only, or the side windows too).
Usage: photo_sheet.py WORK [--windows]"""
import json
import os
import sys

from PIL import Image, ImageDraw


def main():
    work = sys.argv[1]
    folder = os.path.join(work, "set")
    entries = [e for e in json.load(open(os.path.join(folder, "index.json")))
               if e["window"] is None or "--windows" in sys.argv[2:]]
    cw, ch, per = 300, 225, 20
    for s in range(0, len(entries), per):
        sheet = Image.new("RGB", (5 * (cw + 6), 4 * (ch + 14)), "white")
        text = ImageDraw.Draw(sheet)
        for i, e in enumerate(entries[s:s + per]):
            image = Image.open(os.path.join(folder, e["name"] + ".jpg"))
            r = min(cw / image.width, ch / image.height)
            image = image.resize((max(1, round(image.width * r)), max(1, round(image.height * r))))
            x, y, w, h = e["box"]
            ImageDraw.Draw(image).rectangle([x * r, y * r, (x + w) * r - 1, (y + h) * r - 1], outline=(255, 0, 0), width=2)
            ox, oy = (i % 5) * (cw + 6), (i // 5) * (ch + 14)
            sheet.paste(image, (ox, oy))
            text.text((ox, oy + ch + 2), "%s %s" % (e["name"][:40], e["half"]), fill="black")
        sheet.save(os.path.join(folder, "sheet-%02d.png" % (s // per)))


if __name__ == "__main__":
    main()
