"""Analysis of one input into a pandas DataFrame: one row per frame, the command line's columns."""

import os
import warnings

import numpy as np
import pandas as pd

from . import _nrvqa

#: The columns of a row, in order: frame, time_s, then the metrics (the fifteen of the results
#: file first).
COLUMNS = tuple(_nrvqa.columns)
#: Columns that hold 0 or 1 and are never absent.
FLAG_COLUMNS = tuple(_nrvqa.flag_columns)
#: The columns of an events table, named as the command line's event objects.
EVENT_COLUMNS = ("kind", "start_frame", "end_frame", "start_s", "end_s", "severity", "peak")


class AnalysisError(RuntimeError):
    """The input could not be opened or read, or the analysis failed."""


class RequestError(AnalysisError, ValueError):
    """The request itself is wrong (an option out of its range, a profile that cannot be read, a
    frame size that cannot be analysed): nothing was analysed. Also a ValueError."""


class AnalysisWarning(UserWarning):
    """The input ended before the requested frames, ends before its own end (truncated), or the
    decoder found damage in it: the rows of the frames read are returned, and rows.attrs says what
    was found."""


#: What the outcome of a run tells about the input itself (rows.attrs["integrity"]).
INTEGRITY_KEYS = ("decoded_frames", "stated_frames", "duration_s", "stated_duration_s", "missing_frames",
                  "decoder_errors", "damaged_frames", "corrupt_packets", "timestamp_gaps", "gap_s",
                  "timestamp_jumps", "irregular_frames", "truncated", "truncation", "start_timecode",
                  "problem_count", "problems")


def rows_frame(frames, values):
    """The DataFrame of the binding's arrays: frame numbers and the n x (time_s and metrics) other
    columns."""
    data = {"frame": np.asarray(frames, dtype=np.int64)}
    for i, name in enumerate(COLUMNS[1:]):
        column = values[:, i]
        data[name] = column.astype(np.int64) if name in FLAG_COLUMNS else column
    return pd.DataFrame(data, columns=list(COLUMNS))


def events_frame(events):
    """The DataFrame of the binding's event dictionaries, one row per event in the order found."""
    table = pd.DataFrame(list(events), columns=list(EVENT_COLUMNS))
    return table.astype({"start_frame": np.int64, "end_frame": np.int64, "start_s": np.float64,
                         "end_s": np.float64, "peak": np.float64})


def checked(outcome, what):
    status = outcome["status"]
    if status == "invalid":
        raise RequestError(outcome["message"])
    if status == "failed":
        raise AnalysisError(outcome["message"] or f"{what}: the analysis failed")
    if status in ("ended", "truncated", "damaged"):
        warnings.warn(f"{what}: {outcome['message']}; {outcome['analysed']} frames analysed",
                      AnalysisWarning, stacklevel=3)
    return outcome


def described(frame, outcome, source):
    frame.attrs["source"] = source
    frame.attrs["fps"] = outcome["fps"]
    frame.attrs["status"] = outcome["status"]
    frame.attrs["input"] = outcome["input"]
    frame.attrs["integrity"] = {key: outcome.get(key) for key in INTEGRITY_KEYS}
    return frame


def _profile(profile):
    return "" if profile is None else os.fspath(profile)


def _result(rows, outcome, events):
    return (rows, events_frame(outcome["events"])) if events else rows


def _file_arguments(path, width, height, pix_fmt, stream, allow_playlists):
    return dict(path=os.fspath(path), width=width, height=height, pix_fmt=pix_fmt,
                stream=stream, allow_playlists=allow_playlists)


def probe(path, width=None, height=None, *, pix_fmt=None, stream=None,
          allow_playlists=False):
    """What an input tells about itself (size, stated frame rate, frame count) without analysing it.

    Raises ValueError when the input cannot be opened.
    """
    return _nrvqa.probe_file(**_file_arguments(path, width, height, pix_fmt, stream,
                                               allow_playlists))


def analyse_file_arrays(path, width=None, height=None, fps=None, frames=None, start=0, *,
                        threads=0, engine="fast", cpu=None, pix_fmt=None, stream=None,
                        allow_playlists=False, events=False, profile=None):
    """The binding's (frames, values, outcome) for a file; see analyze for the arguments."""
    if frames is not None and frames < 0:
        raise ValueError(f"frames must be 0 or greater, not {frames}")
    if start < 0:
        raise ValueError(f"start must be 0 or greater, not {start}")
    return _nrvqa.analyse_file(fps=None if fps is None else float(fps), start=int(start),
                               frames=None if frames is None else int(frames), threads=threads,
                               engine=engine, cpu=cpu or "", events=events,
                               profile=_profile(profile),
                               **_file_arguments(path, width, height, pix_fmt, stream,
                                                 allow_playlists))


def analyze(path, width=None, height=None, fps=None, frames=None, start=0, *, events=False,
            profile=None, threads=0, engine="fast", cpu=None, pix_fmt=None, stream=None,
            allow_playlists=False):
    """Analyses a video file; returns one DataFrame row per frame.

    path: the file ("-" for standard input). width, height: the frame size, required for raw
    YUV input. fps: the frame rate for the freezing test and time_s (default: the rate the input
    states, else 25). frames: how many frames (default: to the end). start: the first frame.
    threads: workers (0: one per core). engine: "fast" or "reference". cpu: the kernel target
    ("avx2", "sse4", "scalar"; default the best), for this and every later analysis of the process. pix_fmt, stream, allow_playlists: as the
    command line's options of the same names.

    events=True returns the pair (rows, events): the events the rules of `profile` (a TOML file
    over the built-in rules; default the built-in ones) find, one row per event with the columns
    kind, start_frame, end_frame, start_s, end_s, severity and peak.

    The columns are those of the command line's CSV; values a frame does not have (flickering
    between its reports, block loss below 256 x 256, the measures after the fifteen on the first
    frames, NaN results) are NaN. Raises AnalysisError
    when the input cannot be opened or read; warns (AnalysisWarning) when it ends early.
    """
    frame_numbers, values, outcome = analyse_file_arrays(
        path, width, height, fps, frames, start, threads=threads, engine=engine, cpu=cpu,
        pix_fmt=pix_fmt, stream=stream, allow_playlists=allow_playlists, events=events,
        profile=profile)
    checked(outcome, os.fspath(path))
    return _result(described(rows_frame(frame_numbers, values), outcome, os.fspath(path)),
                   outcome, events)


def analyze_frames(frames, fps=25.0, *, events=False, profile=None, threads=0, engine="fast",
                   cpu=None):
    """Analyses luma planes held in memory; returns one DataFrame row per frame.

    frames: a NumPy uint8 array of shape (frames, height, width), one 2-D plane (height, width)
    for a single frame, or any iterable of 2-D uint8 arrays of one size. An array whose planes
    have their rows one after another (a C-contiguous array, or a slice along the first axis of
    one) is read in place; any other layout is copied one plane at a time. The frames are numbered from 0 and the rows equal those of the command
    line on the same planes. Raises TypeError for another dtype and ValueError for another shape.
    events and profile: as for analyze.
    """
    frame_numbers, values, outcome = _nrvqa.analyse_frames(
        frames, fps=float(fps), threads=threads, engine=engine, cpu=cpu or "", events=events,
        profile=_profile(profile))
    checked(outcome, "frames")
    return _result(described(rows_frame(frame_numbers, values), outcome, "<frames>"), outcome,
                   events)


def detect_events(frames, values, fps, profile=None):
    """The event dictionaries of rows already analysed (the binding's arrays), as a run over
    them finds."""
    return _nrvqa.detect_events(frames, values, float(fps), _profile(profile))
