"""quorb from Python: files decoded by Pillow, per-frame settings, zero
copies, errors, the command line, and byte-exact agreement with the files
the C++ host writes."""

import re
import subprocess
import sys
import tracemalloc

import numpy as np
import pytest
from PIL import Image

import quorb
from quorb import _calls, _host


def frames_of(path):
    """(indices or None, RGB, info) for every frame, as Pillow shows them."""
    out = []
    with Image.open(path) as im:
        for k in range(im.n_frames):
            im.seek(k)
            indices = np.array(im) if im.mode == "P" else None
            out.append((indices, np.array(im.convert("RGB")), dict(im.info), getattr(im, "disposal_method", 0)))
    return out


def as_bytes(palette):
    return (np.asarray(palette) * 255).astype(np.int64).astype(np.uint8)


def test_single_image_round_trip(tmp_path):
    rng = np.random.default_rng(1)
    frame = rng.integers(0, 200, (47, 61), dtype=np.uint8)
    palette = rng.random((200, 3))
    path = tmp_path / "one.gif"
    quorb.write(path, frame, palette, comment="one frame")
    [(indices, rgb, info, _)] = frames_of(path)
    np.testing.assert_array_equal(indices, frame)
    np.testing.assert_array_equal(rgb, as_bytes(palette)[frame])
    assert info["comment"] == b"one frame"
    assert "loop" not in info


@pytest.mark.parametrize("per_frame", [False, True])
def test_animation_round_trip(tmp_path, per_frame):
    rng = np.random.default_rng(2)
    frames = rng.integers(0, 16, (6, 30, 40), dtype=np.uint8)
    palettes = rng.integers(0, 256, (6, 16, 3), dtype=np.uint8)
    path = tmp_path / "anim.gif"
    quorb.write(path, frames, palettes if per_frame else palettes[0], delay=7, loop=0)
    decoded = frames_of(path)
    assert len(decoded) == 6
    for k, (_, rgb, info, _) in enumerate(decoded):
        page = palettes[k] if per_frame else palettes[0]
        np.testing.assert_array_equal(rgb, page[frames[k]])
        assert info["duration"] == 70
        assert info["loop"] == 0


def test_default_colormap_is_a_gray_ramp(tmp_path):
    frame = np.arange(256, dtype=np.uint8).reshape(16, 16)
    quorb.write(tmp_path / "gray.gif", frame)
    [(_, rgb, _, _)] = frames_of(tmp_path / "gray.gif")
    np.testing.assert_array_equal(rgb, np.repeat(frame[:, :, None], 3, axis=2))


def test_per_frame_delays_and_disposal(tmp_path):
    frames = np.stack([np.full((8, 8), k % 4, dtype=np.uint8) for k in range(5)])
    palette = np.array([[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255]], dtype=np.uint8)
    delays = [10, 20, 30, 40, 50]
    disposals = [1, 2, 1, 2, 1]
    path = tmp_path / "timed.gif"
    quorb.write(path, frames, palette, delay=delays, disposal=disposals, loop=3, comment="timed")
    decoded = frames_of(path)
    assert [info["duration"] for _, _, info, _ in decoded] == [d * 10 for d in delays]
    assert [disposal for _, _, _, disposal in decoded] == disposals
    assert decoded[0][2]["loop"] == 3
    assert decoded[0][2]["comment"] == b"timed"
    for k, (_, rgb, _, _) in enumerate(decoded):
        np.testing.assert_array_equal(rgb, palette[frames[k]])


def test_per_frame_positions_and_transparency(tmp_path):
    frames = np.ones((3, 4, 4), dtype=np.uint8)
    path = tmp_path / "moving.gif"
    quorb.write(path, frames, np.array([[0, 0, 0], [255, 255, 255]], dtype=np.uint8), indexed=True,
                position=[(0, 0), (2, 1), (4, 4)], transparent=[None, 0, 1], screen=(8, 8))
    raw = path.read_bytes()
    # Each appended frame carries its own image descriptor position.
    assert raw.count(b"\x2c\x02\x00\x01\x00\x04\x00\x04\x00") == 1
    assert raw.count(b"\x2c\x04\x00\x04\x00\x04\x00\x04\x00") == 1
    assert len(frames_of(path)) == 3


