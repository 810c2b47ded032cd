#!/usr/bin/python3
"""How well the decisions find the subject of labelled photographs, half by half.

Crops: for each photograph and aspect (the largest window of it), the share of the subject's
box the crop keeps over the most any window of that size can keep; its mean, and how often it
reaches 98 %. Subject: the focal point inside the box (against the picture's centre point), the
first region's box with an IoU of 0.5 or more, the share of the mask's pixels inside the box.

Usage: quality.py WORK [--halves PHOTO_SET_JSON] [--peers PEER_BOXES_JSON] [--decide-at N]
  WORK/set (fetch_photo_set.sh: its index.json gives the halves) or WORK/labelled
  (labelled_set.py: halves by the order of the source photographs) holds NAME.jpg and
  NAME.jpg.box ([x, y, w, h]); PYTHONPATH must hold the orlivane package."""
import argparse
import json
import os
import re

import numpy as np
import orlivane
from PIL import Image

ASPECTS = ((1, 1), (16, 9), (4, 5))


def window_size(width, height, aspect):
    aw, ah = aspect
    if width * ah >= height * aw:
        return max(1, height * aw // ah), height
    return width, max(1, width * ah // aw)


def source_of(stem):
    """The photograph a window or a composite was made from."""
    return re.sub(r"-(left|right)$", "", re.sub(r"-on-[a-z]+$", "", stem))


class Case:
    def __init__(self, path, half, decide_at, cache):
        self.path = path
        self.stem = os.path.basename(path)[:-4]
        self.half = half
        self.box = json.load(open(path + ".box"))
        self.width, self.height = Image.open(path).size
        cached = os.path.join(cache, self.stem + ".npz")
        if os.path.exists(cached):
            saved = np.load(cached)
            self.picture, self.map = saved["picture"], saved["map"]
        else:
            self.picture = orlivane.load(path, reduce_to=decide_at)
            self.map = orlivane.saliency_map(self.picture)
            np.savez(cached, picture=self.picture, map=self.map)
        self.scale = (self.width / self.map.shape[1], self.height / self.map.shape[0])


def kind_of(stem):
    return "composites" if "-on-" in stem else "windows" if re.search(r"-(left|right)$", stem) else "photographs"


def load_cases(work, halves_file, decide_at, kinds=("photographs", "windows", "composites")):
    halves, kind = {}, {}
    if halves_file and os.path.exists(halves_file):
        entries = json.load(open(halves_file))
        for entry in entries.get("photos", entries) if isinstance(entries, dict) else entries:
            halves[os.path.splitext(entry["name"])[0]] = entry["half"]
    folder = os.path.join(work, "labelled")
    index = os.path.join(work, "set", "index.json")
    if os.path.exists(index):  # the photo set as fetch_photo_set.sh lays it out
        folder = os.path.dirname(index)
        for entry in json.load(open(index)):
            halves[entry["name"]] = entry["half"]
            kind[entry["name"]] = "windows" if entry["window"] else "photographs"
    cache = os.path.join(work, "quality-cache")
    os.makedirs(cache, exist_ok=True)
    names = sorted(f for f in os.listdir(folder)
                   if f.endswith(".jpg") and kind.get(f[:-4], kind_of(f[:-4])) in kinds)
    sources = sorted({source_of(n[:-4]) for n in names})
    for i, s in enumerate(sources):
        halves.setdefault(s, "AB"[i % 2])
    return [Case(os.path.join(folder, n), halves.get(n[:-4], halves.get(source_of(n[:-4]))), decide_at, cache)
            for n in names]


def kept(crop, box):
    x, y, w, h = crop
    bx, by, bw, bh = box
    iw = max(0, min(x + w, bx + bw) - max(x, bx))
    ih = max(0, min(y + h, by + bh) - max(y, by))
    return iw * ih / (bw * bh)


def best_kept(cw, ch, box):
    return min(1, cw / box[2]) * min(1, ch / box[3])


def iou(a, b):
    iw = max(0, min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0]))
    ih = max(0, min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1]))
    inter = iw * ih
    return inter / (a[2] * a[3] + b[2] * b[3] - inter)


