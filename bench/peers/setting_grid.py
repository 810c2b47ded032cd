"""The held-out search both searches run (crop_search.py, cue_search.py): every combination of
a grid of settings scored on one half of the labelled photographs by a pool of workers, the best
reported on the other half."""
import argparse
import itertools
import multiprocessing

import quality as q

# The two halves, for the score functions the workers run (they are forked after it is filled).
CASES = {}


def arguments(kinds):
    """The options both take: WORK as quality.py takes it, and which photographs."""
    parser = argparse.ArgumentParser()
    parser.add_argument("work")
    parser.add_argument("--halves")
    parser.add_argument("--decide-at", type=int, default=1024)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--kinds", default=kinds)
    return parser


def halves_and_pool(args):
    """The labelled photographs by half (also into CASES), and the pool of workers."""
    cases = q.load_cases(args.work, args.halves, args.decide_at, args.kinds.split(","))
    halves = {h: [c for c in cases if c.half == h] for h in "AB"}
    CASES.update(halves)
    return halves, multiprocessing.Pool(args.jobs)


def grid(space):
    keys = list(space)
    for values in itertools.product(*(space[k] for k in keys)):
        yield dict(zip(keys, values))


def best_of(pool, score, half, space, top=None):
    """The setting of the space that scores most on the half (the first of those tied), and its
    score; `top`, when given, gets the best eight (score, setting)."""
    settings = list(grid(space))
    scores = pool.map(score, [(half, p) for p in settings], chunksize=4)
    order = sorted(range(len(settings)), key=lambda i: (-scores[i], i))
    if top is not None:
        top.extend((scores[i], settings[i]) for i in order[:8])
    return settings[order[0]], scores[order[0]]
