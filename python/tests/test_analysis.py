"""analyze and analyze_frames against the command line, array layouts, and bad input."""

import numpy as np
import pandas as pd
import pytest

import clips
import nrvqa

# (width, height, analyze keywords, which the command line takes as --name value)
CASES = [
    pytest.param(352, 288, {}, id="cif"),
    pytest.param(64, 48, {"fps": 10}, id="small-10fps"),
    pytest.param(100, 70, {"fps": 30, "frames": 12, "start": 3}, id="odd-size-range"),
]


@pytest.mark.parametrize("width, height, keywords", CASES)
def test_analyze_equals_the_command_lines_csv(tmp_path, cli, width, height, keywords):
    planes = clips.scene(40, height, width)
    clip = clips.write_yuv(tmp_path / "clip.yuv", planes)
    rows = nrvqa.analyze(clip, width, height, **keywords)
    options = [f"--{name}={value}" for name, value in keywords.items()]
    expected = clips.cli_csv(tmp_path / "run", clip, width, height, *options)
    assert list(rows.columns) == list(nrvqa.COLUMNS) == list(expected.columns)
    pd.testing.assert_frame_equal(rows, expected, check_exact=True)
    # The clip's events reach the rows: freezes, blacks, flickering reports.
    assert rows["freezing"].sum() > 0 and rows["blackout"].sum() > 0
    assert rows["flickering"][1:].notna().sum() >= 1


def test_a_y4m_file_needs_no_size_and_sets_the_rate(tmp_path, cli):
    planes = clips.scene(30, 48, 80)
    y4m = clips.write_y4m(tmp_path / "clip.y4m", planes, rate="30000:1001")
    rows = nrvqa.analyze(y4m)
    assert rows.attrs["fps"] == 30000 / 1001 and rows.attrs["input"]["format"] == "y4m"
    raw = clips.write_yuv(tmp_path / "clip.yuv", planes)
    pd.testing.assert_frame_equal(rows, nrvqa.analyze(raw, 80, 48, fps=30000 / 1001),
                                  check_exact=True)
    pd.testing.assert_frame_equal(rows, clips.cli_csv(tmp_path / "run", y4m), check_exact=True)


def test_analyze_frames_equals_analyze_on_the_same_planes(tmp_path):
    planes = clips.scene(40, 96, 128)
    clip = clips.write_yuv(tmp_path / "clip.yuv", planes)
    from_file = nrvqa.analyze(clip, 128, 96)
    pd.testing.assert_frame_equal(nrvqa.analyze_frames(planes), from_file, check_exact=True)
    pd.testing.assert_frame_equal(nrvqa.analyze_frames(iter(list(planes))), from_file,
                                  check_exact=True)
    pd.testing.assert_frame_equal(nrvqa.analyze_frames(planes, 10.0),
                                  nrvqa.analyze(clip, 128, 96, fps=10.0), check_exact=True)


@pytest.mark.parametrize("layout", [np.ascontiguousarray, lambda p: p[3:-5, ::-2], np.asfortranarray],
                         ids=["contiguous", "cropped-mirrored-every-other-column", "fortran-order"])
def test_one_plane_is_one_frame(layout):
    """A 2-D plane gives the row of a 1-frame 3-D array of it, whatever its layout."""
    plane = layout(clips.scene(3, 64, 80)[2])
    expected = nrvqa.analyze_frames(np.ascontiguousarray(plane)[np.newaxis])
    assert len(expected) == 1
    pd.testing.assert_frame_equal(nrvqa.analyze_frames(plane), expected, check_exact=True)
    pd.testing.assert_frame_equal(nrvqa.analyze_frames(plane, events=True)[0], expected,
                                  check_exact=True)


def transposed(planes):
    """The planes as a transposed view of an array stored (frames, width, height)."""
    return np.ascontiguousarray(planes.transpose(0, 2, 1)).transpose(0, 2, 1)


