"""Many files on a Dask cluster: python3 -m nrvqa.batch INPUTS... --out DIR (also `nrvqa-batch`).

An input is a file, or a folder standing for the video files under it (inputs_of). Each file is
one task, run on a LocalCluster sized to this machine or on the cluster of --scheduler; with
--split N a long file is N range tasks and a join task instead (nrvqa.split). Every task writes
the file's JSON Lines under DIR (nrvqa.results), and with --report its HTML page; the client
alone keeps DIR/results.sqlite (nrvqa.store), reports each finished file on standard error and
writes DIR/summary.csv, one row per file, closing with a narrow table of it on standard output.
A file that fails is recorded with its error and the batch goes on; a rerun skips the files
whose results in DIR are complete for the current version of the file, options and profile.

The size options go to the inputs that need them only: a Y4M file or a container in the same
batch is opened by what it states (file_options). A results file, a report, summary.csv or
results.sqlite that cannot be written stops the batch (OutputError); so does a signal. Either
way the partial files go and summary.csv holds the files that finished.

Exit statuses: OK, FAILED, USAGE, GATE, OUTPUT below, 128 + the signal's number when stopped by
SIGINT (Ctrl-C: 130), SIGTERM (143) or SIGHUP (129).
"""

import argparse
import collections
import contextlib
import glob
import hashlib
import importlib.util
import logging
import os
import shutil
import signal
import sqlite3
import subprocess
import sys

import numpy as np
import pandas as pd

from . import analysis, results, split, store

OK = 0       # every file analysed (or already complete), none failing --fail-on
FAILED = 1   # some file could not be analysed, or its --report could not be made
USAGE = 2    # a usage error: nothing was analysed
GATE = 3     # every file analysed, some found an event of the --fail-on severity or worse
OUTPUT = 4   # an output could not be written: the batch stopped

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

SUMMARY_COLUMNS = ["file", "status", "run", "frames", "duration_s", "fps", "width", "height",
                   "events", "worst_severity", "gate", "error", "results", "report",
                   *results.INTEGRITY_COLUMNS]
#: The closing table: its headings and the summary columns they show.
TABLE_COLUMNS = {"file": "file", "status": "status", "run": "run", "frames": "frames",
                 "events": "events", "worst": "worst_severity", "gate": "gate"}
SEVERITIES = ("warning", "error")

#: What a folder is searched for, by extension (any case): the names the library takes for raw
#: frames, Y4M, and the containers and coded streams of video. A folder of an archive also holds
#: checksums, sidecars, subtitles and stills; taken as raw frames of the size given, any such
#: file would give rows without meaning. A file named as an input is taken whatever its name.
VIDEO_EXTENSIONS = frozenset((
    "yuv", "raw", "y", "i420", "gray", "grey", "nv12", "nv21", "y4m",
    "mkv", "webm", "mka", "mp4", "m4v", "mov", "qt", "3gp", "3g2", "mj2", "avi", "mxf", "ts",
    "m2ts", "mts", "tsv", "trp", "mpg", "mpeg", "m1v", "m2v", "mpv", "vob", "ps", "flv", "f4v",
    "ogv", "ogg", "wmv", "asf", "nut", "ivf", "dv", "dif", "264", "h264", "avc", "265",
    "h265", "hevc", "266", "vvc", "obu", "mjpeg", "mjpg", "gxf", "rm", "rmvb"))

#: The keywords of analysis.probe that shape how a file is opened; SIZE_OPTIONS among them only
#: for inputs that do not state their own size.
OPEN_OPTIONS = ("width", "height", "pix_fmt", "stream", "allow_playlists")
SIZE_OPTIONS = ("width", "height", "pix_fmt")

Input = collections.namedtuple("Input", "shown path refused")
Input.__doc__ = """An input: its name as shown, its absolute path, and why it is refused before
any task (None: it is analysed)."""


class OutputError(Exception):
    """An output of the batch could not be written: the batch stops."""


class Stopped(Exception):
    """The batch stopped before its end: why (one line), its exit status, and the summary table
    of the files that finished, written to summary.csv where it could be."""

    def __init__(self, message, status, table):
        super().__init__(message)
        self.status = status
        self.table = table


