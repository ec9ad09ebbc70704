#!/usr/bin/env python3
"""Color frames to GIF: quorb against gifski, gifsicle --lossy, ffmpeg and
Pillow, side by side in one run, every writer on the same cores, judged by
what people see.

Clips of our own making (100 frames by default, but small and pixel):
  photo   a pan and zoom over a photograph (skimage.data.astronaut), 640 x 480
  screen  a screen recording: text typed into a window, a moving cursor, 640 x 480
  plot    a matplotlib animation: curves and points that move, 640 x 480
  sky     a gradient sky at dusk that slowly darkens, 640 x 360
  fade    a photograph (skimage.data.chelsea, green eyes) fading to black,
          its last frames pure black, 640 x 360
  cut     a scene cut: a pan over one photograph, then over another of
          other colors (skimage.data.coffee), 640 x 360
  small   a ball bouncing over a still picture, 64 x 64, 1000 frames
  pixel   pixel art of 16 colors: tiles, a scrolling starfield and sprites
          that move by whole pixels, 256 x 192, 64 frames

Writers, each NAME or NAME:SETTING=VALUE,...:
  quorb     quorb.encode with its defaults, or the settings given
            (quorb:quality=30, quorb:lossy=80, quorb:max_bytes=300000);
            quorb:build=DIR takes the package of another build folder, to
            set two builds side by side (quorb,quorb:build=../old/build);
            quorb:mode=streamed feeds the frames one by one through a
            quorb.Writer (its palette streamed from the first lookahead
            frames: quorb:mode=streamed+lookahead=16), with the other
            settings given to it
  gifski    gifski --quality 90 (gifski:quality=30 for another)
  gifsicle  gifski --quality 90, then gifsicle -O3 --lossy=80 (Debian's
            gifsicle), the pipeline people run today; its time is both
  ffmpeg    palettegen and paletteuse
  Pillow    libimagequant per frame, Floyd-Steinberg

Every GIF is decoded with Pillow, frame by frame on the clip's timeline (a
writer may merge frames that repeat), and compared with the input. Printed
per clip and writer:
  bytes     the file's size
  butter    butteraugli (Debian's butteraugli) of frames sampled along the
            timeline (--samples of them), the median and the worst; lower is
            better, about 1 is where a difference starts to show
  blur dB   the PSNR of the error after a 5 x 5 box blur: what dithering
            cannot hide (banding, color shifts)
  dB        PSNR over the whole clip (from its mean squared error) and the
            worst frame's
  flicker   the share of pixels whose input did not change from the frame
            before but whose decode did
  flat      the share of the pixels of the clip's frequent colors (each at
            least 1 % of its pixels) that do not decode exactly
  levels    along the middle column of the sampled frames: the distinct
            colors decoded (the median over the frames; the input's in the
            clip's heading) and the largest step between two rows, in levels
            of one channel (banding: butteraugli scores a banded sky and a
            finely grained one about alike)
  s         the time the writer took (quorb: the call of encode; the others:
            their run, but for our writing of their input files)
A writer that is missing is skipped, and said so. --repeat N runs every
writer N times, interleaved, and takes each one's median time.

--budgets N: then, for each clip, N budgets (spread from 0.3 to 0.9 of
quorb's default bytes): quorb with max_bytes, the size it reached, its time
against one default encode, and its butteraugli against gifski's at the
same bytes (gifski's quality searched for the largest file within the
budget); each quorb:build=DIR writer likewise, at its own default's
bytes.

  /usr/bin/python3 bench/rgb_compare.py [--frames 100] [--cores 4]
      [--clips photo,sky,...] [--writers quorb,gifski,...] [--peers DIR]
      [--build build] [--samples 8] [--repeat 1] [--budgets 5] [--json FILE]

gifski comes from npm (gifski@1.7.1 ships a Linux binary), installed into
DIR (build/bench-peers by default) when npm is there; butteraugli and
gifsicle from Debian (apt-get install butteraugli gifsicle).
"""

from __future__ import annotations

