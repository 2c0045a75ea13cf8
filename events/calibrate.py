#!/usr/bin/python3
"""Calibration corpus of the event rules: clean camera-like clips, the same clips with each
impairment, the events nrvqa finds in them, and the table of clips flagged per kind and false
alarms on the clean clips.

    /usr/bin/python3 events/calibrate.py --nrvqa build/nrvqa [--corpus DIR] [--profile FILE]
                                         [--check] [--keep] [--verbose]

The clean clips are synthetic (no free camera footage is at hand): a pan over a textured landscape
with sharp-edged objects, a still camera watching a moving object (noise-free and with sensor
noise), a zoom into a fractal, and a pan shown on twos (every frame doubled, as animation and
slow telecine are). Each impairment is made from every clean clip: blur, noise, dark, bright, low
contrast, letterbox, pillarbox, interlacing, flicker (alternating and sinusoidal), frozen and black
stretches by pixel operations; blocking by encoding at the coarsest quantiser; block and slice
loss by replacing random bytes of an encoded stream and decoding it without error concealment.
Generated media stay in the corpus directory (a temporary one unless --corpus is given) and are
removed after their analysis unless --keep is given.

--check exits with 1 unless every impaired clip is flagged with its kind (most clips, for the
damage drawn at random: block and slice loss) and no clean clip raises an event. Needs numpy and
the ffmpeg program.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:  # reported by main(): the calibration cannot run here
    np = None

W, H = 352, 288
FPS = 25
FRAMES = 75            # three seconds
IMPAIRED = (25, 50)    # frames [25, 50) carry the time-limited impairments


# ---- Clean content ------------------------------------------------------------------------------

def fractal(h, w, beta, rng):
    """Noise with a 1/f^beta amplitude spectrum, scaled to 0..1: the statistics of natural scenes."""
    fy = np.fft.fftfreq(h)[:, None]
    fx = np.fft.rfftfreq(w)[None, :]
    f = np.sqrt(fx * fx + fy * fy)
    f[0, 0] = 1.0
    spectrum = (rng.standard_normal(f.shape) + 1j * rng.standard_normal(f.shape)) / f ** beta
    spectrum[0, 0] = 0.0
    image = np.fft.irfft2(spectrum, s=(h, w))
    return (image - image.min()) / (image.max() - image.min())


def landscape(rng, h=900, w=1400):
    """A large scene: textured ground with sharp-edged objects of their own level and texture."""
    canvas = 30.0 + 190.0 * (0.8 * fractal(h, w, 1.3, rng) + 0.2 * fractal(h, w, 0.9, rng))
    for _ in range(40):
        y, x = rng.integers(0, h - 80), rng.integers(0, w - 80)
        hh, ww = rng.integers(10, 80), rng.integers(10, 80)
        block = canvas[y:y + hh, x:x + ww]
        canvas[y:y + hh, x:x + ww] = rng.uniform(25, 225) + 0.3 * (block - block.mean())
    return canvas


def view(canvas, y, x):
    """The W x H window of the canvas at a sub-pixel position (bilinear, like a camera's optics)."""
    y0, x0 = int(np.floor(y)), int(np.floor(x))
    fy, fx = y - y0, x - x0
    a = canvas[y0:y0 + H + 1, x0:x0 + W + 1]
    return (a[:-1, :-1] * (1 - fy) * (1 - fx) + a[1:, :-1] * fy * (1 - fx) +
            a[:-1, 1:] * (1 - fy) * fx + a[1:, 1:] * fy * fx)


def moving_disc(frame, texture, t):
    """A textured disc crossing the picture: the moving object."""
    yy, xx = np.mgrid[0:H, 0:W]
    cx, cy = 60 + 3.5 * t, 150 + 20 * np.sin(t / 8)
    inside = (yy - cy) ** 2 + (xx - cx) ** 2 < 30 * 30
    frame[inside] = texture[inside]
    return frame


def scene(kind, seed, rate):
    """Frames of a synthetic scene at `rate` times the clip's frame rate (2: the fields of
    interlaced material), as float arrays."""
    rng = np.random.default_rng(seed)
    canvas = landscape(rng)
    texture = 40 + 150 * fractal(H, W, 0.8, rng)
    frames = []
    for k in range(FRAMES * rate):
        t = k / rate
        if kind == "pan":
            frame = view(canvas, 100 + 1.3 * t, 200 + 2.7 * t)
        elif kind == "twos":
            frame = view(canvas, 100 + 1.3 * (t - t % 2), 200 + 2.7 * (t - t % 2))
        else:
            frame = view(canvas, 300, 500).copy()
        frame = moving_disc(frame, texture, t if kind != "twos" else t - t % 2)
        if kind == "sensor":
            frame = frame + rng.normal(0, 1.2, frame.shape)
        frames.append(frame)
    return frames


def ffmpeg(args, stdin=None):
    subprocess.run(["ffmpeg", "-v", "quiet", "-y"] + args, input=stdin, check=True)


# The encoders' and decoders' thread count: with more, the coded stream depends on the machine's
# number of cores, and a decoder that runs frames in parallel conceals a damaged stream differently
# from run to run.
ONE_THREAD = ["-threads", "1"]


def raw_input(rate=FPS):
    return ["-f", "rawvideo", "-pix_fmt", "gray", "-s", f"{W}x{H}", "-r", str(rate)]


def read_gray(path):
    data = np.fromfile(path, np.uint8)
    return [f.astype(np.float64) for f in data.reshape(-1, H, W)]


def zoom(rate):
    """A zoom into the Mandelbrot set, from FFmpeg's source."""
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "zoom.gray")
        ffmpeg(["-f", "lavfi", "-i", f"mandelbrot=s={W}x{H}:r={FPS * rate}", "-frames:v", str(FRAMES * rate),
                "-pix_fmt", "gray", "-f", "rawvideo", path])
        return read_gray(path)


