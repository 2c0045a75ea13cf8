#!/usr/bin/python3
"""The evaluation of the event rules on the real-footage corpus (calibration/corpus.py): runs nrvqa
and FFmpeg's detectors on every clip in parallel, maps what each finds to event kinds, and prints
markdown tables per impairment and strength, for the clean clips, and per hour of clean footage.

    /usr/bin/python3 calibration/evaluate.py --nrvqa build/nrvqa [--cache DIR] [--profile FILE]
                                             [--jobs N] [--loso] [--no-ffmpeg] [--force]

What it leaves in the cache, under eval/: rows/CLIP.csv (nrvqa's --csv, every column it writes,
new ones included), nrvqa/CLIP.jsonl (its events), ffmpeg/CLIP.txt (the detectors' per-frame
metadata), and dump.csv: per clip p5, median and p95 of every nrvqa column and of FFmpeg's
measures, for designing measures.

--loso reports the rules leave one scene out: thresholds set on the other scenes, judged on the
held-out one. From Python, leave_one_scene_out(cache, nrvqa, fit) takes any fit(train) that
returns a profile (a dict of TOML tables, for nrvqa's --profile) or a function(rows) -> events, and
scores each scene with what was fitted without it.
"""

import argparse
import csv
import json
import math
import multiprocessing
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from footage import FAMILIES, THREADS, kinds_of, missing_tools, overlaps, read_manifest  # noqa: E402

import numpy as np  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STRENGTHS = ("mild", "clear", "severe")
FIFTEEN = ("blockiness", "spatial_activity", "letterbox", "pillarbox", "block_loss", "blur", "temporal_activity",
           "blackout", "freezing", "exposure", "contrast", "interlace", "noise", "slice", "flickering")


# ---- Running the tools --------------------------------------------------------------------------

def fps_of(record):
    return float(eval(str(record["fps"])))


def run_nrvqa(nrvqa, cache, record, out, profile=None, rows=True):
    """nrvqa's events (and rows) of one clip; returns its exit status."""
    os.makedirs(os.path.join(out, "nrvqa"), exist_ok=True)
    args = [nrvqa, os.path.join(cache, record["file"]), "--events",
            os.path.join(out, "nrvqa", record["clip"] + ".jsonl"), "--no-results", "-q", "--no-progress",
            "--threads", "1", "--fail-on", "error"]
    if rows:
        os.makedirs(os.path.join(out, "rows"), exist_ok=True)
        args += ["--csv", os.path.join(out, "rows", record["clip"] + ".csv")]
    if profile:
        args += ["--profile", profile]
    with tempfile.TemporaryDirectory() as scratch:
        status = subprocess.run(args, cwd=scratch, capture_output=True).returncode
    if status not in (0, 1):
        raise RuntimeError(f"nrvqa failed on {record['clip']} with status {status}")
    return status


DETECTORS = ("freezedetect=d=0.25,blackdetect=d=0.2,cropdetect=reset=1,blockdetect,blurdetect,idet,signalstats")


def run_ffmpeg(cache, record, out):
    """FFmpeg's detectors over one clip, their per-frame metadata into ffmpeg/CLIP.txt."""
    os.makedirs(os.path.join(out, "ffmpeg"), exist_ok=True)
    target = os.path.join(out, "ffmpeg", record["clip"] + ".txt")
    command = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-filter_threads", "1"] + THREADS + [
        "-i", os.path.join(cache, record["file"]), "-map", "0:v:0",
        "-vf", f"{DETECTORS},metadata=mode=print:file={target}", "-f", "null", "-"]
    subprocess.run(command, check=True, capture_output=True)


def analyse(job):
    nrvqa, cache, record, out, force, with_ffmpeg = job
    name = record["clip"]
    clip = os.path.join(cache, record["file"])
    stamp = os.path.getmtime(clip)

    def stale(path):
        return force or not os.path.exists(path) or os.path.getmtime(path) < stamp

    if stale(os.path.join(out, "rows", name + ".csv")) or stale(os.path.join(out, "nrvqa", name + ".jsonl")) \
            or os.path.getmtime(nrvqa) > os.path.getmtime(os.path.join(out, "nrvqa", name + ".jsonl")):
        run_nrvqa(nrvqa, cache, record, out)
    if with_ffmpeg and stale(os.path.join(out, "ffmpeg", name + ".txt")):
        run_ffmpeg(cache, record, out)
    return name


