#!/usr/bin/python3
"""Orlivane's crop decisions for the peers' benchmark, in one process: for each photograph
and aspect, the window and the time of the decision alone (the JPEG decoded shrunk, its map,
the best window, given in the full picture's pixels), median of 5.
Usage: orlivane_crops.py DECIDE_AT ASPECTS PHOTO...  (PYTHONPATH holding the package);
prints one JSON object a line."""
import json
import statistics
import sys
import time

import orlivane
from PIL import Image


def main():
    decide_at = int(sys.argv[1])
    aspects = [tuple(int(v) for v in a.split(":")) for a in sys.argv[2].split(",")]
    for path in sys.argv[3:]:
        width, height = Image.open(path).size
        for aspect in aspects:
            times = []
            for _ in range(5):
                start = time.perf_counter()
                saliency = orlivane.saliency_map(orlivane.load(path, reduce_to=decide_at))
                box = orlivane.best_crop(saliency, aspect=aspect, picture_size=(width, height))
                times.append(time.perf_counter() - start)
            print(json.dumps({"photo": path, "aspect": "%d:%d" % aspect, "box": box,
                              "ms": statistics.median(times) * 1e3}), flush=True)


if __name__ == "__main__":
    main()
