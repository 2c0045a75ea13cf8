"""The candidate signs of concealment that the study compared before grid_seam and
grid_seam_change were chosen, computed with numpy on the clips of corpus.py, each judged as
evaluate.py judges the chosen ones: a damaged clip is caught when its largest value over its frames
passes the largest value of every clean clip of the other scenes (leave one scene out); a clean
clip is a false alarm when it passes the threshold set without its scene.

    python3 measures/study/candidates.py CACHE
"""
import json
import os
import sys
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus import DAMAGE, load  # noqa: E402


def blocks(a, side=16):
    h, w = a.shape
    return a[:h // side * side, :w // side * side].reshape(h // side, side, w // side, side).sum(axis=(1, 3))


def longest_run(mask):
    best = 0
    for row in mask:
        run = 0
        for v in row:
            run = run + 1 if v else 0
            best = max(best, run)
    return best


def best_runs(scores):
    """The largest sum over a run of consecutive segments of one line (0 if none gains)."""
    best = np.zeros(scores.shape[0])
    run = np.zeros(scores.shape[0])
    for j in range(scores.shape[1]):
        run = np.maximum(0, run + scores[:, j])
        best = np.maximum(best, run)
    return best.max() if len(best) else 0.0


def lines(p, vertical=False):
    """Per horizontal grid line y = 16k (or column, for vertical): the step across it and the mean
    of the steps beside it, per pixel, on whole 16-pixel segments."""
    q = p.T if vertical else p
    h, w = q.shape
    k = np.arange(16, h - 1, 16)
    width = w // 16 * 16
    across = np.abs(q[k] - q[k - 1])[:, :width]
    above = np.abs(q[k - 1] - q[k - 2])[:, :width]
    below = np.abs(q[k + 1] - q[k])[:, :width]
    return k, across, above, below


def segments(e):
    return e.reshape(e.shape[0], -1, 16).mean(axis=2)


def seam_family(p, name):
    """Grid-line discontinuities of a picture p (the frame, or its change): the chosen form and
    the variants that were tried beside it."""
    out = {}
    for vertical in (False, True):
        tag = name + ("-vertical" if vertical else "")
        k, across, above, below = lines(p, vertical)
        if len(k) == 0 or across.shape[1] == 0:
            continue
        n = across.shape[1] // 16
        excess = across - (above + below) / 2
        out[tag + ": best run, allowance 2 (chosen)"] = best_runs(segments(excess) - 2) / n
        out[tag + ": best run, allowance 1"] = best_runs(segments(excess) - 1) / n
        out[tag + ": best run, allowance 4"] = best_runs(segments(excess) - 4) / n
        out[tag + ": whole line"] = excess.mean(axis=1).max()
        out[tag + ": best run, larger step beside"] = best_runs(segments(across - np.maximum(above, below)) - 2) / n
        edged = segments(across) > 2 * segments((above + below) / 2) + 2
        out[tag + ": longest run of edged segments"] = longest_run(edged) / n
    return out


def frame_candidates(cur, prev, moved_before):
    c = cur.astype(np.int32)
    change = c - prev
    d = np.abs(change)
    m = {}
    m.update(seam_family(c, "grid seam"))
    m.update(seam_family(change, "grid seam of the change"))
    block = blocks(d) / 256.0
    still = blocks(d) == 0
    moving = block > 2
    up = np.zeros_like(moving)
    up[1:] = moving[:-1]
    down = np.zeros_like(moving)
    down[:-1] = moving[1:]
    m["frozen blocks between moving ones (share)"] = (still & up & down).mean()
    m["frozen blocks between moving ones (longest run)"] = longest_run(still & up & down)
    if moved_before is not None:
        m["blocks frozen that moved before (longest run)"] = longest_run(still & moved_before)
    return m, moving


def clip_candidates(job):
    cache, clip, w, h = job
    frames = load(cache, clip, w, h)
    peaks = {}
    moved = None
    for i in range(1, len(frames)):
        m, moved = frame_candidates(frames[i], frames[i - 1].astype(np.int32), moved)
        for key, value in m.items():
            peaks[key] = max(peaks.get(key, -np.inf), value)
    return clip, peaks


def main():
    cache = sys.argv[1]
    manifest = {r["clip"]: r for r in json.load(open(os.path.join(cache, "manifest.json")))}
    scenes = sorted({r["scene"] for r in manifest.values() if r["scene"] != "megamind"})
    damaged = [c for c, r in manifest.items() if r["kind"] in DAMAGE and r["impaired"]]
    clean = [c for c, r in manifest.items() if r["clean"] and r["scene"] in scenes]
    with Pool(12) as pool:
        peaks = dict(pool.map(clip_candidates, [(cache, c, *manifest[c]["size"]) for c in damaged + clean]))
    results = []
    for key in peaks[clean[0]]:
        caught = false = 0
        for scene in scenes:
            limit = max(peaks[n].get(key, -np.inf) for n in clean if manifest[n]["scene"] != scene)
            caught += sum(peaks[c].get(key, -np.inf) > limit for c in damaged if manifest[c]["scene"] == scene)
            false += sum(peaks[n].get(key, -np.inf) > limit for n in clean if manifest[n]["scene"] == scene)
        results.append((caught, -false, key))
    print(f"| candidate | damaged clips caught (of {len(damaged)}) | clean clips flagged (of {len(clean)}) |")
    print("|---|---|---|")
    for caught, false, key in sorted(results, reverse=True):
        print(f"| {key} | {caught} | {-false} |")


if __name__ == "__main__":
    main()