def run_all(nrvqa, cache, records, out, jobs, force=False, with_ffmpeg=True):
    work = [(nrvqa, cache, r, out, force, with_ffmpeg) for r in records]
    # The long splice first: it takes longest.
    work.sort(key=lambda job: -job[2]["frames"] * job[2]["width"] * job[2]["height"])
    with multiprocessing.Pool(jobs) as pool:
        for _ in pool.imap_unordered(analyse, work):
            pass


# ---- Reading what they found --------------------------------------------------------------------

def read_rows(path):
    """nrvqa's CSV as a dict of column name -> float array (empty cells NaN), every column kept,
    also those a later version adds after the fifteen."""
    with open(path, newline="") as handle:
        reader = csv.reader(handle)
        header = next(reader)
        values = [[float(v) if v != "" else math.nan for v in row] for row in reader]
    table = np.array(values, dtype=np.float64).reshape(-1, len(header))
    return {name: table[:, k] for k, name in enumerate(header)}


def read_events(path):
    with open(path) as handle:
        return [json.loads(line) for line in handle if line.strip()]


def read_ffmpeg(path):
    """The detectors' per-frame metadata: a list of dicts, one per frame, in frame order."""
    frames = []
    with open(path) as handle:
        for line in handle:
            if line.startswith("frame:"):
                frames.append({})
            elif "=" in line and frames:
                key, value = line.strip().split("=", 1)
                frames[-1][key] = value
    return frames


def runs(flags, rate, min_seconds, gap_seconds=0.0):
    """Inclusive frame ranges where flags hold for at least min_seconds, gaps up to gap_seconds
    bridged."""
    ranges = []
    for n, flag in enumerate(flags):
        if not flag:
            continue
        if ranges and n - ranges[-1][1] - 1 <= gap_seconds * rate:
            ranges[-1][1] = n
        else:
            ranges.append([n, n])
    return [r for r in ranges if (r[1] - r[0] + 1) / rate >= min_seconds]


def intervals(frames, start_key, end_key, rate, min_seconds):
    """Frame ranges of a detector that marks starts and ends by times (blackdetect, freezedetect),
    at least min_seconds long (blackdetect marks every black frame's start, whatever its duration
    option)."""
    found, start = [], None
    for meta in frames:
        if start_key in meta:
            start = float(meta[start_key])
        if end_key in meta and start is not None:
            found.append([round(start * rate), round(float(meta[end_key]) * rate) - 1])
            start = None
    if start is not None:
        found.append([round(start * rate), len(frames) - 1])
    return [r for r in found if (r[1] - r[0] + 1) / rate >= min_seconds - 1e-9]


def measure(frames, key):
    return np.array([float(m.get(key, "nan")) for m in frames])


# How FFmpeg's detectors answer the kinds. blackdetect and freezedetect use their defaults but the
# shortest durations of the matching rules; cropdetect's bars count as nrvqa's do (each bar at
# least 2.5 % of the height or width, for 1 s); idet's multi-frame verdict (top or bottom field
# first) for 0.5 s is interlace; signalstats' luma levels: the brightest tenth (YHIGH) at most 50
# is dark, the darkest tenth (YLOW) at least 190 bright, the two within 24 levels low contrast;
# brightness (YAVG) that reverses by 2 levels four times within a second flickers. blockdetect and
# blurdetect give scores without a stated threshold: theirs are fitted on the clean clips of the
# other scenes (FFMPEG_FITTED).
FFMPEG_KINDS = ("freeze", "black", "letterbox", "pillarbox", "blocking", "blur", "interlace", "dark", "bright",
                "low_contrast", "flicker")
FFMPEG_FITTED = {"blocking": "lavfi.block", "blur": "lavfi.blur"}


