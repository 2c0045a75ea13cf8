#!/usr/bin/python3
"""Whole-run benchmark: frames per second and peak memory of complete analyser runs.

For each clip (by default a 1080p and a 4K clip made from the demonstration clip generator), it
runs the analyser with the fast engine on all cores and on one pinned core, and the reference
engine the same way, and prints one table. Every figure is the median of --runs runs of the whole
process, timed from outside; peak RSS is the process's maximum resident set.

    bench/wholeRun.py [--build build] [--runs 3] [--clip PATH WIDTH HEIGHT]... [--keep DIR]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(command, cwd):
    """Runs command with its output thrown away; returns (wall seconds, peak RSS in MiB)."""
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen(command, cwd=cwd, stdout=null, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
        error = process.stderr.read().decode(errors="replace")
        process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(command)} failed ({os.waitstatus_to_exitcode(status)}): {error.strip()}")
    return wall, usage.ru_maxrss / 1024.0


def measure(command, cwd, runs):
    walls, peaks = [], []
    run_once(command, cwd)  # warm-up: the clip into the page cache, the binary into memory
    for _ in range(runs):
        wall, peak = run_once(command, cwd)
        walls.append(wall)
        peaks.append(peak)
    return statistics.median(walls), max(peaks)


def make_clip(build, directory, width, height, copies):
    """The 40-frame demonstration clip at the given size, repeated `copies` times."""
    one = os.path.join(directory, f"one-{width}x{height}.yuv")
    subprocess.run([os.path.join(build, "makeSampleClip"), one, str(width), str(height)], check=True)
    clip = os.path.join(directory, f"clip-{width}x{height}.yuv")
    # Copied in small pieces: this process must stay small, as a child's peak RSS starts from its
    # parent's at the fork.
    with open(clip, "wb") as out:
        for _ in range(copies):
            with open(one, "rb") as part:
                shutil.copyfileobj(part, out, 1 << 20)
    os.remove(one)
    return clip, 40 * copies


def frames_of(path, width, height):
    return os.path.getsize(path) // (width * height * 3 // 2)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="build directory holding nrvqa and makeSampleClip")
    parser.add_argument("--runs", type=int, default=3, help="counted runs per figure (median)")
    parser.add_argument("--clip", nargs=3, action="append", metavar=("PATH", "WIDTH", "HEIGHT"),
                        help="a raw YUV 4:2:0 clip to measure instead of the generated ones")
    parser.add_argument("--reference-frames", type=int, default=40,
                        help="frames the (slow) reference engine analyses")
    parser.add_argument("--scaling", action="store_true",
                        help="also the fast engine at 1, 2, 4, 8, ... threads up to the core count")
    parser.add_argument("--keep", help="directory for the generated clips (kept); default: a temporary one")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    binary = os.path.join(build, "nrvqa")
    work = args.keep or tempfile.mkdtemp(prefix="nrvqa-bench-")
    os.makedirs(work, exist_ok=True)
    clips = []
    if args.clip:
        for path, width, height in args.clip:
            clips.append((os.path.abspath(path), int(width), int(height), frames_of(path, int(width), int(height))))
    else:
        for width, height, copies in ((1920, 1080, 30), (3840, 2160, 10)):
            path, frames = make_clip(build, work, width, height, copies)
            clips.append((path, width, height, frames))

    cores = len(os.sched_getaffinity(0))
    pin = str(min(os.sched_getaffinity(0)))
    rows = []
    for path, width, height, frames in clips:
        for engine in ("fast", "reference"):
            count = frames if engine == "fast" else min(frames, args.reference_frames)
            base = [binary, f"--engine={engine}"]
            positional = [path, str(width), str(height), "25", str(count)]
            all_wall, all_peak = measure(base + [f"--threads={cores}"] + positional, work, args.runs)
            one_wall, one_peak = measure(["taskset", "-c", pin] + base + ["--threads=1"] + positional, work,
                                         args.runs)
            rows.append((f"{width}x{height}", engine, count, count / all_wall, all_peak, count / one_wall, one_peak))

    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    print(f"machine: {cpu}, {cores} cores available; median of {args.runs} runs after a warm-up")
    print(f"| clip | engine | frames | fps, {cores} threads | peak RSS MiB | fps, 1 thread pinned | peak RSS MiB |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for clip, engine, count, all_fps, all_peak, one_fps, one_peak in rows:
        print(f"| {clip} | {engine} | {count} | {all_fps:.1f} | {all_peak:.0f} | {one_fps:.1f} | {one_peak:.0f} |")
    if args.scaling:
        counts = sorted({1, 2, 4, 8, cores} | {c for c in (12, 16, 24, 32) if c < cores})
        counts = [c for c in counts if c <= cores]
        print()
        print("| clip | " + " | ".join(f"{c} threads" for c in counts) + " |")
        print("|---|" + "---:|" * len(counts))
        for path, width, height, frames in clips:
            cells = []
            for count in counts:
                wall, _ = measure([binary, f"--threads={count}", path, str(width), str(height), "25", str(frames)],
                                  work, args.runs)
                cells.append(f"{frames / wall:.0f} fps ({frames / wall / (cells and float(cells[0].split()[0]) or frames / wall) :.1f}x)")
            print(f"| {width}x{height} | " + " | ".join(cells) + " |")
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
