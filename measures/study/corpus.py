"""The clips of the temporal measures' study: real footage (opencv-doc's clips and photographs)
encoded, damaged and decoded by FFmpeg, each impaired clip with its clean twin (the same encode,
undamaged). Deterministic: one-threaded encoders and decoders, fixed seeds.

    python3 measures/study/corpus.py CACHE

writes CACHE/NAME.mkv (luma only, lossless FFV1) and CACHE/manifest.json: per clip its scene,
kind, codec, strength, size, rate, clean twin, and the frames known to be impaired (for damage:
the frames whose decode differs visibly from the undamaged decode; for a hold: the held frames).
It needs numpy, the ffmpeg program with libx264 and libx265, and Debian's opencv-doc.
"""
import json
import os
import subprocess
import sys
from multiprocessing import Pool

import numpy as np

DATA = "/usr/share/doc/opencv-doc/examples/data"
ONE = ["-threads", "1", "-filter_threads", "1"]
TS = 188


def ffmpeg(args, capture=False):
    run = subprocess.run(["ffmpeg", "-v", "fatal", "-nostdin", "-y"] + args, check=True,
                         stdout=subprocess.PIPE if capture else subprocess.DEVNULL)
    return run.stdout if capture else None


# -- Scenes: masters as yuv420p, named by what they show ---------------------------------------

# name: (what, size, rate, frames, ffmpeg input and filter)
SCENES = {
    "campus-a": ("static camera, people walking (vtest.avi 0-149)", (768, 576), "10", 150,
                 ["-i", f"{DATA}/vtest.avi"], "trim=start_frame=0:end_frame=150"),
    "campus-b": ("static camera, people walking (vtest.avi 250-399)", (768, 576), "10", 150,
                 ["-i", f"{DATA}/vtest.avi"], "trim=start_frame=250:end_frame=400,setpts=PTS-STARTPTS"),
    "campus-c": ("static camera, people walking (vtest.avi 500-649)", (768, 576), "10", 150,
                 ["-i", f"{DATA}/vtest.avi"], "trim=start_frame=500:end_frame=650,setpts=PTS-STARTPTS"),
    "tree": ("hand-held webcam through a window (tree.avi)", (320, 240), "15", 220,
             ["-i", f"{DATA}/tree.avi"], "fps=15,trim=start_frame=0:end_frame=220"),
    "megamind-a": ("animation with cuts (Megamind.avi 0-134)", (720, 528), "24", 135,
                   ["-i", f"{DATA}/Megamind.avi"], "fps=24,trim=start_frame=0:end_frame=135"),
    "megamind-b": ("animation with cuts (Megamind.avi 135-269)", (720, 528), "24", 135,
                   ["-i", f"{DATA}/Megamind.avi"],
                   "fps=24,trim=start_frame=135:end_frame=270,setpts=PTS-STARTPTS"),
    "pan": ("pan across a photograph, sensor noise (aloeL.jpg)", (640, 480), "25", 150,
            ["-loop", "1", "-framerate", "25", "-i", f"{DATA}/aloeL.jpg"],
            "crop=640:480:'4*n':'200+60*sin(n/40)',noise=c0s=6:c0f=t:c0_seed=11"),
    "zoom": ("slow zoom into a photograph, sensor noise (building.jpg)", (768, 576), "25", 150,
             ["-loop", "1", "-framerate", "25", "-i", f"{DATA}/building.jpg"],
             "scale=1736:1200,zoompan=z='1+0.004*on':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=768x576:fps=25,"
             "noise=c0s=6:c0f=t:c0_seed=12"),
}


def store(cache, name, planes, w, h):
    """Luma planes (n x w*h or n x w*h*3/2 bytes) kept losslessly as CACHE/NAME.mkv (gray, FFV1)."""
    planes = np.ascontiguousarray(planes[:, :w * h])
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "gray", "-s",
                    f"{w}x{h}", "-i", "-", "-c:v", "ffv1", "-threads", "1", os.path.join(cache, name + ".mkv")],
                   input=planes.tobytes(), check=True)


def load(cache, name, w, h):
    """The luma planes of a stored clip, n x h x w."""
    data = ffmpeg(["-threads", "1", "-i", os.path.join(cache, name + ".mkv"), "-f", "rawvideo", "-pix_fmt", "gray",
                   "-"], capture=True)
    return np.frombuffer(data, np.uint8).reshape(-1, h, w)


def master_path(cache, scene):
    return os.path.join(cache, "master-" + scene + ".yuv")


def make_master(cache, scene):
    what, (w, h), rate, frames, inputs, chain = SCENES[scene]
    ffmpeg(ONE + inputs + ["-vf", chain + f",scale={w}:{h},format=yuv420p", "-frames:v", str(frames), "-r", rate,
                          "-f", "rawvideo", master_path(cache, scene)])


