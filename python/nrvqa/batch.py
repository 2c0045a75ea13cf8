"""Many files on a Dask cluster: python3 -m nrvqa.batch FILES... --out DIR (also `nrvqa-batch`).

Each file is one task, run on a LocalCluster sized to this machine or on the cluster of
--scheduler; with --split N a long file is N range tasks and a join task instead (nrvqa.split).
Every task writes the file's JSON Lines under DIR (nrvqa.results); the client alone keeps
DIR/results.sqlite (nrvqa.store) and writes DIR/summary.csv, one row per file, which it also
prints. A file that fails is recorded with its error and the batch goes on; a rerun skips the
files whose results in DIR are complete for the current version of the file and options.

Exit status: 0 when every file was analysed, 1 when some failed, 2 for a usage error.
"""

import argparse
import hashlib
import logging
import os
import sys

import pandas as pd

from . import analysis, results, split, store

SUMMARY_COLUMNS = ["file", "status", "run", "frames", "duration_s", "fps", "width", "height",
                   "events", "worst_severity", "error", "results"]


def target_of(out, path):
    """The results file of `path` under `out`: its name and a digest of its whole path, so that
    files of the same name in different folders do not meet."""
    digest = hashlib.sha1(path.encode()).hexdigest()[:10]
    return os.path.join(out, f"{os.path.basename(path)}.{digest}.jsonl")


def _failure(path, error):
    return {"type": "summary", "file": path, "status": "failed", "message": error, "frames": None,
            "events": None}


def _file_options(options):
    return {key: options[key] for key in ("width", "height", "pix_fmt", "stream",
                                           "allow_playlists") if key in options}


def check_task(path, target, options):
    """Task: {"summary": ...} when `target` already holds the complete results, else
    {"frame_count": n or None} from opening the file, or {"error": ...} when it cannot be."""
    done = results.complete_summary(target, path, options)
    if done is not None:
        return {"summary": done}
    try:
        info = analysis.probe(path, **_file_options(options))
    except (ValueError, OSError) as error:
        return {"error": str(error)}
    return {"frame_count": info["frame_count"]}


def _failed_task(path, target, error):
    """The failure of a task; results of an earlier version of the file go."""
    try:
        os.remove(target)
    except FileNotFoundError:
        pass
    return _failure(path, error)


def _finish(path, target, options, frames, values, outcome, events):
    """Writes the results of a finished analysis; its summary, or the failure."""
    if outcome["status"] == "failed":
        return _failed_task(path, target, outcome["message"])
    rows = analysis.rows_frame(frames, values)
    summary = results.summary_record(path, options, rows, outcome, events)
    results.write(target, rows, summary, events)
    return summary


def _analysis_options(options):
    """The keywords of analysis.analyse_file_arrays among the batch's options."""
    return {key: value for key, value in options.items() if key != "profile"}


def analyse_task(path, target, options, threads):
    """Task: analyses one file whole and writes its results."""
    try:
        frames, values, outcome = analysis.analyse_file_arrays(
            path, threads=threads, events=True, profile=options.get("profile"),
            **_analysis_options(options))
        return _finish(path, target, options, frames, values, outcome, outcome["events"])
    except Exception as error:  # any failure is the file's, recorded as such
        return _failed_task(path, target, f"{type(error).__name__}: {error}")


def range_task(path, first, end, options, threads):
    """Task: the rows of one range of a split file."""
    start = options.get("start") or 0
    rest = {key: value for key, value in _analysis_options(options).items()
            if key not in ("start", "frames")}
    return split.analyse_range(path, first, end, start=start, threads=threads, **rest)


def join_task(path, target, options, *ranges):
    """Task: joins the ranges of a split file and writes its results."""
    try:
        outcome = split.joined_outcome(ranges)
        frames, values = split.join(list(ranges))
        events = None
        if outcome["status"] != "failed":
            events = analysis.detect_events(frames, values, outcome["fps"], options.get("profile"))
        return _finish(path, target, options, frames, values, outcome, events)
    except Exception as error:
        return _failed_task(path, target, f"{type(error).__name__}: {error}")


