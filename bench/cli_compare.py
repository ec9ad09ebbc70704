#!/usr/bin/env python3
"""The quorb program against gifski and ffmpeg, from the command line, side
by side in one run: every command pinned to the same cores (taskset), timed
from its start to its end (decoding its input included).

Clips, made in --work (build/cli-bench by default):
  png     100 PNG frames of 640 x 480, a pan and zoom over a photograph
          (bench/rgb_compare.py's photo clip), at 20 frames a second
  y4m     the same frames as a Y4M file (4:2:0, as ffmpeg pipes it)
  video   1280 x 720, ffmpeg's testsrc2, 10 s at 25 frames a second, H.264
  video2  the same at 20 s: memory should not grow with the length

Commands:
  quorb        build/cli/quorb on each clip, its defaults (colors streamed:
               the palette from the first frames, memory bounded); "png all"
               with --gather (the palette from every frame, all held)
  gifski       gifski 1.7.1 (npm) on the PNG frames, --fps 20, its defaults
               (quality 90)
  ffmpeg       palettegen and paletteuse on the videos, in one run
               (-filter_complex split, palettegen, paletteuse)

Printed for each: the median time of --repeat runs (the commands interleaved
in each round), the bytes, the PSNR over the clip (from its mean squared
error) and the worst frame's, against the frames ffmpeg decodes from the
input (chroma interpolated at every pixel, exactly rounded), the GIF decoded
by giflib (build/tests/gif_composite) frame by frame on the input's
timeline; and the peak resident memory (the command's maximum resident set
size, by GNU time). The goals at the end: quorb at most 0.15 of gifski's
time on the PNG frames, no more bytes, a PSNR no more than 0.2 dB below;
quorb's memory on the video flat as its length doubles.

gifski: --gifski PATH, else `gifski` on PATH, else --peers DIR's
node_modules/gifski/bin/debian/gifski (get it with
`npm install --prefix DIR gifski@1.7.1`); without it, its rows are skipped
and said so.

  /usr/bin/python3 bench/cli_compare.py [--build build] [--cores 0-3]
      [--repeat 3] [--peers DIR] [--gifski PATH] [--work DIR]
"""
from __future__ import annotations

import argparse
import math
import pathlib
import shutil
import statistics
import struct
import subprocess
import sys
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
GIFSKI_VERSION = "1.7.1"


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def make_clips(work: pathlib.Path, frames: int) -> dict:
    """Writes the clips once (kept between runs); returns their paths."""
    work.mkdir(parents=True, exist_ok=True)
    pngs = sorted(work.glob("png/f*.png"))
    if len(pngs) != frames:
        from PIL import Image
        from rgb_compare import photo_clip
        shutil.rmtree(work / "png", ignore_errors=True)
        (work / "png").mkdir()
        for index, frame in enumerate(photo_clip(frames)):
            Image.fromarray(frame).save(work / "png" / f"f{index:04d}.png")
        pngs = sorted(work.glob("png/f*.png"))
        (work / "photo.y4m").unlink(missing_ok=True)
    y4m = work / "photo.y4m"
    if not y4m.exists():
        ffmpeg("-framerate", "20", "-i", str(work / "png" / "f%04d.png"),
               "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", str(y4m))
    videos = {}
    for name, seconds in (("video", 10), ("video2", 20)):
        path = work / f"testsrc2_{seconds}s.mp4"
        if not path.exists():
            ffmpeg("-f", "lavfi", "-i",
                   f"testsrc2=size=1280x720:rate=25:duration={seconds}",
                   "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset",
                   "medium", "-crf", "18", str(path))
        videos[name] = path
    return {"png": pngs, "y4m": y4m, **videos}


def reference(work: pathlib.Path, source, name: str):
    """The input's frames as ffmpeg decodes them: (memmap, rate)."""
    out = work / f"{name}.reference.rgb"
    if isinstance(source, list):
        args = ["-framerate", "20", "-i", str(source[0].parent / "f%04d.png")]
    else:
        args = ["-i", str(source)]
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=width,height,r_frame_rate", "-of", "csv=p=0",
         *args[-1:]], capture_output=True, text=True, check=True).stdout
    width, height, rate = probe.strip().split(",")[:3]
    if isinstance(source, list):
        rate = "20/1"
    if not out.exists():
        # Chroma interpolated at every pixel and rounded exactly: libswscale's
        # default repeats it over pairs of pixels, which moves the colors of
        # sharp edges far from the source's.
        ffmpeg(*args, "-sws_flags", "bilinear+accurate_rnd+full_chroma_int",
               "-f", "rawvideo", "-pix_fmt", "rgb24", str(out))
    num, den = map(int, rate.split("/"))
    frames = np.memmap(out, np.uint8, "r").reshape(-1, int(height),
                                                   int(width), 3)
    return frames, num / den