def ffmpeg_events(frames, record, fitted):
    rate = fps_of(record)
    width, height = record["width"], record["height"]
    events = []

    def add(kind, ranges):
        events.extend({"kind": kind, "start_frame": a, "end_frame": b, "severity": "warning"} for a, b in ranges)

    add("freeze", intervals(frames, "lavfi.freezedetect.freeze_start", "lavfi.freezedetect.freeze_end", rate, 0.25))
    black = intervals(frames, "lavfi.black_start", "lavfi.black_end", rate, 0.2)
    add("black", black)
    blackframe = np.zeros(len(frames), bool)
    for a, b in black:
        blackframe[a:b + 1] = True
    x1, x2 = measure(frames, "lavfi.cropdetect.x1"), measure(frames, "lavfi.cropdetect.x2")
    y1, y2 = measure(frames, "lavfi.cropdetect.y1"), measure(frames, "lavfi.cropdetect.y2")
    with np.errstate(invalid="ignore"):
        letter = (np.minimum(y1, height - 1 - y2) >= 0.025 * height) & ~blackframe
        pillar = (np.minimum(x1, width - 1 - x2) >= 0.025 * width) & ~blackframe
    add("letterbox", runs(letter, rate, 1.0, 0.5))
    add("pillarbox", runs(pillar, rate, 1.0, 0.5))
    for kind, key in FFMPEG_FITTED.items():
        if kind in fitted:
            with np.errstate(invalid="ignore"):
                add(kind, runs(measure(frames, key) >= fitted[kind], rate, 0.5 if kind == "blocking" else 1.0, 0.5))
    verdict = [m.get("lavfi.idet.multiple.current_frame") in ("tff", "bff") for m in frames]
    add("interlace", runs(verdict, rate, 0.5, 0.5))
    high, low = measure(frames, "lavfi.signalstats.YHIGH"), measure(frames, "lavfi.signalstats.YLOW")
    with np.errstate(invalid="ignore"):
        add("dark", runs((high <= 50) & ~blackframe, rate, 1.0, 0.5))
        add("bright", runs((low >= 190) & ~blackframe, rate, 1.0, 0.5))
        add("low_contrast", runs((high - low <= 24) & ~blackframe, rate, 1.0, 0.5))
    add("flicker", runs(reversals(measure(frames, "lavfi.signalstats.YAVG"), rate), rate, 0.5, 0.5))
    return events


def reversals(level, rate, step=2.0, count=4):
    """Frames within a second that holds `count` reversals of the brightness by `step` levels."""
    swings = np.zeros(len(level), bool)
    direction = 0
    for n in range(1, len(level)):
        delta = level[n] - level[n - 1]
        if abs(delta) >= step:
            if direction and np.sign(delta) != direction:
                swings[n] = True
            direction = np.sign(delta)
    window = max(1, round(rate))
    flags = np.zeros(len(level), bool)
    for n in np.nonzero(swings)[0]:
        chunk = np.nonzero(swings[n:n + window])[0]
        if len(chunk) >= count:
            flags[n:n + chunk[count - 1] + 1] = True
    return flags


def fit_ffmpeg(clean_frames):
    """blockdetect's and blurdetect's thresholds: the 99.5th percentile of their per-frame scores
    over the clean clips given."""
    fitted = {}
    for kind, key in FFMPEG_FITTED.items():
        values = np.concatenate([measure(frames, key) for frames in clean_frames] or [np.array([np.nan])])
        values = values[np.isfinite(values)]
        if len(values):
            fitted[kind] = float(np.percentile(values, 99.5))
    return fitted


# ---- Scoring ------------------------------------------------------------------------------------

def hits(record, events):
    """Whether the events flag the clip's impairment: every expected kind (through its family)
    raised over a frame of the impairment."""
    ranges = record["ranges"]
    for expected in record["expected"]:
        accepted = kinds_of(expected) if expected in FAMILIES else (expected,)
        if record["family"] in FAMILIES:
            accepted = kinds_of(record["family"])
        if not any(e["kind"] in accepted and overlaps(e["start_frame"], e["end_frame"], ranges) for e in events):
            return False
    return True