class Interrupted(KeyboardInterrupt):
    """A signal stopped the batch; its exit status is 128 + the signal's number."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.status = 128 + signum


def target_of(out, path):
    """The results file of `path` under `out`: its name and a digest of its whole path, so that
    files of the same name in different folders do not meet."""
    digest = hashlib.sha1(path.encode()).hexdigest()[:10]
    return os.path.join(out, f"{os.path.basename(path)}.{digest}.jsonl")


def report_of(target):
    """The HTML report beside the results file `target`."""
    return target[:-len(".jsonl")] + ".html"


def _is_video_name(name):
    return "." in name and name.rsplit(".", 1)[1].lower() in VIDEO_EXTENSIONS


def inputs_of(arguments, out=None):
    """The Input of each argument: a file as named; a folder as the video files under it
    (VIDEO_EXTENSIONS), in its subfolders too, sorted by name, leaving out names that begin with
    a dot, the folder `out` and folders reached through a symbolic link. A folder with none, or
    one that cannot be read, is refused with the reason. Each path once, in order."""
    found = {}
    skip = os.path.realpath(out) if out is not None else None
    for argument in map(os.fspath, arguments):
        if not os.path.isdir(argument):
            found.setdefault(os.path.abspath(argument), Input(argument, os.path.abspath(argument),
                                                              None))
            continue
        inside, unreadable = [], []
        for folder, dirs, files in os.walk(argument, onerror=unreadable.append):
            dirs[:] = sorted(name for name in dirs if not name.startswith(".")
                             and os.path.realpath(os.path.join(folder, name)) != skip)
            inside.extend(os.path.join(folder, name) for name in sorted(files)
                          if not name.startswith(".") and _is_video_name(name)
                          and os.path.isfile(os.path.join(folder, name)))
        for shown in inside:
            found.setdefault(os.path.abspath(shown), Input(shown, os.path.abspath(shown), None))
        for error in unreadable:
            path = os.path.abspath(error.filename)
            found.setdefault(path, Input(error.filename, path, f"{path}: {error.strerror}"))
        if not inside and not unreadable:
            path = os.path.abspath(argument)
            found.setdefault(path, Input(argument, path, f"{path}: a directory holding no video "
                                                         "file (taken by their extensions)"))
    return list(found.values())


def file_options(path, options):
    """The options for `path` and what the library tells of it (analysis.probe): the size
    options (SIZE_OPTIONS) stay only when the input needs them, raw frames; a Y4M file or a
    container is opened by the size and layout it states. Raises ValueError when the input
    cannot be opened either way (the reason with the size options given)."""
    size = {key: options.get(key) for key in SIZE_OPTIONS}
    rest = {key: options[key] for key in OPEN_OPTIONS if key in options and key not in size}
    own = dict(options, **dict.fromkeys(SIZE_OPTIONS))
    if not any(value is not None for value in size.values()):
        return own, analysis.probe(path, **rest)
    # Without the layout: the library takes any input for raw frames when a layout is given.
    try:
        info = analysis.probe(path, size["width"], size["height"], **rest)
    except ValueError as error:
        refused = error
    else:
        if info["format"] != "raw":
            return own, info
        if size["pix_fmt"] is None:
            return dict(options), info
        return dict(options), analysis.probe(path, **size, **rest)
    if size["width"] is None:
        raise refused
    try:
        return own, analysis.probe(path, **rest)
    except ValueError:
        raise refused from None


def profile_identity(out, profile):
    """The options naming the profile: "profile" (its path), "profile_sha256" (the digest of its
    bytes, by which results count as made with it) and "profile_file" (a copy of those bytes
    under out/profiles, which the tasks read, so that the rules they use are the ones the digest
    names even when the profile is edited during the batch). Raises ValueError when the profile
    cannot be read, OSError when the copy cannot be written."""
    if profile is None:
        return {"profile": None, "profile_sha256": None, "profile_file": None}
    path = os.path.abspath(os.fspath(profile))
    try:
        with open(path, "rb") as given:
            data = given.read()
    except OSError as error:
        raise ValueError(f"profile {path}: {error.strerror}") from None
    digest = hashlib.sha256(data).hexdigest()
    copy = os.path.join(out, "profiles", f"{digest}.toml")
    try:
        with open(copy, "rb") as kept:
            current = kept.read() == data
    except FileNotFoundError:
        current = False
    if not current:
        try:
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            with results.replacing(copy, binary=True) as written:
                written.write(data)
        except OSError as error:
            raise OSError(error.errno, error.strerror, copy) from None
    return {"profile": path, "profile_sha256": digest, "profile_file": copy}


def _failure(path, error):
    return {"type": "summary", "file": path, "status": "failed", "message": error, "frames": None,
            "events": None}


def _output_failure(error, name):
    """The task's answer when an output cannot be written: the batch stops."""
    return {"output_error": f"{name}: {error.strerror or error}"}


