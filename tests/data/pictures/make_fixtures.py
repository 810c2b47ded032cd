#!/usr/bin/python3
"""Makes the picture fixtures of this folder from the bundled photograph, with Pillow and
ImageMagick, and the table of what each must decode to (expected.txt): width, height and
the FNV-1a 64 hash of its RGB bytes, top row first, as Pillow decodes it (16-bit samples:
their high byte; EXIF Orientation applied). Run once; the files are committed.
Usage: make_fixtures.py  (Debian's python3, python3-pil, python3-numpy, imagemagick)"""
import os
import struct
import subprocess
import sys
import zlib

import numpy as np
from PIL import Image, ImageOps

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
SUITE = os.path.join(ROOT, "tests", "data", "bmpsuite")


def fnv1a(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def write_gray_png(path, values, bits):
    """A grayscale PNG of 1, 2 or 4 bits a sample, which neither tool here writes."""
    h, w = values.shape
    raw = []
    for row in values:
        packed, acc, n = bytearray(), 0, 0
        for v in row:
            acc, n = (acc << bits) | (int(v) >> (8 - bits)), n + bits
            if n == 8:
                packed.append(acc)
                acc, n = 0, 0
        if n:
            packed.append(acc << (8 - n))
        raw.append(bytes(packed))
    png_file(path, w, h, bits, 0, raw)


def png_file(path, w, h, bits, colour_type, raw_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, bits, colour_type, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(b"".join(b"\x00" + r for r in raw_rows))) + chunk(b"IEND", b""))


def write_png16(path, data, colour_type):
    h, w = data.shape[:2]
    png_file(path, w, h, 16, colour_type, [row.astype(">u2").tobytes() for row in data])


def rgb_bytes(im):
    return np.asarray(im.convert("RGB"), dtype=np.uint8).tobytes()


def main():
    photo = Image.open(os.path.join(ROOT, "data", "coffee.bmp")).convert("RGB")
    base = photo.resize((48, 36), Image.BILINEAR)
    rgba = base.copy()
    rgba.putalpha(Image.linear_gradient("L").resize(base.size))
    gray = base.convert("L")
    rows = []

    def expect(name, im):
        rows.append((name, im.width, im.height, fnv1a(rgb_bytes(im))))

    def save(name, im, **kw):
        im.save(os.path.join(HERE, name), **kw)
        expect(name, Image.open(os.path.join(HERE, name)))

    # PNG: every colour type and bit depth, interlaced, palette with tRNS.
    save("rgb8.png", base)
    subprocess.run(["/usr/bin/convert", os.path.join(HERE, "rgb8.png"), "-interlace", "PNG",
                    os.path.join(HERE, "rgb8-interlaced.png")], check=True)
    expect("rgb8-interlaced.png", Image.open(os.path.join(HERE, "rgb8-interlaced.png")))
    save("rgba8.png", rgba)
    save("gray8.png", gray)
    save("graya8.png", rgba.convert("LA"))
    for bits in (1, 2, 4):
        name = "gray%d.png" % bits
        write_gray_png(os.path.join(HERE, name), np.asarray(gray), bits)
        expect(name, Image.open(os.path.join(HERE, name)))
    save("palette8.png", base.quantize(200))
    pal = base.quantize(16)
    pal.info["transparency"] = bytes([0, 128] + [255] * 14)
    save("palette4-trns.png", pal, bits=4, transparency=bytes([0, 128] + [255] * 14))
    save("palette1.png", base.convert("1").convert("P"), bits=1)
    # 16-bit samples, written here so that the samples in the file are known exactly: each
    # must decode to its high byte.
    wide = (np.asarray(base, dtype=np.uint16) * 257 + np.arange(48, dtype=np.uint16)[None, :, None]) & 0xFFFF
    for name, data, colour_type in (("rgb16.png", wide, 2), ("gray16.png", wide[:, :, 0], 0),
                                    ("rgba16.png", np.dstack([wide, wide[:, :, :1]]), 6)):
        write_png16(os.path.join(HERE, name), data, colour_type)
        high = (data >> 8).astype(np.uint8)
        if high.ndim == 2:
            high = np.dstack([high] * 3)
        rows.append((name, data.shape[1], data.shape[0], fnv1a(high[:, :, :3].tobytes())))
    # JPEG: baseline, progressive, gray, 4:2:0 and 4:4:4, EXIF Orientation 3, 6 and 8.
    save("baseline.jpg", base, quality=90)
    save("progressive.jpg", base, quality=85, progressive=True)
    save("gray.jpg", gray, quality=90)
    save("s420.jpg", base, quality=90, subsampling=2)
    save("s444.jpg", base, quality=90, subsampling=0)
    tall = photo.resize((30, 44), Image.BILINEAR)
    for orientation in (3, 6, 8):
        name = "exif%d.jpg" % orientation
        exif = Image.Exif()
        exif[0x0112] = orientation
        tall.save(os.path.join(HERE, name), quality=90, exif=exif.tobytes())
        expect(name, ImageOps.exif_transpose(Image.open(os.path.join(HERE, name))))
    cmyk = os.path.join(HERE, "cmyk.jpg")
    base.convert("CMYK").save(cmyk, quality=90)
    # BMP flavours: 8-bit, RLE8, 32-bit, OS/2.
    save("pal8.bmp", base.quantize(100))
    save("gray8.bmp", gray)
    save("rgba32.bmp", rgba)
    subprocess.run(["/usr/bin/convert", os.path.join(HERE, "pal8.bmp"), "-compress", "RLE",
                    os.path.join(HERE, "rle8.bmp")], check=True)
    expect("rle8.bmp", Image.open(os.path.join(HERE, "rle8.bmp")))
    subprocess.run(["/usr/bin/convert", os.path.join(HERE, "pal8.bmp"), "BMP2:" + os.path.join(HERE, "os2.bmp")],
                   check=True)
    expect("os2.bmp", Image.open(os.path.join(HERE, "os2.bmp")))
    # The public suite's good files, as Pillow reads them.
    for name in sorted(os.listdir(os.path.join(SUITE, "g"))):
        # Pillow 9.4 misreads this run-length file; the suite draws it as the picture of pal4.bmp.
        source = "pal4.bmp" if name == "pal4rle.bmp" else name
        try:
            expect("../bmpsuite/g/" + name, Image.open(os.path.join(SUITE, "g", source)))
        except Exception as e:  # noqa: BLE001 - Pillow has no reading of this one
            print("Pillow cannot read", name, e, file=sys.stderr)
    with open(os.path.join(HERE, "expected.txt"), "w") as out:
        out.write("# file width height fnv1a64-of-rgb (made by make_fixtures.py with Pillow %s)\n" % Image.__version__)
        for name, w, h, digest in rows:
            out.write("%s %d %d %016x\n" % (name, w, h, digest))


if __name__ == "__main__":
    main()
