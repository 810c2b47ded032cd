#!/usr/bin/python3
"""The package as pip installed it, imported from outside the tree: where it comes from, and
its maps of the sample against the committed table. Usage: check-pip.py SOURCE_ROOT"""
import os
import sys

import orlivane

root = sys.argv[1]
where = os.path.dirname(orlivane.__file__)
if where.startswith(os.path.join(root, "python")) or where.startswith(os.path.join(root, "build", "test")):
    sys.exit("imported from the source tree, not the installed package: " + where)


def fnv1a(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


with open(os.path.join(root, "tests", "data", "expected_maps.txt")) as table:
    raw, normalised = next((int(f[0], 16), int(f[1], 16)) for f in (line.split(maxsplit=2) for line in table)
                           if len(f) == 3 and f[2].strip() == "coffee.bmp")
image = orlivane.load(os.path.join(root, "data", "coffee.bmp"))
if fnv1a(orlivane.saliency_map(image, normalise=False).tobytes()) != raw or \
        fnv1a(orlivane.saliency_map(image).tobytes()) != normalised:
    sys.exit("the installed package's maps differ from the library's")
print("pip check: orlivane %s from %s gives the library's maps" % (orlivane.__version__, where))
