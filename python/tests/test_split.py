"""A file analysed as ranges and joined equals one run over it, bit for bit."""

import numpy as np
import pandas as pd
import pytest

import clips
import nrvqa
from nrvqa import split

WIDTH, HEIGHT = 128, 96


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    path = clips.write_yuv(tmp_path_factory.mktemp("split") / "scene.yuv",
                           clips.scene(60, HEIGHT, WIDTH))
    assert nrvqa.probe(path, WIDTH, HEIGHT)["frame_count"] == 60  # else no split at all
    return path


@pytest.mark.parametrize("start, count, parts", [
    (0, 60, 1), (0, 60, 2), (0, 60, 7), (5, 55, 3), (0, 10, 4), (0, 8, 3), (3, 1000, 16),
    (0, 0, 3), (7, 2, 5),
])
def test_ranges_cover_the_frames_and_begin_just_after_a_flickering_report(start, count, parts):
    ranges = split.plan(start, count, parts)
    assert ranges[0][0] == start and ranges[-1][1] == start + count
    assert all(end == first for (_, end), (first, _) in zip(ranges, ranges[1:]))
    assert all(first < end for first, end in ranges) or count == 0
    assert all((first - start - 1) % 8 == 0 for first, _ in ranges[1:])  # after a report
    assert len(ranges) <= parts


def test_ranges_are_of_about_equal_length():
    assert split.plan(0, 60, 7) == [(0, 9), (9, 17), (17, 25), (25, 33), (33, 41), (41, 49),
                                    (49, 60)]
    assert [end - first for first, end in split.plan(0, 8000, 4)] == [2001, 2000, 2000, 1999]


def test_the_clip_puts_the_carried_state_across_range_boundaries(clip):
    rows = nrvqa.analyze(clip, WIDTH, HEIGHT).set_index("frame")
    boundaries = [first for first, _ in split.plan(0, 60, 7)[1:]]
    # A freeze running through a boundary, a boundary inside a stretch without noise values,
    # flickering reports on both sides of every boundary.
    assert any(rows.freezing[b - 1] and rows.freezing[b] for b in boundaries)
    assert any(rows.noise[b - 1] == rows.noise[b] == rows.noise[b + 1] and rows.blackout[b]
               for b in boundaries)
    reports = rows.flickering[1:].dropna()
    assert len(reports) == 7 and (reports > 0).all()


@pytest.mark.parametrize("parts", [1, 2, 3, 7, 20])
@pytest.mark.parametrize("keywords", [{}, {"start": 5}, {"start": 3, "frames": 50, "fps": 10},
                                      {"frames": 70}],
                         ids=["whole", "from-5", "range-10fps", "past-the-end"])
def test_joined_ranges_equal_one_run(clip, parts, keywords):
    if keywords.get("frames", 0) > 60:
        with pytest.warns(nrvqa.AnalysisWarning):
            one = nrvqa.analyze(clip, WIDTH, HEIGHT, **keywords)
        with pytest.warns(nrvqa.AnalysisWarning):
            joined = split.analyze_split(clip, parts, WIDTH, HEIGHT, **keywords)
    else:
        one = nrvqa.analyze(clip, WIDTH, HEIGHT, **keywords)
        joined = split.analyze_split(clip, parts, WIDTH, HEIGHT, **keywords)
    assert list(joined.columns) == list(one.columns)
    for name in one.columns:
        assert one[name].to_numpy().tobytes() == joined[name].to_numpy().tobytes(), name


def test_a_range_that_breaks_the_flickering_period_is_refused(clip):
    with pytest.raises(ValueError, match="flickering report"):
        split.analyse_range(clip, 12, 20, start=0, width=WIDTH, height=HEIGHT)


def test_the_join_counts_freezing_again_from_activity_and_blackout():
    activity = np.array([0.0, 0.0, 0.0, 0.0, 0.0, 5.0, 0.0, 0.0, 0.0, 0.0])
    blackout = np.array([0, 0, 0, 0, 0, 0, 0, 0, 1, 0])
    columns = list(nrvqa.COLUMNS[1:])

    def joined_freezing(fps):
        values = np.zeros((10, len(columns)))
        values[:, columns.index("temporal_activity")] = activity
        values[:, columns.index("blackout")] = blackout
        values[:, columns.index("freezing")] = 1.0  # whatever the ranges said
        carry = [-1] * (len(columns) - 1)
        halves = [split.RangeRows(first, np.arange(first, first + 5), values[first:first + 5],
                                  {"carry": carry, "fps": fps}) for first in (0, 5)]
        _, joined = split.join(halves)
        return joined[:, columns.index("freezing")].tolist()

    assert joined_freezing(25.0) == [0, 0, 0, 1, 1, 0, 0, 0, 0, 0]
    assert joined_freezing(10.0) == [0, 1, 1, 1, 1, 0, 1, 1, 0, 1]
    assert joined_freezing(float("nan")) == [0] * 10


@pytest.mark.parametrize("parts", [1, 2, 3, 7])
def test_events_judged_over_joined_ranges_equal_one_runs(tmp_path, parts):
    planes = clips.scene(80, HEIGHT, WIDTH, script=clips.EVENTFUL)
    clip = clips.write_yuv(tmp_path / "eventful.yuv", planes)
    rows, events = nrvqa.analyze(clip, WIDTH, HEIGHT, events=True)
    boundaries = [first for first, _ in split.plan(0, 80, parts)[1:]]
    crossed = {e.kind for e in events.itertuples() if any(e.start_frame < b <= e.end_frame
                                                           for b in boundaries)}
    assert bool(crossed) == (parts > 1)
    assert {"freeze", "black"} <= crossed or parts < 3  # both span a boundary
    joined_rows, joined_events = split.analyze_split(clip, parts, WIDTH, HEIGHT, events=True)
    pd.testing.assert_frame_equal(joined_rows, rows, check_exact=True)
    pd.testing.assert_frame_equal(joined_events, events, check_exact=True)
