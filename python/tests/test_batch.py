"""The batch on a local Dask cluster: every file summarised, failures recorded, reruns that
skip finished files only when their results are complete, the SQLite tables, --split."""

import json
import os
import sqlite3
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import clips
import nrvqa
import nrvqa.results
from nrvqa import batch

WIDTH, HEIGHT = 96, 64
OPTIONS = {"width": WIDTH, "height": HEIGHT, "fps": None, "frames": None, "start": 0,
           "pix_fmt": None, "profile": None}


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    import logging
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=logging.ERROR) as cluster:
        with distributed.Client(cluster) as connected:
            yield connected


@pytest.fixture
def archive(tmp_path):
    """Four clips and one input that cannot be read (a folder where a clip should be)."""
    folder = tmp_path / "archive"
    folder.mkdir()
    paths = [clips.write_yuv(folder / f"clip{i}.yuv", clips.scene(20 + 10 * i, HEIGHT, WIDTH,
                                                                 seed=i)) for i in range(4)]
    broken = folder / "broken.yuv"
    broken.mkdir()
    return paths[:2] + [str(broken)] + paths[2:]


def run(files, out, client, **keywords):
    return batch.run(files, out, client, OPTIONS, echo=None, **keywords)


def database(out):
    connection = sqlite3.connect(out / "results.sqlite")
    connection.row_factory = sqlite3.Row
    return connection


def test_every_file_is_summarised_and_the_broken_one_carries_its_error(tmp_path, client, archive,
                                                                      cli):
    out = tmp_path / "out"
    table = run(archive, out, client)
    assert table["file"].tolist() == archive
    assert table["status"].tolist() == ["complete", "complete", "failed", "complete", "complete"]
    assert table["frames"].tolist()[:2] + table["frames"].tolist()[3:] == [20, 30, 40, 50]
    assert "directory" in table["error"][2].lower()
    assert table["duration_s"][1] == 30 / 25.0
    on_disk = (out / "summary.csv").read_text().splitlines()
    assert on_disk[0].startswith("file,status,run,frames,duration_s")
    assert len(on_disk) == 1 + len(archive)

    # The per-frame rows in SQLite and in the JSON Lines are those of nrvqa.analyze.
    expected = nrvqa.analyze(archive[1], WIDTH, HEIGHT)
    with database(out) as db:
        files = {row["path"]: row for row in db.execute("SELECT * FROM files")}
        assert set(files) == set(archive)
        assert files[archive[2]]["status"] == "failed" and files[archive[2]]["error"]
        stored = db.execute("SELECT f.* FROM frames f JOIN files USING (file_id) WHERE path = ? "
                            "ORDER BY frame", (archive[1],)).fetchall()
        assert db.execute("SELECT count(*) FROM frames").fetchone()[0] == 140
    lines = [json.loads(line) for line in open(table["results"][1])]
    assert lines[-1]["type"] == "summary" and lines[-1]["frames"] == 30
    frames = [line for line in lines if line["type"] == "frame"]
    assert frames == [record for record in clips.cli_json(tmp_path / "cli", archive[1], WIDTH,
                                                          HEIGHT) if record["type"] == "frame"]
    for name in nrvqa.COLUMNS:
        column = expected[name].to_numpy(dtype=float)
        for cells in ([row[name] for row in stored], [line[name] for line in frames]):
            got = np.array([np.nan if cell is None else float(cell) for cell in cells])
            np.testing.assert_array_equal(got, column, err_msg=name)


