#!/usr/bin/env python3
"""Whether two builds write the same bytes: every clip of rgb_compare.py
encoded by each build's Python package under each setting, at each thread
count, and the files' SHA-256 compared. A change meant to be faster alone
must leave every line "same"; the thread counts must agree with each other.

Settings: the defaults, dither="ordered", palette="frame", lossy=80,
quality=30, and the Writer (frames one at a time, its defaults).

  /usr/bin/python3 bench/same_bytes.py --builds build,../main/build
      [--clips photo,sky,...] [--settings default,lossy80,...]
      [--threads 4,1]
"""

from __future__ import annotations

import argparse
import hashlib
import io
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import rgb_compare  # noqa: E402  (the clips)

SETTINGS = {"default": {}, "ordered": {"dither": "ordered"}, "frame": {"palette": "frame"},
            "lossy80": {"lossy": 80}, "q30": {"quality": 30}, "writer": None}


def encode_here(clip: str, setting: str) -> None:
    """In a process of its own, with the build's package on the path."""
    import quorb
    frames = np.load(clip)
    start = time.perf_counter()
    if SETTINGS[setting] is None:
        buffer = io.BytesIO()
        with quorb.Writer(buffer, loop=0) as gif:
            for frame in frames:
                gif.add(frame, delay=4)
        data = buffer.getvalue()
    else:
        data = quorb.encode(frames, duration=40, loop=0, **SETTINGS[setting])
    print(hashlib.sha256(data).hexdigest(), len(data), f"{time.perf_counter() - start:.3f}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--builds", help="build folders, comma-separated")
    parser.add_argument("--clips", default=",".join(rgb_compare.CLIPS))
    parser.add_argument("--settings", default=",".join(SETTINGS))
    parser.add_argument("--threads", default="4,1", help="QUORB_THREADS values to run")
    parser.add_argument("--frames", type=int, default=100)
    parser.add_argument("--encode", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.encode:
        encode_here(*args.encode)
        return 0
    if not args.builds:
        parser.error("--builds is needed")
    builds = [pathlib.Path(b).resolve() for b in args.builds.split(",")]
    differ = 0
    with tempfile.TemporaryDirectory() as work:
        for clip in args.clips.split(","):
            path = pathlib.Path(work) / f"{clip}.npy"
            np.save(path, rgb_compare.CLIPS[clip](args.frames))
            for setting in args.settings.split(","):
                found = []
                for build in builds:
                    for threads in args.threads.split(","):
                        env = dict(os.environ, QUORB_THREADS=threads,
                                   PYTHONPATH=str(build / "python"))
                        done = subprocess.run([sys.executable, __file__, "--encode", str(path), setting],
                                              env=env, capture_output=True, text=True, check=True)
                        digest, size, seconds = done.stdout.split()
                        found.append((digest, int(size), float(seconds)))
                same = len({f[0] for f in found}) == 1
                differ += not same
                sizes = " ".join(f"{f[1]:,}" for f in found)
                times = " ".join(f"{f[2]:.3f}" for f in found)
                print(f"{clip:7} {setting:8} {'same' if same else 'DIFFERENT'}  bytes {sizes}  s {times}",
                      flush=True)
    print(f"{differ} cases differ" if differ else "every case the same")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
