"""Color frames through the encoder's color stage: what giflib and Pillow
decode is exactly what the color layer meant (the indexed frames it chose,
composited), within the PSNR it reports against the input; exact colors where a clip has few;
every pixel counted; transparency that changes; gray and gray with alpha;
the same file at any thread count."""

import io
import math
import os
import subprocess
import sys
from typing import NamedTuple, Optional

import numpy as np
import pytest
from PIL import Image

import quorb
from quorb import _checks, _host


class Piece(NamedTuple):
    """One frame as the color layer makes it."""
    pixels: np.ndarray  # (height, width) uint8
    left: int
    top: int
    palette: int  # into Converted.palettes
    transparent: Optional[int]
    disposal: int  # 1 keep, 2 restore the background (clears to transparent)
    squared_error: int  # summed over the opaque pixels' channels, as decoded
    opaque_pixels: int


class Converted(NamedTuple):
    palettes: list  # (n, 3) uint8 arrays
    pieces: list  # Piece per frame
    height: int
    width: int

    def psnr(self) -> list:
        """Each frame's PSNR in dB against its input, as a decoder shows it
        (opaque pixels; inf where exact)."""
        result = []
        for p in self.pieces:
            mse = p.squared_error / (3 * p.opaque_pixels) if p.opaque_pixels else 0.0
            result.append(math.inf if mse == 0 else 10 * math.log10(255 ** 2 / mse))
        return result


def converted(frames, quality=90, dither="auto", palette="auto", optimize=None, alpha_threshold=128,
              lossy=0):
    """The clip as the color layer converts it (the extension's
    convert_colors), which the encoder's color stage writes for write():
    what quorb means a decoder to show."""
    stack = np.ascontiguousarray(frames if frames.ndim == 4 else frames[None])
    q, d, p = _checks.color_settings(quality, dither, palette)
    palettes, pieces = _host.convert_colors(stack, q, d, p, optimize is not False, alpha_threshold,
                                            lossy=lossy)
    return Converted(palettes, [Piece(pixels, left, top, page, None if t < 0 else t, disposal, error,
                                      opaque)
                                for pixels, left, top, page, t, disposal, error, opaque in pieces],
                     stack.shape[1], stack.shape[2])


def meant(c):
    """The frames as quorb meant them to be shown: RGBA, transparent where
    nothing is drawn, a rectangle cleared after a frame of disposal 2."""
    canvas = np.zeros((c.height, c.width, 4), np.uint8)
    shown = []
    for p in c.pieces:
        h, w = p.pixels.shape
        region = canvas[p.top:p.top + h, p.left:p.left + w]
        drawn = p.pixels != (-1 if p.transparent is None else p.transparent)
        region[drawn, :3] = c.palettes[p.palette][p.pixels[drawn]]
        region[drawn, 3] = 255
        shown.append(canvas.copy())
        if p.disposal == 2:
            region[...] = 0
    return np.stack(shown)


def by_giflib(path):
    tool = os.environ.get("QUORB_GIF_COMPOSITE")
    if not tool:
        pytest.skip("QUORB_GIF_COMPOSITE names no giflib compositor")
    raw = path.with_suffix(".rgba")
    shape = subprocess.run([tool, "--alpha", str(path), str(raw)], check=True,
                           capture_output=True, text=True)
    frames, height, width = map(int, shape.stdout.split())
    return np.fromfile(raw, np.uint8).reshape(frames, height, width, 4)


def by_pillow(data):
    with Image.open(io.BytesIO(data)) as im:
        out = []
        for k in range(im.n_frames):
            im.seek(k)
            out.append(np.array(im.convert("RGBA")))
        return np.stack(out)


def as_rgba(frames):
    """Input frames (frames, h, w, 1 to 4 channels) as RGBA, alpha 0 or 255."""
    f = np.asarray(frames)
    f = f[None] if f.ndim == 3 else f
    gray = f.shape[-1] <= 2
    rgb = np.repeat(f[..., :1], 3, axis=3) if gray else f[..., :3]
    alpha = f[..., -1:] if f.shape[-1] in (2, 4) else np.full(f.shape[:3] + (1,), 255, np.uint8)
    return np.concatenate([rgb, np.where(alpha >= 128, 255, 0).astype(np.uint8)], axis=3)