def test_hundred_frames_640x480_with_a_palette_each(tmp_path):
    rng = np.random.default_rng(3)
    count, height, width = 100, 480, 640
    y, x = np.mgrid[0:height, 0:width]
    frames = np.empty((count, height, width), dtype=np.uint8)
    for k in range(count):
        frames[k] = ((x + 2 * y + 3 * k) // 5 % 256).astype(np.uint8)
    palettes = rng.integers(0, 256, (count, 256, 3), dtype=np.uint8)
    path = tmp_path / "hundred.gif"
    quorb.write(path, frames, palettes, delay=4, loop=0)
    with Image.open(path) as im:
        assert im.n_frames == count
        for k in range(0, count, 9):
            im.seek(k)
            np.testing.assert_array_equal(np.array(im.convert("RGB")), palettes[k][frames[k]])


def test_append_uses_the_global_or_its_own_table(tmp_path):
    palette = np.array([[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255]], dtype=np.uint8)
    path = tmp_path / "grow.gif"
    first = np.zeros((5, 7), dtype=np.uint8)
    quorb.write(path, first, palette, loop=0)
    second = np.full((5, 7), 2, dtype=np.uint8)
    quorb.append(path, second, delay=12)
    own = np.array([[9, 9, 9], [90, 90, 90]], dtype=np.uint8)
    third = np.ones((5, 7), dtype=np.uint8)
    quorb.append(path, third, own)
    decoded = frames_of(path)
    assert len(decoded) == 3
    np.testing.assert_array_equal(decoded[1][1], palette[second])
    assert decoded[1][2]["duration"] == 120
    np.testing.assert_array_equal(decoded[2][1], own[third])


def test_a_large_c_order_stack_is_not_copied(tmp_path):
    # Each frame goes to the encoder as a view of the stack, which it reads
    # in place; and quorb.call hands the module the caller's arrays.
    frames = np.zeros((200, 480, 640), dtype=np.uint8)  # 61 MB
    frames[:, ::7, ::3] = 1
    palette = np.array([[0.0, 0.0, 0.0], [1.0, 1.0, 1.0]])
    tracemalloc.start()
    quorb.write(tmp_path / "big.gif", frames, palette)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert peak < 1 << 20, f"{peak} bytes allocated while writing"
    image = frames.transpose(2, 1, 0)[:, :, None, :]  # width x height x 1 x frames, Fortran order
    colormap = np.asfortranarray(palette.T)
    quorb.call(image, colormap, str(tmp_path / "called.gif"), 0, 0, 0, 0, -1, "", 0, 0, -1, [0, 0],
               [640, 480])
    addresses = _calls.last_call().addresses
    assert addresses[0] == image.ctypes.data, "the module read a copy of the frames"
    assert addresses[1] == colormap.ctypes.data, "the module read a copy of the palette"
    assert (tmp_path / "called.gif").read_bytes() == (tmp_path / "big.gif").read_bytes()


@pytest.mark.parametrize("make, identifier", [
    (lambda d: quorb.write(d / "missing" / "x.gif", np.zeros((2, 2), np.uint8)), "ZANTRO:GIF:overwriteFailure"),
    (lambda d: quorb.call(np.full((2, 2), 5, np.uint8), np.zeros((3, 4)), str(d / "x.gif"), 0, 0, 0,
                          0, -1, "", 0, 0, -1, [0, 0], [2, 2]), "ZANTRO:GIF:pixelValueTooLarge"),
    # write refuses such a frame itself (ValueError); the module's own check, through call.
    (lambda d: quorb.call(np.zeros((70000, 2), np.uint8), np.zeros((3, 1)), str(d / "x.gif"), 0, 0, 0,
                          0, -1, "", 0, 0, -1, [0, 0], [2, 2]), "ZANTRO:GIF:imageTooLarge"),
    (lambda d: quorb.call(np.zeros((0, 0), np.uint8), np.zeros((0, 0)), str(d / "x.gif"), 0, 0, 0, 0, -1,
                          "", 0, 0, -1, [0, 0], [1, 1]), "ZANTRO:GIF:emptyImageData"),
    (lambda d: quorb.append(d / "none.gif", np.zeros((2, 2), np.uint8)), "ZANTRO:GIF:appendFailure"),
    (lambda d: ((d / "text.gif").write_bytes(b"not a gif at all"),
                quorb.append(d / "text.gif", np.zeros((2, 2), np.uint8))), "ZANTRO:GIF:badAppendFormat"),
    (lambda d: quorb.call(*[np.zeros((1, 1))] * 13), "ZANTRO:GIF:wrongInputCount"),
    (lambda d: quorb.call(np.zeros((1, 1), np.uint8), np.zeros((0, 0)), "x.gif", 0, 0, 0, 0, -1, "", 0, 0, -1,
                          [0, 0], np.zeros((1, 3))), "ZANTRO:GIF:badScreenSize"),
    (lambda d: quorb.call(np.zeros((1, 1), np.uint8), np.zeros((0, 0)), "", 0, 0, 0, 0, -1, "", 0, 0, -1,
                          [0, 0], [1, 1]), "ZANTRO:GIF:badFilename"),
    (lambda d: quorb.call(np.zeros((1, 1), np.uint8), np.zeros((0, 0)), str(d / "x.gif"), 0,
                          np.zeros((1, 1), np.int32), 0, 0, -1, "", 0, 0, -1, [0, 0], [1, 1]),
     "ZANTRO:GIF:badUserInputType"),
])
def test_module_errors_raise_gif_error(tmp_path, make, identifier):
    with pytest.raises(quorb.GifError) as caught:
        make(tmp_path)
    assert caught.value.identifier == identifier
    assert caught.value.message
    assert _calls.last_call().buffers_left == 0


@pytest.mark.parametrize("damage", [
    lambda gif: gif[:-2],            # cut short, as by a full disk
    lambda gif: gif + b"\x00\n",     # bytes after the trailer
    lambda gif: gif[:6],             # the header alone
])
def test_append_refuses_a_file_not_ending_in_its_trailer(tmp_path, damage):
    path = tmp_path / "x.gif"
    quorb.write(path, np.zeros((3, 3), np.uint8))
    damaged = damage(path.read_bytes())
    path.write_bytes(damaged)
    with pytest.raises(quorb.GifError) as caught:
        quorb.append(path, np.zeros((3, 3), np.uint8))
    assert caught.value.identifier == "ZANTRO:GIF:badAppendFormat"
    assert path.read_bytes() == damaged


@pytest.mark.parametrize("make, error", [
    (lambda d: quorb.write(d / "x.gif", np.zeros((2, 2)), None), TypeError),
    (lambda d: quorb.write(d / "x.gif", np.zeros((0, 3), np.uint8)), ValueError),
    (lambda d: quorb.write(d / "x.gif", np.zeros((2, 2), np.uint8), np.zeros((257, 3))), ValueError),
    (lambda d: quorb.write(d / "x.gif", np.zeros((1, 2, 2, 5), np.uint8)), ValueError),
    (lambda d: quorb.write(d / "x.gif", np.zeros((3, 2, 2), np.uint8), delay=[1, 2]), ValueError),
    (lambda d: quorb.write(d / "x.gif", np.zeros((2, 2), np.uint8), np.zeros((4, 4))), ValueError),
    (lambda d: quorb.write(d / "x.gif", np.zeros((3, 2, 2), np.uint8), np.zeros((2, 4, 3))), ValueError),
    (lambda d: quorb.write(d / "x.gif", np.zeros((2, 2), np.uint8), np.array([["a", "b", "c"]])), TypeError),
    (lambda d: quorb.append(d / "x.gif", np.zeros((2, 2, 2), np.uint8)), ValueError),
    (lambda d: quorb.write(d / "x.gif", np.zeros((2, 2), np.uint8), delay="slow"), TypeError),
])
def test_python_argument_errors(tmp_path, make, error):
    with pytest.raises(error):
        make(tmp_path)
    assert not (tmp_path / "x.gif").exists()


# The bytes that the C++ host's module tests pin for three small calls.
ONE_RED_PIXEL = bytes.fromhex(
    "474946383961 0100010 0F00000 FF0000000000 21F90400000000 00 2C000000000100010000 0202440100 3B"
    .replace(" ", ""))


def test_call_matches_the_cpp_host(tmp_path):
    path = str(tmp_path / "red.gif")
    red = np.array([[1.0], [0.0], [0.0]])
    args = [np.zeros((1, 1), np.uint8), red, path, 0, 0, 0, 0, -1, "", 0, 0, -1, [0, 0], [1, 1]]
    quorb.call(*args)
    assert open(path, "rb").read() == ONE_RED_PIXEL

    args[1], args[3] = np.zeros((0, 0)), 1
    quorb.call(*args)
    assert open(path, "rb").read() == ONE_RED_PIXEL[:-1] + bytes.fromhex(
        "21F9040000000000" "2C00000000010001 0000".replace(" ", "") + "08040001040400" "3B")

    anim = np.zeros((1, 1, 1, 2), np.uint8, order="F")
    anim[0, 0, 0, 1] = 1
    pages = np.zeros((3, 1, 2), order="F")
    pages[0, 0, 0], pages[2, 0, 1] = 1.0, 1.0
    quorb.call(anim, pages, path, 0, 0, 0, 10, -1, "Hi", 0, 0, 0, [0, 0], [1, 1])
    assert open(path, "rb").read().hex().upper() == (
        "474946383961" "01000100F00000" "FF0000000000" "21FE0248690" "0"
        "21FF0B4E45545343415045322E300301000000"
        "21F904000A000000" "2C00000000010001 0000".replace(" ", "") + "0202440100"
        "21F904000A000000" "2C00000000010001 0080".replace(" ", "") + "0000FF000000" "02024C0100" "3B")


def test_write_is_call_in_numpy_order(tmp_path):
    rng = np.random.default_rng(4)
    frames = rng.integers(0, 8, (3, 5, 9), dtype=np.uint8)
    palette = rng.random((8, 3))
    quorb.write(tmp_path / "w.gif", frames, palette, delay=3, loop=1, comment="c")
    quorb.call(np.asfortranarray(frames.transpose(2, 1, 0)[:, :, None, :]), palette.T.copy(order="F"),
               str(tmp_path / "c.gif"), 0, 0, 0, 3, -1, "c", 0, 0, 1, [0, 0], [9, 5])
    assert (tmp_path / "w.gif").read_bytes() == (tmp_path / "c.gif").read_bytes()


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "quorb", *map(str, args)], capture_output=True, text=True)