def glitches_caught(record, events):
    accepted = kinds_of(record["family"])
    return sum(1 for a, b in record["ranges"]
               if any(e["kind"] in accepted and e["start_frame"] <= b and a <= e["end_frame"] for e in events))


def unexpected(record, events, severity=None):
    """Kinds raised that the clip does not expect or allow (scene cuts are no alarm)."""
    wanted = set(record["expected"]) | set(record["allowed"]) | {"scene_cut"}
    for family in [record["family"]] + list(record["expected"]):
        if family in FAMILIES:
            wanted |= set(kinds_of(family))
    return sorted({e["kind"] for e in events if e["kind"] not in wanted
                   and (severity is None or e["severity"] == severity)})


def errors(events):
    return sorted({e["kind"] for e in events if e["severity"] == "error"})


def fraction(count, total):
    return f"{count} of {total}" if total else "-"


def tables(records, nrvqa_events, ffmpeg_found, title=""):
    """The markdown tables of one evaluation: per impairment and strength, for the clean clips, and
    per hour of the long splice."""
    lines = []
    impaired = [r for r in records if not r["clean"] and r["impairment"] != "glitch" and not r.get("long")]
    order = []
    for r in impaired:
        if r["impairment"] not in order:
            order.append(r["impairment"])
    lines.append("| impairment | expected | strength | clips | nrvqa flagged | FFmpeg flagged | "
                 "nrvqa: other kinds raised (clips) |")
    lines.append("|---|---|---|---:|---:|---:|---|")
    for impairment in order:
        for strength in STRENGTHS:
            group = [r for r in impaired if r["impairment"] == impairment and r["strength"] == strength]
            scored = [r for r in group if r["ranges"]]
            if not group:
                continue
            expected = "+".join(group[0]["expected"])
            n_hit = sum(hits(r, nrvqa_events[r["clip"]]) for r in scored)
            ff = [r for r in scored if r["clip"] in ffmpeg_found]
            ff_applicable = all(any(k in FFMPEG_KINDS for k in kinds_of(e)) for e in group[0]["expected"]) \
                and group[0]["family"] not in FAMILIES
            f_hit = sum(hits(r, ffmpeg_found[r["clip"]]) for r in ff) if ff_applicable else None
            other = {}
            for r in group:
                for kind in unexpected(r, nrvqa_events[r["clip"]]):
                    other[kind] = other.get(kind, 0) + 1
            others = ", ".join(f"{k} ({v})" for k, v in sorted(other.items(), key=lambda kv: -kv[1])) or "-"
            note = f" ({len(group) - len(scored)} without visible damage)" if len(scored) < len(group) else ""
            lines.append(f"| {impairment} | {expected} | {strength} | {len(scored)}{note} | "
                         f"{fraction(n_hit, len(scored))} | {fraction(f_hit, len(ff)) if f_hit is not None else '-'} "
                         f"| {others} |")
    glitch = [r for r in records if r["impairment"] == "glitch"]
    for r in glitch:
        lines.append("")
        lines.append(f"Drawn glitches of {r['clip']} caught with a kind of the {r['family']} family: nrvqa "
                     f"{glitches_caught(r, nrvqa_events[r['clip']])} of {len(r['ranges'])}; other kinds raised: "
                     f"{', '.join(unexpected(r, nrvqa_events[r['clip']])) or '-'}.")
    lines.append("")
    lines.append("| clean set | clips | nrvqa: any warning | nrvqa: any error | FFmpeg: any finding | "
                 "nrvqa kinds (clips) | FFmpeg kinds (clips) |")
    lines.append("|---|---:|---:|---:|---:|---|---|")
    clean = [r for r in records if r["clean"] and not r.get("long")]
    boxed = [r for r in records if r["clean_picture"] and "noisy" not in r["impairment"]]
    boxed_noisy = [r for r in records if r["clean_picture"] and "noisy" in r["impairment"]]
    for label, group in (("clean clips", clean), ("boxed programmes (bars expected)", boxed),
                         ("boxed programmes with capture noise", boxed_noisy)):
        if not group:
            continue
        warned = [r for r in group if unexpected(r, nrvqa_events[r["clip"]])]
        erred = [r for r in group if errors(nrvqa_events[r["clip"]])]
        ff = [r for r in group if r["clip"] in ffmpeg_found]
        ff_warned = [r for r in ff if unexpected(r, ffmpeg_found[r["clip"]])]
        lines.append(f"| {label} | {len(group)} | {len(warned)} | {len(erred)} | {fraction(len(ff_warned), len(ff))} | "
                     f"{kind_counts(group, nrvqa_events)} | {kind_counts(ff, ffmpeg_found)} |")
    long = [r for r in records if r.get("long")]
    for r in long:
        hours = r["frames"] / fps_of(r) / 3600
        lines.append("")
        lines.append(f"| long clean splice ({r['frames'] / fps_of(r) / 60:.1f} min) | events | per hour | kinds |")
        lines.append("|---|---:|---:|---|")
        for tool, found in (("nrvqa", nrvqa_events), ("FFmpeg", ffmpeg_found)):
            if r["clip"] not in found:
                continue
            events = [e for e in found[r["clip"]] if e["kind"] != "scene_cut"]
            counts = {}
            for e in events:
                counts[e["kind"]] = counts.get(e["kind"], 0) + 1
            kinds = ", ".join(f"{k} {v}" for k, v in sorted(counts.items(), key=lambda kv: -kv[1])) or "-"
            lines.append(f"| {tool} | {len(events)} | {len(events) / hours:.0f} | {kinds} |")
    return (f"### {title}\n\n" if title else "") + "\n".join(lines)


