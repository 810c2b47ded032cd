#!/usr/bin/python3
"""The subject crop and focal point as regions/src/subject_crop.cpp takes them, in numpy on the
same grid (blocks of the map, the detail gathered and scaled), so that a setting found here
gives the C++ figure: every setting chosen on one half of the labelled photographs, reported on
the other, then the swap. Also the cues tried and dropped, each held out the same way.
Usage: crop_search.py WORK [--jobs N] [--cues]
  (WORK as quality.py takes it; PYTHONPATH holding the orlivane package and bench/peers)"""
import numpy as np
from scipy import ndimage

import quality as q
import setting_grid

GRID_SIDE = 512


def box_mean(a, r):
    return a if r < 1 else ndimage.uniform_filter(a, size=2 * r + 1, mode="nearest")


def block_means(a, f):
    h, w = a.shape[:2]
    gh, gw = -(-h // f), -(-w // f)
    pad = np.zeros((gh * f, gw * f) + a.shape[2:])
    count = np.zeros((gh * f, gw * f))
    pad[:h, :w] = a
    count[:h, :w] = 1
    s = pad.reshape(gh, f, gw, f, *a.shape[2:]).sum(axis=(1, 3))
    c = count.reshape(gh, f, gw, f).sum(axis=(1, 3))
    return s / (c if a.ndim == 2 else c[..., None])


def grid_of(case):
    """subject_grid.cpp's buildGrid: block means of the map and of the fine detail, the detail
    gathered over a 64th of the shorter side and scaled by its 99th percentile, at most 1."""
    if not hasattr(case, "_grid"):
        m = np.where(case.map > 0, case.map, 0.0).astype(np.float64)
        h, w = m.shape
        f = max(1, -(-max(w, h) // GRID_SIDE))
        g = case.picture.astype(np.float64) @ np.array([0.299, 0.587, 0.114])
        d = np.abs(g - box_mean(g, 1))
        gm, gd = block_means(m, f), block_means(d, f)
        gd = np.maximum(box_mean(gd, max(1, round(min(gd.shape) / 64))), 0)
        gd = np.minimum(gd / max(np.percentile(gd, 99), 1e-9), 1.0)
        p = block_means(case.picture.astype(np.float64), f)
        case._grid = {"f": f, "map": gm, "focus": gd, "rgb": p}
    return case._grid


def window_sums(t, cw, ch):
    return ((t[ch:, cw:] - t[:-ch, cw:]) - t[ch:, :-cw]) + t[:-ch, :-cw]


def aspect_window(w, h, aspect):
    aw, ah = aspect
    return (max(1, h * aw // ah), h) if w * ah >= h * aw else (w, max(1, w * ah // aw))


def cue(grid, p):
    """The weights: the map times the focus to a power, times optional cues."""
    w = grid["map"] * grid["focus"] ** p.get("focus", 0.5)
    if p.get("sat"):
        rgb = grid["rgb"]
        w = w * (0.5 + (rgb.max(2) - rgb.min(2)) / 255.0) ** p["sat"]
    if p.get("skin"):
        r, g, b = (grid["rgb"][..., i] for i in range(3))
        skin = (r > 95) & (g > 40) & (b > 20) & (r > g) & (r > b) & (r - np.minimum(g, b) > 15) & (abs(r - g) > 15)
        w = w * (1 + p["skin"] * skin)
    if p.get("prior"):
        # The centre prior: a Gaussian of `prior` times each side.
        h, wd = w.shape
        gx = np.exp(-0.5 * (((np.arange(wd) + 0.5) / wd - 0.5) / p["prior"]) ** 2)
        gy = np.exp(-0.5 * (((np.arange(h) + 0.5) / h - 0.5) / p.get("prior_y", p["prior"])) ** 2)
        w = w * gy[:, None] * gx[None, :]
    return w


def scored(case, p, cw, ch):
    """Each window's score (its weight less the edge-cut penalty), and what the rule needs."""
    key = ("scored", p.get("focus", 0.5), p.get("sat", 0), p.get("skin", 0), p.get("edge", 0.25), p.get("prior", 0),
           p.get("prior_y"), cw, ch)
    if key in case.__dict__:
        return case.__dict__[key]
    grid = grid_of(case)
    w = cue(grid, p)
    h, wd = w.shape
    t = np.zeros((h + 1, wd + 1))
    t[1:, 1:] = w.cumsum(1).cumsum(0)
    total = w.sum()
    sums = window_sums(t, cw, ch)
    most = sums.max()
    band = min(max(1, round(min(wd, h) / 100)), cw, ch)
    cols, rows = window_sums(t, band, ch), window_sums(t, cw, band)
    ny, nx = sums.shape
    sides = (cols[:ny, :nx] + cols[:ny, cw - band:cw - band + nx]) / (band * ch) + \
        (rows[:ny, :nx] + rows[ch - band:ch - band + ny, :nx]) / (band * cw)
    edge = p.get("edge", 0.25)
    score = sums - edge * most / (total / w.size) / 4 * sides if total > 0 else sums
    cx = (w.sum(0) * (np.arange(wd) + 0.5)).sum() / total if total > 0 else wd / 2
    cy = (w.sum(1) * (np.arange(h) + 0.5)).sum() / total if total > 0 else h / 2
    out = {"score": score, "total": total, "centroid": (cx, cy), "grid": (wd, h), "sums": sums}
    case.__dict__[key] = out
    return out


def grid_window(case, p, cw, ch):
    """The rule on the grid: (x, y) of a cw x ch window."""
    s = scored(case, p, cw, ch)
    wd, h = s["grid"]
    centre = ((wd - cw) // 2, (h - ch) // 2)
    if not s["total"] > 0:
        return centre
    score = s["score"]
    ny, nx = score.shape
    ys, xs = np.mgrid[0:ny, 0:nx]
    if p.get("dist"):
        # A pull toward the centre: the best weight times the squared offset, in window sides.
        off = ((xs - centre[0]) / cw) ** 2 + ((ys - centre[1]) / ch) ** 2
        if p.get("linear"):
            off = np.sqrt(off)
        score = score - p["dist"] * np.abs(score.max()) * off
    best = score.max()
    if p.get("gain") is not None and p["gain"] >= 0:
        # The centre window unless the best beats it clearly.
        if best - score[centre[1], centre[0]] <= p["gain"] * abs(best):
            return centre
    tied = score >= best - abs(best) * p.get("tie", 0.08)
    pull = p.get("pull", "mass")
    if pull == "mass":
        tx, ty = s["centroid"][0] - cw / 2, s["centroid"][1] - ch / 2
    else:
        tx, ty = centre
    d = ((xs - tx) ** 2 + (ys - ty) ** 2).astype(np.float64)
    d[~tied] = np.inf
    y, x = np.unravel_index(np.argmin(d), d.shape)
    return int(x), int(y)


def place(centre, side, room):
    """window_placement.h's placedOnPicture along one side (rounded half away from zero)."""
    v = centre - side / 2
    return int(min(max(0, int(np.copysign(np.floor(abs(v) + 0.5), v))), room - side))


def candidate_crop(p):
    def decide(case, aspect):
        grid = grid_of(case)
        gh, gw = grid["map"].shape
        cw, ch = aspect_window(gw, gh, aspect)
        pw, ph = aspect_window(case.width, case.height, aspect)
        x, y = grid_window(case, p, cw, ch)
        sx, sy = case.width / gw, case.height / gh
        return (place((x + cw / 2) * sx, pw, case.width), place((y + ch / 2) * sy, ph, case.height), pw, ph)
    return decide


def side_on_map(side, picture, grid):
    v = side / (picture / grid)
    return max(1, int(np.floor(v + 0.5)))


def candidate_scaled(p, min_scale, keep, step=0.05):
    """subjectCrops' first crop: the smallest scale down to min_scale whose decision keeps
    `keep` of the weight the full window's decision holds."""
    def decide(case, aspect):
        grid = grid_of(case)
        gh, gw = grid["map"].shape
        cw, ch = aspect_window(gw, gh, aspect)
        pw, ph = aspect_window(case.width, case.height, aspect)
        x, y = grid_window(case, p, cw, ch)
        full = scored(case, p, cw, ch)["sums"][y, x]
        pw0, ph0 = pw, ph
        k = 1
        while min_scale < 1 and full > 0:
            scale = max(min_scale, 1 - k * step)
            sw, sh = max(1, int(np.floor(pw0 * scale + 0.5))), max(1, int(np.floor(ph0 * scale + 0.5)))
            gcw, gch = min(side_on_map(sw, case.width, gw), gw), min(side_on_map(sh, case.height, gh), gh)
            if (gcw, gch) != (cw, ch):
                tx, ty = grid_window(case, p, gcw, gch)
                if scored(case, p, gcw, gch)["sums"][ty, tx] < keep * full:
                    break
                x, y, cw, ch = tx, ty, gcw, gch
            pw, ph = sw, sh
            if scale == min_scale:
                break
            k += 1
        sx, sy = case.width / gw, case.height / gh
        return (place((x + cw / 2) * sx, pw, case.width), place((y + ch / 2) * sy, ph, case.height), pw, ph)
    return decide


def candidate_point(p):
    """A point: the centre of the picture pulled toward the centre of a subject window (a
    square of `side` of the shorter side) by `toward`, on the grid, scaled to the picture."""
    def decide(case):
        grid = grid_of(case)
        gh, gw = grid["map"].shape
        side = max(1, round(min(gw, gh) * p["side"]))
        x, y = grid_window(case, p, side, side)
        px, py = (x + side / 2) / gw, (y + side / 2) / gh
        t = p["toward"]
        fx, fy = 0.5 + t * (px - 0.5), 0.5 + t * (py - 0.5)
        return {"focus": (fx * case.width, fy * case.height), "box": None, "mask": np.zeros((1, 1), bool)}
    return decide


def _crop_mean(job):
    half, p = job
    return q.crop_scores(setting_grid.CASES[half], candidate_crop(p)).mean()


def _scaled_score(job):
    half, (p, min_scale, keep) = job
    crops = [(c, candidate_scaled(p, min_scale, keep)(c, a)) for c in setting_grid.CASES[half]
             for a in q.ASPECTS]
    return np.mean([q.iou(k, c.box) for c, k in crops]), np.mean([q.kept(k, c.box) for c, k in crops])


def _forget(cases):
    """Drops the cached window scores: the point's many window sizes would fill memory."""
    for c in cases:
        for k in [k for k in c.__dict__ if isinstance(k, tuple) and k[0] == "scored"]:
            del c.__dict__[k]


def _point_score(job):
    half, p = job
    score = q.subject_scores(setting_grid.CASES[half], candidate_point(p))[0]
    _forget(setting_grid.CASES[half])
    return score


def fmt(s):
    return f"{s.mean():.3f} {np.mean(s >= 0.98):.2f}"


CROP_SPACE = {"focus": [0.5, 1], "edge": [0, 0.25], "tie": [0.04, 0.08], "pull": ["mass", "centre"],
              "gain": [None, 0.05, 0.1], "dist": [0, 0.4, 1, 1.5, 2.5],
              "prior": [0, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5, 0.7]}
POINT_SPACE = {"side": [0.2, 0.3, 0.5], "toward": [0.5, 1.0], "gain": [None, 0.35, 0.5, 0.7],
               "dist": [0], "prior": [0, 0.25, 0.5], "focus": [0.5], "tie": [0.04]}


def main():
    parser = setting_grid.arguments("photographs")
    parser.add_argument("--cues", action="store_true", help="only what each cue gives, held out")
    parser.add_argument("--peers")
    parser.add_argument("--points-only", action="store_true")
    parser.add_argument("--cue", help="with --cues, only the rows whose name holds this")
    parser.add_argument("--scales", action="store_true", help="only subjectCrops' smaller windows")
    args = parser.parse_args()
    halves, pool = setting_grid.halves_and_pool(args)
    if args.points_only:
        return point_search(pool, halves)
    if args.scales:
        return scale_search(pool, halves)
    if args.cues:
        return cue_table(pool, halves, args.cue)
    peers = q.peer_deciders(args.peers)
    print("crops: chosen on one half, reported on the other (mean share kept, share >= 98 %)")
    for tune, test in (("A", "B"), ("B", "A")):
        top = []
        best, tuned = setting_grid.best_of(pool, _crop_mean, tune, CROP_SPACE, top)
        print(f"  chosen on {tune} ({tuned:.3f}): {best}")
        for score, p in top[1:]:
            print(f"      runner-up ({score:.3f}) on {test} {fmt(q.crop_scores(halves[test], candidate_crop(p)))}: {p}")
        row = f"    on {test}: subject {fmt(q.crop_scores(halves[test], candidate_crop(best)))}"
        row += f"  centre {fmt(q.crop_scores(halves[test], q.centre_crop))}"
        for name, decide in peers.items():
            row += f"  {name} {fmt(q.crop_scores(halves[test], decide))}"
        print(row)
        for aspect in q.ASPECTS:
            a = [c for c in halves[test]]
            mine = np.array([q.kept(candidate_crop(best)(c, aspect), c.box) /
                             q.best_kept(*candidate_crop(best)(c, aspect)[2:], c.box) for c in a])
            cen = np.array([q.kept(q.centre_crop(c, aspect), c.box) /
                            q.best_kept(*q.centre_crop(c, aspect)[2:], c.box) for c in a])
            print(f"      {aspect[0]}:{aspect[1]}  subject {mine.mean():.3f}  centre {cen.mean():.3f}")

    point_search(pool, halves)


CUES = {
    "the map alone (ties, nearest the centroid)": {"focus": [0], "edge": [0]},
    "+ what is in focus (fine detail)": {"edge": [0]},
    "+ focus, edge-cut penalty": {},
    "+ focus, edge, centre prior (shipped)": {"prior": [0.25, 0.35, 0.5, 0.7]},
    "centre prior alone (no focus, no edge)": {"focus": [0], "edge": [0], "prior": [0.25, 0.35, 0.5, 0.7]},
    "focus, edge, a centre prior of its own across and down": {"prior": [0.25, 0.35, 0.5, 0.7, 1],
                                                               "prior_y": [0.25, 0.35, 0.5, 0.7, 1]},
    "focus, edge, centre window unless beaten by a margin": {"gain": [0.05, 0.1, 0.2, 0.3]},
    "focus, edge, score less a distance to the centre": {"dist": [0.4, 1, 1.5, 2.5]},
    "shipped + saturation": {"prior": [0.5], "sat": [0.5, 1]},
    "shipped + skin tones": {"prior": [0.5], "skin": [0.5, 1]},
}


def cue_table(pool, halves, only=None):
    print("cues: each row's settings chosen on one half, reported on the other (mean kept, >= 98 %)")
    for name, fixed in CUES.items():
        if only and only not in name:
            continue
        space = {"focus": [0.5, 1], "edge": [0, 0.25], "tie": [0.04, 0.08], "pull": ["mass"]}
        space.update(fixed)
        row = f"  {name}:"
        for tune, test in (("A", "B"), ("B", "A")):
            best, _ = setting_grid.best_of(pool, _crop_mean, tune, space)
            row += f"  on {test} {fmt(q.crop_scores(halves[test], candidate_crop(best)))} {best}"
        print(row, flush=True)


SHIPPED = {"focus": 0.5, "edge": 0.25, "tie": 0.04, "pull": "mass", "prior": 0.5}


def scale_search(pool, halves):
    print("smaller windows (minScale 0.5): IoU with the subject's box, share of it kept; "
          "`keep` chosen on one half by IoU, reported on the other")
    keeps = [0.6, 0.7, 0.8, 0.85, 0.9, 0.95, 2.0]
    for tune, test in (("A", "B"), ("B", "A")):
        tuned = pool.map(_scaled_score, [(tune, (SHIPPED, 0.5, k)) for k in keeps])
        i = max(range(len(keeps)), key=lambda i: (tuned[i][0], -i))
        held = pool.map(_scaled_score, [(test, (SHIPPED, 0.5, k)) for k in keeps])
        print(f"  chosen on {tune}: keep {keeps[i]} (IoU {tuned[i][0]:.3f})")
        for k, (iou, kept) in zip(keeps, held):
            print(f"    on {test}: keep {k}: IoU {iou:.3f} kept {kept:.3f}")


def point_search(pool, halves):
    print("point in the subject's box: chosen on one half, reported on the other")
    for tune, test in (("A", "B"), ("B", "A")):
        best, tuned = setting_grid.best_of(pool, _point_score, tune, POINT_SPACE)
        f = q.subject_scores(halves[test], candidate_point(best))[0]
        print(f"  chosen on {tune} ({tuned:.3f}): {best}")
        print(f"    on {test}: point {f:.3f}  centre {q.centre_point_score(halves[test]):.3f}")


if __name__ == "__main__":
    main()