def test_a_rerun_skips_only_files_whose_results_are_complete(tmp_path, client, archive):
    out = tmp_path / "out"
    first = run(archive, out, client)
    results = first["results"]
    stamps = {path: os.stat(path).st_mtime_ns for path in results.dropna()}

    again = run(archive, out, client)
    assert again["run"].tolist() == ["skipped", "skipped", "analysed", "skipped", "skipped"]
    assert again["status"].tolist() == first["status"].tolist()
    assert {path: os.stat(path).st_mtime_ns for path in results.dropna()} == stamps

    # A changed input, a results file cut short, one that lost its last frame, one that lost an
    # event: analysed again.
    clips.write_yuv(archive[0], clips.scene(25, HEIGHT, WIDTH, seed=9))
    with open(results[1], "r+") as cut:
        cut.truncate(os.path.getsize(results[1]) - 10)
    for target, kind in ((results[3], "frame"), (results[4], "event")):
        with open(target) as lines:
            kept = lines.readlines()
        last = max(i for i, line in enumerate(kept) if json.loads(line)["type"] == kind)
        with open(target, "w") as lines:
            lines.writelines(kept[:last] + kept[last + 1:])
    third = run(archive, out, client)
    assert third["run"].tolist() == ["analysed"] * 5
    assert third["frames"].tolist()[:2] + third["frames"].tolist()[3:] == [25, 30, 40, 50]
    with database(out) as db:
        counts = dict(db.execute("SELECT path, count(frame) FROM files LEFT JOIN frames "
                                 "USING (file_id) GROUP BY path").fetchall())
    assert counts == {archive[0]: 25, archive[1]: 30, archive[2]: 0, archive[3]: 40,
                      archive[4]: 50}

    # Other options are another result.
    fourth = batch.run(archive[:1], out, client, dict(OPTIONS, frames=10), echo=None)
    assert fourth["run"].tolist() == ["analysed"] and fourth["frames"].tolist() == [10]


@pytest.mark.parametrize("parts", [2, 3, 7])
def test_a_split_file_gives_the_results_of_one_run_byte_for_byte(tmp_path, client, parts):
    planes = np.concatenate([clips.scene(60, HEIGHT, WIDTH),
                             clips.scene(80, HEIGHT, WIDTH, script=clips.EVENTFUL)])
    clip = clips.write_yuv(tmp_path / "long.yuv", planes)
    assert nrvqa.probe(clip, WIDTH, HEIGHT)["frame_count"] == 140  # else no split at all
    whole = run([clip], tmp_path / "whole", client)
    split = run([clip], tmp_path / f"split{parts}", client, parts=parts)
    assert split["status"].tolist() == ["complete"] and split["frames"].tolist() == [140]
    assert split["events_freeze"].tolist() == [1] and split["events_black"].tolist() == [1]
    with open(whole["results"][0], "rb") as one, open(split["results"][0], "rb") as joined:
        assert one.read() == joined.read()


def test_the_command_spreads_files_over_local_workers(tmp_path, archive):
    out = tmp_path / "out"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-m", "nrvqa.batch", *archive, "--out", str(out),
                           "--width", str(WIDTH), "--height", str(HEIGHT), "--workers", "2",
                           "--split", "2"], capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 1, done.stderr  # one file failed
    printed = done.stdout.splitlines()
    assert printed[0].split()[:3] == ["file", "status", "run"]
    assert sum("complete" in line for line in printed) == 4 and "failed" in done.stdout
    assert (out / "summary.csv").exists() and (out / "results.sqlite").exists()

    usage = subprocess.run([sys.executable, "-m", "nrvqa.batch", "--out", str(out)],
                           capture_output=True, text=True, env=env, timeout=60)
    assert usage.returncode == 2 and "files" in usage.stderr


# The queries docs/python.md shows: every file with a freeze longer than 2 s.
FREEZE_FROM_EVENTS = """
SELECT DISTINCT path FROM events JOIN files USING (file_id)
WHERE kind = 'freeze' AND events.duration_s > 2.0;
"""
FREEZE_FROM_FRAMES = """
WITH frozen AS (
  SELECT file_id, frame, frame - ROW_NUMBER() OVER (PARTITION BY file_id ORDER BY frame) AS run
  FROM frames WHERE freezing = 1)
SELECT path, MIN(frame) AS first_frame, MAX(frame) AS last_frame, COUNT(*) / fps AS seconds
FROM frozen JOIN files USING (file_id)
GROUP BY file_id, run HAVING COUNT(*) / fps > 2.0;
"""


def test_the_database_answers_which_files_freeze_for_more_than_two_seconds(tmp_path, client):
    moving = clips.scene(20, HEIGHT, WIDTH, script=[("moving", 20)])
    long_freeze = np.concatenate([moving, np.repeat(moving[-1:], 75, axis=0), moving])
    paths = [clips.write_yuv(tmp_path / "long.yuv", long_freeze),
             clips.write_yuv(tmp_path / "short.yuv", clips.scene(80, HEIGHT, WIDTH,
                                                                  script=clips.EVENTFUL))]
    table = run(paths, tmp_path / "out", client)
    assert table["events_freeze"].tolist() == [1, 1]
    with database(tmp_path / "out") as db:
        assert [row[0] for row in db.execute(FREEZE_FROM_EVENTS)] == [paths[0]]
        assert [tuple(row)[:3] for row in db.execute(FREEZE_FROM_FRAMES)] == [(paths[0], 22, 94)]
        stored = db.execute("SELECT kind, start_frame, end_frame, severity FROM events JOIN files "
                            "USING (file_id) WHERE path = ? ORDER BY start_frame",
                            (paths[1],)).fetchall()
    _, events = nrvqa.analyze(paths[1], WIDTH, HEIGHT, events=True)
    expected = events.sort_values("start_frame", kind="stable")
    assert [tuple(row) for row in stored] == list(zip(
        expected.kind, expected.start_frame, expected.end_frame, expected.severity))


