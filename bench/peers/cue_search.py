#!/usr/bin/python3
"""Cues for the decisions tried on the labelled photographs: each setting chosen on one half,
reported on the other. Prototypes in numpy and scipy (python3-scipy) over the map and the
reduced picture, for trying cues before they are written in C++; make bench does not run it.
Usage: cue_search.py WORK [--kinds photographs,windows] [--jobs N]
  (WORK as quality.py takes it; PYTHONPATH holding the orlivane package and bench/peers)"""
import numpy as np
from scipy import ndimage

import quality as q
import setting_grid


def box_blur(a, radius):
    if radius < 1:
        return a
    return ndimage.uniform_filter(a, size=2 * radius + 1, mode="nearest")


def detail(case):
    """What is in focus: fine detail (the gray's difference from its 3 x 3 mean), gathered
    over a neighbourhood so that texture and edges of a sharp object count alike."""
    if not hasattr(case, "_detail"):
        g = case.picture.astype(np.float64) @ np.array([0.299, 0.587, 0.114])
        hp = np.abs(g - box_blur(g, 1))
        r = max(1, round(min(g.shape) / 64))
        d = box_blur(hp, r)
        d = np.maximum(d, 0)
        case._detail = d / max(np.percentile(d, 99), 1e-9)
    return case._detail


def saturation(case):
    if not hasattr(case, "_sat"):
        p = case.picture.astype(np.float64)
        mx, mn = p.max(axis=2), p.min(axis=2)
        case._sat = (mx - mn) / 255.0
    return case._sat


def score_map(case, p):
    key = ("score", p.get("focus", 0), p.get("sat", 0))
    if key not in case.__dict__:
        case.__dict__[key] = raw_score_map(case, p)
    return case.__dict__[key]


def mass_centre(case, p, s):
    key = ("centre", p.get("focus", 0), p.get("sat", 0))
    if key not in case.__dict__:
        tot = s.sum()
        h, w = s.shape
        case.__dict__[key] = ((s.sum(0) * (np.arange(w) + 0.5)).sum() / tot, (s.sum(1) * (np.arange(h) + 0.5)).sum() / tot) \
            if tot > 0 else (w / 2, h / 2)
    return case.__dict__[key]


def raw_score_map(case, p):
    s = case.map / 255.0
    if p.get("focus", 0):
        s = s * np.minimum(detail(case), 1.0) ** p["focus"]
    if p.get("sat", 0):
        s = s * (0.5 + saturation(case)) ** p["sat"]
    return s


def window_sums(s, cw, ch):
    t = np.zeros((s.shape[0] + 1, s.shape[1] + 1))
    t[1:, 1:] = s.cumsum(0).cumsum(1)
    return t[ch:, cw:] - t[:-ch, cw:] - t[ch:, :-cw] + t[:-ch, :-cw]


def candidate_crop(p):
    def decide(case, aspect):
        h, w = case.map.shape
        W, H = case.width, case.height
        pw, ph = q.window_size(W, H, aspect)
        cw, ch = max(1, min(w, round(pw * w / W))), max(1, min(h, round(ph * h / H)))
        s = score_map(case, p)
        if p.get("subject"):
            # Only what the cleaned mask keeps (all its parts, or the first region alone).
            key = ("subject", p["subject"], p.get("focus", 0), p.get("sat", 0))
            if key not in case.__dict__:
                found = candidate_subject({"focus": p.get("focus", 0), "sat": p.get("sat", 0)})(case)
                keep = found["mask"] if p["subject"] == "mask" else found["first"]
                case.__dict__[key] = s * (0.1 + keep)
            s = case.__dict__[key]
        sums = window_sums(s, cw, ch)
        if p.get("edge", 0):
            # Saliency on the window's edges: a cut through what stands out.
            band = max(1, round(min(w, h) / 100))
            cols = window_sums(s, band, ch)  # (h-ch+1, w-band+1): a vertical band at each x
            rows = window_sums(s, cw, band)
            ny, nx = sums.shape
            left = cols[:ny, :nx]
            right = cols[:ny, cw - band:cw - band + nx]
            top = rows[:ny, :nx]
            bottom = rows[ch - band:ch - band + ny, :nx]
            perimeter = (left + right) / (band * ch) + (top + bottom) / (band * cw)
            sums = sums - p["edge"] * perimeter * sums.max() / max(1e-9, s.mean() * 4) / 4
        ny, nx = sums.shape
        ys, xs = np.mgrid[0:ny, 0:nx]
        cx, cy = (w - cw) / 2, (h - ch) / 2
        most = sums.max()
        tied = sums >= most * (1 - p.get("tie", 0.04))
        pull = p.get("pull", "centre")
        if pull == "centre":
            tx, ty = cx, cy
        else:
            mx, my = mass_centre(case, p, s)
            tx, ty = mx - cw / 2, my - ch / 2
            if pull == "between":  # half way from the centre to the weights' centroid
                tx, ty = (tx + cx) / 2, (ty + cy) / 2
        d = (xs - tx) ** 2 + (ys - ty) ** 2
        d[~tied] = np.inf
        y, x = np.unravel_index(np.argmin(d), d.shape)
        # The centre crop unless the window beats it clearly.
        if p.get("centre_gain", 0):
            centre_sum = sums[int(round(cy)), int(round(cx))]
            if most < centre_sum * (1 + p["centre_gain"]):
                x, y = int(round(cx)), int(round(cy))
        X = int(np.clip(round((x + cw / 2) * W / w - pw / 2), 0, W - pw))
        Y = int(np.clip(round((y + ch / 2) * H / h - ph / 2), 0, H - ph))
        return (X, Y, pw, ph)
    return decide