def _remove(*names):
    for name in names:
        with contextlib.suppress(FileNotFoundError):
            os.remove(name)


def _make_report(program, target, options):
    """Makes the HTML report of the results `target` with the program nrvqa-report, the page
    through a pipe so that it is written whole here. {"report": page} when made, or why not:
    {"report_error": ...} when the program refuses, {"output_error": ...} when the page cannot
    be written."""
    page = report_of(target)
    profile = [options["profile_file"]] if options.get("profile_file") else []
    try:
        made = subprocess.run([program, target, "/dev/stdout", *profile], capture_output=True,
                              check=False)
    except OSError as error:
        return {"report_error": f"{program}: {error.strerror}"}
    if made.returncode != 0:
        said = made.stderr.decode(errors="replace").strip().splitlines()
        return {"report_error": said[-1] if said else f"{program} ended with status "
                                                        f"{made.returncode}"}
    try:
        with results.replacing(page, binary=True) as out:
            out.write(made.stdout)
    except OSError as error:
        return _output_failure(error, page)
    return {"report": page}


def check_task(path, target, options, report=None):
    """Task: opens the file for its own options (file_options). {"summary": ..., "options": ...}
    when `target` already holds its complete results (and with `report` a current page), else
    {"frame_count": n or None, "options": ...}; {"failure": ...} when it cannot be opened."""
    try:
        own, info = file_options(path, options)
    except (ValueError, OSError) as error:
        return {"failure": str(error)}
    done = results.complete_summary(target, path, own)
    if done is None:
        return {"frame_count": info["frame_count"], "options": own}
    found = {"summary": done, "options": own}
    if report is not None:
        page = report_of(target)
        try:
            current = os.stat(page).st_mtime_ns >= os.stat(target).st_mtime_ns
        except OSError:
            current = False
        found.update({"report": page} if current else _make_report(report, target, own))
    return found


def _failed_task(path, target, error):
    """The failure of a task; results and report of an earlier version of the file go."""
    try:
        _remove(target, report_of(target))
    except OSError as failed:
        return _output_failure(failed, target)
    return {"failure": error}


def _finish(path, target, options, frames, values, outcome, events, report):
    """Writes the results of a finished analysis, and the report or none (a page of an earlier
    version goes); {"summary": ...} and the report's answer, or the failure."""
    if outcome["status"] == "failed":
        return _failed_task(path, target, outcome["message"])
    rows = analysis.rows_frame(frames, values)
    summary = results.summary_record(path, options, rows, outcome, events)
    try:
        results.write(target, rows, summary, events)
        if report is None:
            _remove(report_of(target))
    except OSError as error:
        return _output_failure(error, target)
    return {"summary": summary, **(_make_report(report, target, options) if report else {})}


def _analysis_keywords(options):
    """The keywords of analysis.analyse_file_arrays among the batch's options."""
    keywords = {key: options[key] for key in OPEN_OPTIONS + ("fps", "frames", "start")
                if key in options}
    return dict(keywords, profile=options.get("profile_file"))


def analyse_task(path, target, options, threads, report=None):
    """Task: analyses one file whole and writes its results."""
    try:
        frames, values, outcome = analysis.analyse_file_arrays(
            path, threads=threads, events=True, **_analysis_keywords(options))
        return _finish(path, target, options, frames, values, outcome, outcome["events"], report)
    except Exception as error:  # any failure is the file's, recorded as such
        return _failed_task(path, target, f"{type(error).__name__}: {error}")