def test_command_line(tmp_path):
    frames = np.stack([np.full((4, 6), k, dtype=np.uint8) for k in range(3)])
    np.save(tmp_path / "frames.npy", frames)
    np.save(tmp_path / "map.npy", np.array([[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255]], np.uint8))
    out = tmp_path / "cli.gif"
    done = run_cli("write", out, tmp_path / "frames.npy", "--colormap", tmp_path / "map.npy",
                   "--delay", "5,10,15", "--loop", "0", "--comment", "from the shell")
    assert done.returncode == 0, done.stderr
    decoded = frames_of(out)
    assert [info["duration"] for _, _, info, _ in decoded] == [50, 100, 150]
    assert decoded[0][2]["comment"] == b"from the shell"

    np.save(tmp_path / "one.npy", np.full((4, 6), 3, np.uint8))
    assert run_cli("append", out, tmp_path / "one.npy", "--delay", "20").returncode == 0
    assert len(frames_of(out)) == 4

    assert run_cli("demo", tmp_path / "demo.gif").returncode == 0
    assert len(frames_of(tmp_path / "demo.gif")) == 30

    failed = run_cli("write", tmp_path / "no" / "x.gif", tmp_path / "frames.npy")
    assert failed.returncode == 1 and "ZANTRO:GIF:overwriteFailure" in failed.stderr
    for command in ("write", "append", "demo"):
        assert run_cli(command, "--help").returncode == 0


