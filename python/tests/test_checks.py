"""The Python layer's own work: every value checked in the caller's terms
before any file is touched, colors read as the caller meant them, RGB(A)
frames, atomic writes, file objects, small files for still scenes, errors
that pickle and file errors that are OSErrors, and the command line."""

import errno
import io
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import quorb

FRAMES = np.zeros((3, 4, 5), np.uint8)
MAP16 = np.zeros((16, 3))


def decoded_rgb(data):
    """Every frame as Pillow composites it, RGB."""
    with Image.open(io.BytesIO(data)) as im:
        out = []
        for k in range(im.n_frames):
            im.seek(k)
            out.append(np.array(im.convert("RGB")))
        return np.stack(out)


def composited_by_giflib(path):
    tool = os.environ.get("QUORB_GIF_COMPOSITE")
    if not tool:
        pytest.skip("QUORB_GIF_COMPOSITE names no giflib compositor")
    raw = path.with_suffix(".rgb")
    shape = subprocess.run([tool, str(path), str(raw)], check=True, capture_output=True, text=True)
    frames, height, width = map(int, shape.stdout.split())
    return np.fromfile(raw, np.uint8).reshape(frames, height, width, 3)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


# Each bad value raises before any file is touched, naming the argument,
# the frame for per-frame values, and what is allowed.
@pytest.mark.parametrize("settings, error, words", [
    (dict(delay=-1), ValueError, "delay must be from 0 to 65535"),
    (dict(delay=1e6), ValueError, "delay must be from 0 to 65535"),
    (dict(delay=2.5), ValueError, "delay must be a whole number"),
    (dict(delay="slow"), TypeError, "delay must be a whole number"),
    (dict(delay=[1, 2, 70000]), ValueError, "delay[2] must be from 0 to 65535"),
    (dict(delay=[1, 2]), ValueError, "delay has 2 values for 3 frames"),
    (dict(duration=-5), ValueError, "duration must be from 0"),
    (dict(duration=40, delay=4), ValueError, "not both"),
    (dict(transparent=300), ValueError, "transparent must be from 0 to 15"),
    (dict(transparent=20), ValueError, "within the 16-color colormap"),
    (dict(transparent=[0, 1, 16]), ValueError, "transparent[2]"),
    (dict(disposal=9), ValueError, "disposal must be from 0 to 7"),
    (dict(disposal="restore"), ValueError, "'none', 'keep', 'background', 'previous'"),
    (dict(disposal=[0, 1, -1]), ValueError, "disposal[2]"),
    (dict(position=(-5, -5)), ValueError, "position x must be from 0 to 65535"),
    (dict(position=[(0, 0), (1, 1), (0, 70000)]), ValueError, "position[2] y"),
    (dict(position=5), TypeError, "position must be a pair"),
    (dict(screen=(70000, 2)), ValueError, "screen x must be from 0 to 65535"),
    (dict(loop=70000), ValueError, "loop must be from -1 to 65535"),
    (dict(loop=-2), ValueError, "loop must be from -1 to 65535"),
    (dict(background=300), ValueError, "background must be from 0 to 15"),
    (dict(aspect=256), ValueError, "aspect must be from 0 to 255"),
    (dict(comment=5), TypeError, "comment must be str or bytes"),
    (dict(colormap=np.zeros((16, 4))), ValueError, "shape (n, 3)"),
    (dict(colormap=np.zeros((300, 3))), ValueError, "n from 1 to 256"),
    (dict(colormap=np.zeros((2, 16, 3))), ValueError, "needs 3 pages"),
    (dict(colormap=np.full((16, 3), 2.0)), ValueError, "read on 0 to 1"),
    (dict(colormap=np.full((16, 3), np.nan)), ValueError, "read on 0 to 1"),
    (dict(colormap=np.full((16, 3), -0.5)), ValueError, "read on 0 to 1"),
    (dict(colormap=np.full((16, 3), 256)), ValueError, "read on 0 to 255"),
    (dict(colormap=[["r", "g", "b"]]), TypeError, "colormap must hold numbers"),
    (dict(frames=np.zeros((0, 4, 5), np.uint8)), ValueError, "at least one frame of at least 1 x 1"),
    (dict(frames=np.zeros((3, 0, 5), np.uint8)), ValueError, "at least one frame of at least 1 x 1"),
    (dict(frames=np.zeros((3, 4, 5))), TypeError, "astype(np.uint8)"),
    (dict(frames=np.full((3, 4, 5), 300)), ValueError, "from 0 to 255"),
    (dict(frames=np.zeros((1, 1, 3, 4, 5), np.uint8)), ValueError, "must have shape"),
    (dict(optimize=True, transparent=1), ValueError, "without transparency"),
    (dict(optimize=True, disposal=2), ValueError, "sets the disposal itself"),
])
def test_bad_values_are_refused_before_any_file(tmp_path, settings, error, words):
    target = tmp_path / "x.gif"
    target.write_bytes(b"old")
    frames = settings.pop("frames", FRAMES)
    colormap = settings.pop("colormap", MAP16)
    with pytest.raises(error) as caught:
        quorb.write(target, frames, colormap, **settings)
    assert words in str(caught.value)
    assert target.read_bytes() == b"old"
    assert os.listdir(tmp_path) == ["x.gif"]