import argparse
import concurrent.futures
import io
import json
import math
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Optional

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
HEIGHT, WIDTH, FPS = 480, 640, 25
GIFSKI_VERSION = "1.7.1"
GIFSICLE_LOSSY = 80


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




def _resample(image: np.ndarray, height: int, width: int, cx: float, cy: float,
              scale: float) -> np.ndarray:
    """image (float32, h x w x 3) seen through a window of height x width
    output pixels centred at (cx, cy), scale source pixels per output pixel,
    bilinear."""
    h, w = image.shape[:2]
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    sx = np.clip(cx + (x - width / 2) * scale, 0, w - 1.001)
    sy = np.clip(cy + (y - height / 2) * scale, 0, h - 1.001)
    x0, y0 = sx.astype(np.int32), sy.astype(np.int32)
    fx, fy = (sx - x0)[..., None], (sy - y0)[..., None]
    top = image[y0, x0] * (1 - fx) + image[y0, x0 + 1] * fx
    bottom = image[y0 + 1, x0] * (1 - fx) + image[y0 + 1, x0 + 1] * fx
    return top * (1 - fy) + bottom * fy


def sky_clip(count: int) -> np.ndarray:
    """Dusk: a sky from deep blue above to orange at the horizon, a soft
    glow where the sun has set, the whole slowly darkening (to 0.35)."""
    height, width = 360, 640
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    v = y / (height - 1)
    zenith = np.array([40, 70, 150], np.float32)
    horizon = np.array([250, 160, 90], np.float32)
    mix = (v ** 1.6)[..., None]
    base = zenith * (1 - mix) + horizon * mix
    glow = np.exp(-(((x - 420) / 260) ** 2 + ((y - 380) / 170) ** 2))[..., None]
    base = base + glow * np.array([40, 25, 0], np.float32)
    frames = np.empty((count, height, width, 3), np.uint8)
    for k in range(count):
        t = k / max(count - 1, 1)
        light = 1 - 0.65 * t
        tint = np.array([1 - 0.25 * t, 1 - 0.1 * t, 1 + 0.05 * t], np.float32)
        frames[k] = np.clip(base * light * tint + 0.5, 0, 255).astype(np.uint8)
    return frames


def fade_clip(count: int) -> np.ndarray:
    """A photograph of a cat (green eyes) under a slow zoom, fading to black
    from a fifth of the clip to nine tenths; the rest is pure black."""
    from skimage import data
    photo = data.chelsea().astype(np.float32)
    h, w = photo.shape[:2]
    frames = np.empty((count, 360, 640, 3), np.uint8)
    for k in range(count):
        t = k / max(count - 1, 1)
        light = float(np.clip((0.9 - t) / 0.7, 0, 1))
        view = _resample(photo, 360, 640, w * 0.5, h * 0.45, (0.7 - 0.1 * t) * w / 640)
        frames[k] = np.clip(view * light + 0.5, 0, 255).astype(np.uint8)
    return frames


def cut_clip(count: int) -> np.ndarray:
    """A pan over one photograph (skimage.data.astronaut) for the first half,
    then a cut to a pan over another of other colors (skimage.data.coffee)."""
    from skimage import data
    first, second = data.astronaut().astype(np.float32), data.coffee().astype(np.float32)
    frames = np.empty((count, 360, 640, 3), np.uint8)
    half = count // 2
    for k in range(count):
        photo, t = (first, k / max(half - 1, 1)) if k < half else \
            (second, (k - half) / max(count - half - 1, 1))
        h, w = photo.shape[:2]
        view = _resample(photo, 360, 640, w * (0.45 + 0.1 * t), h * 0.5, 0.8 * w / 640)
        frames[k] = np.clip(view + 0.5, 0, 255).astype(np.uint8)
    return frames


