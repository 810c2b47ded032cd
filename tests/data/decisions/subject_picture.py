#!/usr/bin/python3
"""Makes subject.bmp, the picture every front door decides on for subject_answers.json: 200 x 120,
a large saturated blur on the left (colour that stands out, out of focus) and a small sharp,
textured subject right of centre and below it, where a crop that follows the map alone
would not go. Run once; the picture is committed, the answers are rewritten by
scripts/update-subject-answers.sh."""
import struct
import sys

import numpy as np

W, H = 200, 120
rng = np.random.RandomState(7)
y, x = np.mgrid[0:H, 0:W].astype(np.float64)
picture = np.empty((H, W, 3))
picture[..., 0] = 90 + 40 * x / W
picture[..., 1] = 110 + 30 * y / H
picture[..., 2] = 140 - 20 * x / W
blur = np.exp(-(((x - 45) / 30) ** 2 + ((y - 50) / 28) ** 2))
picture += blur[..., None] * (np.array([230, 20, 40]) - picture)
subject = ((x - 148) / 17) ** 2 + ((y - 78) / 21) ** 2 < 1
texture = rng.randint(0, 2, size=(H, W))
picture[subject] = np.where(texture[subject, None] == 1, [250, 230, 60], [40, 60, 20])
rgb = np.clip(np.rint(picture), 0, 255).astype(np.uint8)

row = (3 * W + 3) // 4 * 4
data = bytearray()
for r in range(H - 1, -1, -1):
    line = rgb[r, :, ::-1].tobytes()
    data += line + b"\0" * (row - len(line))
header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(data), 2835, 2835, 0, 0)
with open(sys.argv[1] if len(sys.argv) > 1 else "subject.bmp", "wb") as f:
    f.write(header + info + data)