def gif_delays(path: pathlib.Path) -> list:
    """Each frame's delay (hundredths), from its graphic control extension."""
    data = path.read_bytes()
    at = 13
    if data[10] & 0x80:
        at += 3 << ((data[10] & 7) + 1)
    delays, delay = [], 0

    def skip_sub_blocks(at):
        while data[at]:
            at += data[at] + 1
        return at + 1

    while at < len(data):
        kind = data[at]
        if kind == 0x3B:
            break
        if kind == 0x21:
            if data[at + 1] == 0xF9:
                delay = struct.unpack("<H", data[at + 4:at + 6])[0]
            at = skip_sub_blocks(at + 2)
        elif kind == 0x2C:
            flags = data[at + 9]
            at += 10
            if flags & 0x80:
                at += 3 << ((flags & 7) + 1)
            at = skip_sub_blocks(at + 1)
            delays.append(delay)
            delay = 0
        else:
            raise ValueError(f"{path}: byte {at}: not a GIF block")
    return delays


def quality(gif: pathlib.Path, ref, rate: float, build: pathlib.Path):
    """PSNR over the clip and the worst frame's, the GIF on the input's
    timeline (the GIF frame shown when each input frame starts)."""
    decoded = gif.with_suffix(".rgb")
    shape = subprocess.run([str(build / "tests" / "gif_composite"), str(gif),
                            str(decoded)], capture_output=True, text=True,
                           check=True).stdout.split()
    count, height, width = map(int, shape)
    shown = np.memmap(decoded, np.uint8, "r").reshape(count, height, width, 3)
    starts = np.cumsum([0] + gif_delays(gif))[:-1]
    total, worst = 0.0, math.inf
    for index in range(len(ref)):
        at = index * 100 / rate
        frame = min(int(np.searchsorted(starts, at + 1e-6, "right")) - 1,
                    count - 1)
        if shown.shape[1:] != ref.shape[1:]:
            raise ValueError(f"{gif}: {shown.shape[1:]}, not {ref.shape[1:]}")
        diff = shown[frame].astype(np.int32) - ref[index]
        mse = float(np.mean(diff * diff))
        total += mse
        worst = min(worst, psnr(mse))
    decoded.unlink()
    return psnr(total / len(ref)), worst


def psnr(mse: float) -> float:
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


def timed(command: list, cores: str, scratch: pathlib.Path) -> tuple:
    """Seconds from the start to the end, and the peak RSS in MiB. GNU time
    measures the memory: the child of a small process, since Linux counts
    in a program's peak the pages of the process it was forked from."""
    report = scratch / "rss.txt"
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report),
                           "taskset", "-c", cores, *command],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"{command[0]} failed: {done.stderr.decode().strip()}")
    return seconds, int(report.read_text().split()[-1]) / 1024