# The values a caller means, each as the file shows it.
@pytest.mark.parametrize("settings, expected", [
    (dict(delay=[0, 65535, 7]), [0, 65535, 7]),
    (dict(delay=np.array([3, 4, 5])), [3, 4, 5]),
    (dict(delay=4.0), [4, 4, 4]),
    # 33 ms each: 3.3 hundredths, rounded with the remainder carried.
    (dict(duration=33), [3, 4, 3]),
    (dict(duration=[100, 15, 15]), [10, 2, 1]),
])
def test_delays_and_durations(tmp_path, settings, expected):
    data = quorb.encode(FRAMES + np.arange(3, dtype=np.uint8)[:, None, None], MAP16, **settings)
    with Image.open(io.BytesIO(data)) as im:
        delays = []
        for k in range(im.n_frames):
            im.seek(k)
            delays.append(im.info["duration"] // 10)
    assert delays == expected


@pytest.mark.parametrize("name, number", [("none", 0), ("keep", 1), ("background", 2), ("previous", 3), (5, 5)])
def test_disposal_names(name, number):
    data = quorb.encode(np.zeros((2, 2), np.uint8), MAP16, disposal=name)
    assert bytes([0x21, 0xF9, 4, number << 2]) in data


@pytest.mark.parametrize("colormap", [
    [[255, 0, 0], [0, 128, 0]],                     # Python ints: 0 to 255
    np.array([[255, 0, 0], [0, 128, 0]], np.int64),
    np.array([[255, 0, 0], [0, 128, 0]], np.uint16),
    np.array([[255, 0, 0], [0, 128, 0]], np.uint8),
    [[1.0, 0.0, 0.0], [0.0, 128 / 255, 0.0]],       # floats: 0 to 1
])
def test_colormaps_are_read_as_meant(colormap):
    data = quorb.encode(np.array([[0, 1]], np.uint8), colormap)
    assert data[13:19] == bytes([255, 0, 0, 0, 128, 0])


def test_a_bool_mask_is_black_and_white():
    mask = np.array([[True, False], [False, True]])
    rgb = decoded_rgb(quorb.encode(mask))
    np.testing.assert_array_equal(rgb[0, ..., 0], mask * 255)


def photo_like(height=96, width=128, frames=1, alpha=False):
    """Smooth color fields, edges and grain, as a photograph has."""
    y, x = np.mgrid[0:height, 0:width] / np.array([height, width])[:, None, None]
    out = []
    for k in range(frames):
        r = 0.5 + 0.5 * np.sin(6 * x + k / 3)
        g = 0.5 + 0.4 * np.cos(5 * y - 2 * x)
        b = np.where((x - 0.6) ** 2 + (y - 0.4 - k / 50) ** 2 < 0.05, 0.9, 0.2 + 0.5 * y)
        grain = np.random.default_rng(k).normal(0, 0.02, (height, width, 3))
        rgb = np.clip(np.stack([r, g, b], axis=2) + grain, 0, 1)
        out.append((rgb * 255).astype(np.uint8))
    stack = np.stack(out)
    if alpha:
        a = np.where(x < 0.25, 0, 255).astype(np.uint8)
        stack = np.concatenate([stack, np.broadcast_to(a[None, ..., None], stack.shape[:3] + (1,))], axis=3)
    return stack if frames > 1 else stack[0]


@pytest.mark.parametrize("dither", [True, False])
def test_rgb_frames_are_quantised_to_one_palette(tmp_path, dither):
    rgb = photo_like(frames=4)
    data = quorb.encode(rgb, dither=dither)
    decoded = decoded_rgb(data)
    assert decoded.shape == rgb.shape
    assert psnr(decoded, rgb) > 27
    assert data[10] & 0x80 and b"\x2C" in data  # a global table
    with Image.open(io.BytesIO(data)) as im:
        assert im.n_frames == 4


def test_an_rgb_still_and_the_indexed_reading_of_a_width_3_stack():
    still = photo_like()
    assert decoded_rgb(quorb.encode(still)).shape == (1,) + still.shape
    stack = np.arange(2 * 5 * 3, dtype=np.uint8).reshape(2, 5, 3)  # 2 frames of 5 x 3 indices
    decoded = decoded_rgb(quorb.encode(stack, indexed=True))
    assert decoded.shape == (2, 5, 3, 3)
    np.testing.assert_array_equal(decoded[..., 0], stack)


def test_alpha_below_the_threshold_becomes_transparent():
    rgba = photo_like(frames=2, alpha=True)
    data = quorb.encode(rgba)
    with Image.open(io.BytesIO(data)) as im:
        im.seek(0)
        frame = np.array(im.convert("RGBA"))
    np.testing.assert_array_equal(frame[..., 3] == 0, rgba[0, ..., 3] < 128)


def test_rgb_needs_no_pillow(monkeypatch):
    monkeypatch.setitem(sys.modules, "PIL", None)
    assert quorb.encode(photo_like()).startswith(b"GIF89a")


def test_a_failed_write_keeps_the_old_file_and_leaves_nothing_behind(tmp_path, monkeypatch):
    target = tmp_path / "x.gif"
    quorb.write(target, FRAMES, MAP16)
    old = target.read_bytes()
    frames = np.zeros((3, 4, 5), np.uint8)
    frames[2, 0, 0] = 20  # beyond the 16-entry table, in frame 3
    with pytest.raises(ValueError, match="frame 2 has index 20 at row 0, column 0, beyond the 16-color"):
        quorb.write(target, frames, MAP16)
    # The module's own check, when Python's is passed by: the file fails in
    # the module's call for frame 3, and the old one stays.
    monkeypatch.setattr(quorb._frames, "_check_indices", lambda stack, colors: None)
    for settings in (dict(), dict(delay=[1, 2, 3])):
        with pytest.raises(quorb.GifError) as caught:
            quorb.write(target, frames, MAP16, **settings)
        assert caught.value.identifier == "ZANTRO:GIF:pixelValueTooLarge"
        assert target.read_bytes() == old
        assert os.listdir(tmp_path) == ["x.gif"]


def test_output_that_stops_keeps_the_old_file(tmp_path):
    # A child whose files may not grow past 2000 bytes, as on a full disk.
    target = tmp_path / "x.gif"
    quorb.write(target, FRAMES, MAP16)
    old = target.read_bytes()
    script = (
        "import resource, signal, sys, numpy as np, quorb\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (2000, 2000))\n"
        "frames = np.random.default_rng(0).integers(0, 256, (4, 64, 64), dtype=np.uint8)\n"
        "try:\n"
        "    quorb.write(sys.argv[1], frames)\n"
        "except quorb.GifFileError as e:\n"
        "    print(e.identifier, e.filename == sys.argv[1])\n")
    done = subprocess.run([sys.executable, "-c", script, str(target)], capture_output=True, text=True)
    assert done.stdout.split() == ["ZANTRO:GIF:writeFailure", "True"], done.stderr
    assert target.read_bytes() == old
    assert os.listdir(tmp_path) == ["x.gif"]


def test_a_full_device_is_a_file_error(tmp_path):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    # The module's writeFailure on a full device, as a file error.
    with pytest.raises(quorb.GifFileError) as caught:
        quorb.call(np.zeros((1, 1), np.uint8), np.ones((3, 1)), "/dev/full", 0, 0, 0, 0, -1, "", 0, 0, -1,
                   [0, 0], [1, 1])
    assert caught.value.identifier == "ZANTRO:GIF:writeFailure"
    assert caught.value.filename == "/dev/full"


def test_file_objects_and_encode(tmp_path):
    frames = np.arange(2 * 3 * 5, dtype=np.uint8).reshape(2, 3, 5)
    quorb.write(tmp_path / "p.gif", frames, delay=5)
    expected = (tmp_path / "p.gif").read_bytes()
    buffer = io.BytesIO()
    quorb.write(buffer, frames, delay=5)
    assert buffer.getvalue() == expected
    assert quorb.encode(frames, delay=5) == expected
    with open(tmp_path / "f.gif", "wb") as f:
        quorb.write(f, frames, delay=5)
    assert (tmp_path / "f.gif").read_bytes() == expected

    quorb.append(tmp_path / "p.gif", frames[0])
    quorb.append(buffer, frames[0])
    assert buffer.getvalue() == (tmp_path / "p.gif").read_bytes()
    with open(tmp_path / "f.gif", "r+b") as f:
        quorb.append(f, frames[0])
    assert (tmp_path / "f.gif").read_bytes() == (tmp_path / "p.gif").read_bytes()
    damaged = io.BytesIO(expected[:-1])
    with pytest.raises(quorb.GifError):
        quorb.append(damaged, frames[0])
    assert damaged.getvalue() == expected[:-1]


def still_background(frames=200, side=256):
    rng = np.random.default_rng(5)
    background = rng.integers(0, 200, (side, side), dtype=np.uint8)
    stack = np.repeat(background[None], frames, axis=0)
    for k in range(frames):
        y, x = 20 + k % 200, (30 + 3 * k) % (side - 12)
        stack[k, y:y + 10, x:x + 10] = 250
    return stack


def test_optimize_keeps_the_frames_and_shrinks_a_still_scene(tmp_path):
    stack = still_background()
    palette = np.random.default_rng(6).random((256, 3))
    plain, small = tmp_path / "plain.gif", tmp_path / "small.gif"
    quorb.write(plain, stack, palette, delay=4)
    quorb.write(small, stack, palette, delay=4, optimize=True)
    assert small.stat().st_size <= 0.05 * plain.stat().st_size
    expected = decoded_rgb(plain.read_bytes())
    np.testing.assert_array_equal(decoded_rgb(small.read_bytes()), expected)
    np.testing.assert_array_equal(composited_by_giflib(small), expected)


@pytest.mark.parametrize("per_frame_palettes", [False, True])
def test_optimize_with_unchanged_frames_and_palettes(tmp_path, per_frame_palettes):
    stack = np.zeros((5, 6, 7), np.uint8)
    stack[2, 1:3, 2:4] = 1
    stack[4] = np.arange(42).reshape(6, 7) % 4  # every index of a 4-color map used
    rng = np.random.default_rng(8)
    palettes = rng.integers(0, 256, (5, 4, 3)) if per_frame_palettes else rng.integers(0, 256, (4, 3))
    plain, small = tmp_path / "plain.gif", tmp_path / "small.gif"
    quorb.write(plain, stack, palettes)
    quorb.write(small, stack, palettes, optimize=True)
    expected = decoded_rgb(plain.read_bytes())
    np.testing.assert_array_equal(decoded_rgb(small.read_bytes()), expected)
    np.testing.assert_array_equal(composited_by_giflib(small), expected)


def test_gif_errors_pickle_and_file_errors_are_oserrors(tmp_path):
    missing = tmp_path / "missing" / "x.gif"
    with pytest.raises(quorb.GifFileError) as caught:
        quorb.write(missing, FRAMES)
    error = caught.value
    assert isinstance(error, OSError) and isinstance(error, quorb.GifError)
    assert error.identifier == "ZANTRO:GIF:overwriteFailure"
    assert error.filename == str(missing) and error.errno == errno.ENOENT
    with pytest.raises(quorb.GifFileError) as caught:
        quorb.append(tmp_path / "none.gif", FRAMES[0])
    assert caught.value.errno == errno.ENOENT and caught.value.identifier == "ZANTRO:GIF:appendFailure"
    for original in (error, quorb.GifError("ZANTRO:GIF:badDelayTime", "DelayTime must be numeric")):
        copy = pickle.loads(pickle.dumps(original))
        assert type(copy) is type(original)
        assert (copy.identifier, copy.message, str(copy)) == (original.identifier, original.message, str(original))
    assert pickle.loads(pickle.dumps(error)).errno == errno.ENOENT


def test_version():
    assert quorb.__version__.count(".") == 2


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "quorb", *map(str, args)], capture_output=True, text=True)