def kind_counts(group, found):
    counts = {}
    for r in group:
        if r["clip"] in found:
            for kind in unexpected(r, found[r["clip"]]):
                counts[kind] = counts.get(kind, 0) + 1
    return ", ".join(f"{k} ({v})" for k, v in sorted(counts.items(), key=lambda kv: -kv[1])) or "-"


# ---- Leave one scene out ------------------------------------------------------------------------

def profile_toml(profile):
    lines = []
    for table, keys in profile.items():
        lines.append(f"[{table}]")
        for key, value in keys.items():
            lines.append(f"{key} = {json.dumps(value)}")
    return "\n".join(lines) + "\n"


def judge_with(fitted, nrvqa, cache, records, out, jobs, rows_of):
    """The events of held-out clips under what a fit returned: a profile for nrvqa, or a function
    of the rows."""
    if callable(fitted):
        return {r["clip"]: fitted(rows_of(r)) for r in records}
    os.makedirs(out, exist_ok=True)
    profile = os.path.join(out, "profile.toml")
    with open(profile, "w") as handle:
        handle.write(profile_toml(fitted))
    work = [(nrvqa, cache, r, out, profile) for r in records]
    with multiprocessing.Pool(jobs) as pool:
        pool.map(judge_one, work)
    return {r["clip"]: read_events(os.path.join(out, "nrvqa", r["clip"] + ".jsonl")) for r in records}


def judge_one(job):
    nrvqa, cache, record, out, profile = job
    run_nrvqa(nrvqa, cache, record, out, profile=profile, rows=False)


