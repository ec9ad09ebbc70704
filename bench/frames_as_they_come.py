"""Frames as they come, measured side by side in one run:

1. A matplotlib animation of 640 x 480 saved with quorb's writer, with
   matplotlib's PillowWriter and with its ImageMagickWriter (Debian's
   imagemagick): time, bytes and peak memory, at 200 and 2000 frames (the
   ImageMagick run at the smaller count only: convert holds every frame at
   16 bits a channel). Each save runs in a process of its own; peak memory
   is its peak resident set (and convert's, for ImageMagick) above the same
   process after drawing one frame.
2. What streaming costs for RGB frames, on a clip whose colors change and
   on one whose colors stay: write (one palette from frames spread over the
   clip) against a Writer (a palette from the first frames, a table of its
   own for a frame it serves badly): bytes, PSNR and time.
3. A render loop feeding a Writer against the same loop followed by a
   write: how much of the compressing the Writer hides behind the loop.

    cmake --build build && PYTHONPATH=build/python /usr/bin/python3 bench/frames_as_they_come.py

--frames 200,2000 sets the counts; --repeat 3 runs each save three times,
interleaved, and reports the median time.
"""

from __future__ import annotations

import argparse
import io
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

WRITERS = ("draw only", "quorb", "pillow", "imagemagick")


def _figure(frames: int):
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import animation
    from matplotlib import pyplot as plt

    figure, axes = plt.subplots(figsize=(6.4, 4.8), dpi=100)
    x = np.linspace(0, 4 * np.pi, 400)
    line, = axes.plot(x, np.sin(x), color="tab:blue", lw=2)
    band = axes.fill_between(x, np.sin(x) - 0.3, np.sin(x) + 0.3, color="tab:orange", alpha=0.3)
    axes.set_ylim(-1.6, 1.6)
    axes.set_title("a travelling wave")
    state = {"band": band}

    def draw(k):
        y = np.sin(x - k / 10) * np.cos(k / 40)
        line.set_ydata(y)
        state["band"].remove()
        state["band"] = axes.fill_between(x, y - 0.3, y + 0.3, color="tab:orange", alpha=0.3)
        return line,

    return figure, animation.FuncAnimation(figure, draw, frames=frames, blit=False), draw


def _peak_bytes(children: bool = False) -> int:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN if children else resource.RUSAGE_SELF)
    return usage.ru_maxrss * 1024


def one_save(writer: str, frames: int, out: str) -> dict:
    """In a process of its own: the save, its time, bytes and peak memory."""
    from matplotlib import animation

    figure, anim, draw = _figure(frames)
    draw(0)
    figure.savefig(io.BytesIO(), format="rgba", dpi=100)  # fonts, caches, the renderer
    base = _peak_bytes()
    start = time.perf_counter()
    if writer == "draw only":
        for k in range(frames):
            draw(k)
            figure.savefig(io.BytesIO(), format="rgba", dpi=100)
    elif writer == "quorb":
        import quorb.matplotlib
        anim.save(out, writer=quorb.matplotlib.QuorbWriter(fps=25, loop=0), dpi=100)
    elif writer == "pillow":
        anim.save(out, writer=animation.PillowWriter(fps=25), dpi=100)
    elif writer == "imagemagick":
        anim.save(out, writer=animation.ImageMagickWriter(fps=25), dpi=100)
    seconds = time.perf_counter() - start
    peak = max(_peak_bytes(), _peak_bytes(children=True)) - base
    size = os.path.getsize(out) if os.path.exists(out) else 0
    return dict(writer=writer, frames=frames, seconds=seconds, bytes=size, peak=peak)


