"""The quorb program: its inputs (PNG files, Y4M streams, videos), options,
errors and output, on fixtures made here. GIFs are decoded by giflib
(gif_composite) for their pixels and by Pillow for their delays and looping.

Run by ctest: QUORB_CLI names the program, QUORB_GIF_COMPOSITE the decoder.
"""
import fcntl
import os
import pathlib
import pty
import shutil
import signal
import struct
import subprocess
import termios
import time
import zlib

import numpy as np
import pytest
from PIL import Image

QUORB = os.environ.get("QUORB_CLI", "build/cli/quorb")
COMPOSITE = os.environ.get("QUORB_GIF_COMPOSITE", "build/tests/gif_composite")
FFMPEG = shutil.which("ffmpeg")
OLD = b"the old file\n"


def run(args, cwd, stdin=None, **kwargs):
    return subprocess.run([QUORB, *args], cwd=cwd, input=stdin,
                          capture_output=True, timeout=60, **kwargs)


def frames_of(path, alpha=False):
    """The GIF's frames as a viewer composites them, by giflib."""
    out = str(path) + ".rgb"
    args = [COMPOSITE, *(["--alpha"] if alpha else []), str(path), out]
    shape = subprocess.run(args, check=True, capture_output=True,
                           text=True).stdout.split()
    count, height, width = map(int, shape)
    data = np.fromfile(out, dtype=np.uint8)
    return data.reshape(count, height, width, 4 if alpha else 3)