def range_task(path, first, end, options, threads):
    """Task: the rows of one range of a split file."""
    start = options.get("start") or 0
    rest = {key: value for key, value in _analysis_keywords(options).items()
            if key not in ("start", "frames", "profile")}
    return split.analyse_range(path, first, end, start=start, threads=threads, **rest)


def join_task(path, target, options, report, *ranges):
    """Task: joins the ranges of a split file and writes its results."""
    try:
        outcome = split.joined_outcome(ranges)
        frames, values = split.join(list(ranges))
        events = None
        if outcome["status"] != "failed":
            events = analysis.detect_events(frames, values, outcome["fps"],
                                            options.get("profile_file"))
        return _finish(path, target, options, frames, values, outcome, events, report)
    except Exception as error:
        return _failed_task(path, target, f"{type(error).__name__}: {error}")


def _submit_work(client, path, target, options, parts, threads, frame_count, report):
    start = options.get("start") or 0
    ranges = split.ranges_of(frame_count, start, options.get("frames"), parts)
    if len(ranges) == 1:
        return client.submit(analyse_task, path, target, options, threads, report, pure=False)
    pieces = [client.submit(range_task, path, first, end, options, threads, pure=False)
              for first, end in ranges]
    return client.submit(join_task, path, target, options, report, *pieces, pure=False)


def gate_of(summary, fail_on):
    """"fail" when the file found an event of the severity `fail_on` or worse, "pass" when not,
    None without a gate or for a file that failed."""
    if fail_on is None or summary.get("status") == "failed":
        return None
    worst = summary.get("worst_severity")
    passed = worst is None or SEVERITIES.index(worst) < SEVERITIES.index(fail_on)
    return "pass" if passed else "fail"


def _record(database, path, target, summary):
    """Brings results.sqlite up to date with the file's outcome."""
    try:
        if summary.get("status") == "failed":
            database.record_failure(path, summary.get("message"))
        elif not database.holds(path, target) and not database.record_results(path, target):
            summary.update(_failure(path, "the results file is not complete"))
            database.record_failure(path, summary["message"])
    except sqlite3.Error as error:
        raise OutputError(f"{database.path}: {error}") from None


def _described(summary, extra, fail_on):
    """What the line of a finished file says after its name."""
    if summary.get("status") == "failed":
        return f"failed: {summary.get('message')}"
    count = sum((summary.get("events") or {}).values())
    text = (f"{summary['status']}{' (already analysed)' if extra['run'] == 'skipped' else ''}, "
            f"{summary.get('frames')} frames, {count} event{'' if count == 1 else 's'}")
    if summary.get("worst_severity"):
        text += f" (worst: {summary['worst_severity']})"
    if extra.get("gate") == "fail":
        text += f"; fails --fail-on {fail_on}"
    if extra.get("report_error"):
        text += f"; no report: {extra['report_error']}"
    return text