def leave_one_scene_out(cache, nrvqa, fit, jobs=None, out=None, with_ffmpeg=True):
    """For each scene: fit(train) on the other scenes' clips, then their events on the held-out
    scene's clips. train is a list of (manifest record, rows) with rows a dict of column -> array
    (every column of nrvqa's CSV, later ones too). fit returns a profile (dict of TOML tables) or a
    function rows -> list of events ({"kind", "start_frame", "end_frame", "severity"}). Returns
    the markdown tables over all held-out scenes. The long splice holds every scene, so no fold
    holds it out: it is judged with the fit over all short clips."""
    jobs = jobs or os.cpu_count()
    out = out or os.path.join(cache, "eval", "loso")
    base = os.path.join(cache, "eval")
    records = read_manifest(cache)
    rows_cache = {}

    def rows_of(record):
        if record["clip"] not in rows_cache:
            rows_cache[record["clip"]] = read_rows(os.path.join(base, "rows", record["clip"] + ".csv"))
        return rows_cache[record["clip"]]

    short = [r for r in records if not r.get("long")]
    scenes = sorted({r["scene"] for r in short})
    nrvqa_found, ffmpeg_found = {}, {}
    ffmpeg_frames = {r["clip"]: read_ffmpeg(os.path.join(base, "ffmpeg", r["clip"] + ".txt"))
                     for r in records if with_ffmpeg and os.path.exists(os.path.join(base, "ffmpeg", r["clip"] + ".txt"))}
    for scene in scenes:
        train = [(r, rows_of(r)) for r in short if r["scene"] != scene]
        held = [r for r in short if r["scene"] == scene]
        nrvqa_found.update(judge_with(fit(train), nrvqa, cache, held, os.path.join(out, scene), jobs, rows_of))
        fitted = fit_ffmpeg([ffmpeg_frames[r["clip"]] for r, _ in train if r["clean"] and r["clip"] in ffmpeg_frames])
        for r in held:
            if r["clip"] in ffmpeg_frames:
                ffmpeg_found[r["clip"]] = ffmpeg_events(ffmpeg_frames[r["clip"]], r, fitted)
    long = [r for r in records if r.get("long")]
    if long:
        everything = [(r, rows_of(r)) for r in short]
        nrvqa_found.update(judge_with(fit(everything), nrvqa, cache, long, os.path.join(out, "all"), jobs, rows_of))
        fitted = fit_ffmpeg([ffmpeg_frames[r["clip"]] for r in short if r["clean"] and r["clip"] in ffmpeg_frames])
        for r in long:
            if r["clip"] in ffmpeg_frames:
                ffmpeg_found[r["clip"]] = ffmpeg_events(ffmpeg_frames[r["clip"]], r, fitted)
    return records, nrvqa_found, ffmpeg_found


def fit_defaults(train):
    """Today's rules: the built-in profile, whatever the training scenes."""
    return {}


# The level rules: indicator, direction (+1: a frame at or above the threshold is impaired), and
# the built-in error threshold, which a fitted threshold must not pass.
LEVEL_RULES = {"blur": ("blur", 1, 10.0), "noise": ("noise", 1, 14.0), "interlace": ("interlace", 1, 0.2),
               "bright": ("exposure", 1, 225.0), "blocking": ("blockiness", -1, 0.2),
               "dark": ("exposure", -1, 25.0), "low_contrast": ("contrast", -1, 4.0)}


def fit_clean_envelope(train):
    """Today's indicators with thresholds fitted to the training scenes: each level rule's
    threshold just beyond the most extreme clean clip (the 99th percentile of its frames, 5 %
    further), its release 10 % back. Flat frames (Blackout 1) are left out, as the rules do; so
    are clips whose record allows the kind (blur on upscales)."""
    profile = {}
    for kind, (column, direction, error) in LEVEL_RULES.items():
        extremes = []
        for record, rows in train:
            if not record["clean"] or kind in record["allowed"] or column not in rows:
                continue
            values = rows[column][(rows["blackout"] != 1) & np.isfinite(rows[column])]
            if len(values):
                extremes.append(np.percentile(values, 99 if direction > 0 else 1))
        if not extremes:
            continue
        if direction > 0:
            threshold = min(1.05 * max(extremes), 0.99 * error)
            profile[kind] = {"threshold": threshold, "release": 0.9 * threshold}
        else:
            threshold = max(0.95 * min(extremes), 1.01 * error)
            profile[kind] = {"threshold": threshold, "release": 1.1 * threshold}
    return profile


FITS = {"defaults": fit_defaults, "clean-envelope": fit_clean_envelope}


# ---- The data dump ------------------------------------------------------------------------------

FFMPEG_MEASURES = {"ff_block": "lavfi.block", "ff_blur": "lavfi.blur", "ff_yavg": "lavfi.signalstats.YAVG",
                   "ff_ylow": "lavfi.signalstats.YLOW", "ff_yhigh": "lavfi.signalstats.YHIGH",
                   "ff_ydif": "lavfi.signalstats.YDIF"}