def delays_of(path):
    with Image.open(path) as gif:
        delays = []
        for index in range(gif.n_frames):
            gif.seek(index)
            delays.append(gif.info["duration"] // 10)
        return delays, gif.info.get("loop")


# PNG files written here, byte by byte, in any color type and bit depth.
def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(
        ">I", zlib.crc32(body))


def png_bytes(samples, color_type, depth=8, palette=None, trns=None):
    """samples: height x width x channels of values in the bit depth."""
    samples = np.asarray(samples)
    height, width = samples.shape[:2]
    dtype = ">u2" if depth == 16 else "u1"
    rows = samples.reshape(height, -1).astype(dtype)
    raw = b"".join(b"\0" + row.tobytes() for row in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(
        b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0,
                             0, 0))
    if palette is not None:
        out += chunk(b"PLTE", bytes(np.asarray(palette, "u1").ravel()))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def checker(height, width, colors):
    """A frame of blocks of the given RGB colors."""
    colors = np.asarray(colors, dtype=np.uint8)
    ys, xs = np.mgrid[0:height, 0:width]
    return colors[(ys // 2 + xs // 2) % len(colors)]


def write_pngs(folder, frames, name="f"):
    paths = []
    for index, frame in enumerate(frames):
        path = folder / f"{name}{index:03d}.png"
        path.write_bytes(png_bytes(frame, 2))
        paths.append(path.name)
    return paths


# --- PNG input ---------------------------------------------------------

BASE = np.array([[[10, 200, 30], [250, 5, 90], [0, 0, 0], [255, 255, 255]],
                 [[64, 128, 192], [1, 2, 3], [200, 200, 0], [7, 77, 177]]],
                dtype=np.uint8)
GRAY = BASE[..., 0]
ALPHA = np.array([[255, 0, 255, 255], [0, 255, 255, 0]], dtype=np.uint8)
PALETTE = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (9, 9, 9)]
INDICES = np.array([[0, 1, 2, 3], [3, 2, 1, 0]], dtype=np.uint8)


def widen(values):
    """8-bit samples as 16 bits whose high byte is the value."""
    return values.astype(np.uint16) * 257


def gray_rgb(gray):
    return np.repeat(gray[..., None], 3, axis=2)


# name: (png bytes, expected RGB, expected alpha or None)
PNG_KINDS = {
    "gray 8": (png_bytes(GRAY[..., None], 0), gray_rgb(GRAY), None),
    "gray 16": (png_bytes(widen(GRAY)[..., None], 0, 16), gray_rgb(GRAY),
                None),
    "gray 8, tRNS": (png_bytes(GRAY[..., None], 0,
                               trns=struct.pack(">H", GRAY[0, 1])),
                     gray_rgb(GRAY), np.where(GRAY == GRAY[0, 1], 0, 255)),
    "gray and alpha 8": (png_bytes(np.dstack([GRAY, ALPHA]), 4),
                         gray_rgb(GRAY), ALPHA),
    "gray and alpha 16": (png_bytes(widen(np.dstack([GRAY, ALPHA])), 4, 16),
                          gray_rgb(GRAY), ALPHA),
    "RGB 8": (png_bytes(BASE, 2), BASE, None),
    "RGB 16": (png_bytes(widen(BASE), 2, 16), BASE, None),
    "RGB 8, tRNS": (png_bytes(BASE, 2, trns=struct.pack(">HHH", 1, 2, 3)),
                    BASE, np.where((BASE == [1, 2, 3]).all(2), 0, 255)),
    "RGBA 8": (png_bytes(np.dstack([BASE, ALPHA]), 6), BASE, ALPHA),
    "RGBA 16": (png_bytes(widen(np.dstack([BASE, ALPHA])), 6, 16), BASE,
                ALPHA),
    "palette": (png_bytes(INDICES[..., None], 3, palette=PALETTE),
                np.asarray(PALETTE, np.uint8)[INDICES], None),
    "palette, tRNS": (png_bytes(INDICES[..., None], 3, palette=PALETTE,
                                trns=bytes([255, 0])),
                      np.asarray(PALETTE, np.uint8)[INDICES],
                      np.where(INDICES == 1, 0, 255)),
}


@pytest.mark.parametrize("kind", list(PNG_KINDS))
def test_png_kinds(tmp_path, kind):
    data, rgb, alpha = PNG_KINDS[kind]
    (tmp_path / "a.png").write_bytes(data)
    done = run(["-o", "out.gif", "a.png", "a.png"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == b"" and done.stderr == b""
    if alpha is None:
        shown = frames_of(tmp_path / "out.gif")
        assert shown.shape == (2, 2, 4, 3)
        assert (shown == rgb).all()
    else:
        shown = frames_of(tmp_path / "out.gif", alpha=True)
        opaque = alpha >= 128
        assert (shown[..., 3] == np.where(opaque, 255, 0)).all()
        assert (shown[:, opaque, :3] == rgb[opaque]).all()


def test_png_alpha_in_a_later_frame(tmp_path):
    # The first frame has no alpha, the second has: both are read as RGBA.
    (tmp_path / "a.png").write_bytes(png_bytes(BASE, 2))
    (tmp_path / "b.png").write_bytes(png_bytes(np.dstack([BASE, ALPHA]), 6))
    done = run(["-o", "out.gif", "a.png", "b.png"], tmp_path)
    assert done.returncode == 0, done.stderr
    shown = frames_of(tmp_path / "out.gif", alpha=True)
    assert (shown[0, ..., :3] == BASE).all() and (shown[0, ..., 3] == 255).all()
    assert (shown[1, ..., 3] == ALPHA).all()
    assert (shown[1][ALPHA == 255][:, :3] == BASE[ALPHA == 255]).all()


def test_png_frames_in_order_with_fps(tmp_path):
    colors = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0),
              (0, 255, 255)]
    frames = [checker(6, 8, [c, (20, 20, 20)]) for c in colors]
    names = write_pngs(tmp_path, frames)
    # Given out of their sorted order: kept in the order given.
    order = [3, 0, 4, 1, 2]
    done = run(["-o", "out.gif", "--fps", "30",
                *[names[i] for i in order]], tmp_path)
    assert done.returncode == 0, done.stderr
    shown = frames_of(tmp_path / "out.gif")
    assert (shown == np.stack([frames[i] for i in order])).all()
    delays, loop = delays_of(tmp_path / "out.gif")
    assert delays == [3, 4, 3, 3, 4]  # 1/30 s each, never drifting
    assert loop == 0


@pytest.mark.parametrize("args,loop", [([], 0), (["--loop", "3"], 3),
                                       (["--once"], None)])
def test_loop(tmp_path, args, loop):
    write_pngs(tmp_path, [checker(2, 2, [(1, 2, 3), (4, 5, 6)])] * 2)
    done = run(["-o", "out.gif", *args, "f000.png", "f001.png"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert delays_of(tmp_path / "out.gif") == ([5, 5], loop)


def area_mean(frame, factor_y, factor_x):
    height, width = frame.shape[:2]
    blocks = frame.reshape(height // factor_y, factor_y, width // factor_x,
                           factor_x, -1).astype(float)
    return np.floor(blocks.mean(axis=(1, 3)) + 0.5).astype(np.uint8)


@pytest.mark.parametrize("args,size,factors", [
    (["--width", "4"], (2, 4), (2, 2)),   # the height follows
    (["-H", "1"], (1, 2), (4, 4)),        # the width follows
    (["-W", "8", "-H", "1"], (1, 8), (4, 1)),  # both: stretched
])
def test_resize(tmp_path, args, size, factors):
    frame = np.random.default_rng(7).integers(0, 256, (4, 8, 3), np.uint8)
    write_pngs(tmp_path, [frame])
    done = run(["-o", "out.gif", *args, "f000.png"], tmp_path)
    assert done.returncode == 0, done.stderr
    shown = frames_of(tmp_path / "out.gif")
    assert shown.shape[1:3] == size
    assert (shown[0] == area_mean(frame, *factors)).all()


def test_resize_lets_sizes_differ(tmp_path):
    small = checker(2, 4, [(255, 0, 0)])
    large = checker(4, 8, [(0, 0, 255)])
    write_pngs(tmp_path, [small, large])
    done = run(["-o", "out.gif", "-W", "4", "f000.png", "f001.png"], tmp_path)
    assert done.returncode == 0, done.stderr
    shown = frames_of(tmp_path / "out.gif")
    assert shown.shape == (2, 2, 4, 3)
    assert (shown[1] == (0, 0, 255)).all()


def test_max_bytes_and_lossy(tmp_path):
    # A noisy ramp: lossy LZW saves little on pure noise, and keeps such a
    # frame exact.
    rng = np.random.default_rng(3)
    y, x = np.mgrid[0:24, 0:32]
    ramp = np.stack([x * 7, y * 9, (x + y) * 4], axis=2)
    base = np.clip(ramp + rng.integers(-24, 25, (24, 32, 3)), 0, 255).astype(np.uint8)
    frames = [np.roll(base, i, axis=1) for i in range(6)]
    names = write_pngs(tmp_path, frames)
    sizes = {}
    for args in ([], ["--gather", "--lossy", "80"]):
        done = run(["-o", "out.gif", *args, *names], tmp_path)
        assert done.returncode == 0, done.stderr
        sizes[len(args)] = (tmp_path / "out.gif").stat().st_size
        assert frames_of(tmp_path / "out.gif").shape == (6, 24, 32, 3)
    assert sizes[3] < sizes[0]
    budget = sizes[3]  # reached by lossy 80; the search goes further
    done = run(["-o", "out.gif", "--max-bytes", str(budget), *names], tmp_path)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "out.gif").stat().st_size <= budget
    assert frames_of(tmp_path / "out.gif").shape == (6, 24, 32, 3)
    # A budget that nothing reaches: one line, no file, the old one kept.
    expect_failure(tmp_path, ["--max-bytes", "100", *names],
                   ["out.gif: no setting makes the file as small as"])


# --- Y4M input -----------------------------------------------------------

def yuv_to_rgb(y, cb, cr, bt709=False, full=False):
    kr, kb = (0.2126, 0.0722) if bt709 else (0.299, 0.114)
    kg = 1 - kr - kb
    if full:
        yy, u, v = y / 255, (cb - 128) / 255, (cr - 128) / 255
    else:
        yy, u, v = (y - 16) / 219, (cb - 128) / 224, (cr - 128) / 224
    r = yy + 2 * (1 - kr) * v
    b = yy + 2 * (1 - kb) * u
    g = yy - (2 * kr * (1 - kr) * v + 2 * kb * (1 - kb) * u) / kg
    rgb = np.stack([r, g, b], axis=-1) * 255
    return np.clip(np.floor(rgb + 0.5), 0, 255).astype(np.uint8)


def y4m(frames, header="W8 H4 F25:1 C444", cut=None):
    """frames: lists of planes (bytes-likes) per frame."""
    out = b"YUV4MPEG2 " + header.encode() + b"\n"
    for planes in frames:
        out += b"FRAME\n" + b"".join(bytes(np.asarray(p, "u1")) for p in planes)
    return out if cut is None else out[:cut]


def flat(height, width, y, cb, cr, chroma=(1, 1)):
    ch, cw = -(-height // chroma[0]), -(-width // chroma[1])
    return [np.full((height, width), y), np.full((ch, cw), cb),
            np.full((ch, cw), cr)]


@pytest.mark.parametrize("header,args,bt709,full", [
    ("", [], False, False),                      # BT.601 limited
    (" XCOLORRANGE=FULL", [], False, True),
    (" XCOLORMATRIX=BT709", [], True, False),
    (" XCOLORMATRIX=BT709 XCOLORRANGE=FULL", [], True, True),
    (" XCOLORRANGE=LIMITED", ["--matrix", "bt709", "--range", "full"], True,
     True),
])
def test_y4m_colors(tmp_path, header, args, bt709, full):
    values = [(81, 90, 240), (145, 54, 34), (41, 240, 110), (235, 128, 128),
              (16, 128, 128), (128, 200, 60)]
    frames = [flat(4, 8, *v) for v in values]
    (tmp_path / "c.y4m").write_bytes(y4m(frames, "W8 H4 F25:1 C444" + header))
    done = run(["-o", "out.gif", *args, "c.y4m"], tmp_path)
    assert done.returncode == 0, done.stderr
    shown = frames_of(tmp_path / "out.gif")
    expected = [yuv_to_rgb(*np.array(v, float), bt709, full) for v in values]
    assert np.abs(shown[:, 0, 0].astype(int) - np.array(expected)).max() <= 1
    assert (shown == shown[:, :1, :1]).all()  # flat frames stay flat


def sited(plane, size, offset):
    """4:2:0 chroma at luma resolution: linear between samples that sit at
    2 j + offset, clamped at the edges."""
    at = (np.arange(size) - offset) / 2
    first = np.clip(np.floor(at).astype(int), 0, len(plane) - 1)
    second = np.clip(np.floor(at).astype(int) + 1, 0, len(plane) - 1)
    weight = at - np.floor(at)
    return plane[first] * (1 - weight) + plane[second] * weight


@pytest.mark.parametrize("colorspace,cb_at,cr_at", [
    ("420jpeg", (0.5, 0.5), (0.5, 0.5)),
    ("420", (0.5, 0.5), (0.5, 0.5)),
    ("420mpeg2", (0.5, 0), (0.5, 0)),
    ("420paldv", (1, 0), (0, 0)),   # (rows, columns): Cb on the second row
])
def test_y4m_chroma_siting(tmp_path, colorspace, cb_at, cr_at):
    # Chroma that steps down the rows and across the columns.
    y = np.full((8, 8), 120.0)
    cb = np.array([[60, 60, 200, 200]] * 2 + [[200, 200, 60, 60]] * 2, float)
    cr = cb[::-1, ::-1].copy()
    data = y4m([[y, cb, cr]], f"W8 H8 F25:1 C{colorspace}")
    (tmp_path / "c.y4m").write_bytes(data)
    done = run(["-o", "out.gif", "c.y4m"], tmp_path)
    assert done.returncode == 0, done.stderr
    planes = []
    for plane, (oy, ox) in ((cb, cb_at), (cr, cr_at)):
        across = np.stack([sited(row, 8, ox) for row in plane])
        planes.append(np.stack([sited(col, 8, oy) for col in across.T]).T)
    expected = yuv_to_rgb(y, *planes)
    shown = frames_of(tmp_path / "out.gif")[0].astype(int)
    assert np.abs(shown - expected).max() <= 2


def test_y4m_mono_rate_and_stdin(tmp_path):
    lumas = [16, 100, 180, 235, 60]
    frames = [[np.full((2, 4), v)] for v in lumas]
    data = y4m(frames, "W4 H2 F30000:1001 Ip A0:0 Cmono")
    done = run(["-o", "-", "-"], tmp_path, stdin=data)
    assert done.returncode == 0, done.stderr
    assert done.stderr == b""
    (tmp_path / "out.gif").write_bytes(done.stdout)
    shown = frames_of(tmp_path / "out.gif")
    expected = [yuv_to_rgb(float(v), 128.0, 128.0) for v in lumas]
    assert np.abs(shown[:, 0, 0].astype(int) - np.array(expected)).max() <= 1
    delays, _ = delays_of(tmp_path / "out.gif")
    assert delays == [3, 4, 3, 3, 4]  # 30000/1001 frames a second


def test_y4m_fps_drops_frames(tmp_path):
    frames = [flat(2, 2, 40 + 20 * i, 128, 128) for i in range(10)]
    (tmp_path / "c.y4m").write_bytes(y4m(frames, "W2 H2 F25:1 C444"))
    done = run(["-o", "out.gif", "--fps", "10", "c.y4m"], tmp_path)
    assert done.returncode == 0, done.stderr
    delays, _ = delays_of(tmp_path / "out.gif")
    # 0.4 s at 10 a second: ticks at 0, 0.1, 0.2, 0.3 show frames 0, 2, 5, 7
    assert delays == [10, 10, 10, 10]
    shown = frames_of(tmp_path / "out.gif")[:, 0, 0, 0].astype(int)
    expected = [yuv_to_rgb(40.0 + 20 * i, 128.0, 128.0)[0] for i in (0, 2, 5, 7)]
    assert np.abs(shown - np.array(expected)).max() <= 1


# --- video input ---------------------------------------------------------

def video_available():
    if FFMPEG is None:
        return "ffmpeg is not installed: the video tests are skipped"
    version = subprocess.run([QUORB, "--version"], capture_output=True,
                             text=True).stdout
    if "no video input" in version:
        return "this quorb was built without video input"
    return None


@pytest.fixture
def video(tmp_path):
    reason = video_available()
    if reason:
        pytest.skip(reason)
    frames = [checker(8, 12, [(255 - 40 * i, 20 * i, 100), (0, 0, 0)])
              for i in range(6)]
    for index, frame in enumerate(frames):
        Image.fromarray(frame).save(tmp_path / f"v{index}.png")
    # FFV1 in Matroska, RGB: lossless, so the frames come back exact.
    subprocess.run([FFMPEG, "-v", "error", "-framerate", "25", "-i",
                    str(tmp_path / "v%d.png"), "-c:v", "ffv1", "-pix_fmt",
                    "bgr0", str(tmp_path / "clip.mkv")], check=True)
    return frames


def test_video(tmp_path, video):
    done = run(["-o", "out.gif", "clip.mkv"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert (frames_of(tmp_path / "out.gif") == np.stack(video)).all()
    assert delays_of(tmp_path / "out.gif")[0] == [4] * 6


def test_video_fps_and_width(tmp_path, video):
    done = run(["-o", "out.gif", "--fps", "10", "-W", "6", "clip.mkv"],
               tmp_path)
    assert done.returncode == 0, done.stderr
    shown = frames_of(tmp_path / "out.gif")
    # 0.24 s at 10 a second: the ticks at 0, 0.1 and 0.2 s show the frames
    # of 0, 0.08 and 0.2 s.
    assert shown.shape == (3, 4, 6, 3)
    assert delays_of(tmp_path / "out.gif")[0] == [10, 10, 10]
    for got, index in zip(shown, (0, 2, 5)):
        assert (got == area_mean(video[index], 2, 2)).all()


# --- errors: one line naming the file (and frame), exit 1, nothing left ----

def error_cases(folder):
    good = png_bytes(checker(4, 4, [(9, 9, 9), (200, 0, 0)]), 2)
    (folder / "a.png").write_bytes(good)
    (folder / "cut.png").write_bytes(good[:-30])
    corrupt = bytearray(good)
    corrupt[20] ^= 0xFF  # the width, which IHDR's CRC no longer covers
    (folder / "corrupt.png").write_bytes(bytes(corrupt))
    idat = good.index(b"IDAT")
    garbled = bytearray(good)
    garbled[idat + 6:idat + 12] = b"\xff" * 6  # the zlib stream, CRC mended
    length = struct.unpack(">I", good[idat - 4:idat])[0]
    body = bytes(garbled[idat:idat + 4 + length])
    garbled[idat + 4 + length:idat + 8 + length] = struct.pack(
        ">I", zlib.crc32(body))
    (folder / "garbled.png").write_bytes(bytes(garbled))
    (folder / "wide.png").write_bytes(
        png_bytes(checker(4, 6, [(1, 1, 1)]), 2))
    (folder / "text.png").write_bytes(b"not an image at all\n")
    frames = [flat(2, 2, 100, 128, 128)] * 4
    whole = y4m(frames, "W2 H2 F25:1 C444")
    (folder / "cut.y4m").write_bytes(whole[:-5])
    parts = whole.split(b"FRAME\n")
    (folder / "badframe.y4m").write_bytes(
        b"FRAME\n".join(parts[:3]) + b"FRAMX\n" + b"FRAME\n".join(parts[3:]))
    (folder / "noheight.y4m").write_bytes(y4m(frames, "W2 F25:1 C444"))
    (folder / "c422.y4m").write_bytes(y4m([], "W2 H2 F25:1 C422"))
    (folder / "rate.y4m").write_bytes(y4m(frames, "W2 H2 F25:0 C444"))
    (folder / "empty.y4m").write_bytes(y4m([], "W2 H2 F25:1 C444"))
    (folder / "noise.mp4").write_bytes(bytes(range(256)) * 64)
    return {
        # name: (arguments, words the line must hold)
        "missing": (["a.png", "missing.png"], ["missing.png",
                                               "No such file"]),
        "truncated PNG": (["a.png", "cut.png"], ["cut.png: frame 2",
                                                 "truncated"]),
        "corrupt PNG header": (["a.png", "corrupt.png"],
                               ["corrupt.png: frame 2", "corrupt"]),
        "corrupt PNG data": (["a.png", "a.png", "garbled.png"],
                             ["garbled.png: frame 3", "corrupt"]),
        "PNG size": (["a.png", "wide.png"],
                     ["wide.png: frame 2", "6 x 4, not 4 x 4"]),
        "not a PNG": (["a.png", "text.png"], ["text.png: frame 2",
                                              "not a PNG"]),
        "cut Y4M frame": (["cut.y4m"], ["cut.y4m: frame 4", "cut short"]),
        "bad Y4M frame": (["badframe.y4m"], ["badframe.y4m: frame 3",
                                             "FRAMX"]),
        "Y4M header size": (["noheight.y4m"],
                            ["noheight.y4m: bad Y4M header", "height"]),
        "Y4M colorspace": (["c422.y4m"], ["c422.y4m: Y4M colorspace C422"]),
        "Y4M rate": (["rate.y4m"], ["rate.y4m: bad Y4M header: frame rate"]),
        "Y4M without frames": (["empty.y4m"], ["empty.y4m: no frames"]),
        "not a video": (["noise.mp4"], ["noise.mp4: "]),
    }


@pytest.mark.parametrize("name", [
    "missing", "truncated PNG", "corrupt PNG header", "corrupt PNG data",
    "PNG size", "not a PNG", "cut Y4M frame", "bad Y4M frame",
    "Y4M header size", "Y4M colorspace", "Y4M rate", "Y4M without frames",
    "not a video"])
def test_errors_leave_nothing(tmp_path, name):
    args, words = error_cases(tmp_path)[name]
    expect_failure(tmp_path, args, words)


def expect_failure(folder, args, words):
    """One line naming what failed, exit 1, the old file kept, no file made."""
    out = folder / "out.gif"
    out.write_bytes(OLD)
    before = sorted(os.listdir(folder))
    done = run(["-o", "out.gif", *args], folder)
    line = done.stderr.decode()
    assert done.returncode == 1, line
    assert line.count("\n") == 1 and line.startswith("quorb: "), line
    for word in words:
        assert word in line, line
    assert done.stdout == b""
    assert out.read_bytes() == OLD
    assert sorted(os.listdir(folder)) == before
    out.unlink()
    done = run(["-o", "out.gif", *args], folder)
    assert done.returncode == 1 and not out.exists()
    assert sorted(os.listdir(folder)) == sorted(set(before) - {"out.gif"})


@pytest.mark.parametrize("output,words", [
    ("no-such-folder/out.gif", "no-such-folder/out.gif: the file could not "
                               "be made or put in place (No such file"),
    ("/dev/full", "/dev/full: writing the file failed (No space left"),
    ("-", "standard output: writing the file failed (No space left"),
])
def test_output_errors(tmp_path, output, words):
    names = write_pngs(tmp_path, [checker(8, 8, [(i, 0, 0), (0, 9, 9)])
                                  for i in range(3)])
    with open("/dev/full", "wb") as full:
        done = subprocess.run([QUORB, "-o", output, *names], cwd=tmp_path,
                              stdout=full, stderr=subprocess.PIPE, timeout=60)
    line = done.stderr.decode()
    assert done.returncode == 1, line
    assert line.startswith("quorb: " + words) and line.count("\n") == 1
    assert sorted(os.listdir(tmp_path)) == names


def test_video_without_frames(tmp_path, video):
    data = (tmp_path / "clip.mkv").read_bytes()
    # Matroska, cut at its first cluster: no frame to decode.
    cluster = data.index(bytes.fromhex("1f43b675"))
    (tmp_path / "cut.mkv").write_bytes(data[:cluster])
    expect_failure(tmp_path, ["cut.mkv"], ["cut.mkv: "])


def test_interrupt_leaves_nothing(tmp_path):
    (tmp_path / "out.gif").write_bytes(OLD)
    before = sorted(os.listdir(tmp_path))
    head = y4m([flat(2, 2, 100 + i, 128, 128) for i in range(3)],
               "W2 H2 F25:1 C444")
    process = subprocess.Popen([QUORB, "-o", "out.gif", "-"], cwd=tmp_path,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        process.stdin.write(head)
        process.stdin.flush()
        # Waiting for the next frame: the pipe empty, the program in a read
        # of it.
        wchan = pathlib.Path(f"/proc/{process.pid}/wchan")
        deadline = time.monotonic() + 30
        while True:
            left = struct.unpack("i", fcntl.ioctl(
                process.stdin.fileno(), termios.FIONREAD, b"\0" * 4))[0]
            try:
                waiting = "pipe_read" in wchan.read_text()
            except OSError:
                pytest.skip("no /proc/PID/wchan here to see a blocked read")
            if left == 0 and waiting:
                break
            assert time.monotonic() < deadline, "the program never waited"
            time.sleep(0.01)
        process.send_signal(signal.SIGTERM)
        assert process.wait(timeout=30) == 128 + signal.SIGTERM
    finally:
        process.kill()
        process.stdin.close()
    assert process.stderr.read() == b"quorb: interrupted\n"
    assert process.stdout.read() == b""
    assert (tmp_path / "out.gif").read_bytes() == OLD
    assert sorted(os.listdir(tmp_path)) == before


@pytest.mark.parametrize("args,words", [
    ([], "no output"),
    (["-o", "out.gif"], "no input"),
    (["a.png"], "no output"),
    (["-o", "out.gif", "--bogus", "a.png"], "unknown option --bogus"),
    (["-o", "out.gif", "-x", "a.png"], "unknown option -x"),
    (["-o", "out.gif", "--quality", "0", "a.png"], "--quality"),
    (["-o", "out.gif", "--quality=101", "a.png"], "--quality"),
    (["-o", "out.gif", "--fps", "0", "a.png"], "--fps"),
    (["-o", "out.gif", "--width", "wide", "a.png"], "--width"),
    (["-o", "out.gif", "--dither", "noise", "a.png"], "--dither"),
    (["-o", "out.gif", "--palette", "many", "a.png"], "--palette"),
    (["-o", "out.gif", "--loop", "-2", "a.png"], "--loop"),
    (["-o", "out.gif", "--loop", "2", "--once", "a.png"], "--once"),
    (["-o", "out.gif", "--threads", "x", "a.png"], "--threads"),
    (["-o", "out.gif", "--once=1", "a.png"], "takes no value"),
    (["-o", "out.gif", "a.png", "--fps"], "needs a value"),
    (["-o", "out.gif", "a.png", "-"], "only input"),
])
def test_bad_options(tmp_path, args, words):
    (tmp_path / "a.png").write_bytes(png_bytes(checker(2, 2, [(1, 1, 1)]), 2))
    done = run(args, tmp_path)
    text = done.stderr.decode()
    assert done.returncode == 2, text
    assert words in text.splitlines()[0]
    assert "usage: quorb" in text
    assert done.stdout == b""
    assert not (tmp_path / "out.gif").exists()


def test_several_inputs_are_png_only(tmp_path):
    (tmp_path / "c.y4m").write_bytes(y4m([flat(2, 2, 1, 2, 3)],
                                         "W2 H2 F25:1 C444"))
    done = run(["-o", "out.gif", "c.y4m", "c.y4m"], tmp_path)
    assert done.returncode == 2 and b"usage:" in done.stderr


def test_help_names_every_option(tmp_path):
    done = run(["--help"], tmp_path)
    assert done.returncode == 0 and done.stderr == b""
    text = done.stdout.decode()
    for option in ["-o, --output", "-r, --fps", "-W, --width", "-H, --height",
                   "-Q, --quality", "--dither", "--palette", "--lookahead",
                   "--gather", "--lossy", "--max-bytes", "--loop", "--once",
                   "--matrix", "--range",
                   "--threads", "-q, --quiet", "-h, --help", "-V, --version",
                   "BT.601 limited range"]:
        assert option in text, option


# --- standard output, and the progress bar on a terminal alone -------------

def test_stdout_carries_the_gif_alone(tmp_path):
    frames = [checker(6, 6, [(i * 30, 0, 0), (0, 0, 200)]) for i in range(4)]
    names = write_pngs(tmp_path, frames)
    to_file = run(["-o", "file.gif", *names], tmp_path)
    to_pipe = run(["-o", "-", *names], tmp_path)
    assert to_file.returncode == 0 and to_pipe.returncode == 0
    assert to_pipe.stderr == b""
    assert to_pipe.stdout == (tmp_path / "file.gif").read_bytes()
    assert sorted(os.listdir(tmp_path)) == sorted(names + ["file.gif"])


def test_progress_on_a_terminal_only(tmp_path):
    names = write_pngs(tmp_path, [checker(4, 4, [(1, 2, 3)])] * 3)
    leader, follower = pty.openpty()
    try:
        done = subprocess.run([QUORB, "-o", "out.gif", *names], cwd=tmp_path,
                              stdout=subprocess.PIPE, stderr=follower,
                              timeout=60)
        os.close(follower)
        follower = -1
        shown = b""
        while True:
            try:
                more = os.read(leader, 4096)
            except OSError:
                break
            if not more:
                break
            shown += more
    finally:
        os.close(leader)
        if follower >= 0:
            os.close(follower)
    assert done.returncode == 0 and done.stdout == b""
    assert b"3/3 read, 3 written" in shown
    quiet = run(["-q", "-o", "out.gif", *names], tmp_path)
    assert quiet.returncode == 0 and quiet.stderr == b""
