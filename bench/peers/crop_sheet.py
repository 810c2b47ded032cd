#!/usr/bin/python3
"""The subject crops that keep least of their subject, drawn: the hand-drawn box red, the subject
crop green, the centre crop blue, sixteen to a sheet, lowest first, both halves.
Usage: crop_sheet.py WORK OUT.png  (WORK as quality.py takes it; PYTHONPATH as crop_search.py)"""
import sys

from PIL import Image, ImageDraw

import crop_search as cs
import quality as q


def main():
    work, out = sys.argv[1], sys.argv[2]
    cases = q.load_cases(work, None, 1024, ["photographs"])
    decide = cs.candidate_crop(cs.SHIPPED)
    rows = []
    for c in cases:
        for a in q.ASPECTS:
            crop = decide(c, a)
            rows.append((q.kept(crop, c.box) / q.best_kept(crop[2], crop[3], c.box), c, a, crop, q.centre_crop(c, a)))
    rows.sort(key=lambda r: r[0])
    cw, ch = 300, 225
    sheet = Image.new("RGB", (4 * (cw + 6), 4 * (ch + 14)), "white")
    text = ImageDraw.Draw(sheet)
    for i, (share, c, a, crop, centre) in enumerate(rows[:16]):
        print(f"{c.stem} {c.half} {a[0]}:{a[1]} kept {share:.3f} crop {crop} centre {centre} box {c.box}")
        image = Image.open(c.path).convert("RGB")
        s = min(cw / image.width, ch / image.height)
        image = image.resize((max(1, round(image.width * s)), max(1, round(image.height * s))))
        draw = ImageDraw.Draw(image)
        for (x, y, w, h), colour in ((c.box, (255, 0, 0)), (centre, (0, 120, 255)), (crop, (0, 255, 0))):
            draw.rectangle([x * s, y * s, (x + w) * s - 1, (y + h) * s - 1], outline=colour, width=2)
        ox, oy = (i % 4) * (cw + 6), (i // 4) * (ch + 14)
        sheet.paste(image, (ox, oy))
        text.text((ox, oy + ch + 2), f"{c.stem[:28]} {c.half} {a[0]}:{a[1]} {share:.2f}", fill="black")
    sheet.save(out)


if __name__ == "__main__":
    main()