def dump(records, base, ffmpeg_frames):
    """Per clip p5, median and p95 of every nrvqa column (new ones too) and of FFmpeg's measures,
    over all its frames and (columns NAME_in_STAT) over the frames of its impairment when they
    are not all of them (freezes, black stretches, damage, glitches)."""
    path = os.path.join(base, "dump.csv")
    columns = None
    with open(path, "w", newline="") as handle:
        writer = csv.writer(handle)
        for r in records:
            rows = read_rows(os.path.join(base, "rows", r["clip"] + ".csv"))
            values = {k: v for k, v in rows.items() if k not in ("frame", "time_s")}
            for name, key in FFMPEG_MEASURES.items():
                if r["clip"] in ffmpeg_frames:
                    values[name] = measure(ffmpeg_frames[r["clip"]], key)
            if columns is None:
                columns = list(values)
                writer.writerow(["clip", "scene", "impairment", "strength", "clean", "frames"]
                                + [f"{c}_{s}" for c in columns for s in ("p5", "median", "p95")]
                                + [f"{c}_in_{s}" for c in columns for s in ("p5", "median", "p95")])
            count = len(rows["frame"])
            inside = np.zeros(count, bool)
            for a, b in r["ranges"]:
                inside[a:b + 1] = True
            partial = inside.any() and not inside.all()
            stats = []
            for part in ("all", "in"):
                for c in columns:
                    v = values.get(c, np.array([]))
                    if part == "in":
                        v = v[inside[:len(v)]] if partial and len(v) == count else np.array([])
                    v = v[np.isfinite(v)] if len(v) else v
                    stats += [f"{np.percentile(v, q):.6g}" if len(v) else "" for q in (5, 50, 95)]
            writer.writerow([r["clip"], r["scene"], r["impairment"], r["strength"] or "", int(r["clean"]),
                             len(rows["frame"])] + stats)
    return path


def auc(impaired, clean):
    """The probability that an impaired clip's value lies above a clean clip's (ties count half)."""
    a, b = np.asarray(impaired)[:, None], np.asarray(clean)[None, :]
    return float(((a > b).sum() + 0.5 * (a == b).sum()) / (a.size * b.size))


def separation(dump_path, best=2):
    """Per impairment and strength, the per-clip statistics (p5, median, p95 of a column) that tell
    its clips best from all clean clips (the area under the ROC curve, 1 or 0 a perfect split
    upwards or downwards; ties go to the larger margin), with the impaired clips' median and the
    clean clips' 5-95 % range."""
    with open(dump_path, newline="") as handle:
        table = list(csv.DictReader(handle))
    stats = [k for k in table[0] if k.endswith(("_p5", "_median", "_p95"))]

    def clean_key(key):  # a statistic over the impaired frames is set against the clean clips' own
        return key.replace("_in_", "_")

    def values(rows, key):
        v = np.array([float(r[key]) if r[key] != "" else np.nan for r in rows])
        return v[np.isfinite(v)]

    clean = [r for r in table if r["clean"] == "1" and r["clip"] != "long-clean-splice"]
    lines = ["| impairment | strength | clips | best statistics: AUC (impaired median; clean 5-95 %) |",
             "|---|---|---:|---|"]
    order = []
    for r in table:
        if r["clean"] == "0" and r["impairment"] not in order:
            order.append(r["impairment"])
    for impairment in order:
        for strength in STRENGTHS + ("clear",) * (impairment == "glitch"):
            group = [r for r in table if r["impairment"] == impairment and r["strength"] == strength]
            if not group:
                continue
            scored = []
            for key in stats:
                a, b = values(group, key), values(clean, clean_key(key))
                if len(a) and len(b):
                    area = auc(a, b)
                    med, lo, hi = np.median(a), np.percentile(b, 5), np.percentile(b, 95)
                    # ties broken by how far the impaired median lies beyond the clean range
                    margin = ((med - hi) if area >= 0.5 else (lo - med)) / (hi - lo + 1e-9)
                    scored.append((round(abs(area - 0.5), 3), margin, key, area, med, lo, hi))
            scored.sort(reverse=True)
            cells = "; ".join(f"{key} {area:.2f} ({med:.3g}; {lo:.3g}-{hi:.3g})"
                              for _, _, key, area, med, lo, hi in scored[:best])
            lines.append(f"| {impairment} | {strength} | {len(group)} | {cells} |")
            if impairment == "glitch":
                break
    return "\n".join(lines)