@pytest.mark.parametrize("args, words", [
    (["--delay", "abc"], "'abc' is not a number"),
    (["--delay", "1,x"], "is not a number, nor numbers separated by commas"),
    (["--position", "1"], "expected two numbers X,Y"),
    (["--delay", "70000"], "delay must be from 0 to 65535"),
    (["--disposal", "sideways"], "disposal must be 0 to 7"),
])
def test_command_line_speaks_of_bad_values(tmp_path, args, words):
    np.save(tmp_path / "f.npy", FRAMES)
    done = run_cli("write", tmp_path / "x.gif", tmp_path / "f.npy", *args)
    assert done.returncode != 0
    assert words in done.stderr
    assert "invalid" not in done.stderr


def test_command_line_per_frame_values_rgb_and_append_help(tmp_path):
    np.save(tmp_path / "f.npy", FRAMES)
    done = run_cli("write", tmp_path / "x.gif", tmp_path / "f.npy", "--disposal", "keep,background,1",
                   "--position", "0,0;1,1;2,2", "--duration", "25")
    assert done.returncode == 0, done.stderr
    np.save(tmp_path / "rgb.npy", photo_like())
    assert run_cli("write", tmp_path / "rgb.gif", tmp_path / "rgb.npy").returncode == 0
    with Image.open(tmp_path / "rgb.gif") as im:
        assert im.size == (128, 96)
    help_text = run_cli("append", "--help").stdout
    assert "one per frame" not in help_text