SEED = 0  # --seed: another draw of the same kinds of scene

# FFmpeg's synthetic test sources, which are not camera footage: their events are shown for
# information (--patterns) and do not enter the check.
PATTERNS = {
    "testsrc2": "testsrc2",
    "life": "life=mold=10:ratio=0.3:life_color=#C0C0C0:death_color=#303030:seed=1",
    "cellauto": "cellauto=rule=30:seed=1",
    "gradients": "gradients=speed=0.02:seed=1",
}

CLEAN = {
    "pan": lambda rate: scene("pan", 1 + SEED, rate),
    "still": lambda rate: scene("still", 2 + SEED, rate),
    "sensor": lambda rate: scene("sensor", 3 + SEED, rate),
    "zoom": zoom,
    "twos": lambda rate: scene("twos", 4 + SEED, rate),
}


# ---- Impairments --------------------------------------------------------------------------------

def clip(frames):
    return [np.clip(np.rint(f), 0, 255).astype(np.uint8) for f in frames]


def per_frame(operation, limited=True):
    """An impairment applied frame by frame, to the impaired stretch only or to every frame."""
    def apply(frames, fields):
        return [operation(f, n) if not limited or IMPAIRED[0] <= n < IMPAIRED[1] else f
                for n, f in enumerate(frames)]
    return apply


def through_ffmpeg(encode, decode=(), limited=False):
    """Encodes the clip with `encode` options, optionally damages the bytes, decodes it."""
    def apply(frames, fields):
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "in.gray")
            coded = os.path.join(scratch, "coded")
            out = os.path.join(scratch, "out.gray")
            np.concatenate([f.ravel() for f in clip(frames)]).tofile(source)
            ffmpeg(raw_input() + ["-i", source, "-pix_fmt", "yuv420p"] + ONE_THREAD + list(encode) + [coded])
            ffmpeg(ONE_THREAD + list(decode) + ["-i", coded, "-pix_fmt", "gray", "-f", "rawvideo", out])
            result = read_gray(out)[:len(frames)]
        if limited:
            return [result[n] if IMPAIRED[0] <= n < IMPAIRED[1] else f for n, f in enumerate(frames)]
        return result
    return apply