def test_a_database_and_results_from_before_a_metric_existed_hold_it_as_null(tmp_path):
    from nrvqa import store
    fifteen, after = nrvqa.COLUMNS[2:17], nrvqa.COLUMNS[17:]
    assert fifteen[-1] == "flickering" and after
    path = tmp_path / "results.sqlite"
    with sqlite3.connect(path) as old:
        old.execute("CREATE TABLE frames (file_id INTEGER NOT NULL, frame INTEGER NOT NULL, "
                    f"time_s REAL NOT NULL, {', '.join(f'{name} REAL' for name in fifteen)}, "
                    "PRIMARY KEY (file_id, frame)) WITHOUT ROWID")
    target = tmp_path / "clip.jsonl"
    with open(target, "w") as lines:
        for frame in range(2):
            lines.write(json.dumps({"type": "frame", "frame": frame, "time_s": frame / 25,
                                    **{name: 0.5 for name in fifteen}}) + "\n")
        lines.write(json.dumps({"type": "summary", "file": "clip.yuv", "size": 1, "mtime_ns": 1,
                                "status": "complete", "message": None, "frames": 2,
                                "duration_s": 0.08, "fps": 25.0, "width": 8, "height": 8,
                                "events": None, "worst_severity": None}) + "\n")
    held = store.Store(path)
    try:
        assert held.record_results("clip.yuv", str(target))
    finally:
        held.close()
    with database(tmp_path) as db:
        rows = db.execute("SELECT * FROM frames ORDER BY frame").fetchall()
    assert [row["frame"] for row in rows] == [0, 1]
    assert all(row[name] == 0.5 for row in rows for name in fifteen)
    assert all(row[name] is None for row in rows for name in after)


def report_program():
    """nrvqa-report, built beside the command line."""
    return os.path.join(os.path.dirname(os.path.abspath(clips.binary())), "nrvqa-report")


def test_size_options_go_to_raw_inputs_only_and_folders_are_searched(tmp_path, client):
    folder = tmp_path / "archive"
    for name in ("day1", ".trash", "empty"):
        (folder / name).mkdir(parents=True)
    gray = clips.scene(12, HEIGHT, WIDTH)
    (folder / "day1" / "raw.yuv").write_bytes(gray.tobytes())  # 12 frames as gray, 8 as yuv420p
    clips.write_y4m(folder / "day1" / "coded.y4m", clips.scene(15, 48, 64, seed=3))
    source = clips.write_y4m(tmp_path / "source.y4m", clips.scene(10, 48, 80, seed=4))
    subprocess.run(["ffmpeg", "-v", "error", "-i", source, "-c:v", "ffv1", str(folder / "b.mkv")],
                   check=True)
    clips.write_yuv(folder / ".trash" / "old.yuv", gray)  # hidden: left out
    (folder / "day1" / "raw.yuv.md5").write_text("0" * 32 + "\n")  # not video: left out

    table = batch.run([folder, folder / "empty"], tmp_path / "out", client,
                      dict(OPTIONS, pix_fmt="gray"), echo=None)
    assert table["file"].tolist() == [str(folder / "b.mkv"), str(folder / "day1" / "coded.y4m"),
                                      str(folder / "day1" / "raw.yuv"), str(folder / "empty")]
    assert table["status"].tolist() == ["complete"] * 3 + ["failed"]
    assert table[["width", "height", "frames"]].values.tolist()[:3] == [
        [80, 48, 10], [64, 48, 15], [WIDTH, HEIGHT, 12]]
    assert "directory" in table["error"][3]
    # Each file's rows are those of the file opened alone by what it needs.
    alone = [nrvqa.analyze(folder / "b.mkv"), nrvqa.analyze(folder / "day1" / "coded.y4m"),
             nrvqa.analyze(folder / "day1" / "raw.yuv", WIDTH, HEIGHT, pix_fmt="gray")]
    for results, expected in zip(table["results"], alone):
        frames = [line for line in map(json.loads, open(results)) if line["type"] == "frame"]
        assert [frame["blockiness"] for frame in frames] == expected["blockiness"].tolist()


