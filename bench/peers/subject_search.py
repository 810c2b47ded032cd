#!/usr/bin/python3
"""The subject's mask and regions tried on the labelled photographs: each setting chosen on one
half, reported on the other, then the swap. A numpy and scipy prototype of subject_mask.cpp on
the same grid as regions/src/subject_grid.cpp (blocks of the map and its detail, a longest
side of 512 at most), so that a setting found here gives the same figures in C++.
Usage: subject_search.py WORK [--jobs N] [--show SETTING | --steps | --space SPACE | --table SPACE]
  (SETTING and SPACE in JSON, over BEFORE: a setting, or lists of values by name)
  (WORK as quality.py takes it; PYTHONPATH holding the orlivane package and bench/peers)"""
import argparse
import itertools
import json
import multiprocessing
import os

import numpy as np
from scipy import ndimage

import quality as q

GRID_SIDE = 512

# Today's decision (subject.h before this search): one smoothing, one level, one opening and
# closing, parts ranked by weight times the square root of their box's fill.
BEFORE = {"smooth": 0.02, "level": 1.5, "open": 0.01, "close": 0.01, "smallest": 0.005, "compact": 0.5}


def decay(t):
    """exp(-t) as subject_mask.cpp computes it: the series of exp(-t / 1024), squared ten times."""
    x = -t / 1024
    e = 1 + x * (1 + x / 2 * (1 + x / 3 * (1 + x / 4 * (1 + x / 5))))
    for _ in range(10):
        e = e * e
    return e


def box_mean(a, r):
    """plane_shapes' boxMean, bit for bit: running sums along each row (edge values repeated),
    then down the columns over the rows' results."""
    if r < 1:
        return a
    h, w = a.shape
    across = 2 * r + 1
    line = np.concatenate([np.repeat(a[:, :1], r, axis=1), a, np.repeat(a[:, -1:], r, axis=1)], axis=1)
    out = np.empty_like(a)
    total = np.zeros(h)
    for k in range(across):
        total = total + line[:, k]
    for x in range(w):
        out[:, x] = total / across
        if x + 1 < w:
            total = total + line[:, x + across] - line[:, x]
    rows = out.copy()
    at = lambda y: rows[min(max(y, 0), h - 1)]
    total = np.zeros(w)
    for k in range(-r, r + 1):
        total = total + at(k)
    for y in range(h):
        out[y] = total / across
        if y + 1 < h:
            total = total + at(y + r + 1) - at(y - r)
    return out


