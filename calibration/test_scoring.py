"""How the evaluation scores events against the manifest, and reads what the tools write: the
rules the tables rest on."""

import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evaluate  # noqa: E402


def record(**fields):
    base = {"clip": "c", "family": None, "expected": [], "allowed": [], "ranges": [], "clean": False,
            "clean_picture": False, "fps": "25", "width": 1920, "height": 1080, "frames": 100}
    base.update(fields)
    if base["family"] and not fields.get("expected"):
        base["expected"] = [base["family"]]
    return base


def event(kind, start, end, severity="warning"):
    return {"kind": kind, "start_frame": start, "end_frame": end, "severity": severity}


FREEZE = record(family="freeze", ranges=[[50, 57]])
DAMAGE = record(family="damage", ranges=[[10, 12], [40, 41]])
WINDOWBOX = record(family="letterbox", expected=["letterbox", "pillarbox"], ranges=[[0, 99]])


@pytest.mark.parametrize("clip, events, flagged", [
    (FREEZE, [event("freeze", 55, 58)], True),
    (FREEZE, [event("freeze", 60, 70)], False),           # its kind, but after the held frames
    (FREEZE, [event("blur", 50, 57)], False),             # over the frames, but another kind
    (DAMAGE, [event("slice", 41, 44)], True),             # either loss rule answers damage
    (DAMAGE, [event("block_loss", 0, 10)], True),
    (DAMAGE, [event("blocking", 10, 12)], False),
    (WINDOWBOX, [event("pillarbox", 0, 99)], False),      # a windowbox needs both kinds
    (WINDOWBOX, [event("pillarbox", 0, 99), event("letterbox", 5, 90)], True),
])
def test_a_clip_is_flagged_by_its_kind_over_its_impaired_frames(clip, events, flagged):
    assert evaluate.hits(clip, events) is flagged


@pytest.mark.parametrize("clip, events, alarms", [
    (record(clean=True, allowed=["blur"]), [event("blur", 0, 99)], []),
    (record(clean=True, allowed=["blur"]), [event("noise", 0, 99), event("scene_cut", 5, 5)], ["noise"]),
    (DAMAGE, [event("block_loss", 0, 3), event("interlace", 0, 99)], ["interlace"]),
    (WINDOWBOX, [event("letterbox", 0, 99), event("blocking", 0, 99)], ["blocking"]),
])
def test_kinds_neither_expected_nor_allowed_are_alarms(clip, events, alarms):
    assert evaluate.unexpected(clip, events) == alarms


def test_glitches_are_counted_one_by_one():
    glitches = record(family="glitch", ranges=[[5, 5], [10, 10], [20, 20]])
    events = [event("block_loss", 9, 11), event("slice", 19, 21), event("blur", 5, 5)]
    assert evaluate.glitches_caught(glitches, events) == 2


@pytest.mark.parametrize("flags, gap, expected", [
    ([1] * 10 + [0] * 5 + [1] * 10, 0.0, [[0, 9], [15, 24]]),
    ([1] * 10 + [0] * 5 + [1] * 10, 0.2, [[0, 24]]),        # 5 frames at 25 fps bridged
    ([1] * 5 + [0] * 20, 0.0, []),                           # 0.2 s: shorter than asked
])
def test_runs_bridge_gaps_and_drop_short_stretches(flags, gap, expected):
    assert evaluate.runs(np.array(flags, bool), 25.0, 0.4, gap) == expected


def test_detector_intervals_keep_their_minimum_duration():
    # blackdetect marks a start on every black frame, however short the black is
    frames = [{} for _ in range(60)]
    frames[3]["lavfi.black_start"] = "0.12"
    frames[4]["lavfi.black_end"] = "0.16"
    frames[20]["lavfi.black_start"] = "0.8"
    frames[30]["lavfi.black_end"] = "1.2"
    frames[50]["lavfi.black_start"] = "2.0"
    assert evaluate.intervals(frames, "lavfi.black_start", "lavfi.black_end", 25.0, 0.2) == [[20, 29], [50, 59]]


def crop(x1, x2, y1, y2):
    return {"lavfi.cropdetect.x1": str(x1), "lavfi.cropdetect.x2": str(x2),
            "lavfi.cropdetect.y1": str(y1), "lavfi.cropdetect.y2": str(y2)}


def test_cropdetect_bars_become_pillarbox_and_letterbox():
    pillar = [crop(240, 1679, 0, 1079)] * 50
    letter = [crop(0, 1919, 138, 941)] * 50
    found = evaluate.ffmpeg_events(pillar + letter, record(), {})
    assert sorted((e["kind"], e["start_frame"], e["end_frame"]) for e in found) == [
        ("letterbox", 50, 99), ("pillarbox", 0, 49)]


def test_rows_keep_columns_added_after_the_fifteen(tmp_path):
    path = tmp_path / "rows.csv"
    path.write_text("frame,time_s,blur,flickering,new_measure\n0,0,2.5,,7\n1,0.04,inf,0.125,8\n")
    rows = evaluate.read_rows(str(path))
    assert list(rows) == ["frame", "time_s", "blur", "flickering", "new_measure"]
    assert np.isnan(rows["flickering"][0]) and np.isinf(rows["blur"][1])
    assert rows["new_measure"].tolist() == [7.0, 8.0]
