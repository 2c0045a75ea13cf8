"""Small clips made for the tests, and the command line's results file read back."""

import os
import pathlib
import subprocess

import numpy as np

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]


def binary():
    """The command line built beside the package (NRVQA_BINARY, else build/nrvqa)."""
    return os.environ.get("NRVQA_BINARY", str(REPOSITORY / "build" / "nrvqa"))


def textured(rng, height, width):
    """A busy frame: noise over a gradient, so that every metric has something to measure."""
    y, x = np.mgrid[0:height, 0:width]
    base = (x * 3 + y * 2) % 160 + 40
    return (base + rng.integers(0, 24, (height, width))).astype(np.uint8)


def scene(frames, height, width, seed=7):
    """Luma planes with the events every cross-frame rule reacts to.

    A script of (kind, count) pieces in order: "moving" new texture each frame, "frozen"
    repeats of the last frame, "black" flat black frames, "flat" flat grey frames (no noise
    value), "flicker" blocks of the left half toggling between two patterns every other frame
    while the rest stands still. The script repeats until `frames` planes are made.
    """
    rng = np.random.default_rng(seed)
    script = [("moving", 5), ("frozen", 6), ("flat", 4), ("moving", 3), ("flicker", 9),
              ("black", 3), ("moving", 2), ("frozen", 5)]
    planes = []
    last = textured(rng, height, width)
    while len(planes) < frames:
        for kind, count in script:
            for i in range(count):
                if kind == "moving":
                    last = textured(rng, height, width)
                elif kind == "flat":
                    last = np.full((height, width), 120, np.uint8)
                elif kind == "black":
                    last = np.full((height, width), 16, np.uint8)
                elif kind == "flicker" and i % 2 == 1:
                    last = last.copy()
                    last[:, :width // 2] ^= 1
                planes.append(last)
    return np.stack(planes[:frames])


def write_yuv(path, planes):
    """Raw YUV 4:2:0: each luma plane followed by neutral chroma planes."""
    count, height, width = planes.shape
    chroma = np.full(height * width * 3 // 2 - height * width, 128, np.uint8)
    with open(path, "wb") as out:
        for plane in planes:
            out.write(np.ascontiguousarray(plane).tobytes())
            out.write(chroma.tobytes())
    return str(path)


def cli_rows(workdir, clip, *args):
    """The fields of every row of the results file the command line writes for `clip`."""
    workdir = pathlib.Path(workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    done = subprocess.run([os.path.abspath(binary()), os.path.abspath(clip), *map(str, args)], cwd=workdir,
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    lines = (workdir / "metricsResultsCSV.txt").read_text().splitlines()
    return [[field.strip() for field in line.split("\t") if field.strip()] for line in lines[1:]]


# How the results file prints each column after the frame number.
RESULTS_FILE_FORMATS = {"blur": "%.3f", "noise": "%.4f", "slice": "%.3f", "exposure": None,
                        "blackout": "%d", "freezing": "%d"}


def assert_matches_results_file(rows, fields):
    """Every cell of the DataFrame `rows` prints as the results file's cell, the absent ones
    (NaN) standing where the file has -1 (flickering, block loss) or a NaN."""
    assert len(rows) == len(fields)
    names = list(rows.columns)
    metrics = [name for name in names if name not in ("frame", "time_s")]
    for (_, row), cells in zip(rows.iterrows(), fields):
        assert cells[0] == "%05d" % row["frame"]
        assert len(cells) == 1 + len(metrics)
        for name, cell in zip(metrics, cells[1:]):
            value = row[name]
            where = f"frame {row['frame']}, {name}: {value!r} against {cell!r}"
            if cell in ("nan", "-nan") or (name in ("flickering", "block_loss") and
                                          float(cell) == -1.0):
                assert np.isnan(value), where
            elif name == "exposure":
                assert int(value) == int(cell), where
            else:
                assert RESULTS_FILE_FORMATS.get(name, "%.5f") % value == cell, where