def test_what_reading_found_is_in_the_summary_and_the_database(tmp_path, client):
    source = clips.write_y4m(tmp_path / "source.y4m", clips.scene(50, 48, 64, seed=5))
    whole = tmp_path / "whole.mkv"
    subprocess.run(["ffmpeg", "-v", "error", "-i", source, "-c:v", "ffv1", str(whole)], check=True)
    cut = tmp_path / "cut.mkv"
    cut.write_bytes(whole.read_bytes()[:int(whole.stat().st_size * 0.6)])
    out = tmp_path / "out"
    table = run([whole, cut], out, client).set_index("file")
    assert table.loc[str(whole), "status"] == "complete"
    assert table.loc[str(cut), "status"] == "truncated"
    assert not table.loc[str(whole), "truncated"] and table.loc[str(cut), "truncated"]
    assert table.loc[str(cut), "decoded_frames"] < table.loc[str(whole), "decoded_frames"] == 50
    with database(out) as db:
        held = {row["path"]: row for row in db.execute("SELECT * FROM files")}
    assert (held[str(cut)]["truncated"], held[str(cut)]["status"]) == (1, "truncated")
    assert held[str(whole)]["decoded_frames"] == 50


def test_a_profile_counts_by_its_bytes(tmp_path, client):
    import hashlib
    clip = clips.write_yuv(tmp_path / "clip.yuv", clips.scene(80, HEIGHT, WIDTH,
                                                               script=clips.EVENTFUL))
    profile = tmp_path / "rules.toml"
    profile.write_text("[freeze]\nenabled = false\n")
    out = tmp_path / "out"

    def judged(path):
        return batch.run([clip], out, client, dict(OPTIONS, profile=str(path)), echo=None)

    first = judged(profile)
    assert "events_freeze" not in first and first["events_black"].tolist() == [1]
    summary = json.loads(open(first["results"][0]).readlines()[-1])
    assert summary["options"]["profile_sha256"] == hashlib.sha256(profile.read_bytes()).hexdigest()

    moved = tmp_path / "moved.toml"
    os.replace(profile, moved)
    assert judged(moved)["run"].tolist() == ["skipped"]  # the same rules elsewhere

    stamp = os.stat(moved).st_mtime_ns
    moved.write_text("[freeze]\nenabled = true\n")
    os.utime(moved, ns=(stamp, stamp))  # edited, its time kept: the bytes tell
    again = judged(moved)
    assert again["run"].tolist() == ["analysed"] and again["events_freeze"].tolist() == [1]
    with database(out) as db:
        assert db.execute("SELECT profile_sha256 FROM files").fetchone()[0] == \
            hashlib.sha256(moved.read_bytes()).hexdigest()


def test_a_database_made_before_a_column_gains_it(tmp_path):
    from nrvqa import store
    path = tmp_path / "results.sqlite"
    older = store.SCHEMA.replace(", profile_sha256 TEXT", "")
    assert older != store.SCHEMA
    with sqlite3.connect(path) as made:
        made.executescript(older)
    opened = store.Store(path)
    opened.record_failure("/archive/clip.yuv", "gone")
    opened.close()
    with database(tmp_path) as db:
        row = db.execute("SELECT path, status, profile_sha256 FROM files").fetchone()
    assert tuple(row) == ("/archive/clip.yuv", "failed", None)


