"""The Python package over quorb's encoder, measured side by side in one run
(ratios from one run; the machine is shared):

1. A Writer against write on RGB frames whose colors keep changing (1000
   frames of 32 x 32): time per frame, bytes.
2. A still RGB clip (100 frames of 96 x 96) with the defaults: the Writer's
   bytes against write's.
3. matplotlib, 640 x 480: anim.save(writer="quorb") against drawing alone
   and against PillowWriter at 300 frames; quorb's peak memory at 300 and
   3000 frames (each save in a process of its own, frames_as_they_come.py's).
4. quorb.write of a 4-color RGB clip of 1000 frames of 32 x 32 against
   Pillow's save_all of the same frames.
5. A Writer of 10,000 indexed frames of 32 x 32: time per frame.
6. Ctrl-C during an RGB write of 60 frames of 1280 x 720: from the signal
   to KeyboardInterrupt, sent at several points of the write.

    cmake --build build && PYTHONPATH=build/python taskset -c 0-7 /usr/bin/python3 bench/python_faces.py

--repeat 3 runs each timed case three times, interleaved, and reports the
median; --skip-matplotlib leaves out 3.
"""

from __future__ import annotations

import argparse
import io
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


def timed(run) -> float:
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def medians(cases: dict, repeat: int) -> dict:
    """Each case run repeat times, interleaved: its median seconds."""
    seconds = {name: [] for name in cases}
    for _ in range(repeat):
        for name, run in cases.items():
            seconds[name].append(timed(run))
    return {name: statistics.median(values) for name, values in seconds.items()}


def changing_colors(frames: int = 1000, side: int = 32) -> np.ndarray:
    """Frames whose colors keep changing: a gradient whose hues turn, and
    noise, so that every frame has colors of its own."""
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:side, 0:side] / side
    out = np.empty((frames, side, side, 3), np.uint8)
    for k in range(frames):
        turn = 2 * np.pi * k / 97
        rgb = np.stack([0.5 + 0.5 * np.sin(4 * x + turn), 0.5 + 0.5 * np.cos(3 * y + 2 * turn),
                        0.5 + 0.5 * np.sin(5 * x * y + 3 * turn)], axis=2)
        out[k] = np.clip(rgb * 230 + rng.integers(0, 25, rgb.shape), 0, 255).astype(np.uint8)
    return out


def through_writer(frames, **settings) -> bytes:
    import quorb
    buffer = io.BytesIO()
    with quorb.Writer(buffer, **settings) as gif:
        for frame in frames:
            gif.add(frame, delay=4)
    return buffer.getvalue()


def writer_against_write(repeat: int) -> None:
    import quorb
    clip = changing_colors()
    sizes = {}

    def by_write():
        sizes["write"] = len(quorb.encode(clip, delay=4))

    def by_writer():
        sizes["Writer"] = len(through_writer(clip))

    seconds = medians({"write": by_write, "Writer": by_writer}, repeat)
    per = {name: 1000 * s / len(clip) for name, s in seconds.items()}
    print(f"1. RGB frames whose colors keep changing ({len(clip)} of 32 x 32):")
    for name in ("write", "Writer"):
        print(f"   {name:7s} {per[name]:.3f} ms a frame, {sizes[name]} bytes")
    print(f"   Writer / write: {per['Writer'] / per['write']:.2f} x the time, "
          f"{sizes['Writer'] / sizes['write']:.2f} x the bytes")

    y, x = np.mgrid[0:96, 0:96]
    still = np.stack([np.stack([x * 2, y * 2, (x + y)], axis=2).astype(np.uint8)] * 100)
    by_w, by_writer_ = quorb.encode(still), through_writer(still)
    print(f"2. A still RGB clip (100 frames of 96 x 96), defaults: write {len(by_w)} bytes, "
          f"Writer {len(by_writer_)} ({len(by_writer_) / len(by_w):.2f} x)")


