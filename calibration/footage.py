"""What the corpus script and the evaluation share: where the real footage is, how FFmpeg is run,
the event kinds and how an expected impairment is matched."""

import importlib.util
import json
import os
import shutil
import subprocess

# Debian's opencv-doc ships a few real clips and many photographs here.
DATA = "/usr/share/doc/opencv-doc/examples/data"
SOURCES = ("vtest.avi", "tree.avi", "Megamind.avi", "Megamind_bugy.avi",
           "aloeL.jpg", "building.jpg", "leuvenA.jpg", "graf1.png", "digits.png", "opencv-logo-white.png")

# The event kinds of today's rules. A later rule adds its kind here and, where it answers the same
# impairment as an existing one, to the family below.
KINDS = ("freeze", "black", "letterbox", "pillarbox", "blocking", "block_loss", "blur", "noise", "dark",
         "bright", "low_contrast", "interlace", "flicker", "slice", "scene_cut")

# An impairment names the family of kinds that count as flagging it; most families are one kind.
# Transmission damage and drawn glitches are answered by either loss rule.
FAMILIES = {
    "damage": ("block_loss", "slice"),
    "glitch": ("block_loss", "slice"),
}


def kinds_of(family):
    return FAMILIES.get(family, (family,))


def missing_tools():
    """What this machine lacks for the real-footage corpus, or an empty list."""
    missing = []
    if shutil.which("ffmpeg") is None:
        missing.append("the ffmpeg program (Debian: ffmpeg)")
    if not all(os.path.exists(os.path.join(DATA, name)) for name in SOURCES):
        missing.append(f"the footage of {DATA} (Debian: opencv-doc)")
    if importlib.util.find_spec("numpy") is None:
        missing.append("numpy (Debian: python3-numpy)")
    return missing


# Encoders, decoders and filters on one thread: the coded streams, and the concealment of a damaged
# one, are then the same on every machine and run.
THREADS = ["-threads", "1"]


def ffmpeg(args, stdin=None, capture=False):
    """Runs the ffmpeg program with one thread for filters; input bytes on stdin if given; the last
    argument is the output."""
    args = list(args)
    if args[-1] != "-":  # a file: written without the muxer's random identifiers and version
        args[-1:-1] = ["-fflags", "+bitexact"]
    command = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y",
               "-filter_threads", "1", "-filter_complex_threads", "1"] + args
    result = subprocess.run(command, input=stdin, capture_output=True, check=False)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}\n{result.stderr.decode(errors='replace')[-2000:]}")
    return result.stdout if capture else None


def read_manifest(cache):
    with open(os.path.join(cache, "manifest.json")) as handle:
        return json.load(handle)


def overlaps(start, end, ranges):
    """Whether the frames start..end (inclusive) meet any of the inclusive ranges."""
    return any(start <= b and a <= end for a, b in ranges)