# Views whose layout differs from a C-contiguous array of the same planes.
LAYOUTS = {
    "every-other-frame": lambda p: p[::2],
    "reversed-frames": lambda p: p[::-1],
    "cropped": lambda p: p[:, 5:-3, 7:-9],
    "mirrored-rows": lambda p: p[:, ::-1, :],
    "every-other-column": lambda p: p[:, :, ::2],
    "transposed": transposed,
    "fortran-order": np.asfortranarray,
}


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_any_layout_gives_the_rows_of_its_contiguous_copy(layout):
    view = layout(clips.scene(24, 64, 80))
    expected = nrvqa.analyze_frames(np.ascontiguousarray(view))
    pd.testing.assert_frame_equal(nrvqa.analyze_frames(view), expected, check_exact=True)
    pd.testing.assert_frame_equal(nrvqa.analyze_frames(plane for plane in view), expected,
                                  check_exact=True)


def planes_then(bad, good=3):
    """An iterable of `good` proper planes followed by `bad`."""
    for plane in clips.scene(good, 32, 40):
        yield plane
    yield bad


def failing_iterator():
    yield np.zeros((32, 40), np.uint8)
    raise RuntimeError("decoder gave up")


@pytest.mark.parametrize("frames, error, words", [
    pytest.param(np.zeros((4, 32, 40), np.float32), TypeError, "uint8", id="float-array"),
    pytest.param(np.zeros((4, 32, 40), np.int16), TypeError, "uint8", id="int16-array"),
    pytest.param(np.zeros((4, 32, 40), bool), TypeError, "uint8", id="bool-array"),
    pytest.param(np.zeros((32, 40), np.float32), TypeError, "uint8", id="float-plane-alone"),
    pytest.param(np.zeros(40, np.uint8), ValueError, "(height, width) for one frame, not 1-D",
                 id="1-D"),
    pytest.param(np.zeros((2, 4, 32, 40), np.uint8), ValueError, "(frames, height, width)",
                 id="4-D"),
    pytest.param(np.zeros((4, 0, 40), np.uint8), ValueError, "no pixels", id="no-rows"),
    pytest.param(42, TypeError, "iterable", id="not-iterable"),
    pytest.param(planes_then(np.zeros((32, 41), np.uint8)), ValueError, "frame 3 is 32 x 41",
                 id="plane-of-another-size"),
    pytest.param(planes_then(np.zeros((32, 40), np.float64)), TypeError, "frame 3", id="float-plane"),
    pytest.param(planes_then(np.zeros((1, 32, 40), np.uint8)), ValueError, "2-D", id="3-D-plane"),
    pytest.param(planes_then("frame"), TypeError, "frame 3", id="string-plane"),
    pytest.param(failing_iterator(), RuntimeError, "decoder gave up", id="iterator-raises"),
])
def test_frames_of_the_wrong_kind_are_refused(frames, error, words):
    with pytest.raises(error, match=None) as raised:
        nrvqa.analyze_frames(frames)
    assert words in str(raised.value)


def test_an_empty_iterable_gives_no_rows():
    rows = nrvqa.analyze_frames(iter([]))
    assert rows.empty and list(rows.columns) == list(nrvqa.COLUMNS)


def test_analyze_reports_inputs_it_cannot_analyse(tmp_path):
    with pytest.raises(nrvqa.AnalysisError, match="No such file"):
        nrvqa.analyze(tmp_path / "missing.yuv", 64, 48)
    clip = clips.write_yuv(tmp_path / "clip.yuv", clips.scene(10, 48, 64))
    with pytest.raises(nrvqa.AnalysisError, match="width"):
        nrvqa.analyze(clip)
    with pytest.raises(ValueError, match="engine"):
        nrvqa.analyze(clip, 64, 48, engine="turbo")
    with pytest.warns(nrvqa.AnalysisWarning, match="ends before frame 10"):
        rows = nrvqa.analyze(clip, 64, 48, frames=15)
    assert len(rows) == 10