def run(files, out, client, options=None, parts=1, threads=0, echo=print, progress=None,
        fail_on=None, report=None):
    """Analyses the inputs `files` (files and folders, or inputs_of's Inputs) on the cluster of
    `client`, results under `out`; returns the summary table (also written to out/summary.csv)
    and echoes its narrow form. `progress` takes a line per finished file and a closing count;
    `fail_on` ("warning", "error") gates each file; `report` is the nrvqa-report program, to
    make each file's HTML page.

    Raises OutputError when nothing could start (out, its results.sqlite or the profile's copy
    cannot be written), ValueError when the profile cannot be read, and Stopped when an output
    failed or a signal (KeyboardInterrupt) came during the batch."""
    options = dict(options or {})
    out = os.path.abspath(out)
    files = list(files)
    inputs = files if all(isinstance(item, Input) for item in files) else inputs_of(files, out)
    paths = [item.path for item in inputs]
    shown = {item.path: item.shown for item in inputs}
    targets = {path: target_of(out, path) for path in paths}
    try:
        os.makedirs(out, exist_ok=True)
        options.update(profile_identity(out, options.get("profile")))
        database = store.Store(os.path.join(out, "results.sqlite"))
    except OSError as error:
        raise OutputError(f"{error.filename or out}: {error.strerror or error}") from None
    except sqlite3.Error as error:
        raise OutputError(f"{os.path.join(out, 'results.sqlite')}: {error}") from None
    from distributed import as_completed

    summaries, extras, live = {}, {}, {}
    stop = None

    def finished(path, summary, **extra):
        extra.setdefault("run", "analysed")
        extra["gate"] = gate_of(summary, fail_on)
        summaries[path], extras[path] = summary, extra
        _record(database, path, targets[path], summary)
        if progress is not None:
            progress(f"[{len(summaries)}/{len(paths)}] {shown[path]}: "
                     f"{_described(summary, extra, fail_on)}")

    try:
        pending = as_completed()
        for item in inputs:
            if item.refused is not None:
                finished(item.path, _failure(item.path, item.refused))
                continue
            future = client.submit(check_task, item.path, targets[item.path], options, report,
                                   pure=False)
            live[future.key] = (future, "check", item.path)
            pending.add(future)
        for future in pending:
            _, step, path = live.pop(future.key)
            if future.status != "finished":
                finished(path, _failure(path, f"{type(future.exception()).__name__}: "
                                              f"{future.exception()}"))
                continue
            found = future.result()
            future.release()
            if "output_error" in found:
                raise OutputError(found["output_error"])
            if "failure" in found:
                finished(path, _failure(path, found["failure"]))
            elif step == "check" and "summary" not in found:
                work = _submit_work(client, path, targets[path], found["options"], parts, threads,
                                    found["frame_count"], report)
                live[work.key] = (work, "work", path)
                pending.add(work)
            else:
                finished(path, found["summary"], run="skipped" if step == "check" else "analysed",
                         report=found.get("report"), report_error=found.get("report_error"))
    except KeyboardInterrupt as interrupt:
        stop = [f"interrupted after {len(summaries)} of {len(paths)} files",
                getattr(interrupt, "status", 130)]
    except OutputError as error:
        stop = [f"{error} (stopped after {len(summaries)} of {len(paths)} files)", OUTPUT]
    finally:
        database.close()
    if stop is not None:
        client.cancel([future for future, _, _ in live.values()], force=True)
        remove_partials(out, paths)

    done = [path for path in paths if path in summaries]
    table = summary_table(done, summaries, extras, targets)
    try:
        with results.replacing(os.path.join(out, "summary.csv")) as csv:
            table.to_csv(csv, index=False)
    except OSError as error:
        failure = f"{os.path.join(out, 'summary.csv')}: {error.strerror or error}"
        stop = [failure, OUTPUT] if stop is None else [f"{stop[0]}; {failure}", stop[1]]
    if echo is not None and len(table):
        echo(closing_table(table, [shown[path] for path in done], fail_on))
    if progress is not None and stop is None:
        progress(_count(table, out, fail_on, report is not None))
    if stop is not None:
        raise Stopped(stop[0], stop[1], table)
    return table


def remove_partials(out, paths):
    """Removes the partial files a stopped batch over `paths` may have left under `out`."""
    names = [name for path in paths for name in (target_of(out, path),
                                                 report_of(target_of(out, path)))]
    names += [os.path.join(out, "summary.csv"),
              *glob.glob(os.path.join(glob.escape(out), "profiles", "*.toml"))]
    for name in names:
        for partial in glob.glob(glob.escape(name) + ".partial-*"):
            with contextlib.suppress(OSError):
                os.remove(partial)


def summary_table(paths, summaries, extras, targets):
    """One row per file, in the order given, the columns SUMMARY_COLUMNS and events_KIND per
    kind found. A column is the summary's value of the same name unless the batch makes it."""
    rows = []
    kinds = sorted({kind for s in summaries.values() for kind in (s.get("events") or {})})
    for path in paths:
        s, extra = summaries[path], extras[path]
        failed = s.get("status") == "failed"
        events = s.get("events") or {}
        errors = [s.get("message") or None,
                  extra.get("report_error") and f"report: {extra['report_error']}"]
        row = {name: s.get(name) for name in SUMMARY_COLUMNS}
        row.update(file=path, run=extra["run"], gate=extra["gate"], report=extra.get("report"),
                   events=None if s.get("events") is None else sum(events.values()),
                   error="; ".join(filter(None, errors)) or None,
                   results=None if failed else targets[path])
        row.update({f"events_{kind}": events.get(kind, 0) for kind in kinds})
        rows.append(row)
    table = pd.DataFrame(rows, columns=SUMMARY_COLUMNS + [f"events_{kind}" for kind in kinds])
    for name in ("frames", "width", "height", "events"):
        table[name] = table[name].astype("Int64")
    return table


