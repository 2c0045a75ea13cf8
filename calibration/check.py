#!/usr/bin/python3
"""Quick check of the event rules on a few small clips of real footage, made as the calibration
corpus makes them (calibration/corpus.py) from the campus camera of opencv-doc's vtest.avi scaled
to 384 x 288: what today's rules get right there, and nothing more, so that a change that breaks
it is seen at once. It is tightened when the rules improve.

    /usr/bin/python3 calibration/check.py --nrvqa build/nrvqa [--keep DIR]

Exits 0 when every expectation holds, 1 otherwise, 77 when opencv-doc, ffmpeg or numpy is missing.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from footage import missing_tools, overlaps  # noqa: E402

# clip (the corpus's name of the impairment and strength), kinds it must raise over its impaired
# frames, whether it may raise an error at all (clean pictures must pass --fail-on error)
EXPECTATIONS = [
    ("clean", (), False),
    ("bars-clear", ("pillarbox",), False),
    ("black-fade-clear", ("black",), True),
    ("blocking-mpeg2-severe", ("blocking",), True),
    ("blur-defocus-severe", ("blur",), True),
    ("noise-severe", ("noise",), True),
    ("dark-severe", ("dark",), True),
    ("washed-out-severe", ("low_contrast",), True),
    ("flicker-severe", ("flicker",), True),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--nrvqa", required=True, help="the analyzer (build/nrvqa)")
    parser.add_argument("--keep", help="make the clips in this folder and keep them")
    args = parser.parse_args()
    missing = missing_tools()
    if missing:
        print("real-footage check skipped: it needs " + ", ".join(missing), file=sys.stderr)
        return 77
    import corpus

    scene = corpus.Scene("campus-small", "vtest.avi frames 0-39 scaled to 384 x 288", "10", (384, 288), 40,
                         "vtest.avi")
    corpus.SCENE[scene.name] = scene
    wanted = {f"{scene.name}-{name}": (kinds, may_err) for name, kinds, may_err in EXPECTATIONS}
    clips = [c for c in corpus.scene_clips(0, scene) if c.name in wanted]
    for clip in clips:  # the bars in a small frame: 4:3 in 16:9 at 288 rows
        if clip.impairment == "bars":
            clip.size = (512, 288)
            clip.build = corpus.encoded("scale=384:288,pad=512:288:64:0:color=black")
    cache = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="nrvqa-real-footage-")
    failures = []
    try:
        os.makedirs(os.path.join(cache, "clips"), exist_ok=True)
        master = corpus.make_master(scene, cache)
        for clip in clips:
            clip.build(clip, cache, master)
            output = subprocess.run([os.path.abspath(args.nrvqa), clip.path(cache), "--events", "-", "-q",
                                     "--no-results", "--no-progress"], cwd=cache, capture_output=True, text=True)
            if output.returncode != 0:
                failures.append(f"{clip.name}: nrvqa exited with {output.returncode}: {output.stderr.strip()}")
                continue
            events = [json.loads(line) for line in output.stdout.splitlines() if line.strip()]
            kinds, may_err = wanted[clip.name]
            found = ", ".join(f"{e['kind']} {e['start_frame']}-{e['end_frame']} {e['severity']}" for e in events)
            print(f"{clip.name}: {found or 'no event'}")
            for kind in kinds:
                if not any(e["kind"] == kind and overlaps(e["start_frame"], e["end_frame"], clip.ranges)
                           for e in events):
                    failures.append(f"{clip.name} not flagged as {kind}")
            if not may_err and any(e["severity"] == "error" for e in events):
                failures.append(f"{clip.name} raised an error: {found}")
    finally:
        if not args.keep:
            shutil.rmtree(cache, ignore_errors=True)
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    print(f"{len(clips) - len({f.split(' ')[0].rstrip(':') for f in failures})} passed, "
          f"{len({f.split(' ')[0].rstrip(':') for f in failures})} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
