"""The tables of the temporal measures' study, from the rows `nrvqa --csv` gives on the clips of
corpus.py: near-repeats (mafd, mafd_block_max) on held pictures, pulsing blocks and clean motion;
concealment (grid_seam, grid_seam_change) on damaged streams against their clean twins, with
thresholds set on the other scenes (leave one scene out); hits (previous_hit) on the glitches of
Megamind_bugy.avi against clean clips with cuts and fast motion; and, for flicker, the whole
picture's mean luma from frame to frame.

    python3 measures/study/evaluate.py build/nrvqa CACHE
"""
import csv
import json
import math
import os
import subprocess
import sys
from collections import defaultdict
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus import DAMAGE, load  # noqa: E402

COLUMNS = ("mafd", "mafd_block_max", "grid_seam", "grid_seam_change", "previous_hit")


def rows_of(job):
    nrvqa, cache, clip = job
    out = os.path.join(cache, "rows", clip + ".csv")
    if not os.path.exists(out):
        subprocess.run([nrvqa, os.path.join(cache, clip + ".mkv"), "--csv", out + ".part", "--no-results", "-q",
                        "--threads", "2"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.rename(out + ".part", out)
    with open(out) as handle:
        table = list(csv.DictReader(handle))
    return clip, {c: np.array([float(r[c]) if r[c] != "" else math.nan for r in table]) for c in COLUMNS}


def mean_luma(job):
    cache, clip, w, h = job
    return clip, load(cache, clip, w, h).reshape(-1, w * h).mean(axis=1)


def quantiles(values):
    v = np.asarray(values)
    v = v[~np.isnan(v)]
    return f"{np.median(v):.3f} / {np.percentile(v, 95):.3f} / {v.max():.3f}"


def near_repeats(manifest, rows):
    print("\n## Near-repeats: held pictures (frames 41-80 of a hold), pulsing blocks, clean footage\n")
    def cut(clip, first, end=None):
        return {column: values[first:end] for column, values in rows[clip].items()}

    groups = {}
    for codec in ("x264", "x265", "mpeg2"):
        groups[f"held, {codec}"] = [cut(c, 41, 81) for c in manifest if c.endswith(".freeze." + codec)]
    for amplitude in (4, 10, 25):
        groups[f"pulse {amplitude} levels"] = [cut(c, 1) for c in manifest if c.endswith(f".pulse.{amplitude}")]
    groups["clean (every scene, codec)"] = [cut(c, 1) for c, r in manifest.items()
                                            if r["clean"] and not c.startswith("Megamind")]
    print("| frames | pairs | mafd p50 / p95 / max | mafd_block_max p50 / p95 / max |"
          " share with mafd <= 0.3 and block max <= 2.5 | <= 0.5 and <= 3 |")
    print("|---|---|---|---|---|---|")
    for name, parts in groups.items():
        mafd = np.concatenate([p["mafd"] for p in parts])
        block = np.concatenate([p["mafd_block_max"] for p in parts])
        low = np.mean((mafd <= 0.3) & (block <= 2.5))
        mid = np.mean((mafd <= 0.5) & (block <= 3))
        print(f"| {name} | {len(mafd)} | {quantiles(mafd)} | {quantiles(block)} | {low:.3f} | {mid:.3f} |")


def concealment(manifest, rows):
    print("\n## Signs of concealment: damaged clips against clean clips, leave one scene out\n")
    scenes = sorted({r["scene"] for r in manifest.values() if r["scene"] != "megamind"})
    damaged = [c for c, r in manifest.items() if r["kind"] in DAMAGE and r["impaired"]]
    clean = [c for c, r in manifest.items() if r["clean"] and r["scene"] in scenes]

    def peak(clip, column):
        return np.nanmax(rows[clip][column])

    measures = {"grid_seam": ("grid_seam",), "grid_seam_change": ("grid_seam_change",),
                "either": ("grid_seam", "grid_seam_change")}
    print("Per damaged clip its largest value over its frames, against a threshold just above the largest "
          "value of every clean clip of the other scenes; a clean clip is a false alarm when it passes the "
          "threshold set without its scene.\n")
    header = "| measure | " + " | ".join(f"{k} {s}" for k in DAMAGE for s in ("mild", "clear", "severe")) + \
             " | all damaged | false (clean clips) |"
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for name, columns in measures.items():
        caught = defaultdict(lambda: [0, 0])
        false = 0
        for scene in scenes:
            limits = {c: max(peak(n, c) for n in clean if manifest[n]["scene"] != scene) for c in columns}
            flagged = lambda clip: any(peak(clip, c) > limits[c] for c in columns)  # noqa: E731
            for clip in damaged:
                if manifest[clip]["scene"] == scene:
                    key = (manifest[clip]["kind"], manifest[clip]["strength"])
                    caught[key][1] += 1
                    caught[key][0] += flagged(clip)
            false += sum(flagged(n) for n in clean if manifest[n]["scene"] == scene)
        cells = [f"{caught[(k, s)][0]}/{caught[(k, s)][1]}" for k in DAMAGE for s in ("mild", "clear", "severe")]
        total = sum(v[0] for v in caught.values()), sum(v[1] for v in caught.values())
        print(f"| {name} | " + " | ".join(cells) + f" | {total[0]}/{total[1]} | {false}/{len(clean)} |")
    print("\nLargest value on a clean clip, per scene (what sets the thresholds):\n")
    print("| scene | " + " | ".join(COLUMNS[2:4]) + " |")
    print("|---|---|---|")
    for scene in scenes:
        print(f"| {scene} | " + " | ".join(f"{max(peak(n, c) for n in clean if manifest[n]['scene'] == scene):.3f}"
                                          for c in COLUMNS[2:4]) + " |")


def glitch_truth(cache):
    """Megamind_bugy's frames that differ from Megamind.avi by more than the two encodes do: 20
    pixels off by more than 40 levels from the nearest of the three frames of Megamind.avi around
    it (the two are separate encodes, one frame apart in places), and its frames that repeat the
    one before (mean difference under 0.2) where Megamind.avi moves (mean difference over 1)."""
    good = load(cache, "Megamind", 720, 528).astype(np.int16)
    bad = load(cache, "Megamind_bugy", 720, 528).astype(np.int16)
    drawn, repeated = [], []
    for n in range(len(bad)):
        near = [good[m] for m in (n - 1, n, n + 1) if 0 <= m < len(good)]
        match = min(near, key=lambda g: np.abs(bad[n] - g).mean())
        if (np.abs(bad[n] - match) > 40).sum() > 20:
            drawn.append(n)
        elif 0 < n < len(good) and np.abs(bad[n] - bad[n - 1]).mean() < 0.2 and np.abs(good[n] - good[n - 1]).mean() > 1:
            repeated.append(n)
    return drawn, repeated


def hits(manifest, rows, cache):
    print("\n## Hits: Megamind_bugy's one-frame glitches against clean clips\n")
    drawn, repeated = glitch_truth(cache)
    score = rows["Megamind_bugy"]["previous_hit"]
    glitch = np.array([score[g + 1] for g in drawn])
    others = [score[f + 1] for f in range(len(score) - 1)
              if f not in drawn and f not in repeated and not math.isnan(score[f + 1])]
    clean = {c: rows[c]["previous_hit"] for c, r in manifest.items() if r["clean"] and c != "Megamind_bugy"}
    per_scene = defaultdict(float)
    frames = 0
    seconds = 0.0
    for clip, values in clean.items():
        per_scene[manifest[clip]["scene"]] = max(per_scene[manifest[clip]["scene"]], np.nanmax(values))
        frames += len(values)
        seconds += len(values) / float(eval(manifest[clip]["rate"]))
    print(f"{len(drawn)} drawn glitches (frames {', '.join(map(str, drawn))}); repeated frames: "
          f"{', '.join(map(str, repeated))}.\n")
    print("Glitch scores (row of the frame after each): " + ", ".join(f"{g}: {v:.2f}" for g, v in zip(drawn, glitch)))
    print(f"\nOther frames of Megamind_bugy: largest {max(others):.2f}. Largest on a clean clip, per scene: " +
          ", ".join(f"{s} {v:.2f}" for s, v in sorted(per_scene.items())) + "\n")
    everything = np.concatenate(list(clean.values()))
    everything = everything[~np.isnan(everything)]
    print("| threshold | glitches caught | other Megamind_bugy frames above | clean frames above "
          f"(of {len(everything)}, {seconds / 60:.1f} min) | clean clips with one |")
    print("|---|---|---|---|---|")
    for limit in (4, 6, 8, 10, 12, 16):
        above = sum((v > limit).any() for v in clean.values())
        print(f"| {limit} | {(glitch > limit).sum()}/{len(drawn)} | {sum(o > limit for o in others)} | "
              f"{(everything > limit).sum()} | {above}/{len(clean)} |")


def flicker(manifest, cache):
    print("\n## Flicker: the whole picture's mean luma from frame to frame (the spatial luma_mean)\n")
    clips = [(cache, c, *r["size"]) for c, r in manifest.items()
             if r["kind"] == "flicker" or c.endswith(".moving.x264") or c.endswith(".h264ts")]
    with Pool(8) as pool:
        means = dict(pool.map(mean_luma, clips))
    print("| clip | |change of the mean| p90 | sign reversals of changes over 0.5 a second |")
    print("|---|---|---|")
    for clip in sorted(means):
        step = np.diff(means[clip])
        reversals = sum(step[i] * step[i - 1] < 0 and min(abs(step[i]), abs(step[i - 1])) > 0.5
                        for i in range(1, len(step)))
        rate = float(eval(manifest[clip]["rate"]))
        print(f"| {clip} | {np.percentile(np.abs(step), 90):.3f} | {reversals / len(step) * rate:.2f} |")


def main():
    nrvqa, cache = sys.argv[1], sys.argv[2]
    manifest = {r["clip"]: r for r in json.load(open(os.path.join(cache, "manifest.json")))}
    os.makedirs(os.path.join(cache, "rows"), exist_ok=True)
    with Pool(8) as pool:
        rows = dict(pool.map(rows_of, [(nrvqa, cache, c) for c in manifest]))
    near_repeats(manifest, rows)
    concealment(manifest, rows)
    hits(manifest, rows, cache)
    if "--flicker" in sys.argv:
        flicker(manifest, cache)


if __name__ == "__main__":
    main()