class Grid:
    """The map and its detail in blocks, as buildGrid makes them."""

    def __init__(self, case):
        p = case.picture.astype(np.float64)
        g = 0.299 * p[:, :, 0] + 0.587 * p[:, :, 1] + 0.114 * p[:, :, 2]
        e = np.pad(g, 1, mode="edge")
        across = e[:, :-2] + e[:, 1:-1] + e[:, 2:]
        detail = np.abs(g - (across[:-2] + across[1:-1] + across[2:])[:, :] / 9)
        h, w = case.map.shape
        f = max(1, -(-max(w, h) // GRID_SIDE))
        gw, gh = -(-w // f), -(-h // f)
        self.factor, self.width, self.height = f, gw, gh
        self.map_size = (w, h)

        def blocks(a):
            # Summed in the order buildGrid sums them: along each row of a block, row by row.
            pad = np.zeros((gh * f, gw * f))
            pad[:h, :w] = a
            total = np.zeros((gh, gw))
            for dy in range(f):
                for dx in range(f):
                    total = total + pad[dy::f, dx::f]
            return total
        ones = np.zeros((gh * f, gw * f))
        ones[:h, :w] = 1
        self.count = ones.reshape(gh, f, gw, f).sum(axis=(1, 3))
        self.map = blocks(np.maximum(case.map, 0)) / self.count
        focus = box_mean(blocks(detail) / self.count, max(1, lround(min(gw, gh) / 64)))
        focus = np.maximum(focus, 0)
        ranked = np.sort(focus, axis=None)
        rank = 0.99 * (ranked.size - 1)
        below = int(rank)
        high = ranked[below + 1] if below + 1 < ranked.size else ranked[below]
        top = max(ranked[below] + (rank - below) * (high - ranked[below]), 1e-9)
        self.focus = np.minimum(focus / top, 1.0)
        self.w = self.map * self.focus


def grid_of(case, cache):
    path = os.path.join(cache, case.stem + ".grid.npz")
    if os.path.exists(path):
        saved = np.load(path)
        g = Grid.__new__(Grid)
        g.factor, g.width, g.height = (int(v) for v in saved["shape"])
        g.map_size = tuple(int(v) for v in saved["map_size"])
        g.count, g.map, g.focus = saved["count"], saved["map"], saved["focus"]
        g.w = g.map * g.focus
        return g
    g = Grid(case)
    np.savez(path, shape=[g.factor, g.width, g.height], map_size=list(g.map_size), count=g.count, map=g.map,
             focus=g.focus)
    return g


def lround(v):
    """C's lround for what is not negative: halves away from zero (Python's round goes to even)."""
    return int(np.floor(v + 0.5))


def radius(side, share):
    return max(1, lround(side * share)) if share > 0 else 0


def otsu(a, bins=256):
    hist, edges = np.histogram(a, bins=bins)
    mids = (edges[:-1] + edges[1:]) / 2
    w0 = np.cumsum(hist)
    w1 = w0[-1] - w0
    m0 = np.cumsum(hist * mids)
    mu0 = m0 / np.maximum(w0, 1)
    mu1 = (m0[-1] - m0) / np.maximum(w1, 1)
    between = w0 * w1 * (mu0 - mu1) ** 2
    return mids[np.argmax(between)]


def open_close(m, k_open, k_close):
    if k_open:
        s = 2 * k_open + 1
        m = ndimage.maximum_filter(ndimage.minimum_filter(m, s, mode="nearest"), s, mode="nearest")
    if k_close:
        s = 2 * k_close + 1
        m = ndimage.minimum_filter(ndimage.maximum_filter(m, s, mode="nearest"), s, mode="nearest")
    return m


def decide(g, p):
    """The parts (a label plane of the grid, -1 outside) and the regions ranked: a list of
    (rank, cells of the region as a boolean plane)."""
    w = g.map * g.focus ** p.get("focus", 1)
    h, wd = w.shape
    side = min(h, wd)
    if p.get("centre"):
        c = p["centre"]
        shape = p.get("cshape", "gauss")
        if shape == "gauss":
            # As subject_mask.cpp computes it, bit for bit: a profile across, one down.
            across = decay((((np.arange(wd) + 0.5) / wd - 0.5) ** 2) / (2 * c * c))
            down = decay((((np.arange(h) + 0.5) / h - 0.5) ** 2) / (2 * c * c))
            w = w * (down[:, None] * across[None, :])
        else:
            ys, xs = np.mgrid[0:h, 0:wd]
            d2 = (((xs + 0.5) / wd - 0.5) ** 2 + ((ys + 0.5) / h - 0.5) ** 2) / (2 * c * c)
            w = w * (1 / (1 + d2) if shape == "cauchy" else 1 / (1 + d2 / 8) ** 8)
    sm = box_mean(w, radius(side, p["smooth"]))
    base = np.cumsum(sm, axis=None)[-1] / sm.size  # summed in order, as in C++
    level = p["level"] * base
    if p.get("peak"):
        level = max(level, p["peak"] * sm.max())
    if p.get("otsu"):
        level = max(level, p["otsu"] * otsu(sm))
    m = sm > level
    if p.get("low"):
        # Hysteresis: a part reaches out over what is above the lower level and joined to it.
        low = sm > p["low"] * base
        lab, _ = ndimage.label(low, np.ones((3, 3)))
        keep = np.unique(lab[m & low])
        m = np.isin(lab, keep[keep > 0])
    m = open_close(m, radius(side, p["open"]), radius(side, p["close"]))
    m = ndimage.binary_fill_holes(m)
    labels, n = ndimage.label(m, np.ones((3, 3)))
    count = g.count
    smallest = np.ceil(p["smallest"] * h * wd)
    keep = np.zeros(n + 1, bool)
    objects = ndimage.find_objects(labels)
    pixels = ndimage.sum(np.ones_like(count), labels, np.arange(1, n + 1)) if n else []
    for i, sl in enumerate(objects, 1):
        if pixels[i - 1] < smallest:
            continue
        if p.get("sliver"):
            # A thin strip along the picture's edge: background cut by the frame.
            bh, bw = sl[0].stop - sl[0].start, sl[1].stop - sl[1].start
            if ((sl[0].start == 0 or sl[0].stop == h) and bh < p["sliver"] * h) or \
                    ((sl[1].start == 0 or sl[1].stop == wd) and bw < p["sliver"] * wd):
                continue
        keep[i] = True
    labels = np.where(keep[labels], labels, 0)
    # Parts within reach of each other are one object: grouped through a dilation.
    groups = labels
    if p.get("merge"):
        k = radius(side, p["merge"])
        grown = ndimage.maximum_filter(labels > 0, 2 * k + 1, mode="constant", cval=0)
        glab, _ = ndimage.label(grown, np.ones((3, 3)))
        groups = np.where(labels > 0, glab, 0)
    if p.get("trim"):
        # The tails of a part's weight (a thread, a shadow) fall outside its box.
        for i in [i for i in np.unique(groups) if i > 0]:
            cells = groups == i
            wx = (w * cells).sum(axis=0)
            wy = (w * cells).sum(axis=1)
            if wx.sum() <= 0:
                continue
            def span(v):
                c = np.cumsum(v) / v.sum()
                return np.searchsorted(c, p["trim"]), np.searchsorted(c, 1 - p["trim"])
            x0, x1 = span(wx)
            y0, y1 = span(wy)
            out = cells.copy()
            out[y0:y1 + 1, x0:x1 + 1] = False
            groups[out] = 0
            labels[out] = 0
    ids = [i for i in np.unique(groups) if i > 0]
    ranked = []
    held_plane = (w if p.get("rankprior") else g.w) * count
    for i in ids:
        cells = groups == i
        ys, xs = np.nonzero(cells)
        x0, x1, y0, y1 = xs.min(), xs.max(), ys.min(), ys.max()
        f = g.factor
        mw, mh = g.map_size
        bw = min((x1 + 1) * f, mw) - x0 * f
        bh = min((y1 + 1) * f, mh) - y0 * f
        px = count[cells].sum()
        held = held_plane[cells].sum()
        rank = held * (px / (bw * bh)) ** p["compact"]
        # First pixel in row-major order of the map, for ties.
        ranked.append((rank, (y0, xs[ys == y0].min()), cells, (x0 * f, y0 * f, bw, bh)))
    ranked.sort(key=lambda r: (-r[0], r[1]))
    mask = labels > 0
    if p.get("keep") and ranked:
        # Only the parts that hold a share of what the first holds.
        mask = np.zeros_like(mask)
        for r in ranked:
            if r[0] >= p["keep"] * ranked[0][0]:
                mask |= r[2]
    return mask, ranked


def answer(case, g, p):
    mask, ranked = decide(g, p)
    sx, sy = case.scale
    f = g.factor
    mw, mh = g.map_size
    full = np.repeat(np.repeat(mask, f, axis=0), f, axis=1)[:mh, :mw]
    box = None
    if ranked:
        x, y, w, h = ranked[0][3]
        box = (round(x * sx), round(y * sy), round(w * sx), round(h * sy))
    return box, full


def decider(p, cache):
    """The decisions of a setting as quality.py measures a tool's: the first region's box and
    centroid (unweighted, of its pixels' centres), the mask."""
    def subject(case):
        g = grid_of(case, cache)
        mask, ranked = decide(g, p)
        sx, sy = case.scale
        f = g.factor
        mw, mh = g.map_size
        full = np.repeat(np.repeat(mask, f, axis=0), f, axis=1)[:mh, :mw]
        if not ranked:
            return {"focus": (case.width / 2, case.height / 2), "box": None, "mask": full}
        x, y, w, h = ranked[0][3]
        ys, xs = np.nonzero(np.repeat(np.repeat(ranked[0][2], f, axis=0), f, axis=1)[:mh, :mw])
        return {"focus": ((xs + 0.5).mean() * sx, (ys + 0.5).mean() * sy),
                "box": (round(x * sx), round(y * sy), round(w * sx), round(h * sy)), "mask": full}
    return subject


_cases = {}
_grids = {}


def scores(half, p):
    ious, shares = [], []
    for case in _cases[half]:
        box, mask = answer(case, _grids[case.stem], p)
        ious.append(q.iou(box, case.box) if box else 0.0)
        shares.append(q.mask_share_in_box(case, mask))
    return np.array(ious), np.array(shares)


def both(p):
    out = {}
    for h in "AB":
        ious, shares = scores(h, p)
        out[h] = [float(np.mean(ious >= 0.5)), float(ious.mean()), float(shares.mean())]
    return p, out


def objective(job):
    half, p = job
    ious, shares = scores(half, p)
    # The box on the subject first (how often, and by how much), the mask inside it second.
    return np.mean(ious >= 0.5) + np.mean(ious) + 0.5 * np.mean(shares)


def settings(space):
    keys = list(space)
    for values in itertools.product(*(space[k] for k in keys)):
        yield dict(zip(keys, values))


def best_of(pool, half, space):
    found = list(settings(space))
    values = pool.map(objective, [(half, p) for p in found])
    i = max(range(len(found)), key=lambda i: (values[i], -i))
    return found[i], values[i]


def report(name, half, p):
    ious, shares = scores(half, p)
    print(f"    {name:<28} on {half}: IoU >= 0.5 {np.mean(ious >= 0.5):.2f}  mean IoU {ious.mean():.2f}  "
          f"mask in box {shares.mean():.2f}")


# The space measured whole (--table), and the setting chosen on A from it that subject_mask.cpp
# ships (differences under 0.005 of the objective taken as ties, the simpler setting kept).
SPACE = {"smooth": [0.005], "level": [0.6, 0.8, 1.0, 1.25], "open": [0.005, 0.01], "close": [0.02, 0.04, 0.06],
         "centre": [0.15, 0.2, 0.25], "merge": [0.06, 0.08, 0.1, 0.15], "compact": [0, 0.5]}
SHIPPED = dict(BEFORE, smooth=0.005, level=1.0, open=0.01, close=0.04, centre=0.2, merge=0.15, compact=0)

# What each idea gave: the steps from today's decision to the shipped one, then the shipped
# one without each idea, then ideas tried on top of it and left out.
STEPS = [
    ("before (subject.h as it was)", {}),
    ("+ level at the mean, less smoothing, closing", {"smooth": 0.005, "level": 1.0, "close": 0.04}),
    ("+ centre prior", {"centre": 0.2}),
    ("+ fragments merged (shipped)", {"merge": 0.15, "compact": 0}),
]
WITHOUT = [("without the centre prior", {"centre": 0}), ("without merging", {"merge": 0}),
           ("without the opening", {"open": 0}),
           ("level 1.5 times the mean, as before", {"level": 1.5})]
TRIED = [("ranked with compactness (fill ** 0.5)", {"compact": 0.5}),
         ("mask: only parts holding 0.3 of the first", {"keep": 0.3}),
         ("border slivers dropped (under 0.05 of the side)", {"sliver": 0.05}),
         ("hysteresis (grown down to 0.5 of the level)", {"low": 0.5}),
         ("level at least 0.5 of Otsu's", {"otsu": 0.5}),
         ("level at least 0.2 of the peak", {"peak": 0.2}),
         ("box trimmed to the weight's 2 % tails", {"trim": 0.02}),
         ("detail to the power 0.5", {"focus": 0.5}),
         ("heavier-tailed centre prior (Cauchy)", {"centre": 0.2, "cshape": "cauchy"})]


def print_steps():
    def row(name, p):
        out = both(p)[1]
        print(f"  {name:<52}" + "".join(f"  {h}: {out[h][0]:.2f} {out[h][1]:.2f} {out[h][2]:.2f}" for h in "AB"))
    print("(each half: share with IoU >= 0.5, mean IoU, mask in box)")
    p = dict(BEFORE)
    for name, change in STEPS:
        p.update(change)
        row(name, p)
    for name, change in WITHOUT + TRIED:
        row(name, dict(SHIPPED, **change))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("work")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--decide-at", type=int, default=1024)
    parser.add_argument("--show", help="a setting (JSON) to report on both halves, nothing chosen")
    parser.add_argument("--table", help="a space (JSON) measured whole on both halves")
    parser.add_argument("--steps", action="store_true", help="what each idea gave, on both halves")
    parser.add_argument("--space", help="a space (JSON: lists by name) searched over BEFORE")
    args = parser.parse_args()
    cases = q.load_cases(args.work, None, args.decide_at, ["photographs"])
    cache = os.path.join(args.work, "quality-cache")
    for c in cases:
        _grids[c.stem] = grid_of(c, cache)
    _cases.update({h: [c for c in cases if c.half == h] for h in "AB"})
    if args.show:
        p = dict(BEFORE, **json.loads(args.show))
        for h in "AB":
            report("setting", h, p)
        return
    pool = multiprocessing.Pool(args.jobs)
    if args.table:
        # Every setting of the space on both halves, one JSON line each, to choose from afterwards.
        for p, out in pool.imap(both, [dict(BEFORE, **p) for p in settings(json.loads(args.table))], chunksize=4):
            print(json.dumps({"p": p, "scores": out}), flush=True)
        return
    if args.steps:
        print_steps()
        return
    space = json.loads(args.space) if args.space else SPACE
    for tune, test in (("A", "B"), ("B", "A")):
        best, value = best_of(pool, tune, {k: space.get(k, [v]) for k, v in dict(BEFORE, **space).items()})
        print(f"chosen on {tune} ({value:.3f}): {json.dumps(best)}")
        report("before", test, BEFORE)
        report("chosen", test, best)


if __name__ == "__main__":
    main()
