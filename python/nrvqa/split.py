"""One long input analysed as consecutive frame ranges, possibly at once on many machines, and
joined so that the rows equal those of a single run bit for bit.

The library plans the ranges (each begins where a range can begin without the history before
it), analyses each range on its own, and joins them: what a range cannot know of the frames
before it is told by the range and settled by the join. This module only moves the ranges' rows
between the processes that analyse them and the one that joins them.
"""

import numpy as np

from . import _nrvqa, analysis


def plan(start, count, parts):
    """Up to `parts` consecutive ranges [first, end) covering frames start .. start + count - 1,
    of about equal length. Short inputs get fewer ranges."""
    if parts < 1:
        raise ValueError(f"parts must be 1 or more, not {parts}")
    return [(first, end) for first, end in _nrvqa.plan_ranges(start + count, start, None, parts)]


def ranges_of(total, start, frames, parts):
    """The ranges of an input of `total` frames (None: unknown, which makes one range) for the
    frames a run asks for; the last range keeps any frames asked for beyond the input's end, so
    that the joined run ends as a single one does. A range's end None: to the end."""
    if parts < 1:
        raise ValueError(f"parts must be 1 or more, not {parts}")
    return [tuple(bounds) for bounds in _nrvqa.plan_ranges(total, start, frames, parts)]


class RangeRows:
    """The rows of one range, as the binding gives them, and what the join needs to know."""

    def __init__(self, first, frames, values, outcome):
        self.first = first
        self.frames = frames
        self.values = values
        self.outcome = outcome


def analyse_range(path, first, end, start=0, width=None, height=None, fps=None, *, threads=0,
                  cpu=None, pix_fmt=None, stream=None, allow_playlists=False):
    """The rows of frames first .. end - 1 (end None: to the end) of a split analysis that
    begins at frame `start`. Raises ValueError for a range that cannot begin at `first`."""
    frames, values, outcome = _nrvqa.analyse_range(
        path=str(path), width=width, height=height, fps=None if fps is None else float(fps),
        start=int(start), first=int(first), end=None if end is None else int(end), threads=threads,
        cpu=cpu or "", pix_fmt=pix_fmt, stream=stream, allow_playlists=allow_playlists)
    if outcome["status"] == "invalid":
        raise analysis.RequestError(outcome["message"])
    return RangeRows(first, frames, values, outcome)


def join(ranges):
    """The frame numbers and values of consecutive ranges, as one run over all of them gives."""
    if not ranges:
        return np.zeros(0, np.int64), np.zeros((0, len(analysis.COLUMNS) - 1))
    frames = np.concatenate([part.frames for part in ranges])
    values = np.concatenate([part.values for part in ranges])
    parts = [(len(part.frames), list(part.outcome["carry"])) for part in ranges]
    return frames, _nrvqa.join_ranges(frames, values, parts, ranges[0].outcome["fps"])


#: Counts of what reading found, added up over the ranges.
_SUMMED = ("decoded_frames", "duration_s", "decoder_errors", "damaged_frames", "corrupt_packets",
           "timestamp_gaps", "gap_s", "timestamp_jumps", "irregular_frames", "problem_count")


def joined_outcome(ranges):
    """The outcome of the whole run: the worst of the ranges' (a failure first), with what
    reading found added up over them (the end of the input, truncated or not, is the last
    range's)."""
    order = ("invalid", "failed", "truncated", "damaged", "ended", "stopped", "complete")
    worst = min((part.outcome for part in ranges), key=lambda o: order.index(o["status"]))
    outcome = dict(worst)
    outcome["analysed"] = sum(part.outcome["analysed"] for part in ranges)
    outcome["input"] = ranges[0].outcome["input"]
    for key in _SUMMED:
        if all(key in part.outcome for part in ranges):
            outcome[key] = sum(part.outcome[key] for part in ranges)
    if all("problems" in part.outcome for part in ranges):
        outcome["problems"] = [p for part in ranges for p in part.outcome["problems"]][:20]
    last = ranges[-1].outcome
    for key in ("truncated", "truncation", "missing_frames"):
        if key in last:
            outcome[key] = last[key]
    return outcome


def analyze_split(path, parts, width=None, height=None, fps=None, frames=None, start=0,
                  map=map, events=False, profile=None, **options):
    """analysis.analyze over `parts` ranges, each range through `map` (map, an executor's map,
    ...), joined; the events are judged over the joined rows. Equal to analyze on the same
    arguments."""
    info = analysis.probe(path, width, height, **{key: options[key] for key in (
        "pix_fmt", "stream", "allow_playlists") if key in options})
    ranges = ranges_of(info["frame_count"], start, frames, parts)

    def one(bounds):
        return analyse_range(path, *bounds, start=start, width=width, height=height, fps=fps,
                             **options)

    done = list(map(one, ranges))
    outcome = joined_outcome(done)
    analysis.checked(outcome, str(path))
    frame_numbers, values = join(done)
    rows = analysis.described(analysis.rows_frame(frame_numbers, values), outcome, str(path))
    if not events:
        return rows
    found = analysis.detect_events(frame_numbers, values, outcome["fps"], profile)
    return rows, analysis.events_frame(found)