def run(files, out, client, options=None, parts=1, threads=0, echo=print):
    """Analyses `files` on the cluster of `client`, results under `out`; returns the summary
    table (also written to out/summary.csv)."""
    options = dict(options or {})
    out = os.path.abspath(out)
    os.makedirs(out, exist_ok=True)
    paths = list(dict.fromkeys(os.path.abspath(os.fspath(path)) for path in files))
    targets = {path: target_of(out, path) for path in paths}
    from distributed import as_completed

    summaries = {}
    ran = {}
    database = store.Store(os.path.join(out, "results.sqlite"))
    try:
        pending = as_completed()
        stage = {}
        for path in paths:
            future = client.submit(check_task, path, targets[path], options, pure=False)
            stage[future.key] = ("check", path)
            pending.add(future)
        for future in pending:
            step, path = stage.pop(future.key)
            if future.status != "finished":
                summaries[path] = _failure(path, f"{type(future.exception()).__name__}: "
                                                 f"{future.exception()}")
                continue
            found = future.result()
            if step == "check" and "summary" in found:
                summaries[path], ran[path] = found["summary"], "skipped"
            elif step == "check" and "error" in found:
                summaries[path] = _failure(path, found["error"])
            elif step == "check":
                work = _submit_work(client, path, targets[path], options, parts, threads,
                                    found["frame_count"])
                stage[work.key] = ("work", path)
                pending.add(work)
            else:
                summaries[path] = found
            future.release()
            if path in summaries:
                _record(database, path, targets[path], summaries[path])
    finally:
        database.close()

    table = summary_table(paths, summaries, ran, targets)
    table.to_csv(os.path.join(out, "summary.csv"), index=False)
    if echo is not None:
        echo(table.astype(object).where(table.notna(), "").to_string(index=False))
    return table


def _submit_work(client, path, target, options, parts, threads, frame_count):
    start = options.get("start") or 0
    ranges = split.ranges_of(frame_count, start, options.get("frames"), parts)
    if len(ranges) == 1:
        return client.submit(analyse_task, path, target, options, threads, pure=False)
    pieces = [client.submit(range_task, path, first, end, options, threads, pure=False)
              for first, end in ranges]
    return client.submit(join_task, path, target, options, *pieces, pure=False)


def _record(database, path, target, summary):
    """Brings results.sqlite up to date with the file's outcome."""
    if summary.get("status") == "failed":
        database.record_failure(path, summary.get("message"))
    elif not database.holds(path, target) and not database.record_results(path, target):
        summary.update(_failure(path, "the results file is not complete"))
        database.record_failure(path, summary["message"])


def summary_table(paths, summaries, ran, targets):
    """One row per file, in the order given."""
    rows = []
    kinds = sorted({kind for s in summaries.values() for kind in (s.get("events") or {})})
    for path in paths:
        s = summaries[path]
        failed = s.get("status") == "failed"
        events = s.get("events") or {}
        row = {"file": path, "status": s.get("status"), "run": ran.get(path, "analysed"),
               "frames": s.get("frames"), "duration_s": s.get("duration_s"), "fps": s.get("fps"),
               "width": s.get("width"), "height": s.get("height"),
               "events": None if s.get("events") is None else sum(events.values()),
               "worst_severity": s.get("worst_severity"),
               "error": s.get("message") or None, "results": None if failed else targets[path]}
        row.update({f"events_{kind}": events.get(kind, 0) for kind in kinds})
        rows.append(row)
    columns = SUMMARY_COLUMNS + [f"events_{kind}" for kind in kinds]
    table = pd.DataFrame(rows, columns=columns)
    for name in ("frames", "width", "height", "events"):
        table[name] = table[name].astype("Int64")
    return table


def _parser():
    parser = argparse.ArgumentParser(
        prog="nrvqa-batch", description="Analyse many video files on a Dask cluster.",
        epilog="example: nrvqa-batch /archive/*.yuv --width 1920 --height 1080 --out results/")
    parser.add_argument("files", nargs="+", help="the inputs")
    parser.add_argument("--out", required=True, metavar="DIR",
                        help="where the results, summary.csv and results.sqlite go")
    parser.add_argument("--width", type=int, help="frame width of raw input")
    parser.add_argument("--height", type=int, help="frame height of raw input")
    parser.add_argument("--fps", type=float, help="frame rate (default: as stated, else 25)")
    parser.add_argument("--frames", type=int, help="frames per file (default: all)")
    parser.add_argument("--start", type=int, default=0, help="first frame (default 0)")
    parser.add_argument("--pix-fmt", help="the layout of raw input (default: yuv420p for raw files)")
    parser.add_argument("--profile", metavar="FILE",
                        help="event rules over the built-in ones (a TOML file, as nrvqa --profile)")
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
    return parser


def main(argv=None):
    args = _parser().parse_args(argv)
    if args.split < 1:
        _parser().error("--split must be 1 or more")
    options = {"width": args.width, "height": args.height, "fps": args.fps,
               "frames": args.frames, "start": args.start, "pix_fmt": args.pix_fmt,
               "profile": None if args.profile is None else os.path.abspath(args.profile)}
    from distributed import Client, LocalCluster

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
        threads = args.threads or 0
    else:
        cores = os.cpu_count() or 1
        workers = args.workers or max(1, min(cores, len(args.files) * args.split))
        threads = args.threads or max(1, cores // workers)
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.ERROR)
        client = Client(cluster)
    try:
        table = run(args.files, args.out, client, options, parts=args.split, threads=threads)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return 1 if (table["status"] == "failed").any() else 0


if __name__ == "__main__":
    sys.exit(main())