def test_a_report_per_file_beside_its_results(tmp_path, client, cli):
    program = report_program()
    paths = [clips.write_yuv(tmp_path / "a.yuv", clips.scene(30, HEIGHT, WIDTH)),
             clips.write_yuv(tmp_path / "b.yuv", clips.scene(80, HEIGHT, WIDTH,
                                                             script=clips.EVENTFUL))]
    out = tmp_path / "out"
    table = batch.run(paths, out, client, OPTIONS, echo=None, report=program)
    assert table["report"].tolist() == [batch.report_of(r) for r in table["results"]]
    for results, page in zip(table["results"], table["report"]):
        made = subprocess.run([program, results, str(tmp_path / "alone.html")], check=True)
        assert open(page, "rb").read() == (tmp_path / "alone.html").read_bytes()
    assert batch.exit_status(table, report=True) == batch.OK

    stamps = [os.stat(page).st_mtime_ns for page in table["report"]]
    os.remove(table["report"][1])
    again = batch.run(paths, out, client, OPTIONS, echo=None, report=program)
    assert again["run"].tolist() == ["skipped", "skipped"]
    assert os.stat(again["report"][0]).st_mtime_ns == stamps[0] and os.path.exists(again["report"][1])

    # Results made again without --report: the page of the earlier version goes.
    clips.write_yuv(paths[0], clips.scene(20, HEIGHT, WIDTH, seed=5))
    third = batch.run(paths, out, client, OPTIONS, echo=None)
    assert not os.path.exists(table["report"][0]) and os.path.exists(table["report"][1])
    assert third["report"].isna().all()

    # A file with no frame to show has no report, and says why.
    empty = batch.run(paths[:1], tmp_path / "past", client, dict(OPTIONS, start=1000), echo=None,
                      report=program)
    assert empty["frames"].tolist() == [0] and empty["report"].isna().all()
    assert "report: " in empty["error"][0] and "no rows" in empty["error"][0]
    assert batch.exit_status(empty, report=True) == batch.FAILED


SIZE = ["--width", str(WIDTH), "--height", str(HEIGHT)]


def locked(out, monkeypatch):
    """results.sqlite held by another connection."""
    from nrvqa import store
    out.mkdir()
    store.Store(out / "results.sqlite").close()
    monkeypatch.setattr(store, "BUSY_TIMEOUT_S", 0.05)
    holder = sqlite3.connect(out / "results.sqlite", isolation_level=None)
    holder.execute("BEGIN EXCLUSIVE")
    return holder


def summary_unwritable(out, monkeypatch):
    (out / "summary.csv").mkdir(parents=True)


def no_report_program(out, monkeypatch):
    monkeypatch.setenv("NRVQA_REPORT", str(out / "missing" / "nrvqa-report"))


def bad_profile(out, monkeypatch):
    out.parent.joinpath("rules.toml").write_text("[freeze]\nthreshold = 1\n")


STATUSES = [
    # inputs, options, setup, status, what stderr says, rows of summary.csv and results.sqlite
    (["clean"], SIZE, None, batch.OK, "1 file: 1 analysed, 0 skipped, 0 failed", 1, 1),
    (["clean", "empty"], SIZE, None, batch.FAILED, "the file is empty", 2, 2),
    (["clean", "eventful"], SIZE + ["--fail-on", "warning"], None, batch.GATE,
     "eventful.yuv: complete, 80 frames, 3 events (worst: warning); fails --fail-on warning", 2, 2),
    (["eventful"], SIZE + ["--fail-on", "error"], None, batch.OK, "0 failing --fail-on error", 1, 1),
    (["eventful", "empty"], SIZE + ["--fail-on", "warning"], None, batch.FAILED,
     "1 failed, 1 failing --fail-on warning", 2, 2),
    (["clean"], ["--width", str(WIDTH)], None, batch.USAGE, "give both --width and --height",
     None, None),
    (["clean"], SIZE + ["--profile", "rules.toml"], bad_profile, batch.USAGE, "--profile: ",
     None, None),
    (["clean"], SIZE + ["--report"], no_report_program, batch.USAGE,
     "--report needs the program nrvqa-report", None, None),
    (["clean"], SIZE, locked, batch.OUTPUT, "results.sqlite: database is locked", None, 0),
    (["clean"], SIZE, summary_unwritable, batch.OUTPUT, "summary.csv: Is a directory", None, 1),
]