def small_clip(count: int) -> np.ndarray:
    """A shaded ball bouncing over a still picture, 64 x 64, 1000 frames
    whatever --frames says."""
    from skimage import data
    count = 1000
    photo = data.astronaut().astype(np.float32)
    background = _resample(photo, 64, 64, 256, 200, 3.0)
    y, x = np.mgrid[0:64, 0:64].astype(np.float32)
    frames = np.empty((count, 64, 64, 3), np.uint8)
    for k in range(count):
        t = k / FPS
        bx = 32 + 22 * math.sin(t * 1.3)
        by = 52 - 40 * abs(math.sin(t * 2.1))
        d2 = ((x - bx) ** 2 + (y - by) ** 2) / 9.0 ** 2
        inside = np.clip((1 - d2) * 4, 0, 1)[..., None]  # an anti-aliased rim
        shade = np.clip(1.2 - 0.5 * (((x - bx + 3) ** 2 + (y - by + 3) ** 2) / 81.0), 0.3, 1.2)
        ball = np.array([220, 40, 40], np.float32) * shade[..., None]
        frames[k] = np.clip(background * (1 - inside) + ball * inside + 0.5, 0, 255).astype(np.uint8)
    return frames


# Sixteen colors of a classic home computer's palette.
PIXEL_COLORS = np.array([
    [0, 0, 0], [29, 43, 83], [126, 37, 83], [0, 135, 81], [171, 82, 54], [95, 87, 79],
    [194, 195, 199], [255, 241, 232], [255, 0, 77], [255, 163, 0], [255, 236, 39],
    [0, 228, 54], [41, 173, 255], [131, 118, 156], [255, 119, 168], [255, 204, 170]], np.uint8)