def raw_input(scene):
    _, (w, h), rate, _, _, _ = SCENES[scene]
    return ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{w}x{h}", "-framerate", rate]


# -- Damage ------------------------------------------------------------------------------------

def video_pid(data):
    for o in range(0, len(data) - TS, TS):
        p = data[o:o + TS]
        if p[1] & 0x40:
            s = 4 + (p[4] + 1 if p[3] & 0x20 else 0)
            if p[s:s + 3] == b"\x00\x00\x01" and 0xE0 <= p[s + 3] <= 0xEF:
                return ((p[1] & 0x1F) << 8) | p[2]
    raise RuntimeError("no video stream")


def ts_drop(bursts):
    """Bursts of seven video packets (one lost datagram) dropped, after the first twentieth."""
    def damage(data, rng):
        pid = video_pid(data)
        packets = [data[o:o + TS] for o in range(0, len(data), TS)]
        video = [k for k, p in enumerate(packets) if ((p[1] & 0x1F) << 8 | p[2]) == pid]
        video = video[len(video) // 20:]
        dropped = set()
        for start in rng.choice(len(video) - 7, size=bursts, replace=False):
            dropped.update(video[start:start + 7])
        return b"".join(p for k, p in enumerate(packets) if k not in dropped)
    return damage


def ts_flip(bits):
    """Single bits flipped in the payload of video packets that start no PES packet."""
    def damage(data, rng):
        pid = video_pid(data)
        data = bytearray(data)
        offsets = [o for o in range(0, len(data) - TS + 1, TS)
                   if ((data[o + 1] & 0x1F) << 8 | data[o + 2]) == pid and not data[o + 1] & 0x40]
        offsets = offsets[len(offsets) // 20:]
        for o in rng.choice(offsets, size=bits, replace=False):
            start = 4 + (data[o + 4] + 1 if data[o + 3] & 0x20 else 0)
            if start < TS:
                data[o + int(rng.integers(start, TS))] ^= 1 << int(rng.integers(0, 8))
        return bytes(data)
    return damage


def drop_slices(count):
    """Whole slice NAL units (types 1 and 5) of an Annex B stream dropped, after the first picture's."""
    def damage(data, rng):
        starts, at = [], data.find(b"\x00\x00\x01")
        while at >= 0:
            starts.append(at)
            at = data.find(b"\x00\x00\x01", at + 3)
        units = list(zip(starts, starts[1:] + [len(data)]))
        slices = [k for k, (s, e) in enumerate(units) if data[s + 3] & 0x1F in (1, 5)][8:]
        dropped = set(int(k) for k in rng.choice(slices, size=count, replace=False))
        return b"".join(data[s:e] for k, (s, e) in enumerate(units) if k not in dropped)
    return damage


CODECS = {
    "h264ts": (["-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-g", "50", "-x264-params", "threads=1"],
               "mpegts"),
    "h264slices": (["-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-g", "50",
                    "-x264-params", "slices=8:threads=1"], "h264"),
    "mpeg2ts": (["-c:v", "mpeg2video", "-q:v", "4", "-g", "12", "-bf", "2"], "mpegts"),
}

DAMAGE = {
    "ts-loss": ("h264ts", {"mild": 1, "clear": 3, "severe": 10}, ts_drop),
    "slices": ("h264slices", {"mild": 1, "clear": 3, "severe": 10}, drop_slices),
    "mpeg2-bits": ("mpeg2ts", {"mild": 5, "clear": 20, "severe": 80}, ts_flip),
    "mpeg2-loss": ("mpeg2ts", {"mild": 1, "clear": 3, "severe": 10}, ts_drop),
    "h264-bits": ("h264ts", {"mild": 5, "clear": 20, "severe": 80}, ts_flip),
}


def decode(scene, container, path, damaged):
    _, (w, h), rate, frames, _, _ = SCENES[scene]
    demux = ["-f", container] + (["-framerate", rate] if container == "h264" else [])
    out = ffmpeg(["-threads", "1"] + demux + (["-err_detect", "ignore_err"] if damaged else []) + ["-i", path,
                 "-fps_mode", "cfr", "-r", rate, "-frames:v", str(frames), "-f", "rawvideo", "-pix_fmt",
                 "yuv420p", "-"], capture=True)
    size = w * h * 3 // 2
    decoded = np.frombuffer(out, np.uint8).reshape(-1, size)
    if len(decoded) < frames:  # a lost end: the last picture stays
        decoded = np.concatenate([decoded, np.repeat(decoded[-1:], frames - len(decoded), axis=0)])
    return decoded


def seed(name):
    return sum((i + 1) * ord(c) for i, c in enumerate(name)) % 2**31


def affected(good, bad, w, h):
    """Frames visibly different from the undamaged decode: a mean of 1 level, or a 16 x 16 block
    off by 10 on average."""
    out = []
    for n in range(len(good)):
        d = np.abs(good[n, :w * h].reshape(h, w).astype(np.int16) - bad[n, :w * h].reshape(h, w))
        blocks = d[:h // 16 * 16, :w // 16 * 16].reshape(h // 16, 16, w // 16, 16).mean(axis=(1, 3))
        if d.mean() > 1.0 or blocks.max() > 10:
            out.append(n)
    return out


def clean_encode(cache, scene, codec):
    name = f"{scene}.{codec}"
    args, container = CODECS[codec]
    coded = os.path.join(cache, name + "." + container)
    ffmpeg(["-threads", "1"] + raw_input(scene) + ["-i", master_path(cache, scene)] + args + ["-an", "-f", container,
                                                                                                   coded])
    good = decode(scene, container, coded, False)
    _, (w, h), _, _, _, _ = SCENES[scene]
    store(cache, name, good, w, h)
    return {"clip": name, "scene": scene, "kind": "clean", "codec": codec, "strength": "", "clean": True,
            "twin": name, "impaired": []}


def damaged(cache, scene, kind, strength):
    codec, amounts, make = DAMAGE[kind]
    name = f"{scene}.{kind}.{strength}"
    _, (w, h), _, _, _, _ = SCENES[scene]
    container = CODECS[codec][1]
    coded = os.path.join(cache, f"{scene}.{codec}.{container}")
    data = open(coded, "rb").read()
    broken = os.path.join(cache, name + "." + container)
    open(broken, "wb").write(make(amounts[strength])(data, np.random.default_rng(seed(name))))
    good = decode(scene, container, coded, False)
    bad = decode(scene, container, broken, True)
    os.remove(broken)
    store(cache, name, bad, w, h)
    return {"clip": name, "scene": scene, "kind": kind, "codec": codec, "strength": strength, "clean": False,
            "twin": f"{scene}.{codec}", "impaired": affected(good, bad, w, h)}


# -- Pictures changed before the encode ----------------------------------------------------------

# The delivery encoders of the held pictures and of their moving twins.
DELIVERY = {"x264": ["-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-x264-params", "threads=1"],
            "x265": ["-c:v", "libx265", "-preset", "veryfast", "-crf", "28", "-x265-params",
                     "pools=none:frame-threads=1:log-level=error"],
            "mpeg2": ["-c:v", "mpeg2video", "-q:v", "5", "-g", "12", "-bf", "2"]}


def held(cache, scene, codec, first, last):
    """Frames first..last hold frame first - 1, then the encode."""
    name = f"{scene}.freeze.{codec}"
    coded = os.path.join(cache, name + ".coded.mkv")
    hold = f"[0:v]split[a][b];[a][b]freezeframes=first={first}:last={last}:replace={first - 1}"
    ffmpeg(ONE + raw_input(scene) + ["-i", master_path(cache, scene), "-filter_complex", hold] + DELIVERY[codec]
           + ["-an", coded])
    recode(cache, name, coded, scene)
    return {"clip": name, "scene": scene, "kind": "freeze", "codec": codec, "strength": "", "clean": False,
            "twin": None, "impaired": list(range(first, last + 1))}


def recode(cache, name, coded, scene):
    _, (w, h), _, _, _, _ = SCENES[scene]
    out = ffmpeg(["-threads", "1", "-i", coded, "-f", "rawvideo", "-pix_fmt", "gray", "-"], capture=True)
    os.remove(coded)
    store(cache, name, np.frombuffer(out, np.uint8).reshape(-1, w * h), w, h)


def moving_encode(cache, scene, codec):
    """The same encoders on the undamaged scene: what a moving picture gives."""
    name = f"{scene}.moving.{codec}"
    coded = os.path.join(cache, name + ".coded.mkv")
    ffmpeg(ONE + raw_input(scene) + ["-i", master_path(cache, scene)] + DELIVERY[codec] + ["-an", coded])
    recode(cache, name, coded, scene)
    return {"clip": name, "scene": scene, "kind": "clean", "codec": codec, "strength": "", "clean": True,
            "twin": name, "impaired": []}


def pulse(cache, scene, amplitude):
    """The scene's middle frame held, a fifth of its 16 x 16 blocks `amplitude` levels brighter on
    every other frame (not a freeze)."""
    name = f"{scene}.pulse.{amplitude}"
    _, (w, h), _, frames, _, _ = SCENES[scene]
    size = w * h * 3 // 2
    master = np.fromfile(master_path(cache, scene), np.uint8).reshape(-1, size)
    middle = master[len(master) // 2].copy()
    rng = np.random.default_rng(seed(name))
    mask = np.kron(rng.random((h // 16 + 1, w // 16 + 1)) < 0.2, np.ones((16, 16), bool))[:h, :w]
    lit = middle.copy()
    lit[:w * h] = np.clip(middle[:w * h].reshape(h, w).astype(np.int16) + amplitude * mask, 0, 255).astype(
        np.uint8).ravel()
    clip = np.repeat(middle[None], 100, axis=0)
    clip[1::2] = lit
    store(cache, name, clip, w, h)
    return {"clip": name, "scene": scene, "kind": "pulse", "codec": "raw", "strength": str(amplitude),
            "clean": False, "twin": None, "impaired": []}


def flicker(cache, scene, gain):
    """Lamp flicker: the picture's gain 1 +/- `gain` at 3 Hz (luma above black), encoded x264."""
    name = f"{scene}.flicker.{gain}"
    _, (w, h), rate, _, _, _ = SCENES[scene]
    size = w * h * 3 // 2
    frames = np.fromfile(master_path(cache, scene), np.uint8).reshape(-1, size).copy()
    for n, frame in enumerate(frames):
        g = 1 + gain * np.sin(2 * np.pi * 3 * n / float(rate))
        frame[:w * h] = np.clip(np.rint(16 + (frame[:w * h].astype(np.float32) - 16) * g), 0, 255).astype(np.uint8)
    lit = os.path.join(cache, name + ".lit")
    frames.tofile(lit)
    coded = os.path.join(cache, name + ".coded.mkv")
    ffmpeg(ONE + raw_input(scene) + ["-i", lit, "-c:v", "libx264", "-preset", "veryfast", "-crf", "23",
                                     "-x264-params", "threads=1", "-an", coded])
    os.remove(lit)
    recode(cache, name, coded, scene)
    return {"clip": name, "scene": scene, "kind": "flicker", "codec": "x264", "strength": str(gain),
            "clean": False, "twin": f"{scene}.moving.x264", "impaired": []}


def glitches(cache):
    """Megamind_bugy.avi as shipped (one-frame glitches), and Megamind.avi decoded alike."""
    out = []
    for name in ("Megamind", "Megamind_bugy"):
        data = ffmpeg(["-threads", "1", "-i", f"{DATA}/{name}.avi", "-map", "0:v", "-fps_mode", "passthrough",
                       "-f", "rawvideo", "-pix_fmt", "gray", "-"], capture=True)
        store(cache, name, np.frombuffer(data, np.uint8).reshape(-1, 720 * 528), 720, 528)
        out.append({"clip": name, "scene": "megamind", "kind": "glitch" if name.endswith("bugy") else "clean",
                    "codec": "mpeg4", "strength": "", "clean": not name.endswith("bugy"), "twin": "Megamind",
                    "impaired": []})
    return out


def call(job):
    function, args = job
    result = function(*args)
    return result if isinstance(result, list) else [result]


def main():
    cache = sys.argv[1] if len(sys.argv) > 1 else "build/temporal-study"
    os.makedirs(cache, exist_ok=True)
    with Pool(8) as pool:
        pool.map(call, [(make_master, (cache, s)) for s in SCENES])
        jobs = [(clean_encode, (cache, s, c)) for s in SCENES for c in CODECS]
        jobs += [(moving_encode, (cache, s, c)) for s in SCENES for c in ("x264", "x265", "mpeg2")]
        jobs += [(pulse, (cache, s, a)) for s in SCENES for a in (4, 10, 25)]
        jobs += [(glitches, (cache,))]
        records = sum(pool.map(call, jobs), [])
        jobs = [(damaged, (cache, s, k, st)) for s in SCENES for k in DAMAGE for st in ("mild", "clear", "severe")]
        jobs += [(held, (cache, s, c, 40, 80)) for s in SCENES for c in ("x264", "x265", "mpeg2")]
        jobs += [(flicker, (cache, s, g)) for s in SCENES for g in (0.03, 0.08, 0.2)]
        records += sum(pool.map(call, jobs), [])
    for r in records:
        scene = SCENES.get(r["scene"])
        if scene is not None:
            r["size"], r["rate"] = scene[1], scene[2]
        else:
            r["size"], r["rate"] = (720, 528), "30"
    json.dump(records, open(os.path.join(cache, "manifest.json"), "w"), indent=1)
    print(len(records), "clips in", cache)


if __name__ == "__main__":
    main()