def closing_table(table, shown, fail_on=None):
    """The narrow table printed at the end: TABLE_COLUMNS of `table`, the files by the names
    `shown`, the gate only with one."""
    columns = {heading: name for heading, name in TABLE_COLUMNS.items()
               if name != "gate" or fail_on is not None}
    narrow = pd.DataFrame({heading: table[name] for heading, name in columns.items()})
    narrow["file"] = shown
    return narrow.astype(object).where(narrow.notna(), "").to_string(index=False)


def _count(table, out, fail_on, report):
    """The closing line of the progress."""
    failed = table["status"] == "failed"
    runs = table["run"].where(~failed, "failed").value_counts()
    text = (f"{len(table)} file{'' if len(table) == 1 else 's'}: "
            f"{runs.get('analysed', 0)} analysed, {runs.get('skipped', 0)} skipped, "
            f"{runs.get('failed', 0)} failed")
    if report:
        text += f", {int((table['report'].isna() & ~failed).sum())} without a report"
    if fail_on is not None:
        text += f", {int((table['gate'] == 'fail').sum())} failing --fail-on {fail_on}"
    return f"{text}; summary in {os.path.join(out, 'summary.csv')}"


def exit_status(table, report=False):
    """FAILED when a file failed (or its report, with `report`), else GATE when a file failed
    the gate, else OK."""
    failed = table["status"] == "failed"
    if report:
        failed |= table["report"].isna()
    if failed.any():
        return FAILED
    return GATE if (table["gate"] == "fail").any() else OK


def report_program():
    """The nrvqa-report program: NRVQA_REPORT, else the one on the PATH; None when neither is."""
    named = os.environ.get("NRVQA_REPORT")
    if named:
        return os.path.abspath(named) if os.access(named, os.X_OK) and os.path.isfile(named) \
            else None
    return shutil.which("nrvqa-report")


def _parser():
    parser = argparse.ArgumentParser(
        prog="nrvqa-batch", description="Analyse many video files on a Dask cluster.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="example: nrvqa-batch /archive --width 1920 --height 1080 --out results/\n\n"
               "exit status: 0 every file analysed; 1 some file could not be analysed (or its "
               "report made);\n2 usage error; 3 some file failed --fail-on; 4 an output could "
               "not be written;\n130, 143, 129 stopped by SIGINT (Ctrl-C), SIGTERM, SIGHUP")
    parser.add_argument("files", nargs="+",
                        help="a file, or a folder: the video files under it, by extension")
    parser.add_argument("--out", required=True, metavar="DIR",
                        help="where the results, summary.csv and results.sqlite go")
    parser.add_argument("--width", type=int, help="frame width of raw input")
    parser.add_argument("--height", type=int, help="frame height of raw input")
    parser.add_argument("--fps", type=float, help="frame rate (default: as stated, else 25)")
    parser.add_argument("--frames", type=int, help="frames per file (default: all)")
    parser.add_argument("--start", type=int, default=0, help="first frame (default 0)")
    parser.add_argument("--pix-fmt", help="the layout of raw input (default: yuv420p)")
    parser.add_argument("--profile", metavar="FILE",
                        help="event rules over the built-in ones (a TOML file, as nrvqa --profile)")
    parser.add_argument("--fail-on", choices=SEVERITIES,
                        help="a file fails the gate when it has an event of this severity or "
                             "worse (exit status 3)")
    parser.add_argument("--report", action="store_true",
                        help="an HTML report per file beside its JSON Lines (made by nrvqa-report: "
                             "NRVQA_REPORT, else the one on the PATH)")
    parser.add_argument("--split", type=int, default=1, metavar="N",
                        help="analyse each file as N ranges in parallel, joined exactly")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="an existing Dask scheduler (tcp://host:8786); default: a local "
                             "cluster on this machine")
    parser.add_argument("--workers", type=int,
                        help="worker processes of the local cluster (default: one per core, "
                             "at most one per task)")
    parser.add_argument("--threads", type=int,
                        help="analysis threads per task (default: the cores shared out over "
                             "the local workers; 0 on a remote cluster: every core)")
    parser.add_argument("--dashboard", default="127.0.0.1:0", metavar="ADDRESS",
                        help="where the local cluster serves its dashboard (default: a free port "
                             "of this machine; :8787 for every interface)")
    return parser


