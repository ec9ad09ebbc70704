#!/usr/bin/env python3
"""Color frames to GIF: quorb against gifski, ffmpeg and Pillow, side by side
in one run, every writer on the same cores.

Three clips of our own making, 100 frames of 640 x 480 by default:
  photo   a pan and zoom over a photograph (skimage.data.astronaut)
  screen  a screen recording: text typed into a window, a moving cursor
  plot    a matplotlib animation: curves and points that move

Each writer makes a GIF of each clip with its defaults (ffmpeg: palettegen
and paletteuse; Pillow: libimagequant per frame); every GIF is decoded with
Pillow, frame by frame on the clip's timeline (a writer may merge frames
that repeat), and compared with the input. Printed per clip and writer:
bytes, PSNR over the whole clip (from its mean squared error), the worst
frame's PSNR, and the time the writer took (quorb: the call of encode; the
others: their run, but for our writing of their input files). A writer
that is missing is skipped, and said so.

  /usr/bin/python3 bench/rgb_compare.py [--frames 100] [--cores 4]
      [--clips photo,screen,plot] [--peers DIR] [--build build]

gifski comes from npm (gifski@1.7.1 ships a Linux binary), installed into
DIR (build/bench-peers by default) when npm is there.
"""

from __future__ import annotations

import argparse
import io
import json
import math
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
HEIGHT, WIDTH, FPS = 480, 640, 25
GIFSKI_VERSION = "1.7.1"


# ---------------------------------------------------------------- the clips

def photo_clip(count: int) -> np.ndarray:
    """A slow zoom into a photograph while the view pans across it."""
    from skimage import data
    photo = data.astronaut().astype(np.float32)
    h, w = photo.shape[:2]
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float32)
    frames = np.empty((count, HEIGHT, WIDTH, 3), np.uint8)
    for k in range(count):
        t = k / max(count - 1, 1)
        scale = (0.75 - 0.35 * t) * w / WIDTH  # source pixels per output pixel
        cx = w * (0.42 + 0.16 * t)
        cy = h * (0.45 - 0.1 * math.sin(math.pi * t))
        sx = np.clip(cx + (x - WIDTH / 2) * scale, 0, w - 1.001)
        sy = np.clip(cy + (y - HEIGHT / 2) * scale, 0, h - 1.001)
        x0, y0 = sx.astype(np.int32), sy.astype(np.int32)
        fx, fy = (sx - x0)[..., None], (sy - y0)[..., None]
        top = photo[y0, x0] * (1 - fx) + photo[y0, x0 + 1] * fx
        bottom = photo[y0 + 1, x0] * (1 - fx) + photo[y0 + 1, x0 + 1] * fx
        frames[k] = np.clip(top * (1 - fy) + bottom * fy + 0.5, 0, 255).astype(np.uint8)
    return frames