def holes_filled(m):
    return ndimage.binary_fill_holes(m)


def candidate_subject(p):
    def decide(case):
        s = score_map(case, p)
        h, w = s.shape
        side = min(h, w)
        sm = box_blur(s, max(1, round(side * p.get("smooth", 0.02))))
        level = p.get("level", 2.0) * sm.mean()
        m = sm > level
        k = max(1, round(side * p.get("morph", 0.01)))
        size = 2 * k + 1
        m = ndimage.maximum_filter(ndimage.minimum_filter(m, size, mode="nearest"), size, mode="nearest")
        m = ndimage.minimum_filter(ndimage.maximum_filter(m, size, mode="constant", cval=0), size, mode="constant", cval=1)
        m = holes_filled(m)
        labels, n = ndimage.label(m, np.ones((3, 3)))
        best, region_box, focus, first = -1, None, None, None
        out = np.zeros_like(m)
        sx, sy = case.scale
        for i, sl in enumerate(ndimage.find_objects(labels), 1):
            part = labels[sl] == i
            pixels = part.sum()
            if pixels < p.get("smallest", 0.005) * h * w:
                continue
            if p.get("sliver"):
                # A thin strip along the picture's edge: background cut by the frame.
                bh_, bw_ = part.shape
                along_x = (sl[0].start == 0 or sl[0].stop == h) and bh_ < p["sliver"] * h
                along_y = (sl[1].start == 0 or sl[1].stop == w) and bw_ < p["sliver"] * w
                if along_x or along_y:
                    continue
            mass = s[sl][part].sum()
            bh, bw = part.shape
            compact = pixels / (bh * bw)
            rank = mass * compact ** p.get("compact", 0.5)
            out[sl] |= part
            if rank > best:
                best = rank
                first = (labels == i)
                region_box = (round(sl[1].start * sx), round(sl[0].start * sy), round(bw * sx), round(bh * sy))
                ys, xs = np.nonzero(part)
                wts = s[sl][part]
                focus = (((xs + sl[1].start + 0.5) * wts).sum() / wts.sum() * sx,
                         ((ys + sl[0].start + 0.5) * wts).sum() / wts.sum() * sy)
        if p.get("point") == "mask" and out.any():
            # The weights' centroid over what the cleaned mask keeps: scattered texture left out.
            wts = s * out
            ys, xs = np.nonzero(out)
            focus = (((xs + 0.5) * wts[ys, xs]).sum() / wts[ys, xs].sum() * sx,
                     ((ys + 0.5) * wts[ys, xs]).sum() / wts[ys, xs].sum() * sy) if wts.sum() > 0 else focus
        if p.get("point") == "all" or focus is None:
            mx, my = mass_centre(case, p, s)
            focus = (mx * sx, my * sy)
        return {"focus": focus, "box": region_box, "mask": out, "first": first if first is not None else out}
    return decide


def _crop_mean(job):
    half, p = job
    return q.crop_scores(setting_grid.CASES[half], candidate_crop(p)).mean()


def _subject_sum(job):
    half, p = job
    return sum(q.subject_scores(setting_grid.CASES[half], candidate_subject(p)))


def main():
    args = setting_grid.arguments("photographs,windows").parse_args()
    halves, pool = setting_grid.halves_and_pool(args)
    crop_space = {"focus": [0, 0.5, 1], "subject": [0, "first"], "edge": [0, 0.25, 0.5, 1],
                  "tie": [0.02, 0.04, 0.08], "pull": ["centre", "mass"], "centre_gain": [0, 0.1]}
    print("crops: chosen on one half, reported on the other (mean share kept, share >= 98 %)")
    for tune, test in (("A", "B"), ("B", "A")):
        best, tuned = setting_grid.best_of(pool, _crop_mean, tune, crop_space)
        s = q.crop_scores(halves[test], candidate_crop(best))
        base = q.crop_scores(halves[test], q.shipped_crop)
        centre = q.crop_scores(halves[test], q.centre_crop)
        print(f"  tuned on {tune} ({tuned:.3f}): {best}")
        print(f"    on {test}: cues {s.mean():.3f} {np.mean(s >= 0.98):.2f}  shipped {base.mean():.3f} "
              f"{np.mean(base >= 0.98):.2f}  centre {centre.mean():.3f} {np.mean(centre >= 0.98):.2f}")
    subject_space = {"focus": [0, 0.5, 1, 2], "smooth": [0.01, 0.03, 0.06], "level": [1.5, 2.0, 3.0],
                     "morph": [0.005, 0.015], "compact": [0, 0.5, 1], "point": ["region", "all"]}
    print("subject: chosen on one half (sum of the three figures), reported on the other")
    for tune, test in (("A", "B"), ("B", "A")):
        best, tuned = setting_grid.best_of(pool, _subject_sum, tune, subject_space)
        f, b, m = q.subject_scores(halves[test], candidate_subject(best))
        f0, b0, m0 = q.subject_scores(halves[test], q.shipped_subject)
        print(f"  tuned on {tune}: {best}")
        print(f"    on {test}: cues {f:.2f} {b:.2f} {m:.2f}  shipped {f0:.2f} {b0:.2f} {m0:.2f}  "
              f"centre point {q.centre_point_score(halves[test]):.2f}")


if __name__ == "__main__":
    main()