def _checked(parser, args):
    """The options of the run, or a usage error (status 2) for a wrong one."""
    if args.split < 1:
        parser.error("--split must be 1 or more")
    if (args.width is None) != (args.height is None):
        parser.error("give both --width and --height, or neither")
    profile = None if args.profile is None else os.path.abspath(args.profile)
    if profile is not None:
        try:  # the library reads and checks it: every rule's keys and values
            analysis.detect_events(np.zeros(0, np.int64),
                                   np.zeros((0, len(analysis.COLUMNS) - 1)), 25.0, profile)
        except ValueError as error:
            parser.error(f"--profile: {error}")
    if args.report and report_program() is None:
        parser.error("--report needs the program nrvqa-report: put it on the PATH or name it "
                     "in NRVQA_REPORT")
    return {"width": args.width, "height": args.height, "fps": args.fps, "frames": args.frames,
            "start": args.start, "pix_fmt": args.pix_fmt, "profile": profile}


def _dashboard(client, local):
    """The line telling where the scheduler's dashboard is, or None when it serves none."""
    if "dashboard" not in client.scheduler_info().get("services", {}):
        return None
    link = client.dashboard_link
    if local and importlib.util.find_spec("bokeh") is None:
        return (f"dashboard {link.rsplit('/', 1)[0]}/info/main/workers.html (its graphic pages "
                "need Bokeh)")
    return f"dashboard {link}"


def _on_signal(signum, frame):
    for number in SIGNALS:  # a second signal ends the process at once
        signal.signal(number, signal.SIG_DFL)
    raise Interrupted(signum)


def _say(line):
    print(f"nrvqa-batch: {line}", file=sys.stderr, flush=True)


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    options = _checked(parser, args)
    inputs = inputs_of(args.files, args.out)
    from distributed import Client, LocalCluster

    cluster = None
    previous = {number: signal.getsignal(number) for number in SIGNALS}
    try:
        if args.scheduler:
            client = Client(args.scheduler)
            threads = args.threads or 0
        else:
            cores = os.cpu_count() or 1
            workers = args.workers or max(1, min(cores, len(inputs) * args.split))
            threads = args.threads or max(1, cores // workers)
            # Workers started while SIGINT is ignored ignore it too: Ctrl-C reaches the whole
            # process group, and only this process stops the batch.
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   dashboard_address=args.dashboard, silence_logs=logging.ERROR)
            client = Client(cluster)
    except OSError as error:
        signal.signal(signal.SIGINT, previous[signal.SIGINT])
        _say(f"cannot start the cluster: {error}")
        return FAILED
    status, line = None, None
    try:
        for number in SIGNALS:
            signal.signal(number, _on_signal)
        shown = _dashboard(client, cluster is not None)
        if shown is not None:
            _say(shown)
        table = run(inputs, args.out, client, options, parts=args.split, threads=threads,
                    progress=_say, fail_on=args.fail_on,
                    report=report_program() if args.report else None)
        return exit_status(table, args.report)
    except Stopped as stopped:
        status, line = stopped.status, str(stopped)
    except OutputError as error:
        status, line = OUTPUT, str(error)
    except ValueError as error:
        status, line = USAGE, str(error)
    except KeyboardInterrupt as interrupt:  # before the first file was given out
        status, line = getattr(interrupt, "status", 130), "interrupted before any file"
    finally:
        with contextlib.suppress(KeyboardInterrupt):
            client.close()
            if cluster is not None:
                cluster.close()  # its workers end: what they were writing is removed below
            if status is not None:
                remove_partials(os.path.abspath(args.out), [item.path for item in inputs])
                _say(line)
        for number, handler in previous.items():
            signal.signal(number, handler)
    return status


if __name__ == "__main__":
    sys.exit(main())