# ---- Main ---------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--nrvqa", required=True, help="the analyzer (build/nrvqa)")
    parser.add_argument("--cache", default=os.path.join(ROOT, "build", "calibration-corpus"),
                        help="the corpus (calibration/corpus.py's --cache; default build/calibration-corpus)")
    parser.add_argument("--profile", help="a profile file over the built-in rules")
    parser.add_argument("--jobs", type=int, default=min(15, os.cpu_count() or 1), help="clips analysed at once")
    parser.add_argument("--loso", choices=sorted(FITS), nargs="?", const="clean-envelope",
                        help="also report a fit leave one scene out: defaults (the built-in profile) or "
                             "clean-envelope (the level rules' thresholds just beyond the clean training "
                             "clips; the default)")
    parser.add_argument("--no-ffmpeg", action="store_true", help="leave out FFmpeg's detectors")
    parser.add_argument("--force", action="store_true", help="analyse again what is kept in the cache")
    parser.add_argument("--separation", action="store_true",
                        help="also print, per impairment and strength, the per-clip statistics that tell it "
                             "best from the clean clips")
    args = parser.parse_args()
    missing = missing_tools()
    if missing:
        print("evaluation skipped: it needs " + ", ".join(missing), file=sys.stderr)
        return 77
    cache = os.path.abspath(args.cache)
    nrvqa = os.path.abspath(args.nrvqa)
    records = read_manifest(cache)
    base = os.path.join(cache, "eval")
    with_ffmpeg = not args.no_ffmpeg
    run_all(nrvqa, cache, records, base, args.jobs, args.force, with_ffmpeg)
    if args.profile:
        found = judge_with(_profile_file(args.profile), nrvqa, cache, records, os.path.join(base, "profile"),
                           args.jobs, None)
    else:
        found = {r["clip"]: read_events(os.path.join(base, "nrvqa", r["clip"] + ".jsonl")) for r in records}
    ffmpeg_frames = {r["clip"]: read_ffmpeg(os.path.join(base, "ffmpeg", r["clip"] + ".txt"))
                     for r in records if with_ffmpeg}
    # FFmpeg's two unthresholded scores fitted leave one scene out, whatever the mode.
    ffmpeg_found, fits = {}, {}
    if with_ffmpeg:
        for r in records:
            held = "all" if r.get("long") else r["scene"]
            if held not in fits:
                fits[held] = fit_ffmpeg([ffmpeg_frames[t["clip"]] for t in records
                                         if t["clean"] and not t.get("long") and t["scene"] != held])
            ffmpeg_found[r["clip"]] = ffmpeg_events(ffmpeg_frames[r["clip"]], r, fits[held])
    print(tables(records, found, ffmpeg_found, "Today's rules" if not args.profile else f"Profile {args.profile}"))
    dumped = dump(records, base, ffmpeg_frames)
    print(f"\nPer-clip indicator distributions: {dumped}")
    if args.separation:
        print()
        print(separation(dumped))
    if args.loso:
        records, loso_nrvqa, loso_ffmpeg = leave_one_scene_out(cache, nrvqa, FITS[args.loso], args.jobs,
                                                               with_ffmpeg=with_ffmpeg)
        print()
        print(tables(records, loso_nrvqa, loso_ffmpeg, f"Leave one scene out, fit: {args.loso}"))
    return 0


def _profile_file(path):
    with open(path) as handle:
        text = handle.read()
    import tomllib
    return tomllib.loads(text)


if __name__ == "__main__":
    sys.exit(main())