def _container(tmp_path, name, *args):
    import shutil
    import subprocess
    if shutil.which("ffmpeg") is None:
        pytest.skip("no ffmpeg")
    path = tmp_path / name
    subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=64x48:rate=25:duration=4", *args, str(path)], check=True)
    return path


def test_a_cut_or_damaged_container_warns_and_says_what_reading_found(tmp_path):
    whole = _container(tmp_path, "clip.mkv", "-c:v", "ffv1")
    rows = nrvqa.analyze(whole)
    assert rows.attrs["status"] == "complete"
    assert rows.attrs["integrity"]["decoded_frames"] == 100
    assert rows.attrs["integrity"]["problem_count"] == 0

    data = whole.read_bytes()
    cut = tmp_path / "cut.mkv"
    cut.write_bytes(data[:len(data) * 6 // 10])
    with pytest.warns(nrvqa.AnalysisWarning, match="the input ends at"):
        rows, events = nrvqa.analyze(cut, events=True)
    found = rows.attrs["integrity"]
    assert rows.attrs["status"] == "truncated" and found["truncated"]
    assert found["decoded_frames"] == len(rows) < 100
    assert found["stated_duration_s"] == pytest.approx(4.0)
    assert "truncated" in set(events.kind)
    assert rows.time_s.iloc[-1] == pytest.approx((len(rows) - 1) / 25)

    mp4 = bytearray(_container(tmp_path, "clip.mp4", "-c:v", "libx264", "-movflags", "+faststart").read_bytes())
    middle = len(mp4) * 6 // 10
    mp4[middle:middle + 1500] = bytes((i * 97 + 13) % 256 for i in range(1500))
    damaged = tmp_path / "damaged.mp4"
    damaged.write_bytes(bytes(mp4))
    with pytest.warns(nrvqa.AnalysisWarning, match="damaged"):
        rows = nrvqa.analyze(damaged)
    found = rows.attrs["integrity"]
    assert rows.attrs["status"] == "damaged"
    assert found["decoder_errors"] + found["damaged_frames"] > 0
    assert found["stated_frames"] == 100
    assert all(p["frame"] >= 0 and p["what"] for p in found["problems"])


def test_analyses_in_several_threads_at_once_give_the_rows_of_one_at_a_time():
    from concurrent.futures import ThreadPoolExecutor
    clipset = [clips.scene(30, 64 + 16 * i, 96, seed=i) for i in range(4)]
    alone = [nrvqa.analyze_frames(planes) for planes in clipset]
    with ThreadPoolExecutor(len(clipset)) as pool:
        together = list(pool.map(lambda planes: nrvqa.analyze_frames(planes, threads=2), clipset))
        pulled = list(pool.map(lambda planes: nrvqa.analyze_frames(iter(planes)), clipset))
    for expected, *got in zip(alone, together, pulled):
        for rows in got:
            pd.testing.assert_frame_equal(rows, expected, check_exact=True)


def test_the_reference_engine_gives_the_same_rows_once_per_process(tmp_path):
    import subprocess
    import sys
    clip = clips.write_yuv(tmp_path / "clip.yuv", clips.scene(20, 48, 64))
    script = f"""
import nrvqa, pandas as pd
fast = nrvqa.analyze({clip!r}, 64, 48)
pd.testing.assert_frame_equal(nrvqa.analyze({clip!r}, 64, 48, engine="reference"), fast,
                              check_exact=True)
try:
    nrvqa.analyze({clip!r}, 64, 48, engine="reference")
except nrvqa.AnalysisError as error:
    print(error)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "the reference engine runs once per process"


def cli_events(workdir, clip, *args):
    """The command line's events for `clip`, as dictionaries without their type."""
    records = clips.cli_json(workdir, clip, *args)
    return [{k: v for k, v in r.items() if k != "type"} for r in records if r["type"] == "event"]


def event_dicts(events):
    return [{k: (None if isinstance(v, float) and np.isnan(v) else v) for k, v in e.items()}
            for e in events.to_dict("records")]


@pytest.mark.parametrize("profile", [None, "[freeze]\nenabled = false\n[black]\nmin_seconds = 0.04\n"],
                         ids=["built-in", "file"])
def test_events_are_the_command_lines(tmp_path, cli, profile):
    planes = clips.scene(80, 96, 128, script=clips.EVENTFUL)
    clip = clips.write_yuv(tmp_path / "clip.yuv", planes)
    extra = []
    if profile is not None:
        profile_path = tmp_path / "profile.toml"
        profile_path.write_text(profile)
        extra = ["--profile", str(profile_path)]
    keywords = {"profile": profile_path} if profile is not None else {}
    rows, events = nrvqa.analyze(clip, 128, 96, events=True, **keywords)
    assert list(events.columns) == list(nrvqa.EVENT_COLUMNS)
    expected = cli_events(tmp_path / "run", clip, 128, 96, *extra)
    assert event_dicts(events) == expected
    kinds = set(events["kind"])
    assert ("freeze" in kinds) == (profile is None) and "black" in kinds
    same_rows, same_events = nrvqa.analyze_frames(planes, events=True, **keywords)
    pd.testing.assert_frame_equal(same_rows, rows, check_exact=True)
    pd.testing.assert_frame_equal(same_events, events, check_exact=True)


def test_a_profile_that_cannot_be_read_is_refused(tmp_path):
    clip = clips.write_yuv(tmp_path / "clip.yuv", clips.scene(10, 48, 64))
    (tmp_path / "bad.toml").write_text("[freeze]\ntreshold = 3\n")
    with pytest.raises(nrvqa.AnalysisError, match="treshold"):
        nrvqa.analyze(clip, 64, 48, events=True, profile=tmp_path / "bad.toml")
    with pytest.raises(nrvqa.AnalysisError, match="frame rate"):
        nrvqa.analyze(clip, 64, 48, fps=0, events=True)



INTERRUPTED = """
import os, signal, sys, threading, time
import numpy as np
import nrvqa

FRAMES = 20000
given = 0  # frames handed to the analysis when it stopped

def frames():
    global given
    for _ in range(FRAMES):
        given += 1
        yield np.zeros((2160, 3840), np.uint8)

def feed(path):  # the frames into a pipe, until its reader goes away
    global given
    frame = bytes(3840 * 2160 * 3 // 2)
    try:
        with open(path, "wb") as pipe:
            for _ in range(FRAMES):
                pipe.write(frame)
                given += 1
    except BrokenPipeError:
        pass

def interrupt():
    time.sleep(1.0)
    os.kill(os.getpid(), signal.SIGINT)

kind, path = sys.argv[1], sys.argv[2]
threading.Thread(target=interrupt, daemon=True).start()
try:
    if kind == "file":
        os.mkfifo(path)
        writer = threading.Thread(target=feed, args=(path,))
        writer.start()
        try:
            nrvqa.analyze(path, 3840, 2160)
        finally:
            writer.join()
    else:
        nrvqa.analyze_frames(frames())
    print("finished")
except KeyboardInterrupt:
    print("interrupted", "early" if given < FRAMES else "at the end")
    # The next analysis runs whole: the stop was the one run's.
    print(len(nrvqa.analyze_frames(np.zeros((3, 48, 64), np.uint8))))
"""


@pytest.mark.parametrize("kind", ["file", "iterable"])
def test_ctrl_c_stops_an_analysis_with_keyboard_interrupt(tmp_path, kind):
    """Ctrl-C raises KeyboardInterrupt in the middle of a long analysis, not after its end: of
    20,000 4K frames given one by one, from a pipe or an iterator, most are never asked for."""
    import os
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", INTERRUPTED, kind, str(tmp_path / "frames.yuv")],
                          capture_output=True, text=True, env=os.environ, timeout=600)
    assert done.stdout.split() == ["interrupted", "early", "3"], done.stderr