@pytest.mark.parametrize("names, arguments, setup, status, says, csv_rows, db_rows", STATUSES)
def test_the_exit_status_says_how_the_batch_went(tmp_path, client, monkeypatch, capsys, names,
                                                 arguments, setup, status, says, csv_rows,
                                                 db_rows):
    made = {"clean": lambda path: clips.write_yuv(path, clips.scene(20, HEIGHT, WIDTH,
                                                                    script=[("moving", 20)])),
            "eventful": lambda path: clips.write_yuv(path, clips.scene(80, HEIGHT, WIDTH,
                                                                       script=clips.EVENTFUL)),
            "empty": lambda path: path.write_bytes(b"")}
    inputs = []
    for name in names:
        made[name](tmp_path / f"{name}.yuv")
        inputs.append(str(tmp_path / f"{name}.yuv"))
    out = tmp_path / "out"
    held = setup(out, monkeypatch) if setup else None
    monkeypatch.chdir(tmp_path)
    try:
        got = batch.main([*inputs, "--out", str(out), "--scheduler", client.scheduler.address,
                          *arguments])
    except SystemExit as usage:
        got = usage.code
    finally:
        if held is not None:
            held.close()
    printed = capsys.readouterr()
    assert got == status, printed.err
    assert "Traceback" not in printed.err
    said = printed.err.strip().splitlines()
    assert any(says in line for line in said), printed.err
    if status in (batch.USAGE, batch.OUTPUT):
        assert says in said[-1]  # the reason is the last line
    summary = out / "summary.csv"
    assert (len(summary.read_text().splitlines()) - 1 if summary.is_file() else None) == csv_rows
    if csv_rows:
        header = printed.out.splitlines()[0].split()
        assert header == ["file", "status", "run", "frames", "events", "worst"] + \
            (["gate"] if "--fail-on" in arguments else [])
    if db_rows is None:
        assert not (out / "results.sqlite").exists()
    else:
        with database(out) as db:
            assert db.execute("SELECT count(*) FROM files").fetchone()[0] == db_rows
    assert not list(tmp_path.rglob("*.partial-*"))


def batch_command(*arguments):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return [sys.executable, "-m", "nrvqa.batch", *map(str, arguments)], env


def test_a_write_that_fails_stops_the_batch_and_leaves_only_whole_files(tmp_path):
    import resource
    small = clips.write_yuv(tmp_path / "small.yuv", clips.scene(10, HEIGHT, WIDTH))
    big = clips.write_yuv(tmp_path / "big.yuv", clips.scene(400, HEIGHT, WIDTH))
    out = tmp_path / "out"
    limit = 100_000  # the big file's results are larger: writing them fails (EFBIG)

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    command, env = batch_command(small, big, "--out", out, *SIZE, "--workers", "2")
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300,
                          preexec_fn=limited)
    assert done.returncode == batch.OUTPUT, done.stderr
    said = done.stderr.strip().splitlines()
    assert "Traceback" not in done.stderr
    assert said[-1].startswith(f"nrvqa-batch: {batch.target_of(str(out), big)}: File too large")
    assert not list(out.glob("*.partial-*")) and not os.path.exists(batch.target_of(str(out), big))
    # What finished is recorded whole: summary.csv and results.sqlite name the same files, each
    # with its complete results.
    rows = pd.read_csv(out / "summary.csv")
    assert set(rows["file"]) <= {small} and (rows["status"] == "complete").all()
    with database(out) as db:
        assert sorted(row[0] for row in db.execute("SELECT path FROM files")) == sorted(rows["file"])
    for path in rows["file"]:
        assert nrvqa.results.scan(batch.target_of(str(out), path))["frames"] == 10


def test_ctrl_c_stops_the_batch_with_what_finished_recorded(tmp_path):
    import signal
    clip = clips.write_yuv(tmp_path / "clip.yuv", clips.scene(20, HEIGHT, WIDTH))
    waiting = tmp_path / "waiting.yuv"
    os.mkfifo(waiting)  # opening it waits for a writer that never comes
    out = tmp_path / "out"
    command, env = batch_command(clip, waiting, "--out", out, *SIZE, "--workers", "2")
    running = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, start_new_session=True,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    import threading
    watchdog = threading.Timer(240, os.killpg, (running.pid, signal.SIGKILL))  # fail, not hang
    watchdog.start()
    try:
        said = []
        for line in running.stderr:
            said.append(line)
            if "[1/2]" in line:
                os.killpg(running.pid, signal.SIGINT)  # as a terminal's Ctrl-C: the whole group
                break
        printed, rest = running.communicate(timeout=120)
    finally:
        watchdog.cancel()
        if running.poll() is None:
            os.killpg(running.pid, signal.SIGKILL)
    said += rest.splitlines(keepends=True)
    assert running.returncode == 130, "".join(said)
    assert "Traceback" not in "".join(said) and f"[1/2] {clip}: complete" in said[-2]
    assert said[-1].strip() == "nrvqa-batch: interrupted after 1 of 2 files"
    assert pd.read_csv(out / "summary.csv")["file"].tolist() == [clip]
    assert printed.splitlines()[1].split()[:2] == [clip, "complete"]
    assert not list(out.glob("*.partial-*"))
