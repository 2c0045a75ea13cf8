"""The batch on a local Dask cluster: every file summarised, failures recorded, reruns that
skip finished files only when their results are complete, the SQLite tables, --split."""

import json
import os
import sqlite3
import subprocess
import sys

import numpy as np
import pytest

import clips
import nrvqa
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