@pytest.mark.parametrize("disposal, accepted", [(0, True), ("none", True), (1, False),
                                                ("keep", False), ("background", False)])
def test_optimize_reads_the_disposal_as_given(tmp_path, disposal, accepted):
    # optimize sets the disposal itself; "none" is the same 0 as no disposal.
    stack = still_background()
    palette = np.random.default_rng(6).random((256, 3))
    if accepted:
        quorb.write(tmp_path / "x.gif", stack, palette, disposal=disposal, optimize=True)
        assert (tmp_path / "x.gif").read_bytes() == quorb.encode(stack, palette, optimize=True)
    else:
        with pytest.raises(ValueError, match="disposal"):
            quorb.write(tmp_path / "x.gif", stack, palette, disposal=disposal, optimize=True)


@pytest.mark.parametrize("color", [False, True], ids=["indexed", "color"])
@pytest.mark.parametrize("api", ["write", "Writer"])
def test_a_changed_rectangle_beyond_65535_is_refused(tmp_path, color, api):
    # The frame's place is allowed; the rectangle that changed, right of
    # it, would lie beyond what a GIF can place.
    stack = np.zeros((3, 4, 20), np.uint8)
    stack[1:, :, 12:] = 1
    frames = np.repeat(stack[..., None] * 200, 3, axis=3) if color else stack
    target = tmp_path / "x.gif"
    target.write_bytes(b"old")
    with pytest.raises(ValueError, match=r"position \+ the changed rectangle of (frame 1|a frame) "
                                         r"lies beyond 65535"):
        if api == "write":
            quorb.write(target, frames, optimize=True, position=(65530, 0))
        else:
            with quorb.Writer(target, MAP16 if not color else None, optimize=True,
                              lookahead=1) as gif:
                for frame in frames:
                    gif.add(frame, position=(65530, 0))
    assert target.read_bytes() == b"old"
    assert os.listdir(tmp_path) == ["x.gif"]