def _run_one(writer: str, frames: int, folder: str) -> dict:
    out = os.path.join(folder, f"{writer.replace(' ', '-')}-{frames}.gif")
    done = subprocess.run([sys.executable, __file__, "--one", writer, str(frames), out],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{writer} at {frames} frames failed:\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def psnr(a: np.ndarray, b: np.ndarray) -> float:
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def decoded(data: bytes) -> np.ndarray:
    from PIL import Image
    with Image.open(io.BytesIO(data)) as im:
        out = []
        for k in range(im.n_frames):
            im.seek(k)
            out.append(np.array(im.convert("RGB")))
    return np.stack(out)


def changing_clip(frames: int = 120, height: int = 240, width: int = 320) -> np.ndarray:
    """Soft color fields whose hues turn through the clip, and a bright disc
    that appears half way: colors the first frames do not have."""
    y, x = np.mgrid[0:height, 0:width] / np.array([height, width])[:, None, None]
    out = np.empty((frames, height, width, 3), np.uint8)
    for k in range(frames):
        turn = 2 * np.pi * k / frames
        rgb = np.stack([0.5 + 0.5 * np.sin(5 * x + turn), 0.5 + 0.4 * np.cos(4 * y - 2 * x + 2 * turn),
                        0.5 + 0.5 * np.sin(3 * x * y + 3 * turn)], axis=2)
        if k >= frames // 2:
            disc = (x - 0.5) ** 2 + (y - 0.5) ** 2 < 0.04
            rgb[disc] = [1.0, 0.95, 0.1]
        out[k] = (rgb * 255).astype(np.uint8)
    return out


def plot_clip(frames: int = 120) -> np.ndarray:
    """The benchmark's matplotlib animation, drawn: colors that stay."""
    figure, _, draw = _figure(frames)
    out = []
    for k in range(frames):
        draw(k)
        buffer = io.BytesIO()
        figure.savefig(buffer, format="rgba", dpi=100)
        out.append(np.frombuffer(buffer.getvalue(), np.uint8).reshape(480, 640, 4)[..., :3])
    return np.stack(out)


def streaming_cost(clip: np.ndarray, **settings) -> list[tuple]:
    """write against the Writer on one clip: (name, bytes, PSNR, seconds)."""
    import quorb

    rows = []
    start = time.perf_counter()
    whole = quorb.encode(clip, duration=40, loop=0, **settings)
    rows.append(("write (palette from the whole clip)", len(whole), psnr(decoded(whole), clip),
                 time.perf_counter() - start))
    for lookahead in (8, 32):
        start = time.perf_counter()
        buffer = io.BytesIO()
        with quorb.Writer(buffer, loop=0, lookahead=lookahead, **settings) as gif:
            for frame in clip:
                gif.add(frame, duration=40)
        seconds = time.perf_counter() - start
        data = buffer.getvalue()
        rows.append((f"Writer, lookahead {lookahead}", len(data), psnr(decoded(data), clip), seconds))
    return rows


def overlap(frames: int = 150, height: int = 480, width: int = 640) -> list[tuple]:
    """A render loop that makes each indexed frame with NumPy (a few ms),
    then: the loop alone; the loop, then write of the frames it kept; the
    loop feeding a Writer. Seconds of each."""
    import quorb

    y, x = np.mgrid[0:height, 0:width] / 40.0
    grain = np.random.default_rng(1).integers(0, 24, (height, width))

    work = np.empty((2, height, width))
    radius = np.hypot(x - 8, y - 6)

    def render(k: int) -> np.ndarray:
        # Into buffers of its own, so that every run allocates alike.
        a, b = work
        np.sin(x + k / 7, out=a)
        np.cos(y - k / 11, out=b)
        np.multiply(a, b, out=a)
        np.sin(radius - k / 5, out=b)
        np.add(a, b, out=a)
        np.multiply(a + 2, 58, out=a)
        np.add(a, grain, out=a)
        return a.astype(np.uint8)

    def loop_alone():
        for k in range(frames):
            render(k)

    def loop_then_write():
        quorb.encode(np.stack([render(k) for k in range(frames)]), delay=4)

    def loop_then_frame_by_frame():  # through a Writer, after the loop
        quorb.encode([render(k) for k in range(frames)], delay=[4] * frames)

    def loop_feeding_a_writer():
        with quorb.Writer(io.BytesIO()) as gif:
            for k in range(frames):
                gif.add(render(k), delay=4)

    runs = [("the loop alone", loop_alone), ("the loop, then write of the stack", loop_then_write),
            ("the loop, then a Writer of what it kept", loop_then_frame_by_frame),
            ("the loop feeding a Writer", loop_feeding_a_writer)]
    loop_alone()  # warm
    seconds: dict = {}
    for _ in range(5):  # interleaved; the median of each
        for name, run in runs:
            start = time.perf_counter()
            run()
            seconds.setdefault(name, []).append(time.perf_counter() - start)
    return [(name, statistics.median(seconds[name])) for name, _ in runs]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", default="200,2000")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--one", nargs=3, metavar=("WRITER", "FRAMES", "OUT"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one:
        print(json.dumps(one_save(args.one[0], int(args.one[1]), args.one[2])))
        return 0

    counts = [int(c) for c in args.frames.split(",")]
    has_magick = shutil.which("convert") is not None
    if not has_magick:
        print("ImageMagick's convert is missing (apt-get install imagemagick): its runs are skipped")
    folder = tempfile.mkdtemp(prefix="quorb-bench-")
    results: dict = {}
    try:
        for _ in range(args.repeat):
            for count in counts:
                for writer in WRITERS:
                    if writer == "imagemagick" and (not has_magick or count > min(counts)):
                        continue
                    result = _run_one(writer, count, folder)
                    results.setdefault((writer, count), []).append(result)
                    print(f"  {writer:12} {count:5} frames: {result['seconds']:7.2f} s", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    print("\nmatplotlib, 640 x 480 at 25 fps (time includes drawing; peak memory above one drawn frame)")
    print(f"{'writer':12} {'frames':>6} {'seconds':>8} {'x quorb':>8} {'bytes':>12} {'x quorb':>8} "
          f"{'peak MB':>8}")
    for count in counts:
        quorb_runs = results[("quorb", count)]
        quorb_seconds = statistics.median(r["seconds"] for r in quorb_runs)
        quorb_bytes = quorb_runs[0]["bytes"]
        for writer in WRITERS:
            runs = results.get((writer, count))
            if not runs:
                continue
            seconds = statistics.median(r["seconds"] for r in runs)
            size = runs[0]["bytes"]
            peak = max(r["peak"] for r in runs) / 1e6
            ratio_bytes = f"{size / quorb_bytes:8.2f}" if size else f"{'':8}"
            print(f"{writer:12} {count:6} {seconds:8.2f} {seconds / quorb_seconds:8.2f} "
                  f"{size if size else '':>12} {ratio_bytes} {peak:8.1f}")

    clips = [("RGB frames streamed: 120 frames of 320 x 240 whose colors change "
              "(a disc of a new color from frame 60), write's defaults", changing_clip(), {}),
             ("RGB frames streamed: the matplotlib animation, 120 frames, colors that stay "
              "(as the matplotlib writer writes it: no dithering, frame differences)", plot_clip(),
              dict(dither=False, optimize=True))]
    for title, clip, settings in clips:
        print("\n" + title)
        print(f"{'':38} {'bytes':>10} {'x write':>8} {'PSNR dB':>8} {'seconds':>8}")
        rows = streaming_cost(clip, **settings)
        for name, size, quality, seconds in rows:
            print(f"{name:38} {size:10} {size / rows[0][1]:8.3f} {quality:8.2f} {seconds:8.2f}")
    print("\nA render loop of 150 frames of 640 x 480 (indexed), and where its frames go")
    for name, seconds in overlap():
        print(f"{name:38} {seconds:8.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