def many_small(repeat: int) -> None:
    import quorb
    from PIL import Image
    palette = np.array([[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255]], np.uint8)
    rng = np.random.default_rng(2)
    indices = rng.integers(0, 4, (1000, 32, 32))
    clip = palette[indices]
    images = [Image.fromarray(frame) for frame in clip]

    def by_quorb():
        quorb.encode(clip, delay=4)

    def by_pillow():
        buffer = io.BytesIO()
        images[0].save(buffer, format="GIF", save_all=True, append_images=images[1:], duration=40)

    seconds = medians({"quorb.write": by_quorb, "Pillow save_all": by_pillow}, repeat)
    print("4. A 4-color RGB clip of 1000 frames of 32 x 32:")
    for name, s in seconds.items():
        print(f"   {name:16s} {s * 1000:.1f} ms")
    print(f"   quorb / Pillow: {seconds['quorb.write'] / seconds['Pillow save_all']:.2f}")

    frames = np.random.default_rng(3).integers(0, 256, (10000, 32, 32), dtype=np.uint8)

    def indexed():
        through_writer(frames)

    [s] = medians({"Writer": indexed}, repeat).values()
    print(f"5. A Writer of 10,000 indexed frames of 32 x 32: {1000 * s / len(frames):.3f} ms a frame")


def matplotlib_saves() -> None:
    from frames_as_they_come import _run_one
    with tempfile.TemporaryDirectory() as folder:
        runs = {}
        for frames, writers in ((300, ("draw only", "quorb", "pillow")), (3000, ("quorb",))):
            for writer in writers:
                runs[writer, frames] = _run_one(writer, frames, folder)
    draw, save, pillow = (runs[w, 300] for w in ("draw only", "quorb", "pillow"))
    print("3. matplotlib, 640 x 480 x 300 frames:")
    for row in (draw, save, pillow):
        print(f"   {row['writer']:9s} {row['seconds']:.2f} s, {row['bytes']} bytes, "
              f"peak {row['peak'] / 2**20:.0f} MiB")
    print(f"   quorb / drawing alone: {save['seconds'] / draw['seconds']:.3f}; "
          f"quorb / PillowWriter: {save['seconds'] / pillow['seconds']:.3f}")
    big = runs["quorb", 3000]
    print(f"   quorb at 3000 frames: {big['seconds']:.1f} s, peak {big['peak'] / 2**20:.0f} MiB "
          f"(at 300: {save['peak'] / 2**20:.0f} MiB)")


_INTERRUPTED = textwrap.dedent("""
    import os, signal, sys, threading, time
    import numpy as np, quorb
    delay = float(sys.argv[2])
    y, x = np.mgrid[0:720, 0:1280]
    rng = np.random.default_rng(4)
    clip = np.empty((60, 720, 1280, 3), np.uint8)
    for k in range(60):
        clip[k] = np.stack([(x + 7 * k) % 256, (y + 3 * k) % 256, (x + y + k) % 256], axis=2)
        clip[k, ::5, ::7] = rng.integers(0, 256, clip[k, ::5, ::7].shape)
    sent = []
    def interrupt():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    timer = threading.Timer(delay, interrupt)
    start = time.perf_counter()
    timer.start()
    try:
        quorb.write(sys.argv[1], clip)
        print("finished", time.perf_counter() - start)
    except KeyboardInterrupt:
        print("interrupted", time.perf_counter() - sent[0])
    timer.cancel()
    """)


def ctrl_c() -> None:
    with tempfile.TemporaryDirectory() as folder:
        target = os.path.join(folder, "x.gif")
        done = subprocess.run([sys.executable, "-c", _INTERRUPTED, target, "1000"],
                              capture_output=True, text=True, timeout=600)
        whole = float(done.stdout.split()[1])
        print(f"6. Ctrl-C during an RGB write of 60 frames of 1280 x 720 (the write takes "
              f"{whole:.2f} s uninterrupted):")
        for share in (0.1, 0.3, 0.5, 0.7, 0.9):
            done = subprocess.run([sys.executable, "-c", _INTERRUPTED, target, str(share * whole)],
                                  capture_output=True, text=True, timeout=600)
            word, seconds = done.stdout.split()[:2]
            print(f"   sent at {share:.0%} of the write: {word} after {1000 * float(seconds):.1f} ms")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-matplotlib", action="store_true")
    options = parser.parse_args()
    writer_against_write(options.repeat)
    if not options.skip_matplotlib:
        matplotlib_saves()
    many_small(options.repeat)
    ctrl_c()


if __name__ == "__main__":
    main()