def same_where_opaque(a, b):
    np.testing.assert_array_equal(a[..., 3] > 0, b[..., 3] > 0)
    opaque = a[..., 3] > 0
    np.testing.assert_array_equal(a[..., :3][opaque], b[..., :3][opaque])


def psnr_per_frame(shown, wanted):
    result = []
    for s, w in zip(shown, wanted):
        opaque = w[..., 3] > 0
        d = s[..., :3][opaque].astype(np.float64) - w[..., :3][opaque]
        mse = float(np.mean(d ** 2)) if d.size else 0.0
        result.append(math.inf if mse == 0 else 10 * math.log10(255 ** 2 / mse))
    return result


def scene(frames=6, height=48, width=64, channels=3, seed=1):
    """A drifting color field with grain, a moving disc, and (with alpha) a
    transparent band that moves."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width] / np.array([height, width])[:, None, None]
    out = []
    for k in range(frames):
        r = 0.5 + 0.5 * np.sin(6 * x + k / 4)
        g = 0.5 + 0.4 * np.cos(5 * y - 2 * x)
        disc = (x - 0.2 - k / 12) ** 2 + (y - 0.5) ** 2 < 0.02
        b = np.where(disc, 0.95, 0.2 + 0.5 * y)
        rgb = np.clip(np.stack([r, g, b], axis=2) + rng.normal(0, 0.01, (height, width, 3)), 0, 1)
        frame = (rgb * 255).astype(np.uint8)
        if channels == 4:
            band = ((x * 8 + k) % 4 < 1).astype(np.uint8) * 255
            frame = np.concatenate([frame, (255 - band)[..., None].astype(np.uint8)], axis=2)
        out.append(frame)
    stack = np.stack(out)
    if channels <= 2:
        gray = stack[..., :1]
        stack = gray if channels == 1 else np.concatenate(
            [gray, np.where((x * 8 + np.arange(frames)[:, None, None]) % 3 < 1, 0, 255)
             .astype(np.uint8)[..., None]], axis=3)
    return stack


def still_picture(frames=8, height=48, width=64):
    """A picture of many colors that stands still while a disc moves over
    it: later frames refine the picture with tables of their own."""
    picture = scene(1, height, width)[0]
    y, x = np.mgrid[0:height, 0:width]
    out = []
    for k in range(frames):
        frame = picture.copy()
        frame[(x - 8 - 5 * k) ** 2 + (y - 24) ** 2 < 30] = (250, 40, 40)
        out.append(frame)
    return np.stack(out)


CLIPS = {
    "rgb": lambda: scene(),
    "still picture": lambda: still_picture(),
    "rgba whose alpha changes": lambda: scene(channels=4),
    "gray": lambda: scene(channels=1),
    "gray and alpha": lambda: scene(channels=2),
    "few colors": lambda: (scene() // 64 * 64).astype(np.uint8),
}
SETTINGS = [
    dict(),
    dict(optimize=False),
    dict(quality=100),
    dict(quality=40, dither="ordered"),
    dict(dither="diffusion", palette="frame"),
    dict(dither=False, palette="global"),
    dict(lossy=80),
    dict(lossy=100, dither="ordered"),
]


@pytest.mark.parametrize("settings", SETTINGS, ids=lambda s: ",".join(f"{k}={v}" for k, v in s.items()) or "defaults")
@pytest.mark.parametrize("clip", CLIPS, ids=list(CLIPS))
def test_decoders_show_what_quorb_meant(tmp_path, clip, settings):
    frames = CLIPS[clip]()
    c = converted(frames, **settings)
    want = meant(c)
    path = tmp_path / "clip.gif"
    quorb.write(path, frames, **settings)
    same_where_opaque(by_giflib(path), want)
    same_where_opaque(by_pillow(path.read_bytes()), want)
    # The shown frames against the input: transparency exactly, colors
    # within the PSNR quorb reports.
    rgba = as_rgba(frames)
    np.testing.assert_array_equal(want[..., 3], rgba[..., 3])
    assert psnr_per_frame(want, rgba) == pytest.approx(c.psnr(), rel=1e-9)
    # 256 grays fit exactly; with transparency they take 255 entries. Below
    # quality 50 the table has fewer colors.
    floor = 24 if settings.get("quality", 90) >= 50 else 20
    assert min(c.psnr()) >= (math.inf if clip in ("few colors", "gray") else floor)


def test_a_still_picture_decodes_closer_as_it_stands_still():
    frames = still_picture(12)
    rgba = as_rgba(frames)
    refined = psnr_per_frame(by_pillow(quorb.encode(frames)), rgba)
    one = psnr_per_frame(by_pillow(quorb.encode(frames, palette="global")), rgba)
    assert refined[-1] > refined[0] + 3
    assert refined[-1] > one[-1] + 3


def sky(frames=4, height=96, width=64):
    """A gradient of steps of at most three levels and thousands of colors;
    over frames a band across its right half darkens, the rest stands
    still."""
    y, x = np.mgrid[0:height, 0:width]
    out = []
    for k in range(frames):
        dim = np.where((x >= width // 2) & (y >= height // 3) & (y < 2 * height // 3), 4 * k, 0)
        out.append(np.stack([np.maximum(2 * y - dim, 0), np.maximum(3 * x - dim, 0),
                             100 + y // 2], axis=2).astype(np.uint8))
    return np.stack(out)


def blurred_error(shown, wanted):
    """The squared mean error per 8 x 8 block, summed: what dithering
    cannot hide."""
    d = shown[..., :3].astype(np.float64) - wanted[..., :3]
    h, w = d.shape[:2]
    return float((d.reshape(h // 8, 8, w // 8, 8, 3).mean(axis=(1, 3)) ** 2).sum())


def test_auto_dithers_a_gradient_and_a_still_area_keeps_its_pixels(tmp_path):
    frames = sky()
    path = tmp_path / "sky.gif"
    quorb.write(path, frames)
    want = meant(converted(frames))
    same_where_opaque(by_giflib(path), want)
    same_where_opaque(by_pillow(path.read_bytes()), want)
    plain = by_pillow(quorb.encode(frames, dither=False))
    assert not np.array_equal(want[0], plain[0])
    one = frames[:1]
    dithered, undithered = by_pillow(quorb.encode(one)), by_pillow(quorb.encode(one, dither=False))
    assert blurred_error(dithered[0], one[0]) < 0.8 * blurred_error(undithered[0], one[0])
    # The still part shows as the first frame drew it, dithered, frame after
    # frame.
    still = np.ones(frames.shape[1:3], bool)
    still[32:64, 32:] = False
    for k in range(1, len(frames)):
        np.testing.assert_array_equal(want[k][still], want[0][still])


def test_lossy_leaves_what_stands_still_as_it_would_be_without():
    # A noisy picture whose left half stands still and whose right half
    # moves: the still half, on the screen for the whole clip, is shown as
    # without lossy up to the last frame (which nothing follows); the moving
    # half is lossy.
    rng = np.random.default_rng(5)
    y, x = np.mgrid[0:48, 0:96]
    picture = np.clip(np.stack([x * 2, y * 4, (x + y) * 2], axis=2)
                      + rng.integers(-30, 31, (48, 96, 3)), 0, 255).astype(np.uint8)
    frames = np.stack([np.concatenate([picture[:, :48], np.roll(picture, 3 * k, axis=1)[:, 48:]],
                                      axis=1) for k in range(6)])
    exact, lossy = meant(converted(frames)), meant(converted(frames, lossy=100))
    np.testing.assert_array_equal(lossy[:-1, :, :48], exact[:-1, :, :48])
    assert (lossy[:-1, :, 48:] != exact[:-1, :, 48:]).any()


def test_lossy_makes_smaller_files_and_keeps_a_clip_of_few_colors():
    frames = scene()
    sizes = [len(quorb.encode(frames, lossy=lossy)) for lossy in (0, 50, 100)]
    assert sizes[2] < sizes[1] < sizes[0]
    few = (scene() // 64 * 64).astype(np.uint8)
    assert quorb.encode(few, lossy=100) == quorb.encode(few)
    # A smooth gradient that slowly darkens, drawn in long runs: lossy never
    # makes it larger.
    v = np.linspace(0, 1, 90, dtype=np.float32)[:, None, None]
    sky = np.array([40, 70, 150], np.float32) * (1 - v) + np.array([250, 160, 90], np.float32) * v
    dusk = np.stack([np.broadcast_to(sky * (1 - 0.5 * k / 11), (90, 120, 3)) for k in range(12)])
    dusk = (dusk + 0.5).astype(np.uint8)
    exact = len(quorb.encode(dusk))
    assert all(len(quorb.encode(dusk, lossy=lossy)) <= exact for lossy in (30, 80, 100))
    with pytest.raises(ValueError, match="lossy"):
        quorb.encode(frames, lossy=101)
    with pytest.raises(ValueError, match="color frames"):
        quorb.encode(np.zeros((3, 5, 6), np.uint8), lossy=10)


def test_max_bytes_finds_a_file_within_the_budget_or_names_what_it_reached():
    # A long clip (its search runs on a sample of its frames): within 3 %
    # under the budget; far below, a smaller table; the file decodes in
    # Pillow, every frame.
    frames = scene(frames=64)
    whole = len(quorb.encode(frames))
    for share in (0.8, 0.5, 0.25):
        budget = int(whole * share)
        data = quorb.encode(frames, max_bytes=budget)
        assert 0.97 * budget <= len(data) <= budget
        with Image.open(io.BytesIO(data)) as im:
            assert im.n_frames == 64
            if share < 0.3:
                assert len(im.getpalette()) // 3 < 200
    assert len(quorb.encode(frames, max_bytes=whole * 2)) == whole
    short = scene()
    with pytest.raises(ValueError, match=r"as small as 100 bytes; the smallest reaches \d+"):
        quorb.encode(short, max_bytes=100)
    with pytest.raises(ValueError, match=r"as small as 1000 bytes; the smallest reaches \d+"):
        quorb.encode(frames, max_bytes=1000)


def test_max_bytes_lands_within_the_budget_where_its_sample_misjudges_the_clip():
    # A grainy field that brightens: at low qualities the clip leaves far
    # more as shown than the runs of its sample do, so the sample tells too
    # many bytes; the tries on the clip itself land within 3 % under.
    rng = np.random.default_rng(4)
    y, x = np.mgrid[0:96, 0:128]
    field = np.stack([x * 2, y * 2 + 20, (x + y) % 256], axis=2).astype(np.float64)
    grain = rng.normal(0, 6, field.shape)
    frames = np.stack([np.clip(field * (0.5 + k / 128) + grain, 0, 255).astype(np.uint8)
                       for k in range(64)])
    whole = len(quorb.encode(frames))
    for share in (0.2, 0.12):
        budget = int(whole * share)
        assert 0.97 * budget <= len(quorb.encode(frames, max_bytes=budget)) <= budget


def test_a_clip_of_few_colors_keeps_them_exactly():
    frames = (scene() // 64 * 64).astype(np.uint8)
    for settings in (dict(), dict(dither="diffusion"), dict(palette="frame")):
        c = converted(frames, **settings)
        assert all(p == math.inf for p in c.psnr())


def test_a_plot_keeps_its_white():
    """A white figure with antialiased curves: thousands of colors, and the
    white, most of the pixels, decodes as 255, 255, 255."""
    y, x = np.mgrid[0:150, 0:200].astype(np.float64)
    frames = []
    for k in range(3):
        image = np.ones((150, 200, 3))
        for color, phase in (((0.12, 0.47, 0.71), 0.0), ((1.0, 0.5, 0.05), 1.5)):
            curve = 75 + 50 * np.sin(x / 25 + phase + k / 5)
            cover = np.clip(1.5 - np.abs(y - curve), 0, 1)[..., None]
            image = image * (1 - cover) + np.array(color) * cover
        frames.append((image * 255).round().astype(np.uint8))
    frames = np.stack(frames)
    assert len(np.unique(frames.reshape(-1, 3), axis=0)) > 256
    decoded = by_pillow(quorb.encode(frames))
    white = (frames == 255).all(axis=3)
    assert white.mean() > 0.9
    assert (decoded[..., :3][white] == 255).all()
    assert min(psnr_per_frame(decoded, as_rgba(frames))) > 45


def test_a_red_frame_among_a_thousand_gray_ones():
    rng = np.random.default_rng(2)
    frames = np.repeat(rng.integers(0, 256, (1001, 8, 8, 1), dtype=np.uint8), 3, axis=3)
    frames[500] = [250, 20, 10]
    c = converted(frames)
    assert c.psnr()[500] > 40
    decoded = by_pillow(quorb.encode(frames))
    np.testing.assert_array_equal(decoded[500, ..., :3], np.broadcast_to([250, 20, 10], (8, 8, 3)))


@pytest.mark.parametrize("optimize", [None, False])
def test_pixels_that_turn_transparent_decode_transparent(tmp_path, optimize):
    """An opaque square moves over a transparent screen: where it was, the
    next frame shows nothing, not the square before it."""
    frames = np.zeros((4, 20, 30, 4), np.uint8)
    for k in range(4):
        frames[k, 5:12, 3 + 6 * k:10 + 6 * k] = [200, 30, 30, 255]
    path = tmp_path / "square.gif"
    quorb.write(path, frames, optimize=optimize)
    for decoded in (by_giflib(path), by_pillow(path.read_bytes())):
        np.testing.assert_array_equal(decoded[..., 3] > 0, frames[..., 3] > 0)


def test_gray_and_gray_with_alpha_are_read_as_such():
    gray = np.arange(12 * 16, dtype=np.uint8).reshape(12, 16, 1)
    decoded = by_pillow(quorb.encode(gray))
    assert decoded.shape == (1, 12, 16, 4)
    np.testing.assert_array_equal(decoded[0, ..., :3], np.repeat(gray, 3, axis=2))
    alpha = np.concatenate([gray, np.where(gray % 2 == 0, 255, 0).astype(np.uint8)], axis=2)
    decoded = by_pillow(quorb.encode(alpha))
    np.testing.assert_array_equal(decoded[0, ..., 3] > 0, gray[..., 0] % 2 == 0)
    # A channel axis made by indexing steps 0 bytes: the same frame.
    plane = gray[..., 0]
    assert plane[..., None].strides[2] == 0
    assert quorb.encode(plane[..., None]) == quorb.encode(gray)
    assert quorb.encode(plane[None, ..., None]) == quorb.encode(gray)
    one_row = plane[:1, :, None]
    assert quorb.encode(one_row) == quorb.encode(np.ascontiguousarray(one_row))


@pytest.mark.parametrize("width", [3, 4])
def test_a_color_shape_with_a_colormap_is_refused_unless_indexed(width):
    stack = np.zeros((5, 6, width), np.uint8)
    with pytest.raises(ValueError, match=f"indexed=True.*|.*{width} pixels wide"):
        quorb.encode(stack, np.zeros((2, 3)))
    decoded = by_pillow(quorb.encode(stack, np.zeros((2, 3)), indexed=True))
    assert decoded.shape[:3] == (5, 6, width)


def test_optimize_is_on_for_color_and_off_for_indexed_frames():
    frames = scene(frames=4)
    frames[:, 30:] = frames[0, 30:]  # the lower part stands still
    whole, changed = quorb.encode(frames, optimize=False), quorb.encode(frames)
    assert len(changed) < len(whole)
    assert all(p.pixels.shape[0] <= 30 for p in converted(frames).pieces[1:])
    indices = np.zeros((3, 8, 8), np.uint8)
    assert quorb.encode(indices) == quorb.encode(indices, optimize=False)


@pytest.mark.parametrize("settings, words", [
    (dict(quality=0), "quality must be from 1 to 100"),
    (dict(quality=101), "quality must be from 1 to 100"),
    (dict(dither="floyd"), "dither must be"),
    (dict(palette="local"), "palette must be"),
    (dict(transparent=3), "transparent is set by the alpha"),
    (dict(disposal=2, optimize=True), "leave disposal 0"),
    (dict(disposal=[0, 1, 1, 1], optimize=False), "must restore the background"),
    (dict(position=[(0, 0), (1, 1), (2, 2), (3, 3)]), "one position for every frame"),
    (dict(optimize="yes"), "optimize must be"),
    (dict(screen=(63, 48)), r"color frames of 64 x 48 need a screen at least that large"),
    (dict(lossy=101), "lossy must be from 0 to 100"),
])
@pytest.mark.parametrize("given", ["a stack", "an iterable"])
def test_bad_color_settings_are_refused(tmp_path, settings, words, given):
    frames = scene(frames=4, channels=4)
    target = tmp_path / "x.gif"
    target.write_bytes(b"old")
    with pytest.raises((ValueError, TypeError), match=words):
        quorb.write(target, frames if given == "a stack" else iter(list(frames)), **settings)
    assert target.read_bytes() == b"old"
    assert os.listdir(tmp_path) == ["x.gif"]


@pytest.mark.parametrize("settings", [
    dict(), dict(lossy=40, dither="ordered"), dict(quality=100, palette="frame"),
    dict(disposal=[2, 2, 2, 1], delay=[1, 2, 3, 4]), dict(optimize=False, position=(2, 3)),
    dict(max_bytes=2 ** 20),
], ids=lambda s: ",".join(f"{k}={v}" for k, v in s.items()) or "defaults")
def test_color_frames_one_at_a_time_give_the_file_of_a_stack(settings):
    """write() hands an iterable's color frames to the encoder as they
    come, whose palette is made from all of them at the end: the file of
    the same frames in a stack."""
    frames = scene(frames=4, channels=4)
    expected = quorb.encode(frames, **settings)
    assert quorb.encode(iter(list(frames)), **settings) == expected
    assert quorb.encode(list(frames), **settings) == expected


def test_disposals_of_the_callers_own_write_color_frames_whole():
    frames = scene(frames=4, channels=4)
    c = converted(frames, optimize=False)
    data = quorb.encode(frames, disposal=2)
    assert data == quorb.encode(frames, disposal=2, optimize=False)
    decoded = by_pillow(data)
    np.testing.assert_array_equal(decoded[..., 3] > 0, frames[..., 3] >= 128)
    assert all(p.pixels.shape == (48, 64) for p in c.pieces)


def test_the_same_file_at_any_thread_count(monkeypatch):
    frames = scene(frames=5, channels=4)
    files = set()
    for threads in ("1", "3", "8"):
        monkeypatch.setenv("QUORB_THREADS", threads)
        for settings in (dict(), dict(dither="diffusion", palette="frame")):
            files.add((threads, quorb.encode(frames, **settings)))
    assert len({data for _, data in files}) == 2


@pytest.mark.parametrize("flags, settings", [
    ([], dict()),
    (["--quality", "100", "--dither", "ordered", "--palette", "frame"],
     dict(quality=100, dither="ordered", palette="frame")),
    (["--no-optimize", "--no-dither"], dict(optimize=False, dither=False)),
])
def test_the_command_line_takes_the_color_settings(tmp_path, flags, settings):
    frames = scene(frames=3, channels=4)
    np.save(tmp_path / "clip.npy", frames)
    out = tmp_path / "clip.gif"
    done = subprocess.run([sys.executable, "-m", "quorb", "write", str(out), str(tmp_path / "clip.npy"),
                           *flags], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert out.read_bytes() == quorb.encode(frames, **settings)
