"""Small clips made for the tests, and the command line's CSV of them read back."""

import json
import os
import pathlib
import subprocess

import numpy as np
import pandas as pd

import nrvqa

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]


def binary():
    """The command line built beside the package (NRVQA_BINARY, else build/nrvqa)."""
    return os.environ.get("NRVQA_BINARY", str(REPOSITORY / "build" / "nrvqa"))


def textured(rng, height, width):
    """A busy frame: noise over a gradient, so that every metric has something to measure."""
    y, x = np.mgrid[0:height, 0:width]
    base = (x * 3 + y * 2) % 160 + 40
    return (base + rng.integers(0, 24, (height, width))).astype(np.uint8)


SCRIPT = [("moving", 5), ("frozen", 6), ("flat", 4), ("moving", 3), ("flicker", 9), ("black", 3),
          ("moving", 2), ("frozen", 5)]
#: Stretches long enough for the event rules: a freeze and a black of about a second.
EVENTFUL = [("moving", 10), ("frozen", 25), ("moving", 10), ("black", 25), ("moving", 10)]


def scene(frames, height, width, seed=7, script=SCRIPT):
    """Luma planes with the events every cross-frame rule reacts to.

    A script of (kind, count) pieces in order: "moving" new texture each frame, "frozen"
    repeats of the last frame, "black" flat black frames, "flat" flat grey frames (no noise
    value), "flicker" blocks of the left half toggling between two patterns every other frame
    while the rest stands still. The script repeats until `frames` planes are made.
    """
    rng = np.random.default_rng(seed)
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


def write_y4m(path, planes, rate="25:1"):
    """Y4M 4:2:0: the stream header with the size and rate, then each frame's planes."""
    count, height, width = planes.shape
    chroma = np.full(2 * ((height + 1) // 2) * ((width + 1) // 2), 128, np.uint8).tobytes()
    with open(path, "wb") as out:
        out.write(f"YUV4MPEG2 W{width} H{height} F{rate} Ip A1:1 C420jpeg\n".encode())
        for plane in planes:
            out.write(b"FRAME\n" + np.ascontiguousarray(plane).tobytes() + chroma)
    return str(path)


def run_cli(workdir, clip, *args):
    """Runs the command line on `clip` in `workdir` with no results file and no table."""
    workdir = pathlib.Path(workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    done = subprocess.run([os.path.abspath(binary()), os.path.abspath(clip), *map(str, args),
                           "--no-results", "-q"], cwd=workdir, capture_output=True, text=True,
                          check=False)
    assert done.returncode == 0, done.stderr
    return workdir


def cli_json(workdir, clip, *args):
    """The objects of the command line's JSON Lines for `clip`."""
    with open(run_cli(workdir, clip, *args, "--json", "rows.jsonl") / "rows.jsonl") as lines:
        return [json.loads(line) for line in lines]


def cli_csv(workdir, clip, *args):
    """The command line's CSV for `clip`, read by pandas (empty cells as NaN; its exact float
    reading, as the default one can miss the last bit)."""
    workdir = run_cli(workdir, clip, *args, "--csv", "rows.csv")
    integers = ("frame",) + nrvqa.FLAG_COLUMNS
    types = {name: "int64" if name in integers else "float64" for name in nrvqa.COLUMNS}
    return pd.read_csv(workdir / "rows.csv", float_precision="round_trip", dtype=types)
