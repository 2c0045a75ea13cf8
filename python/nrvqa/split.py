"""One long input analysed as consecutive frame ranges, possibly at once on many machines, and
joined so that the rows equal those of a single run bit for bit.

The rule. Of the state that crosses frames, each range either rebuilds it itself or leaves it
to the join, so that no range needs the frames before it beyond the one just before its start:

* Temporal pair: a range that does not begin the analysis also analyses the frame before its
  first one, without keeping its row, so its first row has the temporal activity and changed
  blocks of the true pair.
* Flickering: the flags, counts and period are all zero right after each report, and reports
  come every eighth frame pair after the first analysed frame. Ranges after the first begin at
  first + 8k + 1, the frame after a report, so they start with the state a single run has there.
* Freezing: a pure function of the (temporal activity == 0, blackout) pairs in order; the join
  counts it again over the joined rows.
* Noise and slice keep their last value on frames that have none. A range cannot know the
  value from before it: it tells the first frame that had its own (counting the frame before its
  start), and the join gives the rows before that frame the last value of the range before.
"""

import numpy as np

from . import analysis

#: Frame pairs per flickering report.
REPORT_PERIOD = 8

_VALUES = analysis.COLUMNS[1:]  # the columns after frame, as the binding's value array holds them
_ACTIVITY = _VALUES.index("temporal_activity")
_BLACKOUT = _VALUES.index("blackout")
_FREEZING = _VALUES.index("freezing")
_NOISE = _VALUES.index("noise")
_SLICE = _VALUES.index("slice")


def plan(start, count, parts):
    """Up to `parts` consecutive ranges [first, end) covering frames start .. start + count - 1,
    of about equal length, every range after the first beginning just after a flickering report
    (first - start = 1 modulo 8). Short inputs get fewer ranges."""
    if parts < 1:
        raise ValueError(f"parts must be 1 or more, not {parts}")
    end = start + count
    bounds = [start]
    for i in range(1, parts):
        ideal = start + count * i / parts
        cut = start + REPORT_PERIOD * round((ideal - start - 1) / REPORT_PERIOD) + 1
        if bounds[-1] < cut < end:
            bounds.append(cut)
    bounds.append(end)
    return list(zip(bounds[:-1], bounds[1:]))


class RangeRows:
    """The rows of one range, as the binding gives them, and what the join needs to know."""

    def __init__(self, first, frames, values, outcome):
        self.first = first
        self.frames = frames
        self.values = values
        self.outcome = outcome

    @property
    def first_noise_frame(self):
        return self.outcome["first_noise_frame"]

    @property
    def first_slice_frame(self):
        return self.outcome["first_slice_frame"]


def analyse_range(path, first, end, start=0, **options):
    """The rows of frames first .. end - 1 of a split analysis that begins at frame `start`.
    `options` are those of analysis.analyze (width, height, fps, ...)."""
    if first != start and (first - start - 1) % REPORT_PERIOD != 0:
        raise ValueError(f"a range must begin just after a flickering report: frame {start} + "
                         f"8k + 1, not {first}")
    frames, values, outcome = analysis.analyse_file_arrays(
        path, start=first, frames=None if end is None else end - first,
        continuation=first != start, **options)
    return RangeRows(first, frames, values, outcome)


def freezing(activity, blackout, fps):
    """The freezing flags of consecutive rows from their temporal activity and blackout flags: 1
    once the exact repetition of a frame that is not black has lasted fps * 0.1 frames. The
    first row has no predecessor and no flag (0)."""
    count = len(activity)
    if count == 0:
        return np.zeros(0)
    repeated = (activity == 0.0) & (blackout == 0)
    repeated[0] = False  # before the first pair the count is 0
    index = np.arange(count)
    last_reset = np.maximum.accumulate(np.where(repeated, 0, index))
    flags = ((index - last_reset).astype(np.float64) >= fps * 0.1).astype(np.float64)
    flags[0] = 0.0
    return flags


def join(ranges):
    """The frame numbers and values of consecutive ranges, as one run over all of them gives."""
    if not ranges:
        return np.zeros(0, np.int64), np.zeros((0, len(_VALUES)))
    frames = np.concatenate([part.frames for part in ranges])
    values = np.concatenate([part.values for part in ranges])
    offset = 0
    for part in ranges:
        rows = len(part.frames)
        if offset > 0:
            for column, measured_from in ((_NOISE, part.first_noise_frame),
                                          (_SLICE, part.first_slice_frame)):
                carried = rows if measured_from is None else int(
                    np.searchsorted(part.frames, measured_from))
                values[offset:offset + carried, column] = values[offset - 1, column]
        offset += rows
    values[:, _FREEZING] = freezing(values[:, _ACTIVITY], values[:, _BLACKOUT],
                                    ranges[0].outcome["fps"])
    return frames, values


def joined_outcome(ranges):
    """The outcome of the whole run: the worst of the ranges' (a failure first)."""
    order = ("failed", "cut", "ended", "stopped", "complete")
    worst = min((part.outcome for part in ranges), key=lambda o: order.index(o["status"]))
    outcome = dict(worst)
    outcome["analysed"] = sum(part.outcome["analysed"] for part in ranges)
    outcome["input"] = ranges[0].outcome["input"]
    return outcome


def ranges_of(total, start, frames, parts):
    """The ranges of an input of `total` frames (None: unknown, which makes one range) for the
    frames a run asks for; the last range keeps any frames asked for beyond the input's end, so
    that the joined run ends as a single one does. A range's end None: to the end."""
    if total is None:
        return [(start, None if frames is None else start + frames)]
    available = max(0, total - start)
    count = available if frames is None else min(frames, available)
    ranges = plan(start, count, parts)
    if frames is not None and frames > count:
        ranges[-1] = (ranges[-1][0], start + frames)
    return ranges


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