def find_gifski(args) -> tuple:
    candidates = []
    if args.gifski:
        candidates.append(pathlib.Path(args.gifski))
    on_path = shutil.which("gifski")
    if on_path:
        candidates.append(pathlib.Path(on_path))
    candidates.append(args.peers / "node_modules" / "gifski" / "bin" /
                      "debian" / "gifski")
    for binary in candidates:
        if binary.exists():
            version = subprocess.run([str(binary), "--version"],
                                     capture_output=True, text=True).stdout
            return binary, version.strip()
    return None, (f"gifski not found: npm install --prefix {args.peers} "
                  f"gifski@{GIFSKI_VERSION} (or --gifski PATH)")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", type=pathlib.Path, default=pathlib.Path("build"))
    parser.add_argument("--cores", default="0-3")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--frames", type=int, default=100)
    parser.add_argument("--peers", type=pathlib.Path,
                        default=pathlib.Path("build/bench-peers"))
    parser.add_argument("--gifski")
    parser.add_argument("--work", type=pathlib.Path,
                        default=pathlib.Path("build/cli-bench"))
    args = parser.parse_args()
    quorb = args.build / "cli" / "quorb"
    if not quorb.exists():
        sys.exit(f"{quorb} not built")
    if shutil.which("ffmpeg") is None:
        sys.exit("ffmpeg not found (Debian's ffmpeg)")
    if not pathlib.Path("/usr/bin/time").exists():
        sys.exit("/usr/bin/time not found (Debian's time): it measures memory")
    gifski, gifski_note = find_gifski(args)
    clips = make_clips(args.work, args.frames)
    out = args.work / "out"
    out.mkdir(exist_ok=True)
    pngs = [str(p) for p in clips["png"]]

    def ffmpeg_gif(video, gif):
        return ["ffmpeg", "-v", "error", "-y", "-i", str(video),
                "-filter_complex",
                "[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse", str(gif)]

    # name: (clip, command, GIF)
    runs = {
        "quorb png": ("png", [str(quorb), "-q", "--fps", "20", "-o",
                              str(out / "quorb_png.gif"), *pngs],
                      out / "quorb_png.gif"),
        "quorb png all": ("png", [str(quorb), "-q", "--fps", "20", "--gather",
                                  "-o", str(out / "quorb_png_all.gif"),
                                  *pngs], out / "quorb_png_all.gif"),
        "quorb y4m": ("y4m", [str(quorb), "-q", "-o",
                              str(out / "quorb_y4m.gif"), str(clips["y4m"])],
                      out / "quorb_y4m.gif"),
        "quorb video": ("video", [str(quorb), "-q", "-o",
                                  str(out / "quorb_video.gif"),
                                  str(clips["video"])],
                        out / "quorb_video.gif"),
        "quorb video2": ("video2", [str(quorb), "-q", "-o",
                                    str(out / "quorb_video2.gif"),
                                    str(clips["video2"])],
                         out / "quorb_video2.gif"),
        "ffmpeg video": ("video", ffmpeg_gif(clips["video"],
                                             out / "ffmpeg_video.gif"),
                         out / "ffmpeg_video.gif"),
        "ffmpeg video2": ("video2", ffmpeg_gif(clips["video2"],
                                               out / "ffmpeg_video2.gif"),
                          out / "ffmpeg_video2.gif"),
    }
    if gifski:
        runs["gifski png"] = ("png", [str(gifski), "-q", "--fps", "20", "-o",
                                      str(out / "gifski_png.gif"), *pngs],
                              out / "gifski_png.gif")
    print(f"cores {args.cores}, {args.repeat} rounds, interleaved; "
          f"{gifski_note if gifski else 'no gifski: ' + gifski_note}")
    times = {name: [] for name in runs}
    memory = {name: 0.0 for name in runs}
    for _ in range(args.repeat):
        for name, (_, command, _) in runs.items():
            seconds, rss = timed(command, args.cores, out)
            times[name].append(seconds)
            memory[name] = max(memory[name], rss)

    results = {}
    print(f"{'':14} {'s':>7} {'bytes':>11} {'dB':>7} {'worst':>7} {'MiB':>7}")
    for name, (clip, _, gif) in runs.items():
        source = clips[clip]
        ref, rate = reference(args.work, source, clip)
        clip_psnr, worst = quality(gif, ref, rate, args.build)
        seconds = statistics.median(times[name])
        results[name] = dict(seconds=seconds, bytes=gif.stat().st_size,
                             psnr=clip_psnr, worst=worst, rss=memory[name])
        r = results[name]
        print(f"{name:14} {seconds:7.2f} {r['bytes']:11,} {clip_psnr:7.2f} "
              f"{worst:7.2f} {r['rss']:7.1f}")

    print()
    q = results["quorb png"]
    goals = []
    if "gifski png" in results:
        g = results["gifski png"]
        goals += [
            (f"time {q['seconds'] / g['seconds']:.3f} of gifski's (at most "
             f"0.15)", q["seconds"] <= 0.15 * g["seconds"]),
            (f"bytes {q['bytes'] / g['bytes']:.3f} of gifski's (at most 1)",
             q["bytes"] <= g["bytes"]),
            (f"PSNR {q['psnr'] - g['psnr']:+.2f} dB against gifski's (at "
             f"least -0.2)", q["psnr"] >= g["psnr"] - 0.2),
        ]
    v, v2 = results["quorb video"], results["quorb video2"]
    goals.append((f"memory on the video {v2['rss'] / v['rss']:.2f}x as its "
                  f"length doubles (at most 1.1x; ffmpeg "
                  f"{results['ffmpeg video2']['rss'] / results['ffmpeg video']['rss']:.2f}x)",
                  v2["rss"] <= 1.1 * v["rss"]))
    for text, met in goals:
        print(f"{'met   ' if met else 'missed'} {text}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
