"""A file's results as JSON Lines: one object per frame, then one summary object.

Frame objects carry the columns of the rows ({"type": "frame", "frame": 0, "time_s": 0.0,
"blockiness": ...}), as the command line's JSON Lines do;
a value the frame does not have is null, an infinite one the string "inf" or "-inf". Event
objects, when there are any, follow the frames: {"type": "event", "kind": ...}. The last line
is {"type": "summary", ...}: the file, its size and modification time, the options of the run,
its status and frame count. A file whose last line is not that summary, or whose frame lines do
not match it, is not complete.
"""

import contextlib
import json
import math
import os

import numpy as np

from . import analysis

#: What reading the input found, kept in each file's summary and given to summary.csv and
#: results.sqlite by name: frames decoded against those the container states, the decoder's
#: complaints, timestamp gaps, whether the file ends before it says it does.
INTEGRITY_COLUMNS = ("decoded_frames", "stated_frames", "missing_frames", "decoder_errors",
                     "damaged_frames", "corrupt_packets", "timestamp_gaps", "gap_s", "truncated",
                     "start_timecode")

#: Options that change the rows or the events: a result made with others is not the result
#: asked for. The profile counts by a digest of its bytes (SHA-256), so that an edited profile is
#: another result and a moved one the same; its path is recorded beside them.
ROW_OPTIONS = ("width", "height", "fps", "frames", "start", "pix_fmt", "stream",
               "allow_playlists", "profile_sha256")


def recorded_options(options):
    """The options a summary records: those of ROW_OPTIONS and the profile's path."""
    return {**{key: options.get(key) for key in ROW_OPTIONS}, "profile": options.get("profile")}


def signature(path):
    """What identifies the version of an input: its size and modification time."""
    status = os.stat(path)
    return {"size": status.st_size, "mtime_ns": status.st_mtime_ns}


def _cell(value):
    if isinstance(value, (int, np.integer)):
        return int(value)
    if math.isnan(value):
        return None
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    return float(value)


def frame_records(rows):
    """The rows as JSON-ready dictionaries."""
    names = list(rows.columns)
    columns = [rows[name].tolist() for name in names]
    for cells in zip(*columns):
        record = {"type": "frame"}
        record.update((name, _cell(cell)) for name, cell in zip(names, cells))
        yield record


def indicator_summary(rows):
    """Per metric over the frames that have a value: count, min, mean, median, p5, p95, max."""
    summary = {}
    for name in analysis.COLUMNS[2:]:
        values = rows[name].to_numpy(dtype=np.float64)
        values = values[~np.isnan(values)]
        finite = values[np.isfinite(values)]
        stats = {"count": int(values.size)}
        if finite.size:
            stats.update(min=float(values.min()), mean=float(values.mean()),
                         median=float(np.median(values)), p5=float(np.percentile(values, 5)),
                         p95=float(np.percentile(values, 95)), max=float(values.max()))
        summary[name] = {key: _cell(value) for key, value in stats.items()}
    return summary


def summary_record(path, options, rows, outcome, events=None):
    """The summary object of a finished analysis of `path`; `events` None when the run did not
    look for events."""
    fps = outcome["fps"]
    kinds = None if events is None else {}
    worst = None
    for event in events or ():
        kinds[event["kind"]] = kinds.get(event["kind"], 0) + 1
        if worst != "error":
            worst = event["severity"]
    info = outcome["input"]
    return {"type": "summary", "file": path, **signature(path),
            "options": recorded_options(options),
            "status": outcome["status"], "message": outcome["message"], "frames": len(rows),
            "duration_s": len(rows) / fps if fps else None, "fps": fps,
            "width": info["width"], "height": info["height"], "events": kinds,
            "worst_severity": worst, "indicators": indicator_summary(rows),
            **{key: outcome.get(key) for key in INTEGRITY_COLUMNS}}


def partial_name(target):
    """Where `target` is written before it replaces the file of that name: TARGET.partial-PID."""
    return f"{target}.partial-{os.getpid()}"


@contextlib.contextmanager
def replacing(target, binary=False):
    """A new file to fill that replaces `target` whole when the block ends, or not at all: when
    writing fails (a full disk) or the block raises, the partial file is removed."""
    partial = partial_name(target)
    try:
        with open(partial, "wb" if binary else "w", **({} if binary else {"encoding": "utf-8"})) \
                as out:
            yield out
            out.flush()
            os.fsync(out.fileno())
        os.replace(partial, target)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.remove(partial)
        raise


def write(target, rows, summary, events=None):
    """Writes the results of one file, replacing `target` whole or not at all."""
    with replacing(target) as out:
        for record in frame_records(rows):
            out.write(json.dumps(record, separators=(",", ":"), allow_nan=False) + "\n")
        for event in events or ():
            record = {"type": "event", **event, "peak": _cell(event["peak"])}
            out.write(json.dumps(record, separators=(",", ":"), allow_nan=False) + "\n")
        out.write(json.dumps(summary, separators=(",", ":"), allow_nan=False) + "\n")


def records(target):
    """The objects of a results file in order, as dictionaries."""
    with open(target, encoding="utf-8") as lines:
        for line in lines:
            yield json.loads(line)


def scan(target):
    """The summary of a complete results file, or None for one that is missing, unreadable or
    not complete: every line an object, frames numbered one after another, events, then the
    summary last, counting as many frames and events of each kind as there are. Reads the file once, keeping nothing."""
    summary, frames, first, kinds = None, 0, None, {}
    try:
        for record in records(target):
            kind = record.get("type") if isinstance(record, dict) else "?"
            if summary is not None:
                return None  # something after the summary
            if kind == "frame":
                if first is None:
                    first = record.get("frame")
                if not isinstance(first, int) or record.get("frame") != first + frames:
                    return None
                frames += 1
            elif kind == "summary":
                summary = record
            elif kind == "event":
                kinds[record.get("kind")] = kinds.get(record.get("kind"), 0) + 1
            else:
                return None
    except (OSError, ValueError):
        return None
    if summary is None or summary.get("frames") != frames:
        return None
    if summary.get("events") is not None and summary["events"] != kinds:
        return None
    return summary


def complete_summary(target, path, options):
    """The summary of `target` when it holds the complete results of the current version of
    `path` analysed with `options`, else None."""
    summary = scan(target)
    if summary is None:
        return None
    try:
        current = signature(path)
    except OSError:
        return None
    if summary.get("file") != path or any(summary.get(k) != v for k, v in current.items()):
        return None
    recorded = summary.get("options")
    if not isinstance(recorded, dict) or any(recorded.get(key, ()) != options.get(key)
                                             for key in ROW_OPTIONS):
        return None
    if summary.get("status") == "failed":
        return None
    return summary
