#!/usr/bin/python3
"""The real-footage calibration corpus of the event rules: clean clips of real camera footage,
animation and panned, zoomed and shaken photographs, each impaired by real tools at three
strengths, a ten-minute clean splice, and a manifest that says what every clip is.

    /usr/bin/python3 calibration/corpus.py [--cache DIR] [--jobs N] [--only PATTERN] [--list]

The footage is Debian's opencv-doc (/usr/share/doc/opencv-doc/examples/data): vtest.avi (a static
campus camera), tree.avi (a hand-held webcam through a window), Megamind.avi (animation with cuts
in a candle-lit scene), Megamind_bugy.avi (the same, re-encoded with one-frame glitches), and
photographs that a virtual camera pans, zooms and shakes over, with sensor noise. Every clip is
written by the ffmpeg program with one-threaded encoders, decoders and filters, and every random
draw has a seed taken from the clip's name, so the corpus is the same on every machine and run.
Clips are reused when their recipe has not changed.

The cache (default build/calibration-corpus under the source tree's root) receives masters/ (the
scenes, lossless), clips/ (one file per clip), long/ (the clean splice) and manifest.json: per clip
its file, scene, impairment, strength, the family of event kinds expected, the frame ranges of the
impairment where known, whether it is clean, its clean twin and how it was made.
"""

import argparse
import fnmatch
import hashlib
import json
import multiprocessing
import os
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from footage import DATA, THREADS, ffmpeg, missing_tools  # noqa: E402

import numpy as np  # noqa: E402  (missing_tools() is asked before anything uses it)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STRENGTHS = ("mild", "clear", "severe")

# The delivery encode of every clip whose impairment is not the coding itself: a high-rate H.264,
# as a programme reaches a viewer.
DELIVERY = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "18"] + THREADS
LOSSLESS = ["-c:v", "libx264", "-preset", "veryfast", "-qp", "0"] + THREADS
X265 = ["-c:v", "libx265", "-preset", "fast", "-crf", "26",
        "-x265-params", "pools=none:frame-threads=1:log-level=error"] + THREADS


def mpeg2(fps, quantiser=4):
    """MPEG-2 as broadcast: I-frames every 0.48 s (12 frames at 25 fps), two B-frames."""
    return ["-c:v", "mpeg2video", "-q:v", str(quantiser), "-qmin", str(quantiser), "-qmax", str(quantiser),
            "-g", str(max(2, round(0.48 * fps))), "-bf", "2"] + THREADS


def seed_of(name):
    return zlib.crc32(name.encode())


# ---- Scenes -------------------------------------------------------------------------------------

class Scene:
    """A piece of footage the clips are made from: camera footage cut from a file, or a virtual
    camera over a photograph (rendered, at twice the rate when fields are wanted)."""

    def __init__(self, name, what, fps, size, frames, source, render=None, sensor=0.0, aspect="4:3"):
        self.name, self.what, self.fps, self.size, self.frames = name, what, fps, size, frames
        self.source, self.render, self.sensor, self.aspect = source, render, sensor, aspect

    @property
    def rate(self):
        return float(eval(self.fps))  # "2997/125" and the like

    def master(self, cache, motion=None):
        suffix = f"-fields-{motion:g}" if motion is not None else ""
        return os.path.join(cache, "masters", f"{self.name}{suffix}.mkv")


# The virtual cameras: at progress u (0 to 1 over the clip; a little beyond for the fields of
# faster motion) the scale (photograph pixels per picture pixel) and the top left of the view.

def pan_aloe(u):
    return 1.0, 0.0, 40.0 + 240.0 * u


def shake(seed):
    """A hand's shake: smoothed random walks in x and y, within +/-1, as functions of u."""
    rng = np.random.default_rng(seed)
    steps = rng.standard_normal((2, 400))
    kernel = np.hanning(41)
    walk = np.stack([np.convolve(np.cumsum(s), kernel / kernel.sum(), mode="same") for s in steps])
    walk -= walk.mean(axis=1, keepdims=True)
    walk /= np.abs(walk).max(axis=1, keepdims=True)
    return lambda u: (np.interp(u * 399, np.arange(400), walk[0]), np.interp(u * 399, np.arange(400), walk[1]))


HAND = shake(seed_of("building-walk"))


def handheld_building(u):
    x, y = HAND(u)
    return 1.0, 74.0 + 7.0 * x, 12.0 + 5.0 * y


def zoom_leuven(u):
    scale = 1.1 * (1.0 - 0.36 * u)   # 1.1 (nearly the whole photograph) to 0.70 (1.4x up)
    return scale, 375.5 - 320.0 * scale, 281.5 - 240.0 * scale


def pan_graf(u):
    return 1.0, 80.0 + 100.0 * (u - 0.5), 80.0 - 40.0 * (u - 0.5)


def scroll_digits(u):
    return 1.0, 360.0, 140.0 + 200.0 * (u - 0.5)


SCENES = [
    Scene("campus", "static campus camera, people walking (vtest.avi frames 0-79)", "10", (768, 576), 80,
          "vtest.avi"),
    Scene("tree", "hand-held webcam through a window, a hand passes (tree.avi, Cinepak, frames re-timed to 15 fps)",
          "15", (320, 240), 68, "tree.avi"),
    Scene("megamind", "animation with cuts, a candle-lit restaurant (Megamind.avi frames 0-239)", "2997/125",
          (720, 528), 240, "Megamind.avi"),
    Scene("aloe", "slow tilt over a plant before a patterned cloth, sensor noise 1.5 (aloeL.jpg)", "25",
          (1280, 720), 150, "aloeL.jpg", pan_aloe, sensor=1.5, aspect="16:9"),
    Scene("building", "hand-held camera shaking before a building, sensor noise 2 (building.jpg)", "25",
          (720, 576), 150, "building.jpg", handheld_building, sensor=2.0),
    Scene("leuven", "zoom into a street, from 1.1 photograph pixels a pixel to 0.7 (1.4x up), sensor noise 1.5 (leuvenA.jpg)", "25",
          (640, 480), 150, "leuvenA.jpg", zoom_leuven, sensor=1.5),
    Scene("graf", "pan over graffiti: graphics, text, flat colours (graf1.png)", "25", (640, 480), 150,
          "graf1.png", pan_graf),
    Scene("digits", "scrolling text: hand-written digits on black (digits.png)", "25", (1280, 720), 150,
          "digits.png", scroll_digits, aspect="16:9"),
]
SCENE = {scene.name: scene for scene in SCENES}
RENDERED = [scene.name for scene in SCENES if scene.render is not None]