def pixel_clip(count: int) -> np.ndarray:
    """Pixel art of 16 colors, 256 x 192, 64 frames whatever --frames says:
    a starfield that scrolls, a ground of tiles that scrolls faster, and
    three sprites that walk and bob by whole pixels."""
    count = 64
    rng = np.random.default_rng(7)
    height, width = 192, 256
    stars = [(int(rng.integers(0, width)), int(rng.integers(0, 128)), int(rng.integers(6, 8)))
             for _ in range(60)]
    tile = rng.integers(0, 3, (8, 8))
    tile_colors = np.array([4, 5, 9])
    sprite = np.array([[0, 0, 1, 1, 1, 1, 0, 0], [0, 1, 2, 2, 2, 2, 1, 0],
                       [1, 2, 3, 2, 2, 3, 2, 1], [1, 2, 2, 2, 2, 2, 2, 1],
                       [1, 2, 4, 4, 4, 4, 2, 1], [0, 1, 2, 2, 2, 2, 1, 0],
                       [0, 1, 1, 0, 0, 1, 1, 0], [1, 1, 0, 0, 0, 0, 1, 1]])
    sprite_colors = [(0, 0, 8, 7, 10), (0, 0, 11, 7, 3), (0, 1, 12, 10, 14)]
    frames = np.empty((count, height, width), np.uint8)
    for k in range(count):
        f = np.full((height, width), 1, np.uint8)
        f[96:144] = 2
        for sx, sy, c in stars:
            f[sy, (sx - k) % width] = c
        ground = tile_colors[np.tile(tile, (6, width // 8 + 2))]
        shift = (2 * k) % 8
        f[144:192] = ground[:, shift:shift + width]
        for n, colors in enumerate(sprite_colors):
            x0 = (40 + 70 * n + 3 * k) % (width - 16)
            y0 = 120 + (2 if (k // 4 + n) % 2 else 0)
            big = np.kron(sprite, np.ones((2, 2), int))
            for v, c in enumerate(colors):
                if v == 0:
                    continue
                mask = big == v
                f[y0:y0 + 16, x0:x0 + 16][mask] = c
        frames[k] = f
    return PIXEL_COLORS[frames]


CLIPS = {"photo": photo_clip, "screen": screen_clip, "plot": plot_clip, "sky": sky_clip,
         "fade": fade_clip, "cut": cut_clip, "small": small_clip, "pixel": pixel_clip}
# Clips whose banding counts: a smooth gradient along the middle column.
GRADIENTS = ("sky", "fade")


# -------------------------------------------------------------- the writers

def parse_writer(described: str) -> tuple[str, dict]:
    """NAME or NAME:SETTING=VALUE+SETTING=VALUE: the name and its settings
    (numbers as numbers)."""
    name, _, rest = described.partition(":")
    settings = {}
    for item in filter(None, rest.split("+")):
        key, _, value = item.partition("=")
        try:
            settings[key] = int(value)
        except ValueError:
            try:
                settings[key] = float(value)
            except ValueError:
                settings[key] = value
    return name, settings


def run_pinned(cores: str, command: list, env=None) -> float:
    """Runs a command on the given cores; returns its wall time."""
    start = time.perf_counter()
    subprocess.run(["taskset", "-c", cores, *command], check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - start


PACKAGE = ROOT / "build" / "python"


def file_part(described: str) -> str:
    """A writer as described, as part of a file's name."""
    return re.sub(r"[^A-Za-z0-9_.+-]", "-", described)


def in_process(cores: str, described: str, clip: pathlib.Path, out: pathlib.Path) -> float:
    """quorb or Pillow in a process of their own on the cores (Pillow's
    OpenMP pool sized before it loads); the time is the writer's own.
    quorb:build=DIR takes the Python package of the build folder DIR."""
    build = parse_writer(described)[1].get("build")
    package = str(pathlib.Path(build).resolve() / "python" if build else PACKAGE)
    env = dict(os.environ, OMP_NUM_THREADS=str(len(cores.split(","))),
               PYTHONPATH=os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")])))
    result = subprocess.run(["taskset", "-c", cores, sys.executable, __file__, "--write", described,
                             str(clip), str(out)], env=env, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(result.stderr.strip().splitlines()[-1] if result.stderr else "failed")
    return float(result.stdout.split()[-1])


def write_here(described: str, clip: pathlib.Path, out: pathlib.Path) -> None:
    frames = np.load(clip)
    name, settings = parse_writer(described)
    settings.pop("build", None)
    if name == "quorb" and settings.pop("mode", "gathered") == "streamed":
        import quorb
        start = time.perf_counter()
        buffer = io.BytesIO()
        with quorb.Writer(buffer, loop=0, **settings) as gif:
            for frame in frames:
                gif.add(frame, duration=1000 / FPS)
        data = buffer.getvalue()
    elif name == "quorb":
        import quorb
        start = time.perf_counter()
        data = quorb.encode(frames, duration=1000 / FPS, loop=0, **settings)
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


def png_frames(frames: np.ndarray, folder: pathlib.Path) -> list:
    """The frames as PNG files in folder (made once per clip)."""
    from PIL import Image
    if folder.exists():
        return sorted(str(p) for p in folder.iterdir())
    folder.mkdir()
    names = []
    for k, f in enumerate(frames):
        name = folder / f"{k:05d}.png"
        Image.fromarray(f).save(name, compress_level=1)
        names.append(str(name))
    return names


def gifski_write(binary, cores, pngs, quality, out) -> float:
    return run_pinned(cores, [str(binary), "--quiet", "--fps", str(FPS), "--quality",
                              str(quality), "-o", str(out), *pngs])


def gifsicle_write(binary, cores, pngs, settings, out) -> float:
    first = out.with_suffix(".gifski.gif")
    seconds = gifski_write(binary, cores, pngs, settings.get("quality", 90), first)
    seconds += run_pinned(cores, ["gifsicle", "-O3", f"--lossy={settings.get('lossy', GIFSICLE_LOSSY)}",
                                  "-o", str(out), str(first)])
    first.unlink()
    return seconds


def ffmpeg_write(cores, frames, raw, out) -> float:
    if not raw.exists():
        frames.tofile(raw)
    threads = str(len(cores.split(",")))
    height, width = frames.shape[1:3]
    return run_pinned(cores, [
        "ffmpeg", "-v", "error", "-y", "-threads", threads, "-f", "rawvideo", "-pix_fmt", "rgb24",
        "-s", f"{width}x{height}", "-framerate", str(FPS), "-i", str(raw),
        "-filter_complex", "[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse",
        "-r", str(FPS), str(out)])


class Writers:
    """The writers of one run, with what each needs."""

    def __init__(self, cores: str, gifski, work: pathlib.Path):
        self.cores, self.gifski, self.work = cores, gifski, work

    def write(self, described: str, name: str, frames: np.ndarray, out: pathlib.Path) -> float:
        writer, settings = parse_writer(described)
        if writer in ("quorb", "Pillow"):
            return in_process(self.cores, described, self.work / f"{name}.npy", out)
        if writer == "gifski":
            pngs = png_frames(frames, self.work / f"{name}-png")
            return gifski_write(self.gifski, self.cores, pngs, settings.get("quality", 90), out)
        if writer == "gifsicle":
            pngs = png_frames(frames, self.work / f"{name}-png")
            return gifsicle_write(self.gifski, self.cores, pngs, settings, out)
        return ffmpeg_write(self.cores, frames, self.work / f"{name}.rgb", out)


# ------------------------------------------------------------- the measures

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


def butteraugli(a: pathlib.Path, b: pathlib.Path) -> float:
    done = subprocess.run(["butteraugli", str(a), str(b)], capture_output=True, text=True,
                          check=True)
    return float(done.stdout.split()[0])


def column_levels(column: np.ndarray) -> tuple[int, int]:
    """Distinct colors along a column (rows x 3) and its largest step."""
    distinct = len(np.unique(column, axis=0))
    step = int(np.abs(np.diff(column.astype(np.int32), axis=0)).max()) if len(column) > 1 else 0
    return distinct, step


class Reference:
    """What the measures need of one clip's input, made once."""

    def __init__(self, frames: np.ndarray, work: pathlib.Path, name: str, samples: int):
        self.frames = frames
        count, height, width = frames.shape[:3]
        self.samples = sorted(set(np.linspace(0, count - 1, samples).round().astype(int)))
        self.pngs = []
        from PIL import Image
        for k in self.samples:
            path = work / f"{name}-in-{k}.png"
            Image.fromarray(frames[k]).save(path, compress_level=1)
            self.pngs.append(path)
        keys = (frames[..., 0].astype(np.uint32) << 16 | frames[..., 1].astype(np.uint32) << 8
                | frames[..., 2])
        counts = np.bincount(keys.ravel(), minlength=1 << 24)
        frequent = np.flatnonzero(counts >= 0.01 * keys.size)
        self.flat = np.isin(keys, frequent)
        self.still = np.concatenate([np.zeros((1, height, width), bool),
                                     (frames[1:] == frames[:-1]).all(axis=3)])
        column = [column_levels(frames[k][:, width // 2]) for k in self.samples]
        self.levels = int(statistics.median(c[0] for c in column))
        self.step = max(c[1] for c in column)


def measure(path: pathlib.Path, ref: Reference, pool, work: pathlib.Path) -> dict:
    from PIL import Image
    from scipy import ndimage
    frames = ref.frames
    decoded = decoded_on_timeline(path, len(frames))
    per_frame, blurred = [], []
    for d, f in zip(decoded, frames):
        error = d.astype(np.float32) - f
        per_frame.append(float(np.mean(error.astype(np.float64) ** 2)))
        smooth = ndimage.uniform_filter(error, size=(5, 5, 1), mode="nearest")
        blurred.append(float(np.mean(smooth.astype(np.float64) ** 2)))
    changed = np.concatenate([np.zeros((1,) + decoded.shape[1:3], bool),
                              (decoded[1:] != decoded[:-1]).any(axis=3)])
    flicker = float((changed & ref.still).sum()) / max(int(ref.still.sum()), 1)
    flat_wrong = float(((decoded != frames).any(axis=3) & ref.flat).sum()) / max(
        int(ref.flat.sum()), 1)
    width = frames.shape[2]
    column = [column_levels(decoded[k][:, width // 2]) for k in ref.samples]
    shown = []
    for k in ref.samples:
        png = work / f"{path.stem}-out-{k}.png"
        Image.fromarray(decoded[k]).save(png, compress_level=1)
        shown.append(png)
    scores = list(pool.map(butteraugli, ref.pngs, shown))
    for png in shown:
        png.unlink()
    return dict(bytes=path.stat().st_size, psnr=psnr(float(np.mean(per_frame))),
                worst=psnr(max(per_frame)), blurred=psnr(float(np.mean(blurred))),
                butter=statistics.median(scores), butter_worst=max(scores), flicker=flicker,
                flat=flat_wrong, levels=int(statistics.median(c[0] for c in column)),
                step=max(c[1] for c in column))


# -------------------------------------------------------------------- main

def row(writer: str, m: dict, gifski) -> str:
    ratio = f"{m['bytes'] / gifski['bytes']:5.2f}" if gifski else "    -"
    time_ratio = f"{m['seconds'] / gifski['seconds']:5.2f}" if gifski else "    -"
    return (f"    {writer:26} {m['bytes']:>11,} {ratio}  {m['butter']:5.2f} {m['butter_worst']:6.2f}"
            f"  {m['blurred']:6.2f}  {m['psnr']:6.2f} {m['worst']:6.2f}  {100 * m['flicker']:6.2f}"
            f"  {100 * m['flat']:6.2f}  {m['levels']:4} {m['step']:4}  {m['seconds']:7.3f} {time_ratio}")


HEADING = ("    writer                           bytes  /gif  butter  worst  blur dB    dB  worst"
           "  flick%   flat%  lvls step        s  /gif")


def ratio(a: float, b: float) -> float:
    """a / b, 1 where both are 0."""
    return 1.0 if a == b else a / b if b else math.inf


def goals(name: str, q: dict, g: dict) -> list:
    """The defaults against gifski --quality 90: (goal, met) pairs."""
    small = q["pixels"] < 640 * 360
    result = [
        (f"bytes {ratio(q['bytes'], g['bytes']):.2f} of gifski's (at most 0.80)", q["bytes"] <= 0.8 * g["bytes"]),
        (f"blurred {q['blurred'] - g['blurred']:+.2f} dB (at least -0.3)", q["blurred"] >= g["blurred"] - 0.3 or q["blurred"] == math.inf),
        (f"butteraugli median {ratio(q['butter'], g['butter']):.2f} of gifski's (at most 1.05)",
         q["butter"] <= 1.05 * g["butter"]),
        (f"butteraugli worst {ratio(q['butter_worst'], g['butter_worst']):.2f} of gifski's (at most 1.10)",
         q["butter_worst"] <= 1.10 * g["butter_worst"]),
        (f"flicker {100 * q['flicker']:.2f} % against {100 * g['flicker']:.2f} %",
         q["flicker"] <= g["flicker"] + 1e-9),
        (f"time {ratio(q['seconds'], g['seconds']):.2f} of gifski's (at most {0.25 if small else 0.15})",
         q["seconds"] <= (0.25 if small else 0.15) * g["seconds"]),
    ]
    if name in GRADIENTS:
        result.append((f"levels {q['levels'] / max(g['levels'], 1):.2f} of gifski's (at least 0.9)",
                       q["levels"] >= 0.9 * g["levels"]))
        result.append((f"step {q['step']} against {g['step']}", q["step"] <= g["step"]))
    return result


def lossy_goals(q: dict, g: dict) -> list:
    return [
        (f"bytes {ratio(q['bytes'], g['bytes']):.2f} of gifsicle's (at most 0.80)", q["bytes"] <= 0.8 * g["bytes"]),
        (f"blurred {q['blurred'] - g['blurred']:+.2f} dB (at least 0)", q["blurred"] >= g["blurred"]),
        (f"butteraugli median {ratio(q['butter'], g['butter']):.2f} of gifsicle's (at most 1)",
         q["butter"] <= g["butter"]),
        (f"butteraugli worst {ratio(q['butter_worst'], g['butter_worst']):.2f} of gifsicle's (at most 1)",
         q["butter_worst"] <= g["butter_worst"]),
    ]


def budgets(args, writers: Writers, name: str, frames, ref, pool, work, base: dict, count: int,
            writer: str = "quorb", cache: Optional[dict] = None):
    """quorb (or the writer quorb:build=DIR) with max_bytes at `count`
    budgets, against gifski's quality searched for the same bytes (its
    files kept in `cache` for other writers of the clip)."""
    print(f"  {name}: {writer} max_bytes (default {base['bytes']:,} bytes in "
          f"{base['seconds']:.3f} s)")
    print("    budget        bytes  /budget  time/one  butter | gifski q       bytes  butter")
    cache = {} if cache is None else cache

    def gifski_at(q: int):
        if q not in cache:
            out = work / f"{name}-gifski-q{q}.gif"
            writers.write(f"gifski:quality={q}", name, frames, out)
            cache[q] = (out.stat().st_size, out)
        return cache[q]

    rows = []
    for budget in (base["bytes"] * np.linspace(0.3, 0.9, count)).astype(int):
        described = f"{writer}{'+' if ':' in writer else ':'}max_bytes={budget}"
        out = work / f"{name}-{file_part(described)}.gif"
        try:
            seconds = writers.write(described, name, frames, out)
        except RuntimeError as error:
            print(f"    {budget:>9,}  {error}")
            continue
        m = measure(out, ref, pool, work)
        lo, hi = 1, 100
        while lo < hi:  # the largest quality within the budget
            mid = (lo + hi + 1) // 2
            if gifski_at(mid)[0] <= budget:
                lo = mid
            else:
                hi = mid - 1
        size, path = gifski_at(lo)
        g = measure(path, ref, pool, work)
        print(f"    {budget:>9,} {m['bytes']:>11,}  {m['bytes'] / budget:6.3f}  "
              f"{seconds / base['seconds']:8.2f}  {m['butter']:6.2f} | {lo:8} {size:>11,}  "
              f"{g['butter']:6.2f}{'' if size <= budget else '  (over: gifski at quality 1)'}",
              flush=True)
        rows.append(dict(budget=int(budget), bytes=m["bytes"], seconds=seconds,
                         butter=m["butter"], gifski_quality=lo, gifski_bytes=size,
                         gifski_butter=g["butter"]))
    return rows


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--frames", type=int, default=100)
    parser.add_argument("--cores", type=int, default=4)
    parser.add_argument("--clips", default=",".join(CLIPS))
    parser.add_argument("--writers", default="quorb,gifski,gifsicle,ffmpeg,Pillow")
    parser.add_argument("--peers", default=str(ROOT / "build" / "bench-peers"))
    parser.add_argument("--build", default=str(ROOT / "build"),
                        help="the build folder whose Python package is quorb's")
    parser.add_argument("--samples", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--budgets", type=int, default=0)
    parser.add_argument("--json", help="also write the results here")
    parser.add_argument("--keep", help="keep the GIFs in this folder")
    parser.add_argument("--write", nargs=3, metavar=("WRITER", "CLIP", "OUT"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.write:
        write_here(args.write[0], pathlib.Path(args.write[1]), pathlib.Path(args.write[2]))
        return 0

    global PACKAGE
    PACKAGE = pathlib.Path(args.build).resolve() / "python"
    usable = sorted(os.sched_getaffinity(0))
    cores = ",".join(map(str, usable[:args.cores]))
    # The measures run between the timed runs, never beside them.
    measure_threads = max(len(usable), 1)
    print(f"cores {cores}; {args.frames} frames per clip (small 1000, pixel 64)")
    for tool, package in (("taskset", "util-linux"), ("butteraugli", "butteraugli")):
        if not shutil.which(tool):
            print(f"{tool} is missing: apt-get install {package}", file=sys.stderr)
            return 1

    skipped, writers = [], []
    binary, why = gifski_binary(pathlib.Path(args.peers))
    for described in args.writers.split(","):
        name, _ = parse_writer(described)
        if name in ("gifski", "gifsicle") and not binary:
            skipped.append(f"{described} ({why})")
        elif name == "gifsicle" and not shutil.which("gifsicle"):
            skipped.append(f"{described} (not installed: apt-get install gifsicle)")
        elif name == "ffmpeg" and not shutil.which("ffmpeg"):
            skipped.append(f"{described} (not installed: apt-get install ffmpeg)")
        elif name == "Pillow":
            try:
                from PIL import features
                if features.check("libimagequant"):
                    writers.append(described)
                else:
                    skipped.append("Pillow (built without libimagequant)")
            except ImportError:
                skipped.append("Pillow (not installed: apt-get install python3-pil)")
        elif name not in ("quorb", "gifski", "gifsicle", "ffmpeg", "Pillow"):
            print(f"unknown writer {described}", file=sys.stderr)
            return 2
        else:
            writers.append(described)
    for s in skipped:
        print(f"skipped: {s}")

    results: dict = {}
    budget_rows: dict = {}
    verdicts = []
    folder = args.keep or tempfile.mkdtemp()
    work = pathlib.Path(folder)
    work.mkdir(parents=True, exist_ok=True)
    pool = concurrent.futures.ThreadPoolExecutor(measure_threads)
    try:
        for name in args.clips.split(","):
            try:
                frames = CLIPS[name](args.frames)
            except ImportError as error:
                print(f"skipped clip {name}: {error}")
                continue
            np.save(work / f"{name}.npy", frames)
            ref = Reference(frames, work, name, args.samples)
            count, height, width = frames.shape[:3]
            print(f"\n  {name}: {count} frames of {width} x {height}; along its middle column "
                  f"{ref.levels} colors, steps up to {ref.step}", flush=True)
            times: dict = {w: [] for w in writers}
            run = Writers(cores, binary, work)
            failed = {}
            for _ in range(args.repeat):
                for w in writers:
                    if w in failed:
                        continue
                    out = work / f"{name}-{file_part(w)}.gif"
                    try:
                        times[w].append(run.write(w, name, frames, out))
                    except (RuntimeError, subprocess.CalledProcessError) as error:
                        failed[w] = str(error)
            for w in writers:
                if w in failed:
                    continue
                out = work / f"{name}-{file_part(w)}.gif"
                m = measure(out, ref, pool, work)
                m["seconds"] = statistics.median(times[w])
                m["pixels"] = height * width
                results[(name, w)] = m
            print(HEADING)
            for w in writers:
                if w in failed:
                    print(f"    {w:26} failed: {failed[w]}")
                else:
                    print(row(w, results[(name, w)], results.get((name, "gifski"))), flush=True)
            q, g = results.get((name, "quorb")), results.get((name, "gifski"))
            if q and g:
                met = goals(name, q, g)
                verdicts.append((name, "defaults against gifski --quality 90", met))
            lossy = next((w for w in writers if w.startswith("quorb:lossy")), None)
            if lossy and (name, lossy) in results and (name, "gifsicle") in results:
                verdicts.append((name, f"{lossy} against gifski | gifsicle -O3 --lossy=80",
                                 lossy_goals(results[(name, lossy)], results[(name, "gifsicle")])))
            if args.budgets and binary:
                # quorb, and other builds of it, at the same budgets where
                # their defaults write the same bytes.
                cache: dict = {}
                for w in writers:
                    if (name, w) in results and (w == "quorb" or (
                            w.startswith("quorb:") and
                            set(parse_writer(w)[1]) == {"build"})):
                        budget_rows[f"{name}/{w}"] = budgets(
                            args, run, name, frames, ref, pool, work, results[(name, w)],
                            args.budgets, w, cache)
    finally:
        pool.shutdown()
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)

    if verdicts:
        print("\ngoals")
        for name, what, met in verdicts:
            print(f"  {name} ({what}):")
            for text, ok in met:
                print(f"    {'met    ' if ok else 'NOT MET'}  {text}")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(
            {"results": {f"{c}/{w}": v for (c, w), v in results.items()},
             "budgets": budget_rows}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