def screen_clip(count: int) -> np.ndarray:
    """A window of text being typed, a status bar clock, and a mouse cursor
    that moves over it all."""
    from PIL import Image, ImageDraw, ImageFont
    font_dir = pathlib.Path("/usr/share/fonts/truetype/dejavu")
    try:
        font = ImageFont.truetype(str(font_dir / "DejaVuSansMono.ttf"), 15)
        title = ImageFont.truetype(str(font_dir / "DejaVuSans-Bold.ttf"), 14)
    except OSError:
        font = title = ImageFont.load_default()
    text = ("def quantize(frames, colors=256):\n"
            "    \"\"\"A palette from every pixel of every frame.\"\"\"\n"
            "    histogram = count(frames)\n"
            "    boxes = [Box(histogram)]\n"
            "    while len(boxes) < colors:\n"
            "        box = max(boxes, key=lambda b: b.gain)\n"
            "        boxes += box.split()\n"
            "    return refine([b.mean for b in boxes], histogram)\n"
            "\n"
            "for frame in frames:\n"
            "    write(remap(frame, palette))\n")
    cursor = [(0, 0), (0, 17), (4, 13), (8, 21), (10, 20), (7, 12), (12, 12)]
    frames = np.empty((count, HEIGHT, WIDTH, 3), np.uint8)
    for k in range(count):
        image = Image.new("RGB", (WIDTH, HEIGHT), (32, 36, 48))
        draw = ImageDraw.Draw(image)
        draw.rectangle([40, 30, 600, 430], fill=(250, 250, 250), outline=(90, 90, 110))
        draw.rectangle([40, 30, 600, 56], fill=(60, 110, 200))
        draw.text((52, 35), "editor - quantize.py", font=title, fill=(255, 255, 255))
        for i, color in enumerate(((236, 95, 80), (240, 190, 60), (90, 190, 90))):
            draw.ellipse([560 - 18 * i, 37, 572 - 18 * i, 49], fill=color)
        typed = text[:int(len(text) * min(1.0, (k + 1) / (0.8 * count)))]
        draw.multiline_text((56, 70), typed, font=font, fill=(30, 30, 40), spacing=6)
        lines = typed.split("\n")
        cx = 56 + int(draw.textlength(lines[-1], font=font))
        cy = 70 + (len(lines) - 1) * 23
        if (k // 8) % 2 == 0:
            draw.rectangle([cx, cy, cx + 1, cy + 17], fill=(30, 30, 40))
        draw.rectangle([40, 410, 600, 430], fill=(225, 228, 235))
        draw.text((52, 412), f"line {len(lines)}, column {len(lines[-1]) + 1}    00:{k // FPS:02d}",
                  font=font, fill=(60, 60, 70))
        t = k / max(count - 1, 1)
        mx, my = int(80 + 460 * t), int(380 - 250 * math.sin(math.pi * t))
        draw.polygon([(mx + a, my + b) for a, b in cursor], fill=(255, 255, 255), outline=(0, 0, 0))
        frames[k] = np.asarray(image)
    return frames


def plot_clip(count: int) -> np.ndarray:
    """Two curves that travel and a cloud of points that turns, drawn by
    matplotlib's Agg."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(figsize=(WIDTH / 100, HEIGHT / 100), dpi=100)
    x = np.linspace(0, 4 * np.pi, 400)
    rng = np.random.default_rng(4)
    cloud = rng.normal(0, 1, (2, 60))
    frames = np.empty((count, HEIGHT, WIDTH, 3), np.uint8)
    for k in range(count):
        phase = 2 * np.pi * k / count
        axes.clear()
        axes.plot(x, np.sin(x - phase), label="sin(x - t)")
        axes.plot(x, 0.6 * np.cos(2 * x + phase), label="0.6 cos(2x + t)")
        c, s = math.cos(phase), math.sin(phase)
        axes.scatter(6 + 1.5 * (c * cloud[0] - s * cloud[1]), 0.4 * (s * cloud[0] + c * cloud[1]),
                     s=12, c=cloud[0], cmap="viridis")
        axes.set_xlim(0, 4 * np.pi)
        axes.set_ylim(-1.5, 1.5)
        axes.set_title(f"t = {phase:.2f}")
        axes.legend(loc="upper right")
        axes.grid(True, alpha=0.3)
        figure.canvas.draw()
        frames[k] = np.asarray(figure.canvas.buffer_rgba())[..., :3]
    plt.close(figure)
    return frames


CLIPS = {"photo": photo_clip, "screen": screen_clip, "plot": plot_clip}


# -------------------------------------------------------------- the writers

def run_pinned(cores: str, command: list, env=None) -> float:
    """Runs a command on the given cores; returns its wall time."""
    start = time.perf_counter()
    subprocess.run(["taskset", "-c", cores, *command], check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - start


PACKAGE = ROOT / "build" / "python"


def in_process(cores: str, writer: str, clip: pathlib.Path, out: pathlib.Path) -> float:
    """quorb or Pillow in a process of their own on the cores (Pillow's
    OpenMP pool sized before it loads); the time is the writer's own."""
    package = str(PACKAGE)
    env = dict(os.environ, OMP_NUM_THREADS=str(len(cores.split(","))),
               PYTHONPATH=os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")])))
    result = subprocess.run(["taskset", "-c", cores, sys.executable, __file__, "--write", writer,
                             str(clip), str(out)], check=True, env=env, capture_output=True,
                            text=True)
    return float(result.stdout.split()[-1])


def write_here(writer: str, clip: pathlib.Path, out: pathlib.Path) -> None:
    frames = np.load(clip)
    if writer == "quorb":
        import quorb
        start = time.perf_counter()
        data = quorb.encode(frames, duration=1000 / FPS, loop=0)
    else:
        from PIL import Image
        start = time.perf_counter()
        images = [Image.fromarray(f).quantize(256, method=Image.Quantize.LIBIMAGEQUANT,
                                              dither=Image.Dither.FLOYDSTEINBERG)
                  for f in frames]
        buffer = io.BytesIO()
        images[0].save(buffer, "GIF", save_all=True, append_images=images[1:],
                       duration=1000 / FPS, loop=0)
        data = buffer.getvalue()
    elapsed = time.perf_counter() - start
    out.write_bytes(data)
    print(f"{elapsed:.6f}")


def gifski_binary(peers: pathlib.Path):
    binary = peers / "node_modules" / "gifski" / "bin" / "debian" / "gifski"
    if binary.exists():
        return binary, None
    if not shutil.which("npm"):
        return None, "npm is not installed"
    peers.mkdir(parents=True, exist_ok=True)
    done = subprocess.run(["npm", "install", "--prefix", str(peers), "--no-save",
                           f"gifski@{GIFSKI_VERSION}"], capture_output=True, text=True)
    if done.returncode != 0 or not binary.exists():
        return None, f"npm install gifski@{GIFSKI_VERSION} failed"
    return binary, None


def gifski_write(binary, cores, frames, work, out) -> float:
    from PIL import Image
    pngs = work / "png"
    shutil.rmtree(pngs, ignore_errors=True)
    pngs.mkdir()
    names = []
    for k, f in enumerate(frames):
        name = pngs / f"{k:05d}.png"
        Image.fromarray(f).save(name, compress_level=1)
        names.append(str(name))
    return run_pinned(cores, [str(binary), "--quiet", "--fps", str(FPS), "-o", str(out), *names])


def ffmpeg_write(cores, frames, work, out) -> float:
    raw = work / "clip.rgb"
    frames.tofile(raw)
    threads = str(len(cores.split(",")))
    return run_pinned(cores, [
        "ffmpeg", "-v", "error", "-y", "-threads", threads, "-f", "rawvideo", "-pix_fmt", "rgb24",
        "-s", f"{WIDTH}x{HEIGHT}", "-framerate", str(FPS), "-i", str(raw),
        "-filter_complex", "[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse",
        "-r", str(FPS), str(out)])


# ------------------------------------------------------------- the measure

def decoded_on_timeline(path: pathlib.Path, count: int) -> np.ndarray:
    """The frame a viewer shows at each input frame's time."""
    from PIL import Image
    shown, ends, t = [], [], 0.0
    with Image.open(path) as im:
        for k in range(im.n_frames):
            im.seek(k)
            shown.append(np.array(im.convert("RGB")))
            t += im.info.get("duration", 1000 / FPS) or 1000 / FPS
            ends.append(t)
    result, j = [], 0
    for k in range(count):
        at = (k + 0.5) * 1000 / FPS
        while j < len(ends) - 1 and ends[j] <= at:
            j += 1
        result.append(shown[j])
    return np.stack(result)


def psnr(mse: float) -> float:
    return math.inf if mse == 0 else 10 * math.log10(255 ** 2 / mse)


def measure(path: pathlib.Path, frames: np.ndarray) -> tuple[float, float]:
    decoded = decoded_on_timeline(path, len(frames))
    per_frame = [float(np.mean((d.astype(np.float64) - f) ** 2)) for d, f in zip(decoded, frames)]
    return psnr(float(np.mean(per_frame))), psnr(max(per_frame))


# -------------------------------------------------------------------- main

def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--frames", type=int, default=100)
    parser.add_argument("--cores", type=int, default=4)
    parser.add_argument("--clips", default="photo,screen,plot")
    parser.add_argument("--peers", default=str(ROOT / "build" / "bench-peers"))
    parser.add_argument("--build", default=str(ROOT / "build"),
                        help="the build folder whose Python package is quorb's")
    parser.add_argument("--only", help="writers to run, e.g. quorb,gifski")
    parser.add_argument("--json", help="also write the results here")
    parser.add_argument("--write", nargs=3, metavar=("WRITER", "CLIP", "OUT"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.write:
        write_here(args.write[0], pathlib.Path(args.write[1]), pathlib.Path(args.write[2]))
        return 0

    global PACKAGE
    PACKAGE = pathlib.Path(args.build).resolve() / "python"
    usable = sorted(os.sched_getaffinity(0))
    cores = ",".join(map(str, usable[:args.cores]))
    print(f"cores {cores}; {args.frames} frames of {WIDTH} x {HEIGHT} per clip")

    skipped = []
    writers = ["quorb"]
    binary, why = gifski_binary(pathlib.Path(args.peers))
    if binary:
        writers.append("gifski")
    else:
        skipped.append(f"gifski ({why})")
    if shutil.which("ffmpeg"):
        writers.append("ffmpeg")
    else:
        skipped.append("ffmpeg (not installed: apt-get install ffmpeg)")
    try:
        from PIL import features
        if features.check("libimagequant"):
            writers.append("Pillow")
        else:
            skipped.append("Pillow (built without libimagequant)")
    except ImportError:
        skipped.append("Pillow (not installed: apt-get install python3-pil)")
    if args.only:
        writers = [w for w in writers if w in args.only.split(",")]
    if not shutil.which("taskset"):
        print("taskset is missing (util-linux): cannot pin the writers", file=sys.stderr)
        return 1
    for s in skipped:
        print(f"skipped: {s}")

    results = {}
    with tempfile.TemporaryDirectory() as folder:
        work = pathlib.Path(folder)
        for name in args.clips.split(","):
            try:
                frames = CLIPS[name](args.frames)
            except ImportError as error:
                print(f"skipped clip {name}: {error}")
                continue
            clip = work / f"{name}.npy"
            np.save(clip, frames)
            for writer in writers:
                out = work / f"{name}-{writer}.gif"
                if writer in ("quorb", "Pillow"):
                    seconds = in_process(cores, writer, clip, out)
                elif writer == "gifski":
                    seconds = gifski_write(binary, cores, frames, work, out)
                else:
                    seconds = ffmpeg_write(cores, frames, work, out)
                mean, worst = measure(out, frames)
                results[(name, writer)] = (out.stat().st_size, mean, worst, seconds)
                print(f"  {name:7} {writer:7} {out.stat().st_size:>11,} bytes  {mean:6.2f} dB  "
                      f"worst {worst:6.2f} dB  {seconds:7.3f} s", flush=True)

    print()
    print("| clip | " + " | ".join(f"{w} bytes / dB / worst dB / s" for w in writers) + " |")
    print("|---|" + "---|" * len(writers))
    for name in args.clips.split(","):
        cells = []
        for w in writers:
            if (name, w) not in results:
                cells.append("-")
                continue
            size, mean, worst, seconds = results[(name, w)]
            cells.append(f"{size / 1e6:.3f} MB / {mean:.2f} / {worst:.2f} / {seconds:.2f}")
        if any(c != "-" for c in cells):
            print(f"| {name} | " + " | ".join(cells) + " |")
    if "gifski" in writers:
        print()
        print("quorb against gifski: bytes ratio, mean and worst dB difference, time ratio")
        for name in args.clips.split(","):
            if (name, "quorb") in results and (name, "gifski") in results:
                q, g = results[(name, "quorb")], results[(name, "gifski")]
                print(f"  {name:7} bytes {q[0] / g[0]:.3f}  mean {q[1] - g[1]:+.2f} dB  "
                      f"worst {q[2] - g[2]:+.2f} dB  time {q[3] / g[3]:.3f}")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(
            {f"{c}/{w}": v for (c, w), v in results.items()}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