def probe_size(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", path],
                           capture_output=True, text=True, check=True).stdout
    return tuple(int(v) for v in probe.strip().split(",")[:2])


def photo(name):
    width, height = probe_size(os.path.join(DATA, name))
    data = ffmpeg(["-i", os.path.join(DATA, name), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture=True)
    return np.frombuffer(data, np.uint8).reshape(height, width, 3).astype(np.float32)


def sample(image, scale, x0, y0, width, height):
    """The width x height view of the image whose top left is at (x0, y0), `scale` image pixels a
    view pixel: bilinear, as optics sample a scene between the sensor's pixels."""
    xs = x0 + (np.arange(width, dtype=np.float64) + 0.5) * scale - 0.5
    ys = y0 + (np.arange(height, dtype=np.float64) + 0.5) * scale - 0.5
    ix = np.clip(np.floor(xs).astype(int), 0, image.shape[1] - 2)
    iy = np.clip(np.floor(ys).astype(int), 0, image.shape[0] - 2)
    fx = np.clip(xs - ix, 0, 1).astype(np.float32)[None, :, None]
    fy = np.clip(ys - iy, 0, 1).astype(np.float32)[:, None, None]
    rows = image[iy] * (1 - fy) + image[iy + 1] * fy
    return rows[:, ix] * (1 - fx) + rows[:, ix + 1] * fx


def make_master(scene, cache, motion=None):
    """The scene as a lossless file: camera footage cut from its file, or the virtual camera's
    frames (at twice the rate, `motion` times the scene's own motion, for weaving fields)."""
    out = scene.master(cache, motion)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    width, height = scene.size
    if scene.render is None:
        path = os.path.join(DATA, scene.source)
        trim = f"trim=start_frame=0:end_frame={scene.frames},setpts=N/({scene.fps})/TB"
        if probe_size(path) != (width, height):   # a smaller scene of the footage
            trim += f",scale={width}:{height}:flags=area"
        ffmpeg(THREADS + ["-i", os.path.join(DATA, scene.source), "-map", "0:v", "-vf", f"{trim},format=yuv420p",
                          "-fps_mode", "passthrough", "-r", scene.fps] + LOSSLESS + [out])
        return out
    rate = 2 if motion is not None else 1
    frames = scene.frames if motion is None else int(4 * scene.rate)  # 4 s of fields
    image = photo(scene.source)
    rng = np.random.default_rng(seed_of(scene.name + "sensor"))
    chunks = []
    for k in range(frames * rate):
        u = k / (scene.frames * rate)
        if motion is not None:   # the fields: the scene's motion `motion` times as fast, to and fro
            u = 0.5 + motion * (k - frames * rate / 2) / (scene.frames * rate)
            u = u % 2.0 if u % 2.0 <= 1.0 else 2.0 - u % 2.0
        scale, x0, y0 = scene.render(u)
        frame = sample(image, scale, x0, y0, width, height)
        if scene.sensor:
            frame = frame + rng.normal(0, scene.sensor, frame.shape).astype(np.float32)
        chunks.append(np.clip(np.rint(frame), 0, 255).astype(np.uint8).tobytes())
    ffmpeg(["-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{width}x{height}", "-r", f"{scene.rate * rate:g}",
            "-i", "-", "-vf", "format=yuv420p"] + LOSSLESS + [out], stdin=b"".join(chunks))
    return out


# ---- Clips --------------------------------------------------------------------------------------

class Clip:
    """One clip of the corpus: how it is made and what it is (its manifest record)."""

    def __init__(self, name, scene, impairment, strength, family, made, build, clean=False, twin=None,
                 ranges="all", size=None, fps=None, frames=None, allowed=(), clean_picture=False, expected=None,
                 masters=(), ext="mkv", notes=""):
        self.name, self.scene, self.impairment, self.strength = name, scene, impairment, strength
        self.family, self.made, self.build, self.clean, self.twin = family, made, build, clean, twin
        base = SCENE[scene]
        self.size = size or base.size
        self.fps = fps or base.fps
        self.frames = frames or base.frames
        self.ranges = [[0, self.frames - 1]] if ranges == "all" else ranges
        self.allowed, self.clean_picture = list(allowed), clean_picture
        self.expected = expected if expected is not None else ([family] if family else [])
        self.masters = list(masters) or [(scene, None)]
        self.ext, self.notes = ext, notes

    def path(self, cache):
        return os.path.join(cache, "clips", f"{self.name}.{self.ext}")

    def record(self):
        return {"clip": self.name, "file": f"clips/{self.name}.{self.ext}", "scene": self.scene,
                "impairment": self.impairment, "strength": self.strength, "family": self.family,
                "expected": self.expected, "clean": self.clean, "clean_picture": self.clean_picture,
                "allowed": self.allowed, "twin": self.twin, "ranges": self.ranges,
                "width": self.size[0], "height": self.size[1], "fps": self.fps, "frames": self.frames,
                "made": self.made, "notes": self.notes}

    def recipe(self):
        return hashlib.sha1((self.made + repr(self.record()) + RECIPE_VERSION).encode()).hexdigest()


RECIPE_VERSION = "1"


def encoded(vf, codec=DELIVERY, extra_inputs=(), complex_graph=None):
    """A clip made by one ffmpeg run over the scene's master: a filter chain, then an encoder."""
    def build(clip, cache, master):
        inputs = THREADS + ["-i", master]
        for extra in extra_inputs:
            inputs += ["-i", extra]
        graph = ["-filter_complex", complex_graph] if complex_graph else (["-vf", vf] if vf else [])
        ffmpeg(inputs + graph + ["-frames:v", str(clip.frames), "-pix_fmt", "yuv420p", "-r", clip.fps]
               + codec + ["-an", clip.path(cache)])
    return build


def read_yuv(path, width, height, frames):
    data = ffmpeg(THREADS + ["-i", path, "-frames:v", str(frames), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"],
                  capture=True)
    size = width * height * 3 // 2
    return np.frombuffer(data, np.uint8).reshape(-1, size).copy()


def write_yuv(frames, clip, cache, codec=DELIVERY):
    width, height = clip.size
    ffmpeg(["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{width}x{height}", "-r", clip.fps, "-i", "-"]
           + codec + [clip.path(cache)], stdin=frames.tobytes())


def per_pixel(operation):
    """A clip made by a pixel operation on the luma of each frame (numpy), then the delivery
    encode: operation(luma as float32, frame index, time in s, rng) -> luma."""
    def build(clip, cache, master):
        width, height = clip.size
        frames = read_yuv(master, width, height, clip.frames)
        rng = np.random.default_rng(seed_of(clip.name))
        rate = float(eval(clip.fps))
        for n, frame in enumerate(frames):
            luma = frame[:width * height].reshape(height, width).astype(np.float32)
            frame[:width * height] = np.clip(np.rint(operation(luma, n, n / rate, rng)), 0, 255).astype(np.uint8).ravel()
        write_yuv(frames, clip, cache)
    return build


def pulsing(amplitude):
    """A still picture (the scene's middle frame held) where a fifth of its 16 x 16 blocks brighten
    on every other frame."""
    def build(clip, cache, master):
        width, height = clip.size
        base = SCENE[clip.scene]
        middle = read_yuv(master, width, height, base.frames)[base.frames // 2]
        rng = np.random.default_rng(seed_of(clip.name))
        blocks = rng.random((height // 16 + 1, width // 16 + 1)) < 0.2
        mask = np.kron(blocks, np.ones((16, 16), bool))[:height, :width]
        luma = middle[:width * height].reshape(height, width).astype(np.int16)
        lit = np.clip(luma + amplitude * mask, 0, 255).astype(np.uint8).ravel()
        frames = np.repeat(middle[None], clip.frames, axis=0)
        frames[1::2, :width * height] = lit
        write_yuv(frames, clip, cache)
    return build


# -- Damaged streams --

def affected_ranges(good, bad, width, height):
    """Frames of the damaged decode that differ visibly from the undamaged one: a mean difference
    of 1 level, or a 16 x 16 block off by 10 on average."""
    frames = []
    area = width * height
    for n in range(min(len(good), len(bad))):
        a = good[n, :area].reshape(height, width).astype(np.int16)
        b = bad[n, :area].reshape(height, width).astype(np.int16)
        d = np.abs(a - b)
        h, w = height // 16 * 16, width // 16 * 16
        blocks = d[:h, :w].reshape(h // 16, 16, w // 16, 16).mean(axis=(1, 3))
        if d.mean() > 1.0 or blocks.max() > 10:
            frames.append(n)
    return to_ranges(frames)


def to_ranges(frames):
    ranges = []
    for n in frames:
        if ranges and n == ranges[-1][1] + 1:
            ranges[-1][1] = n
        else:
            ranges.append([n, n])
    return ranges


TS_PACKET = 188


def video_pid(data):
    """The PID of the first PES packet of a video stream (0xE0-0xEF) in a transport stream."""
    for offset in range(0, len(data) - TS_PACKET, TS_PACKET):
        packet = data[offset:offset + TS_PACKET]
        if packet[1] & 0x40:
            start = 4 + (packet[4] + 1 if packet[3] & 0x20 else 0)
            if packet[start:start + 3] == b"\x00\x00\x01" and 0xE0 <= packet[start + 3] <= 0xEF:
                return ((packet[1] & 0x1F) << 8) | packet[2]
    raise RuntimeError("no video stream in the transport stream")


def ts_drop_bursts(bursts):
    """Bursts of seven transport packets (one lost datagram) of the video stream are dropped."""
    def damage(data, rng):
        pid = video_pid(data)
        packets = [data[o:o + TS_PACKET] for o in range(0, len(data), TS_PACKET)]
        video = [k for k, p in enumerate(packets) if ((p[1] & 0x1F) << 8 | p[2]) == pid]
        video = video[len(video) // 20:]  # the first picture stays whole
        dropped = set()
        for start in rng.choice(len(video) - 7, size=bursts, replace=False):
            dropped.update(video[start:start + 7])
        return b"".join(p for k, p in enumerate(packets) if k not in dropped)
    return damage


def ts_flip_bits(bits):
    """Single bits flipped in the payload of the video stream's transport packets (not in the
    packets that start a PES packet, whose headers stay whole)."""
    def damage(data, rng):
        pid = video_pid(data)
        data = bytearray(data)
        offsets = [o for o in range(0, len(data) - TS_PACKET + 1, TS_PACKET)
                   if ((data[o + 1] & 0x1F) << 8 | data[o + 2]) == pid and not data[o + 1] & 0x40]
        offsets = offsets[len(offsets) // 20:]
        for o in rng.choice(offsets, size=bits, replace=False):
            start = 4 + (data[o + 4] + 1 if data[o + 3] & 0x20 else 0)
            if start < TS_PACKET:
                position = o + int(rng.integers(start, TS_PACKET))
                data[position] ^= 1 << int(rng.integers(0, 8))
        return bytes(data)
    return damage


def nal_drop_slices(slices):
    """Whole slice NAL units (types 1 and 5) of an H.264 Annex B stream are dropped, after the first
    picture's."""
    def damage(data, rng):
        starts, at = [], data.find(b"\x00\x00\x01")
        while at >= 0:
            starts.append(at)
            at = data.find(b"\x00\x00\x01", at + 3)
        units = [(s, e) for s, e in zip(starts, starts[1:] + [len(data)])]
        candidates = [k for k, (s, e) in enumerate(units) if data[s + 3] & 0x1F in (1, 5)]
        candidates = candidates[8:]   # the first picture's slices
        dropped = set(int(k) for k in rng.choice(candidates, size=slices, replace=False))
        return b"".join(data[s:e] for k, (s, e) in enumerate(units) if k not in dropped)
    return damage


def damaged_stream(codec, container, damage):
    """A clip of a damaged stream as a receiver shows it: the scene encoded, the stream damaged,
    decoded by FFmpeg with its default error concealment into a lossless file (so that every tool
    sees the same concealed pictures). The frames that differ from the undamaged decode are the
    clip's ranges."""
    def build(clip, cache, master):
        width, height = clip.size
        base = clip.path(cache)
        coded, broken = base + ".coded", base + ".broken"
        ffmpeg(THREADS + ["-i", master, "-frames:v", str(clip.frames), "-pix_fmt", "yuv420p"] + codec
               + ["-an", "-f", container, coded])
        with open(coded, "rb") as handle:
            data = handle.read()
        with open(broken, "wb") as handle:
            handle.write(damage(data, np.random.default_rng(seed_of(clip.name))))
        demux = ["-f", container] + (["-framerate", clip.fps] if container == "h264" else [])
        decode = ["-fps_mode", "cfr", "-r", clip.fps, "-frames:v", str(clip.frames), "-f", "rawvideo",
                  "-pix_fmt", "yuv420p", "-"]
        good = ffmpeg(THREADS + demux + ["-i", coded] + decode, capture=True)
        bad = ffmpeg(THREADS + demux + ["-err_detect", "ignore_err", "-i", broken] + decode, capture=True)
        size = width * height * 3 // 2
        good = np.frombuffer(good, np.uint8).reshape(-1, size)
        bad = np.frombuffer(bad, np.uint8).reshape(-1, size)
        if len(bad) < clip.frames:  # a lost end: the last picture stays on screen
            bad = np.concatenate([bad, np.repeat(bad[-1:], clip.frames - len(bad), axis=0)])
        clip.ranges = affected_ranges(good, bad, width, height)
        write_yuv(bad, clip, cache, LOSSLESS)
        os.remove(coded)
        os.remove(broken)
    return build


# -- Megamind_bugy's glitches --

def glitch_frames():
    """The frames of Megamind_bugy.avi that differ from Megamind.avi by more than the two encodes
    do, and the frames that repeat the picture before where the original moves. Drawn (lines,
    boxes, moved or mirrored pictures): an 8 x 8 block with at least 17 pixels off by more than 20
    levels, or 8 blocks with 6 such pixels (a thin line); between the two encodes elsewhere at most
    9 pixels in a block and 3 such blocks in a frame. Frame 15's dark line on near-black
    (about 6 levels) is below what the two encodes differ by and is not counted."""
    width, height = SCENE["megamind"].size
    planes = []
    for name in ("Megamind.avi", "Megamind_bugy.avi"):
        data = ffmpeg(THREADS + ["-i", os.path.join(DATA, name), "-map", "0:v", "-fps_mode", "passthrough",
                                 "-f", "rawvideo", "-pix_fmt", "gray", "-"], capture=True)
        planes.append(np.frombuffer(data, np.uint8).reshape(-1, height, width).astype(np.float32))
    original, buggy = planes
    drawn, repeated = [], []
    for n in range(min(len(original), len(buggy))):
        if n and np.abs(buggy[n] - buggy[n - 1]).mean() < 0.5 and np.abs(original[n] - original[n - 1]).mean() > 1:
            repeated.append(n)
            continue
        d = buggy[n] - original[n]
        far = (np.abs(d) > 20).reshape(height // 8, 8, width // 8, 8).sum(axis=(1, 3))
        if far.max() >= 17 or (far >= 6).sum() >= 8:
            drawn.append(n)
    return drawn, repeated


def glitch_clip(clip, cache, master):
    drawn, repeated = glitch_frames()
    clip.ranges = [[n, n] for n in drawn]
    clip.notes = (f"{len(drawn)} drawn glitches (frames {', '.join(map(str, drawn))}); "
                  f"frames {', '.join(map(str, repeated)) or 'none'} repeat the picture before "
                  "where the original moves (a dropped frame, not counted)")
    copy(os.path.join(DATA, "Megamind_bugy.avi"), clip.path(cache))


def copy_of(name):
    def build(clip, cache, master):
        copy(os.path.join(DATA, name), clip.path(cache))
    return build


def copy(source, target):
    with open(source, "rb") as src, open(target, "wb") as dst:
        dst.write(src.read())


# -- The list of clips --

def durations(scene, seconds):
    """Start and length in frames of a stretch of `seconds` a third into the clip, shortened to
    leave half a second after it."""
    rate = scene.rate
    start = scene.frames // 3
    length = max(2, min(round(seconds * rate), scene.frames - start - round(0.5 * rate)))
    return start, length


def black_graph(scene, start, length, fade, dress=""):
    """The scene with frames start..start+length-1 replaced by black (`dress` filters the black
    stretch: a logo, noise), faded out and in over `fade` frames when it is not 0."""
    width, height = scene.size
    out = f",fade=t=out:start_frame={start - fade}:nb_frames={fade}" if fade else ""
    back = f",fade=t=in:nb_frames={fade}" if fade else ""
    return (f"[0:v]split=2[a][b];[a]trim=end_frame={start},setpts=PTS-STARTPTS{out}[p1];"
            f"[b]trim=start_frame={start + length},setpts=PTS-STARTPTS{back}[p3];"
            f"color=c=black:s={width}x{height}:r={scene.fps},trim=end_frame={length},format=yuv420p{dress}[p2];"
            "[p1][p2][p3]concat=n=3")


# Interlaced clips: the photographed scenes' motion sped up (to and fro within the photograph); on
# the aloe tilt and the digits scroll the two fields of a frame lie 2-2.4, 5.3-6.4 and 13-16 pixels
# apart.
INTERLACE_MOTION = {"mild": 3.0, "clear": 8.0, "severe": 20.0}
CLEAR_MOTION = INTERLACE_MOTION["clear"]

HOLD = {"mild": 0.3, "clear": 1.0, "severe": 3.0}       # freezes and black stretches, seconds


def lut_exposure(gain, clip_white=False):
    """Exposure by `gain` in linear light (2.2 gamma) on limited-range luma, chroma scaled alike."""
    linear = f"pow(max(val-16,0)/219,2.2)*{gain}"
    luma = f"16+219*pow(min({linear},1),1/2.2)" if clip_white else f"16+219*pow({linear},1/2.2)"
    chroma = f"128+(val-128)*{min(1.0, gain) ** (1 / 2.2):.4f}"
    return f"lutyuv=y='{luma}':u='{chroma}':v='{chroma}'"


# The impairments made by one filter over the whole clip: name, kind, the values of the three
# strengths, the description, the filter (of the value, the width and height, a seed).
FILTERED = [
    ("blur-defocus", "blur", (1.0, 2.0, 4.0), lambda v: f"Gaussian defocus sigma {v}",
     lambda v, w, h, seed: f"gblur=sigma={v}"),
    ("blur-upscale", "blur", (2, 3, 4), lambda v: f"down by {v} (area), up again (bicubic)",
     lambda v, w, h, seed: f"scale=trunc(iw/{v}/2)*2:trunc(ih/{v}/2)*2:flags=area,scale={w}:{h}:flags=bicubic"),
    ("noise", "noise", (10, 20, 40),
     lambda v: f"sensor noise, FFmpeg noise c0s={v} (sigma about {v * 0.54:.0f}), temporal",
     lambda v, w, h, seed: f"noise=c0s={v}:c0f=t:c0_seed={seed}"),
    ("dark", "dark", (2, 4, 6), lambda v: f"underexposed by {v} stops",
     lambda v, w, h, seed: lut_exposure(2.0 ** -v)),
    ("bright", "bright", (1, 2, 3), lambda v: f"overexposed by {v} stops, clipped at white",
     lambda v, w, h, seed: lut_exposure(2.0 ** v, clip_white=True)),
    ("washed-out", "low_contrast", (0.5, 0.3, 0.15), lambda v: f"contrast x{v} about mid grey",
     lambda v, w, h, seed: f"lutyuv=y='128+(val-128)*{v}':u='128+(val-128)*{v}':v='128+(val-128)*{v}'"),
    ("fog", "low_contrast", (0.5, 0.7, 0.85), lambda v: f"fog: {v} of the picture light grey (200)",
     lambda v, w, h, seed: f"lutyuv=y='val*{1 - v:.2f}+200*{v}':u='128+(val-128)*{1 - v:.2f}':"
                           f"v='128+(val-128)*{1 - v:.2f}'"),
]


def bars_geometry(scene, strength):
    """The programme window and the canvas of a real aspect-ratio conversion of the scene, as
    (canvas w, h, content w, h, crop of the source as w:h or None, expected kinds)."""
    if scene.aspect == "16:9":
        if strength == "mild":      # 1.85:1 in 16:9: bars of 21 rows
            return 1920, 1080, 1920, 1038, "iw:trunc(iw/1.85/2)*2", ["letterbox"]
        if strength == "clear":     # 2.39:1 in 16:9
            return 1920, 1080, 1920, 804, "iw:trunc(iw/2.39/2)*2", ["letterbox"]
        return 720, 576, 720, 406, None, ["letterbox"]   # 16:9 in a 4:3 frame
    big = scene.name in ("campus", "building")
    canvas = (1920, 1080) if big else (1280, 720)
    h = canvas[1]
    if strength == "mild":          # 1.66:1 in 16:9
        return canvas[0], h, (h * 166 // 100) // 2 * 2, h, "iw:trunc(iw/1.66/2)*2", ["pillarbox"]
    if strength == "clear":         # 4:3 in 16:9
        return canvas[0], h, h * 4 // 3, h, "w='trunc(min(iw,ih*4/3)/2)*2':h='trunc(min(ih,iw*3/4)/2)*2'", ["pillarbox"]
    # a 16:9 letterboxed programme of 4:3 origin shown in 16:9 again: bars on all four sides
    return canvas[0], h, h * 4 // 3, (h * 4 // 3 * 9 // 16) // 2 * 2, "iw:trunc(iw*9/16/2)*2", ["letterbox", "pillarbox"]


def clip_list():
    clips = []
    for index, scene in enumerate(SCENES):
        clips += scene_clips(index, scene)
    clips += extra_clean_clips()
    glitch = Clip("megamind-glitches", "megamind", "glitch", "clear", "glitch",
                  "Megamind_bugy.avi as shipped: a separate encode of Megamind.avi with drawn one-frame glitches",
                  glitch_clip, twin="megamind-original", fps="30", frames=270, ranges=[], ext="avi")
    clips.append(glitch)
    return clips


def scene_clips(index, scene):
    """The clean clips of a scene and every impairment of it at each strength (the index turns the
    codecs of the freezes over from scene to scene)."""
    clips = []
    s, rate, (width, height) = scene.name, scene.rate, scene.size
    clean = f"{s}-clean"
    clips.append(Clip(clean, s, "none", None, None, "the scene, delivery encode (x264 crf 18)", encoded(None),
                      clean=True, ranges=[]))
    clips.append(Clip(f"{s}-clean-x265", s, "none", None, None, "the scene, x265 crf 26", encoded(None, X265),
                      clean=True, ranges=[]))
    clips.append(Clip(f"{s}-clean-mpeg2", s, "none", None, None, "the scene, MPEG-2 q 4, I-frames 0.48 s apart",
                      encoded(None, mpeg2(rate), ), clean=True, ranges=[], ext="mpg"))
    twins = {"x264": clean, "x265": f"{s}-clean-x265", "mpeg2": f"{s}-clean-mpeg2"}
    codecs = {"x264": DELIVERY, "x265": X265, "mpeg2": mpeg2(rate)}
    for k, strength in enumerate(STRENGTHS):
        name = lambda impairment: f"{s}-{impairment}-{strength}"  # noqa: E731
        start, length = durations(scene, HOLD[strength])
        held = [[start, start + length - 1]]
        codec = ("x264", "x265", "mpeg2")[(index + k) % 3]
        clips.append(Clip(name("freeze"), s, "freeze", strength, "freeze",
                          f"frames {start}-{start + length - 1} hold frame {start - 1} (freezeframes), {codec}",
                          encoded(None, codecs[codec], complex_graph=(
                              f"[0:v]split[a][b];[a][b]freezeframes=first={start}:last={start + length - 1}:"
                              f"replace={start - 1}")), twin=twins[codec], ranges=held,
                          ext="mpg" if codec == "mpeg2" else "mkv"))
        fade = max(2, round(0.4 * rate))
        clips.append(Clip(name("black-fade"), s, "black-fade", strength, "black",
                          f"fade to black over {fade} frames, black for frames {start}-{start + length - 1}, "
                          "fade in", encoded(None, complex_graph=black_graph(scene, start, length, fade)),
                          twin=clean, ranges=held))
        logo = os.path.join(DATA, "opencv-logo-white.png")
        clips.append(Clip(name("black-logo"), s, "black-logo", strength, "black",
                          f"cut to black with a station logo (opencv-logo-white.png, top right) for frames "
                          f"{start}-{start + length - 1}",
                          encoded(None, extra_inputs=[logo], complex_graph=black_graph(
                              scene, start, length, 0, f"[black];[1:v]scale=-2:{height // 8},format=yuva420p[logo];"
                              f"[black][logo]overlay=W-w-{width // 20}:{height // 20}")), twin=clean, ranges=held))
        clips.append(Clip(name("black-noisy"), s, "black-noisy", strength, "black",
                          f"cut to black with camera noise (noise c0s=12) for frames {start}-{start + length - 1}, "
                          "MPEG-2 q 4",
                          encoded(None, mpeg2(rate), complex_graph=black_graph(
                              scene, start, length, 0,
                              f",noise=c0s=12:c0f=t:c0_seed={seed_of(name('black-noisy')) % 100000}")),
                          twin=twins["mpeg2"], ranges=held, ext="mpg"))
        qp = {"mild": 34, "clear": 40, "severe": 46}[strength]
        clips.append(Clip(name("blocking-x264"), s, "blocking-x264", strength, "blocking",
                          f"x264 qp {qp} without deblocking",
                          encoded(None, ["-c:v", "libx264", "-preset", "veryfast", "-qp", str(qp),
                                         "-x264-params", "no-deblock=1"] + THREADS), twin=clean))
        qp = {"mild": 40, "clear": 46, "severe": 51}[strength]
        clips.append(Clip(name("blocking-x264-deblock"), s, "blocking-x264-deblock", strength, "blocking",
                          f"x264 qp {qp} with its deblocking filter",
                          encoded(None, ["-c:v", "libx264", "-preset", "veryfast", "-qp", str(qp)] + THREADS),
                          twin=clean))
        q = {"mild": 8, "clear": 16, "severe": 31}[strength]
        clips.append(Clip(name("blocking-mpeg2"), s, "blocking-mpeg2", strength, "blocking", f"MPEG-2 q {q}",
                          encoded(None, mpeg2(rate, q)), twin=twins["mpeg2"], ext="mpg"))
        gop = ["-g", str(round(rate))]
        bursts = {"mild": 1, "clear": 3, "severe": 10}[strength]
        clips.append(Clip(name("damage-ts-loss"), s, "damage-ts-loss", strength, "damage",
                          f"x264 crf 20 (I-frame every second) in MPEG-TS, {bursts} bursts of 7 packets lost, "
                          "decoded with FFmpeg's concealment",
                          damaged_stream(["-c:v", "libx264", "-preset", "veryfast", "-crf", "20"] + gop + THREADS,
                                         "mpegts", ts_drop_bursts(bursts)), twin=clean, ranges=[]))
        slices = {"mild": 1, "clear": 3, "severe": 10}[strength]
        clips.append(Clip(name("damage-slices"), s, "damage-slices", strength, "damage",
                          f"x264 crf 20, 4 slices a picture, {slices} slices dropped, decoded with FFmpeg's "
                          "concealment",
                          damaged_stream(["-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-slices", "4"]
                                         + gop + THREADS, "h264", nal_drop_slices(slices)), twin=clean, ranges=[]))
        bits = {"mild": 2, "clear": 8, "severe": 30}[strength]
        clips.append(Clip(name("damage-mpeg2-bits"), s, "damage-mpeg2-bits", strength, "damage",
                          f"MPEG-2 q 4 in MPEG-TS, {bits} bits flipped, decoded with FFmpeg's concealment",
                          damaged_stream(mpeg2(rate), "mpegts", ts_flip_bits(bits)), twin=clean, ranges=[]))
        for impairment, kind, values, made, graph in FILTERED:
            value = values[k]
            clips.append(Clip(name(impairment), s, impairment, strength, kind, made(value),
                              encoded(graph(value, width, height, seed_of(name(impairment)) % 100000)), twin=clean))
        a = {"mild": 0.03, "clear": 0.08, "severe": 0.2}[strength]
        clips.append(Clip(name("flicker"), s, "flicker", strength, "flicker",
                          f"lamp flicker: gain 1 +/- {a} at 3 Hz",
                          per_pixel(lambda y, n, t, rng, a=a: 16 + (y - 16) * (1 + a * np.sin(2 * np.pi * 3 * t))),
                          twin=clean))
        amplitude = {"mild": 4, "clear": 10, "severe": 25}[strength]
        frames = round(5 * rate)
        clips.append(Clip(name("pulse"), s, "pulse", strength, "flicker",
                          f"the middle frame held {frames} frames, a fifth of its 16 x 16 blocks {amplitude} "
                          "levels brighter on every other frame (not a freeze)", pulsing(amplitude),
                          twin=clean, frames=frames))
        if scene.render is not None:
            m = INTERLACE_MOTION[strength]
            clips.append(Clip(name("interlace"), s, "interlace", strength, "interlace",
                              f"fields of the scene at {m:g}x its motion (to and fro) woven into frames "
                              "(tinterlace), declared progressive",
                              encoded("tinterlace=mode=interleave_top,setfield=prog"), twin=clean,
                              frames=int(4 * rate), masters=[(s, m)]))
        if s != "tree":
            cw, ch, w, h, crop, kinds = bars_geometry(scene, strength)
            scale = f"{'crop=' + crop + ',' if crop else ''}scale={w}:{h}:flags=bicubic,setsar=1"
            pad = f"pad={cw}:{ch}:({cw}-iw)/2:({ch}-ih)/2:color=black"
            factor = max(w / width, h / height)
            allowed = ["blur"] if factor >= 1.5 else []
            family = kinds[0] if len(kinds) == 1 else "letterbox"
            for noisy in (False, True):
                tag = "bars-noisy" if noisy else "bars"
                noise = f",noise=c0s=4:c0f=t:c0_seed={seed_of(name(tag)) % 100000}" if noisy else ""
                clips.append(Clip(name(tag), s, tag, strength, family,
                                  f"aspect-ratio conversion: {w} x {h} programme in a {cw} x {ch} frame"
                                  + (", capture noise (noise c0s=4) over the whole frame" if noisy else ""),
                                  encoded(f"{scale},{pad}{noise}"), twin=clean, size=(cw, ch),
                                  expected=kinds, clean_picture=True, allowed=allowed,
                                  notes=f"upscaled {factor:.2f}x" if factor > 1 else ""))
    return clips


def extra_clean_clips():
    extra = []
    for segment, first in (("b", 300), ("c", 600)):
        extra.append(Clip(f"campus-clean-{segment}", "campus", "none", None, None,
                          f"vtest.avi frames {first}-{first + 79}, delivery encode", segment_of_vtest(first),
                          clean=True, ranges=[]))
    extra.append(Clip("campus-clean-dissolve", "campus", "none", None, None,
                      "vtest.avi frames 0-59 dissolving into frames 300-359 over 2 s", dissolve_vtest,
                      clean=True, ranges=[], frames=100))
    extra.append(Clip("campus-clean-upscaled", "campus", "none", None, None, "the scene upscaled 1.25x to 960 x 720",
                      encoded("scale=960:720:flags=bicubic"), clean=True, ranges=[], size=(960, 720)))
    extra.append(Clip("aloe-clean-highrate", "aloe", "none", None, None, "the scene, x264 crf 8",
                      encoded(None, ["-c:v", "libx264", "-preset", "veryfast", "-crf", "8"] + THREADS),
                      clean=True, ranges=[]))
    extra.append(Clip("graf-clean-grain", "graf", "none", None, None, "film grain: noise c0s=5 (sigma about 2.7)",
                      encoded(f"noise=c0s=5:c0f=t:c0_seed={seed_of('graf-grain') % 100000}"), clean=True, ranges=[]))
    extra.append(Clip("megamind-original", "megamind", "none", None, None, "Megamind.avi as shipped (MPEG-4 Visual)",
                      copy_of("Megamind.avi"), clean=True, ranges=[], frames=270, ext="avi"))
    for s in RENDERED:
        rate = SCENE[s].rate
        extra.append(Clip(f"{s}-clean-interlaced", s, "none", None, None,
                          f"fields of the scene at {CLEAR_MOTION:g}x its motion woven into frames, x264 coded and "
                          "declared interlaced (top field first)",
                          encoded("tinterlace=mode=interleave_top,setfield=tff",
                                  DELIVERY + ["-flags", "+ildct+ilme"]),
                          clean=True, ranges=[], frames=int(4 * rate), masters=[(s, CLEAR_MOTION)]))
    extra.append(Clip("aloe-clean-1080i", "aloe", "none", None, None,
                      f"fields of the scene at {CLEAR_MOTION:g}x its motion scaled to 1920 x 1080 and woven: "
                      "1080i, x264 declared interlaced",
                      encoded("scale=1920:1080:flags=bicubic,tinterlace=mode=interleave_top,setfield=tff",
                              DELIVERY + ["-flags", "+ildct+ilme"]),
                      clean=True, ranges=[], size=(1920, 1080), frames=100, masters=[("aloe", CLEAR_MOTION)],
                      notes="upscaled 1.5x", allowed=["blur"]))
    extra.append(Clip("building-clean-576i", "building", "none", None, None,
                      f"fields of the scene at {CLEAR_MOTION:g}x its motion woven: 576i, MPEG-2 declared "
                      "interlaced (top field first)",
                      encoded("tinterlace=mode=interleave_top,setfield=tff",
                              mpeg2(25) + ["-flags", "+ildct+ilme", "-top", "1"]),
                      clean=True, ranges=[], frames=100, masters=[("building", CLEAR_MOTION)], ext="mpg"))
    return extra


def segment_of_vtest(first):
    def build(clip, cache, master):
        ffmpeg(THREADS + ["-i", os.path.join(DATA, "vtest.avi"), "-vf",
                          f"trim=start_frame={first}:end_frame={first + clip.frames},setpts=N/10/TB,format=yuv420p",
                          "-r", "10"] + DELIVERY + [clip.path(cache)])
    return build


def dissolve_vtest(clip, cache, master):
    source = os.path.join(DATA, "vtest.avi")
    graph = ("[0:v]trim=start_frame=0:end_frame=60,setpts=N/10/TB,format=yuv420p[a];"
             "[1:v]trim=start_frame=300:end_frame=360,setpts=N/10/TB,format=yuv420p[b];"
             "[a][b]xfade=transition=fade:duration=2:offset=4")
    ffmpeg(THREADS + ["-i", source] + THREADS + ["-i", source, "-filter_complex", graph, "-frames:v",
                                                 str(clip.frames), "-r", "10"] + DELIVERY + [clip.path(cache)])


# ---- The long clean splice ----------------------------------------------------------------------

LONG_SIZE = (640, 360)
LONG_PIECE_SECONDS = 80


def long_piece(scene, cache):
    """One scene's part of the long splice: its footage looped to 80 s at 640 x 360 and 25 fps
    (filled and cropped), delivery encode. The campus camera gives all of vtest.avi, and
    Megamind all of Megamind.avi."""
    out = os.path.join(cache, "long", f"{scene.name}.mkv")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    source = {"campus": os.path.join(DATA, "vtest.avi"), "megamind": os.path.join(DATA, "Megamind.avi")}.get(
        scene.name, scene.master(cache))
    width, height = LONG_SIZE
    ffmpeg(["-stream_loop", "-1"] + THREADS + ["-i", source, "-map", "0:v", "-vf",
           f"scale={width}:{height}:force_original_aspect_ratio=increase:flags=bicubic,crop={width}:{height},"
           "setsar=1,fps=25,format=yuv420p", "-t", str(LONG_PIECE_SECONDS)] + DELIVERY + ["-g", "50", out])
    return out


def long_splice(cache):
    pieces = [os.path.join(cache, "long", f"{scene.name}.mkv") for scene in SCENES]
    listing = os.path.join(cache, "long", "pieces.txt")
    with open(listing, "w") as handle:
        handle.writelines(f"file '{piece}'\n" for piece in pieces)
    out = os.path.join(cache, "long", "clean-splice.mkv")
    if not os.path.exists(out) or os.path.getmtime(out) < max(os.path.getmtime(p) for p in pieces):
        ffmpeg(["-f", "concat", "-safe", "0", "-i", listing, "-c", "copy", out])
    return {"clip": "long-clean-splice", "file": "long/clean-splice.mkv", "scene": "all", "impairment": "none",
            "strength": None, "family": None, "expected": [], "clean": True, "clean_picture": False, "allowed": [],
            "twin": None, "ranges": [], "width": LONG_SIZE[0], "height": LONG_SIZE[1], "fps": "25",
            "frames": 25 * LONG_PIECE_SECONDS * len(pieces), "long": True,
            "made": f"every scene's footage looped to {LONG_PIECE_SECONDS} s, 640 x 360 at 25 fps (filled and "
                    "cropped), spliced in the order of the scenes", "notes": ""}


# ---- Building -----------------------------------------------------------------------------------

CLIPS = {}  # by name, set before the workers start (they inherit it): closures do not pickle


def run_job(job):
    kind, payload, cache = job
    started = time.time()
    if kind == "master":
        name, motion = payload
        make_master(SCENE[name], cache, motion)
        return kind, f"{name}{'' if motion is None else f' fields {motion:g}'}", None, time.time() - started
    if kind == "long":
        long_piece(SCENE[payload], cache)
        return kind, payload, None, time.time() - started
    clip = CLIPS[payload]
    done = clip.path(cache) + ".json"
    recipe = clip.recipe()
    if os.path.exists(done) and os.path.exists(clip.path(cache)):
        with open(done) as handle:
            saved = json.load(handle)
        if saved.get("recipe") == recipe:
            return kind, clip.name, saved["record"], 0.0
    scene, motion = clip.masters[0]
    try:
        clip.build(clip, cache, SCENE[scene].master(cache, motion))
    except Exception as error:  # reported by main(), which goes on with the other clips
        return kind, clip.name, None, str(error)
    record = clip.record()
    with open(done, "w") as handle:
        json.dump({"recipe": recipe, "record": record}, handle)
    return kind, clip.name, record, time.time() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cache", default=os.path.join(ROOT, "build", "calibration-corpus"),
                        help="where the corpus is written (default: build/calibration-corpus)")
    parser.add_argument("--jobs", type=int, default=min(15, os.cpu_count() or 1), help="clips made at once")
    parser.add_argument("--only", help="make only the clips whose names match this shell pattern (no long splice)")
    parser.add_argument("--list", action="store_true", help="list the clips and end")
    args = parser.parse_args()
    missing = missing_tools()
    if missing:
        print("corpus not made: it needs " + ", ".join(missing), file=sys.stderr)
        return 77
    clips = clip_list()
    if args.only:
        clips = [c for c in clips if fnmatch.fnmatch(c.name, args.only)]
    if args.list:
        for c in clips:
            print(f"{c.name}\t{c.scene}\t{c.impairment}\t{c.strength or '-'}\t{c.made}")
        return 0
    cache = os.path.abspath(args.cache)
    os.makedirs(os.path.join(cache, "clips"), exist_ok=True)
    CLIPS.update((c.name, c) for c in clips)
    started = time.time()
    masters = sorted({m for c in clips for m in c.masters}, key=lambda m: (m[0], m[1] or 0))
    masters = [m for m in masters if not os.path.exists(SCENE[m[0]].master(cache, m[1]))]
    long_jobs = [] if args.only else [("long", s.name, cache) for s in SCENES
                                      if not os.path.exists(os.path.join(cache, "long", f"{s.name}.mkv"))]
    records, failures = {}, []
    with multiprocessing.Pool(args.jobs) as pool:
        # The masters first (the largest first), then every clip and the long pieces.
        for kind, name, _, seconds in pool.imap_unordered(run_job, [("master", m, cache) for m in masters]):
            print(f"master {name}: {seconds:.1f} s", file=sys.stderr)
        jobs = long_jobs + [("clip", c.name, cache) for c in clips]
        for kind, name, record, seconds in pool.imap_unordered(run_job, jobs):
            if record is not None:
                records[name] = record
            elif kind == "clip":
                failures.append(name)
                print(f"clip {name} failed: {seconds}", file=sys.stderr)
    manifest = [records[c.name] for c in clips if c.name in records]
    if not args.only:
        manifest.append(long_splice(cache))
    else:  # keep the records of the clips made before
        path = os.path.join(cache, "manifest.json")
        if os.path.exists(path):
            with open(path) as handle:
                kept = [r for r in json.load(handle) if r["clip"] not in records]
            manifest = kept + manifest
    with open(os.path.join(cache, "manifest.json"), "w") as handle:
        json.dump(manifest, handle, indent=1)
    elapsed = time.time() - started
    size = sum(os.path.getsize(os.path.join(cache, r["file"])) for r in manifest
               if os.path.exists(os.path.join(cache, r["file"])))
    print(f"{len(manifest)} clips in {cache}, {size / 2 ** 20:.0f} MiB, made in {elapsed:.0f} s with "
          f"{args.jobs} jobs" + (f"; {len(failures)} failed: {', '.join(failures)}" if failures else ""),
          file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