def test_the_extension_gives_the_arguments_in_their_places(tmp_path):
    # A malformed value at each place is reported under the name the
    # extension gives for that place.
    names = [module for _, module in _host.ARGUMENTS]
    assert len(names) == 14
    valid = [np.zeros((1, 1), np.uint8), np.ones((3, 1)), str(tmp_path / "x.gif"), 0, 0, 0, 0, -1, "", 0, 0,
             -1, [0, 0], [1, 1]]
    for place in range(3, 14):
        args = list(valid)
        args[place] = np.zeros((3, 3)) if place != 8 else np.zeros((1, 1))
        with pytest.raises(quorb.GifError) as caught:
            quorb.call(*args)
        assert caught.value.message.startswith(names[place]), (place, caught.value.message)
    assert set(_host.FILE_ERRORS) == {"ZANTRO:GIF:overwriteFailure", "ZANTRO:GIF:appendFailure",
                                      "ZANTRO:GIF:badAppendFormat", "ZANTRO:GIF:writeFailure"}


def test_call_lists_the_arguments_in_their_order():
    listed = re.findall(r"^ *(\d+)\. ([^:]+):", quorb.call.__doc__, re.M)
    assert listed == [(str(k), module) for k, (_, module) in enumerate(_host.ARGUMENTS)]
    assert "docs/reference.md" in quorb.call.__doc__