def inside(point, box):
    return box[0] <= point[0] < box[0] + box[2] and box[1] <= point[1] < box[1] + box[3]


# The decisions as shipped, through the Python module.
def shipped_crop(case, aspect):
    return tuple(orlivane.best_crop(case.map, aspect=aspect, picture_size=(case.width, case.height)))


def centre_crop(case, aspect):
    w, h = window_size(case.width, case.height, aspect)
    return ((case.width - w) // 2, (case.height - h) // 2, w, h)


def shipped_subject(case):
    fx, fy = orlivane.focal_point(case.map)
    sx, sy = case.scale
    regions = orlivane.regions(case.map, limit=5)
    first = None
    if regions:
        r = regions[0]
        first = (round(r.x * sx), round(r.y * sy), round(r.width * sx), round(r.height * sy))
    return {"focus": (fx * sx, fy * sy), "box": first, "mask": orlivane.mask(case.map) > 0}


def mask_share_in_box(case, mask):
    """The share of the mask's pixels (at the map's size) whose centres fall in the box."""
    sx, sy = case.scale
    ys, xs = np.nonzero(mask)
    if len(xs) == 0:
        return 0.0
    px, py = (xs + 0.5) * sx, (ys + 0.5) * sy
    bx, by, bw, bh = case.box
    return float(np.mean((px >= bx) & (px < bx + bw) & (py >= by) & (py < by + bh)))


def crop_scores(cases, decide):
    """Per case and aspect, the share kept over the most a window of that size keeps."""
    scores = []
    for case in cases:
        for aspect in ASPECTS:
            crop = decide(case, aspect)
            scores.append(kept(crop, case.box) / best_kept(crop[2], crop[3], case.box))
    return np.array(scores)


def subject_scores(cases, decide):
    focus, box, share = [], [], []
    for case in cases:
        s = decide(case)
        focus.append(inside(s["focus"], case.box))
        box.append(s["box"] is not None and iou(s["box"], case.box) >= 0.5)
        share.append(mask_share_in_box(case, s["mask"]))
    return np.mean(focus), np.mean(box), np.mean(share)


def centre_point_score(cases):
    return np.mean([inside((c.width / 2, c.height / 2), c.box) for c in cases])


def peer_deciders(peers_file):
    if not peers_file or not os.path.exists(peers_file):
        return {}
    boxes = json.load(open(peers_file))  # {tool: {"NAME.jpg W:H": [x, y, w, h]}}
    def decider(table):
        return lambda case, aspect: tuple(table[f"{case.stem}.jpg {aspect[0]}:{aspect[1]}"])
    return {tool: decider(table) for tool, table in boxes.items()}


def subject_tool_deciders(tool, cases, decide_at, work):
    """The C++ subject decisions, from bench/subject_decisions, one run over every photograph."""
    import subprocess
    masks = os.path.join(work, "subject-masks")
    os.makedirs(masks, exist_ok=True)
    lines = subprocess.run([tool, str(decide_at), masks] + [c.path for c in cases], check=True,
                           capture_output=True, text=True).stdout.split("\n")
    found = {json.loads(l)["photo"][:-4]: json.loads(l) for l in lines if l.strip()}

    def crop(case, aspect):
        return tuple(found[case.stem]["crops"][f"{aspect[0]}:{aspect[1]}"])

    def subject(case):
        r = found[case.stem]
        mw, mh = r["map"]
        sx, sy = case.width / mw, case.height / mh
        box = None
        if r["regions"]:
            x, y, w, h, cx, cy = r["regions"][0]
            box = (round(x * sx), round(y * sy), round(w * sx), round(h * sy))
        mask = np.asarray(Image.open(r["mask"]).convert("L")) > 0
        ys, xs = np.nonzero(mask)
        focus = (r["focus"][0] * sx, r["focus"][1] * sy)  # subjectFocus
        return {"focus": focus, "box": box, "mask": mask, "map_size": (mw, mh)}

    def tight(case, aspect):
        return tuple(found[case.stem]["tight"][f"{aspect[0]}:{aspect[1]}"])

    times = {c.stem: found[c.stem]["ms"] for c in cases}
    crop.tight = tight
    return crop, subject, times


def print_tables(cases, crop_tools, subject_tools):
    halves = sorted({c.half for c in cases})
    if "orlivane subject" in crop_tools:
        print("\nEvery setting of orlivane subject (its crop, point and smaller windows) was chosen on "
              "half A:\nhalf B is held out (crop_search.py gives the swap, chosen on B and measured on A).")
    print("\ncrop quality: subject kept over the most a window of that size keeps "
          "(1:1, 16:9, 4:5; mean, then share of crops at 98 % or more)")
    print("tool".ljust(20) + "".join(f"{'half ' + h + f' ({sum(c.half == h for c in cases)})':>24}" for h in halves))
    for name, decide in crop_tools.items():
        row = name.ljust(20)
        for h in halves:
            s = crop_scores([c for c in cases if c.half == h], decide)
            row += f"{s.mean():>14.3f} {np.mean(s >= 0.98):>9.2f}"
        print(row)
    print("\nsubject: focal point in the box (orlivane: the map's focal point; orlivane subject: "
          "subjectFocus),\nfirst region's IoU >= 0.5, mask's share in the box")
    print("decisions".ljust(20) + "".join(f"{'half ' + h:>24}" for h in halves))
    row = "centre point".ljust(20)
    for h in halves:
        row += f"{centre_point_score([c for c in cases if c.half == h]):>8.2f}{'':>16}"
    print(row)
    for name, decide in subject_tools.items():
        row = name.ljust(20)
        for h in halves:
            f, b, m = subject_scores([c for c in cases if c.half == h], decide)
            row += f"{f:>8.2f}{b:>8.2f}{m:>8.2f}"
        print(row)
    if "orlivane subject" in crop_tools and hasattr(crop_tools["orlivane subject"], "tight"):
        print("\nsmaller windows (subjectCrops, smallest scale 0.5 against 1): IoU with the subject's box, "
              "share of the box kept (means)")
        print("orlivane subject".ljust(20) + "".join(f"{'half ' + h:>24}" for h in halves))
        for name, decide in (("scale 1", crop_tools["orlivane subject"]),
                             ("down to 0.5", crop_tools["orlivane subject"].tight)):
            row = name.ljust(20)
            for h in halves:
                crops = [(c, decide(c, a)) for c in cases if c.half == h for a in ASPECTS]
                row += f"{np.mean([iou(k, c.box) for c, k in crops]):>14.3f} "
                row += f"{np.mean([kept(k, c.box) for c, k in crops]):>9.3f}"
            print(row)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("work")
    parser.add_argument("--halves")
    parser.add_argument("--peers")
    parser.add_argument("--decide-at", type=int, default=1024)
    parser.add_argument("--kinds", default="photographs,windows,composites")
    parser.add_argument("--subject-tool", help="bench/subject_decisions, for the subject decisions")
    args = parser.parse_args()
    cases = load_cases(args.work, args.halves, args.decide_at, args.kinds.split(","))
    crop_tools = {"orlivane": shipped_crop}
    subject_tools = {"orlivane": shipped_subject}
    if args.subject_tool:
        crop, subject, _ = subject_tool_deciders(args.subject_tool, cases, args.decide_at, args.work)
        crop_tools["orlivane subject"] = crop
        # The subject's mask and regions as they were before their search, from the numpy copy
        # that gave that C++ bit for bit (subject_search.py).
        import subject_search
        subject_tools["subject before"] = subject_search.decider(
            subject_search.BEFORE, os.path.join(args.work, "quality-cache"))
        subject_tools["orlivane subject"] = subject
    crop_tools.update(peer_deciders(args.peers))
    crop_tools["centre"] = centre_crop
    print_tables(cases, crop_tools, subject_tools)


if __name__ == "__main__":
    main()