def damaged(encode, amount, seed):
    """A stream whose bytes are damaged by FFmpeg's noise filter, decoded without concealment:
    what a receiver shows of packets that arrive corrupted."""
    def apply(frames, fields):
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "in.gray")
            coded = os.path.join(scratch, "coded.h264")
            broken = os.path.join(scratch, "broken.h264")
            out = os.path.join(scratch, "out.gray")
            np.concatenate([f.ravel() for f in clip(frames)]).tofile(source)
            ffmpeg(raw_input() + ["-i", source, "-pix_fmt", "yuv420p"] + ONE_THREAD +
                   ["-c:v", "libx264", "-qp", "20", "-g", "25"] +
                   list(encode) + ["-f", "h264", coded])
            # One byte in `amount` replaced by a random one, at places the seed picks.
            data = bytearray(open(coded, "rb").read())
            rng = np.random.default_rng(seed())
            header = 2000  # leave the parameter sets whole: a stream that cannot start is no test
            for position in rng.choice(np.arange(header, len(data)), size=max(1, len(data) // amount),
                                       replace=False):
                data[position] = rng.integers(0, 256)
            open(broken, "wb").write(bytes(data))
            ffmpeg(ONE_THREAD + ["-ec", "0", "-err_detect", "ignore_err", "-f", "h264", "-i", broken, "-pix_fmt", "gray",
                    "-f", "rawvideo", out])
            result = read_gray(out)
        return (result + frames[len(result):])[:len(frames)]
    return apply


def frozen(frames, fields):
    return [frames[IMPAIRED[0] - 1] if IMPAIRED[0] <= n < IMPAIRED[1] else f for n, f in enumerate(frames)]


def interlaced(frames, fields):
    """Each frame woven from two fields a field period apart: the top field from the earlier."""
    woven = []
    for n in range(len(frames)):
        frame = fields[2 * n].copy()
        frame[1::2] = fields[2 * n + 1][1::2]
        woven.append(frame)
    return woven


def bars(frame, rows=0, columns=0):
    frame = frame.copy()
    if rows:
        frame[:rows] = 16
        frame[-rows:] = 16
    if columns:
        frame[:, :columns] = 16
        frame[:, -columns:] = 16
    return frame


# kind expected, how it is made
IMPAIRMENTS = {
    "freeze": ("freeze", frozen),
    "black": ("black", per_frame(lambda f, n: np.full_like(f, 16.0))),
    "letterbox": ("letterbox", per_frame(lambda f, n: bars(f, rows=36), limited=False)),
    "pillarbox": ("pillarbox", per_frame(lambda f, n: bars(f, columns=44), limited=False)),
    "blocking": ("blocking", through_ffmpeg(["-c:v", "mpeg2video", "-qscale:v", "31", "-qmin", "31",
                                             "-f", "mpeg2video"])),
    "block-loss": ("block_loss", damaged(["-x264-params", "slice-max-mbs=3"], 4000, lambda: 7 + SEED)),
    "slice-loss": ("slice", damaged(["-slices", "8"], 3000, lambda: 11 + SEED)),
    "blur": ("blur", per_frame(lambda f, n: gaussian(f, 2.5))),
    "noise": ("noise", per_frame(lambda f, n: f + NOISE.normal(0, 25, f.shape))),
    "dark": ("dark", per_frame(lambda f, n: 4 + 0.25 * f)),
    "bright": ("bright", per_frame(lambda f, n: 180 + 0.3 * f)),
    "low-contrast": ("low_contrast", per_frame(lambda f, n: 110 + 0.15 * f)),
    "interlace": ("interlace", interlaced),
    "flicker": ("flicker", per_frame(lambda f, n: f + 30 * (n % 2))),
    "flicker-wave": ("flicker", per_frame(lambda f, n: f + 25 * np.sin(2 * np.pi * n / 5))),
}

NOISE = None  # the noise impairment's generator, seeded in main()

# Impairments made by damaging random bytes of a coded stream. A draw may hit where the decoder
# leaves a picture the block loss and slice indicators cannot tell from a clean one (a smeared
# zoom, a lost slice the next frames repaint), so --check asks these to be flagged on most clips,
# and every other impairment on every clip.
DRAWN_DAMAGE = ("block-loss", "slice-loss")

# Interlacing shows only where the picture moves between the two fields of a frame: the clips
# that move as a whole. On the still camera the object moves too little, and on twos the two
# fields of a frame show the same instant.
ONLY_ON = {"interlace": {"pan", "zoom"}}


def gaussian(frame, sigma):
    radius = int(3 * sigma)
    x = np.arange(-radius, radius + 1)
    kernel = np.exp(-x * x / (2 * sigma * sigma))
    kernel /= kernel.sum()
    padded = np.pad(frame, radius, mode="edge")
    rows = sum(k * padded[:, i:i + W] for i, k in enumerate(kernel))
    return sum(k * rows[i:i + H] for i, k in enumerate(kernel))


# ---- Analysis -----------------------------------------------------------------------------------

def write_yuv(path, frames):
    chroma = np.full(W * H // 2, 128, np.uint8)
    with open(path, "wb") as out:
        for frame in clip(frames):
            out.write(frame.tobytes())
            out.write(chroma.tobytes())


def events_of(command, path, profile, scratch):
    """The events nrvqa finds in a raw clip."""
    args = [command, path, str(W), str(H), str(FPS), "--events", "-", "--no-results", "-q"]
    if profile:
        args += ["--profile", os.path.abspath(profile)]
    output = subprocess.run(args, check=True, cwd=scratch, capture_output=True, text=True).stdout
    return [json.loads(line) for line in output.splitlines() if line.strip()]


def peak(event):
    value = event["peak"]
    return f"{value:.4g}" if isinstance(value, (int, float)) else str(value)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--nrvqa", required=True, help="the analyzer (build/nrvqa)")
    parser.add_argument("--corpus", help="where the clips are written (default: a temporary directory)")
    parser.add_argument("--profile", help="a profile file instead of the built-in default")
    parser.add_argument("--check", action="store_true", help="exit with 1 on a missed kind or a false alarm")
    parser.add_argument("--keep", action="store_true", help="keep the generated clips")
    parser.add_argument("--verbose", action="store_true", help="print every clip's events")
    parser.add_argument("--seed", type=int, default=0, help="draw other scenes and damage (default 0)")
    parser.add_argument("--patterns", action="store_true", help="also list the events of FFmpeg's test patterns")
    args = parser.parse_args()
    if np is None or shutil.which("ffmpeg") is None:
        print("calibration skipped: it needs numpy (python3-numpy) and the ffmpeg program", file=sys.stderr)
        sys.exit(77)
    global SEED, NOISE
    SEED = args.seed
    NOISE = np.random.default_rng(5 + SEED)

    command = os.path.abspath(args.nrvqa)
    corpus = args.corpus or tempfile.mkdtemp(prefix="nrvqa-calibration-")
    os.makedirs(corpus, exist_ok=True)
    false_alarms = {}
    flagged = {}
    crosstalk = {}
    failures = []
    try:
        for name, make in CLEAN.items():
            fields = make(2)
            frames = fields[::2]
            clips = [("clean", None, frames)]
            for impairment, (kind, apply) in IMPAIRMENTS.items():
                if name in ONLY_ON.get(impairment, {name}):
                    clips.append((impairment, kind, apply(frames, fields)))
            for impairment, kind, impaired in clips:
                path = os.path.join(corpus, f"{name}-{impairment}.yuv")
                write_yuv(path, impaired)
                events = events_of(command, path, args.profile, corpus)
                if not args.keep:
                    os.remove(path)
                kinds = sorted({e["kind"] for e in events})
                if args.verbose:
                    print(f"{name}-{impairment}: " + ", ".join(
                        f"{e['kind']} {e['start_frame']}-{e['end_frame']} {e['severity']} {peak(e)}"
                        for e in events), file=sys.stderr)
                if kind is None:
                    false_alarms[name] = kinds
                    if kinds:
                        failures.append(f"clean clip {name} raised {', '.join(kinds)}")
                    continue
                hit = kind in kinds
                flagged.setdefault(impairment, []).append((name, hit))
                crosstalk.setdefault(impairment, set()).update(k for k in kinds if k != kind)
                if not hit and impairment not in DRAWN_DAMAGE:
                    failures.append(f"{name}-{impairment} not flagged as {kind}")
    finally:
        if not args.corpus and not args.keep:
            shutil.rmtree(corpus, ignore_errors=True)

    clean_count = len(CLEAN)
    alarms = sum(1 for kinds in false_alarms.values() if kinds)
    print("| impairment | kind | clips flagged | false alarms on clean clips | other kinds raised |")
    print("|---|---|---|---|---|")
    for impairment, (kind, _) in IMPAIRMENTS.items():
        hits = flagged.get(impairment, [])
        raised = sum(1 for _, hit in hits if hit)
        wrong = sum(1 for kinds in false_alarms.values() if kind in kinds)
        other = ", ".join(sorted(crosstalk.get(impairment, []))) or "-"
        print(f"| {impairment} | {kind} | {raised} of {len(hits)} | {wrong} of {clean_count} | {other} |")
    print(f"\nClean clips with any event: {alarms} of {clean_count}")
    if args.patterns:
        print("\n| test pattern | events |")
        print("|---|---|")
        for name, source in PATTERNS.items():
            with tempfile.TemporaryDirectory() as scratch:
                path = os.path.join(scratch, f"pattern-{name}.yuv")
                size = f"s={W}x{H}:r={FPS}"
                ffmpeg(["-f", "lavfi", "-i", source + (":" if "=" in source else "=") + size,
                        "-frames:v", str(FRAMES), "-pix_fmt", "yuv420p", "-f", "rawvideo", path])
                events = events_of(command, path, args.profile, scratch)
            listed = ", ".join(f"{e['kind']} {e['start_frame']}-{e['end_frame']} ({e['severity']}, peak {peak(e)})"
                               for e in events)
            print(f"| {name} | {listed or '-'} |")
    for impairment in DRAWN_DAMAGE:
        hits = flagged.get(impairment, [])
        missed = [name for name, hit in hits if not hit]
        if missed:
            print(f"missed, damage drawn at random: {', '.join(f'{n}-{impairment}' for n in missed)}",
                  file=sys.stderr)
        if 2 * (len(hits) - len(missed)) <= len(hits):
            failures.append(f"{impairment} flagged on {len(hits) - len(missed)} of {len(hits)} clips, "
                            "not on most")
    for failure in failures:
        print(f"MISS: {failure}", file=sys.stderr)
    if args.check and failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