def c_order(dtype):
    values = np.arange(6).reshape(3, 2)
    return (values % 2 if dtype == np.bool_ else values).astype(dtype)


# What quorb.call makes of a value, as its docstring says: (value, the
# dtype it is passed as, its shape (the module sees fewer than 2 dimensions
# as 1 by n), passed without a copy).
HOST_FORMS = {
    "a Python int": (5, np.float64, (1, 1), False),
    "a bool": (True, np.float64, (1, 1), False),
    "a float": (2.5, np.float64, (1, 1), False),
    "a NumPy int32 scalar": (np.int32(5), np.float64, (1, 1), False),
    "a NumPy float32 scalar": (np.float32(0.5), np.float64, (1, 1), False),
    "a NumPy bool scalar": (np.bool_(True), np.float64, (1,), False),
    "a list of ints": ([3, 4], np.float64, (2,), False),
    **{f"{np.dtype(t).name} in Fortran order": (np.asfortranarray(c_order(t)), t, (3, 2), True)
       for t in (np.float64, np.uint8, np.int32, np.float32)},
    **{f"{np.dtype(t).name} in C order": (c_order(t), t, (3, 2), False)
       for t in (np.float64, np.uint8, np.int32, np.float32)},
    **{f"{np.dtype(t).name}": (c_order(t), np.float64, (3, 2), False)
       for t in (np.int64, np.int8, np.int16, np.uint16, np.uint64, np.float16, np.bool_)},
    "big-endian float64": (c_order(">f8"), np.float64, (3, 2), False),
}


@pytest.mark.parametrize("case", HOST_FORMS)
def test_call_passes_values_as_its_docstring_says(case):
    value, dtype, shape, same_memory = HOST_FORMS[case]
    passed = _calls.host_argument(value)
    assert passed.dtype == np.dtype(dtype) and passed.dtype.isnative
    assert passed.shape == shape and passed.flags.f_contiguous
    np.testing.assert_array_equal(passed, np.asarray(value, dtype=np.float64).reshape(shape))
    assert np.shares_memory(passed, value) if same_memory else not np.may_share_memory(passed, value)


def test_call_gives_the_module_arrays_of_their_own_type(tmp_path):
    path = str(tmp_path / "x.gif")
    args = [np.zeros((1, 1), np.uint8), np.asfortranarray(np.ones((3, 2))), path, 0, 0, 0, 7, -1, "é",
            0, 0, -1, [0, 0], [1, 1]]
    quorb.call(*args)
    # The Fortran-order colormap read where it lies; str as UTF-8.
    assert _calls.last_call().addresses[1] == args[1].ctypes.data
    assert b"\x21\xfe\x02\xc3\xa9\x00" in open(path, "rb").read()
    for place, value, identifier in [(6, np.array([[5]], np.int32), "badDelayTimeType"),
                                     (6, np.array([[5]], np.float32), "badDelayTimeType"),
                                     (1, np.ones((3, 2), np.float32), "badColormapType"),
                                     (0, np.zeros((1, 1), np.int64), "badDatatype")]:
        with pytest.raises(quorb.GifError) as caught:
            quorb.call(*args[:place], value, *args[place + 1:])
        assert caught.value.identifier == "ZANTRO:GIF:" + identifier, (place, value.dtype)
    # int64 and float16 become float64, which the module takes.
    quorb.call(*args[:6], np.array([[7]], np.int64), *args[7:])
    quorb.call(*args[:1], np.ones((3, 2), np.float16), *args[2:])
    with pytest.raises(TypeError, match="complex128"):
        quorb.call(*args[:6], np.array([[7j]]), *args[7:])
