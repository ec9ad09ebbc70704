"""Frames as they come: quorb.Writer and write() of iterables make the file
that write() makes of the same frames in a stack, keep the old file on any
failure, and stream RGB(A) frames with a palette from the first frames."""

import gc
import hashlib
import io
import os
import subprocess
import sys
import time

import numpy as np
import pytest
from PIL import Image

import quorb

from test_checks import decoded_rgb, photo_like, psnr, still_background
from test_color import as_rgba, by_giflib, by_pillow, psnr_per_frame, scene

RNG = np.random.default_rng(11)
STACK = RNG.integers(0, 16, (5, 12, 20), dtype=np.uint8)
MAP16 = RNG.random((16, 3))
PAGES = RNG.integers(0, 256, (5, 16, 3), dtype=np.uint8)
# Noise of 256 grays in which frame 2 repeats frame 1 and frame 4 changes a
# little; every index in both frames of EVERY_INDEX.
NOISE = np.random.default_rng(3).integers(0, 256, (6, 16, 24), dtype=np.uint8)
NOISE[2] = NOISE[1]
NOISE[4, 3:6, 5:9] = 7
EVERY_INDEX = np.stack([np.arange(256, dtype=np.uint8).reshape(16, 16),
                        np.arange(256, dtype=np.uint8)[::-1].reshape(16, 16)])
FILE_SETTINGS = ("loop", "comment", "screen", "background", "aspect", "user_input", "optimize")

# (frames, colormap, settings): each a file that write makes in a stack.
CASES = {
    "one call": (STACK, MAP16, dict(delay=5, loop=0, comment="streamed")),
    "a frame alone": (STACK[:1], MAP16, dict(loop=2)),
    "grays": (STACK * 16, None, dict()),
    "a bool mask": (STACK > 7, None, dict(delay=3)),
    "settings per frame": (STACK, MAP16, dict(delay=[1, 2, 3, 4, 5], disposal=[0, 1, 2, 3, "keep"],
                                              transparent=[None, 1, 2, None, 15],
                                              position=[(0, 0), (1, 2), (3, 4), (0, 0), (5, 5)],
                                              screen=(40, 30), background=3, aspect=49, user_input=True)),
    "a table per frame": (STACK, PAGES, dict(delay=2)),
    "duration carried": (STACK, MAP16, dict(duration=33)),
    "durations per frame": (STACK, MAP16, dict(duration=[100, 15, 15, 7, 3])),
    "optimize": (still_background(12, 64) % 16, MAP16, dict(optimize=True, delay=4)),
    "optimize, a table per frame": (np.concatenate([STACK, STACK[::-1]]) % 8,
                                    RNG.integers(0, 256, (10, 8, 3)), dict(optimize=True)),
    "optimize at a position": (STACK, MAP16, dict(optimize=True, position=(7, 9), screen=(40, 40))),
    "optimize, grays and the file's settings": (
        NOISE, None, dict(optimize=True, loop=0, user_input=True, comment=b"x",
                          duration=[10, 20, 30, 40, 50, 60])),
    "optimize, no index to spare": (EVERY_INDEX, None, dict(optimize=True)),
    "optimize, frames that stand still": (np.repeat(STACK[:1], 4, axis=0), MAP16, dict(optimize=True)),
    "optimize, a bool mask": (STACK > 7, None, dict(optimize=True, delay=2)),
    "optimize, tables of the same colors": (
        np.stack([STACK[0], (STACK[0] + 1) % 16, STACK[1]]),
        np.stack([MAP16, np.roll(MAP16, -1, axis=0), MAP16]), dict(optimize=True)),
}
# What each case writes, as it has written it (sha256).
DIGESTS = {
    'one call': "99cd9db037dc99f71c15d179156b402806fa01fa2bb82af12a918594716b6a26",
    'a frame alone': "930ce6ae1e6231c077acf9356ffc78f9296012b2edb70a7238d01ac8b57b7b04",
    'grays': "22db8d17c57bbdfa4cebda565ab3dee42c6db76a952d0d7b65228eab5830b8d4",
    'a bool mask': "805e8d7d8ea053b10421532558e67d6ac7d210098dbbaeec3649a71d4743032b",
    'settings per frame': "72702c2e4d7270caf1a178d9a5b75785536f0adabb8da2e20ea3f9bef8cde808",
    'a table per frame': "128c837634307d66abace393e95c04d468dad84b272647478fdc7224f3305a1d",
    'duration carried': "307b45fd33b9f875562de75f0f78c296d403cfc7005b388109dea6ec2cb17a05",
    'durations per frame': "3aa55e992eb3beae2102d154b4e6d747e211671b83cc61c2025e6c80d98aff27",
    'optimize': "e8c065fe500b58f18bd4f9390bf3e9f08972b5815216b093e8563b1c93df678c",
    'optimize, a table per frame': "ba77b8545255a43aacde00491d68e1f397e090c5557328a73863bcf3c0da6d84",
    'optimize at a position': "e0991521ba5ddbb9123755e6d91a3fb482a9d635577503595a52c639e1e7dda1",
    "optimize, grays and the file's settings": "b98d9e53f53e923868bd623f352b15c587ef9e723e63873224aac35e807650fb",
    'optimize, no index to spare': "6d4fda584f9b0cef0b9ecb7318b193ddec84381cd6eb26905e15fe6588c7c7bb",
    'optimize, frames that stand still': "a56eb0bee0067a1b2c0fe70c35d9e7186b09e624b132d9813fce6e41096a7a1b",
    'optimize, a bool mask': "166a310777f3da386eeb377b3a78f26cea8feff5542034cf0fbff4b446049efe",
    'optimize, tables of the same colors': "7f5dec7077c6dc5c3ecc2696783ed54534a530a54a5224083839ec05e949f704",
}


def by_writer(file, frames, colormap, settings):
    """The frames through a Writer, each with its own settings."""
    file_settings = {k: v for k, v in settings.items() if k in FILE_SETTINGS}
    pages = colormap is not None and np.asarray(colormap).ndim == 3
    with quorb.Writer(file, None if pages else colormap, **file_settings) as gif:
        for k, frame in enumerate(frames):
            own = {}
            for name, value in settings.items():
                if name in FILE_SETTINGS:
                    continue
                each = isinstance(value, list)
                own[name] = value[k] if each else value
            gif.add(frame, colormap[k] if pages else None, **own)


@pytest.mark.parametrize("case", CASES)
def test_a_writer_and_an_iterable_make_the_file_write_makes(tmp_path, case):
    frames, colormap, settings = CASES[case]
    expected = quorb.encode(frames, colormap, **settings)
    assert hashlib.sha256(expected).hexdigest() == DIGESTS[case]
    by_writer(tmp_path / "w.gif", frames, colormap, settings)
    assert (tmp_path / "w.gif").read_bytes() == expected
    buffer = io.BytesIO()
    by_writer(buffer, frames, colormap, settings)
    assert buffer.getvalue() == expected
    assert quorb.encode((f for f in frames), colormap, **settings) == expected
    assert quorb.encode(list(frames), colormap, **settings) == expected
    assert os.listdir(tmp_path) == ["w.gif"]


def test_a_writer_reads_each_frame_when_it_is_added():
    # The caller's array is copied: drawing the next frame into it does not
    # change the frames already added.
    buffer, canvas = io.BytesIO(), np.zeros((12, 20), np.uint8)
    with quorb.Writer(buffer, MAP16) as gif:
        for frame in STACK:
            canvas[...] = frame
            gif.add(canvas)
    assert buffer.getvalue() == quorb.encode(STACK, MAP16)


def make_writer_fail(target, how):
    if how == "exception in the block":
        with quorb.Writer(target, MAP16) as gif:
            gif.add(STACK[0])
            gif.add(STACK[1])
            raise RuntimeError("the simulation broke")
    if how == "a bad value":
        with quorb.Writer(target, MAP16) as gif:
            gif.add(STACK[0])
            gif.add(STACK[1], delay=-1)
    if how == "a bad shape":
        with quorb.Writer(target, MAP16) as gif:
            gif.add(STACK[0])
            gif.add(STACK[1, :5])
    if how == "an error of the module":
        with quorb.Writer(target, MAP16) as gif:
            gif.add(STACK[0])
            gif.add(np.full((12, 20), 20, np.uint8))  # beyond the 16 colors
            gif.add(STACK[2])
    if how == "no frames":
        quorb.Writer(target, MAP16).close()
    if how == "a generator that fails":
        def frames():
            yield STACK[0]
            raise RuntimeError("no more")
        quorb.write(target, frames(), MAP16)
    if how == "more delays than frames":
        quorb.write(target, iter(STACK), MAP16, delay=[1, 2, 3, 4, 5, 6])


@pytest.mark.parametrize("how, error, words", [
    ("exception in the block", RuntimeError, "simulation broke"),
    ("a bad value", ValueError, "frame 1: delay must be from 0 to 65535"),
    ("a bad shape", ValueError, "frame 1: every frame must have the first frame's shape"),
    ("an error of the module", quorb.GifError, "pixelValueTooLarge"),
    ("no frames", ValueError, "at least one frame"),
    ("a generator that fails", RuntimeError, "no more"),
    ("more delays than frames", ValueError, "delay has 6 values for 5 frames"),
])
def test_a_failed_writer_keeps_the_old_file(tmp_path, how, error, words):
    target = tmp_path / "x.gif"
    target.write_bytes(b"old")
    with pytest.raises(error) as caught:
        make_writer_fail(target, how)
    assert words in str(caught.value)
    assert target.read_bytes() == b"old"
    assert os.listdir(tmp_path) == ["x.gif"]  # the temporary file is gone


def test_a_writer_after_a_bad_frame_or_close(tmp_path):
    gif = quorb.Writer(tmp_path / "x.gif", MAP16)
    gif.add(STACK[0])
    with pytest.raises(TypeError):
        gif.add(STACK[1].astype(float))
    with pytest.raises(ValueError, match="closed"):
        gif.add(STACK[2])
    assert os.listdir(tmp_path) == []
    with quorb.Writer(tmp_path / "y.gif", MAP16) as gif:
        gif.add(STACK[0])
    gif.close()  # again: nothing
    with pytest.raises(ValueError, match="closed"):
        gif.add(STACK[1])
    assert os.listdir(tmp_path) == ["y.gif"]


def test_a_writer_dropped_unclosed_writes_nothing(tmp_path):
    gif = quorb.Writer(tmp_path / "x.gif", MAP16)
    gif.add(STACK[0])
    del gif
    gc.collect()
    for _ in range(100):  # the thread drops the file when its call returns
        if not os.listdir(tmp_path):
            break
        time.sleep(0.01)
    assert os.listdir(tmp_path) == []


def test_a_writer_raises_file_errors_when_made(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        quorb.Writer(tmp_path / "missing" / "x.gif")
    assert isinstance(caught.value, quorb.GifFileError)


def test_rgb_frames_stream_with_a_palette_from_the_first_frames(tmp_path):
    clip = photo_like(frames=12)
    buffer = io.BytesIO()
    with quorb.Writer(buffer, lookahead=4) as gif:
        for frame in clip:
            gif.add(frame, duration=40)
    decoded = decoded_rgb(buffer.getvalue())
    assert decoded.shape == clip.shape
    assert psnr(decoded, clip) > 27
    assert psnr(decoded, clip) > psnr(decoded_rgb(quorb.encode(clip)), clip) - 1.5


@pytest.mark.parametrize("alpha", [False, True])
def test_rgb_frames_within_the_lookahead_give_the_file_write_gives(alpha):
    clip = photo_like(frames=5, alpha=alpha)
    buffer = io.BytesIO()
    with quorb.Writer(buffer, lookahead=5, loop=0) as gif:
        for frame in clip:
            gif.add(frame, duration=50)
    assert buffer.getvalue() == quorb.encode(clip, duration=50, loop=0)


@pytest.mark.parametrize("channels", [1, 2], ids=["gray", "gray and alpha"])
def test_gray_frames_one_at_a_time_are_read_as_a_stack_of_them(channels):
    # 256 levels of gray and a transparent band that moves (with alpha).
    clip = scene(frames=6, channels=channels)
    expected = quorb.encode(clip, duration=40)
    assert quorb.encode(list(clip), duration=40) == expected
    assert quorb.encode((f for f in clip), duration=40) == expected
    buffer = io.BytesIO()
    with quorb.Writer(buffer, lookahead=len(clip)) as gif:
        for frame in clip:
            gif.add(frame, duration=40)
    assert buffer.getvalue() == expected
    # Past the lookahead, as gray shown (transparent where alpha is low).
    buffer = io.BytesIO()
    with quorb.Writer(buffer, lookahead=2) as gif:
        for frame in clip:
            gif.add(frame)
    shown, wanted = by_pillow(buffer.getvalue()), as_rgba(clip)
    np.testing.assert_array_equal(shown[..., 3], wanted[..., 3])
    assert min(psnr_per_frame(shown, wanted)) > 30


def test_a_late_color_gets_a_table_of_its_own():
    # Gray frames, then red ones the first frames' palette has no color for.
    gray = np.repeat(photo_like(frames=6).mean(axis=3, keepdims=True).astype(np.uint8), 3, axis=3)
    red = np.zeros_like(gray[:3])
    red[..., 0] = np.linspace(50, 250, red.shape[2])[None, None, :]
    clip = np.concatenate([gray, red])
    buffer = io.BytesIO()
    with quorb.Writer(buffer, lookahead=3, dither=False) as gif:
        for frame in clip:
            gif.add(frame)
    decoded = decoded_rgb(buffer.getvalue())
    for k in range(len(clip)):
        assert psnr(decoded[k], clip[k]) > 30, k


def test_rgba_frames_stream_transparent_where_alpha_is_low():
    clip = photo_like(frames=5, alpha=True)
    buffer = io.BytesIO()
    with quorb.Writer(buffer, lookahead=2) as gif:
        for frame in clip:
            gif.add(frame)
    with Image.open(io.BytesIO(buffer.getvalue())) as im:
        for k in range(im.n_frames):
            im.seek(k)
            np.testing.assert_array_equal(np.array(im.convert("RGBA"))[..., 3] == 0, clip[k, ..., 3] < 128)


def moving_band(frames=16, height=20, width=24):
    """Few colors that change from frame to frame (a small square moves and
    turns), over which a band of low alpha moves to the right on four
    frames of every six; the rest are opaque. Alpha 127 is below the
    threshold, 128 is not."""
    clip = np.full((frames, height, width, 4), 255, np.uint8)
    clip[..., :3] = [200, 40, 40]
    clip[:, 0, :, 3] = 128
    for f in range(frames):
        clip[f, 2:6, 2 + f % 8:6 + f % 8, :3] = [30, 30 + 10 * f, 220]
        if f % 6 < 4:
            clip[f, 8:, f:f + 5, 3] = 127
    return clip


@pytest.mark.parametrize("lookahead, optimize",
                         [(8, None), (15, None), (16, None), (3, True), (15, True), (16, True),
                          (8, False), (1, None)])
def test_rgba_frames_whose_alpha_moves_decode_transparent_where_alpha_is_low(tmp_path, lookahead,
                                                                            optimize):
    """Pixels that turn transparent show nothing, not the frame before,
    however many frames the lookahead holds; within it the file is
    write's."""
    clip = moving_band()
    path = tmp_path / "band.gif"
    with quorb.Writer(path, loop=0, lookahead=lookahead, optimize=optimize) as gif:
        for frame in clip:
            gif.add(frame, delay=4)
    clear = clip[..., 3] < 128
    for decoded in (by_giflib(path), by_pillow(path.read_bytes())):
        assert decoded.shape == clip.shape
        np.testing.assert_array_equal(decoded[..., 3] == 0, clear)
        # Past the lookahead, a color near the table's may be drawn with it.
        near = 0 if lookahead >= len(clip) else 10
        assert np.abs(decoded[..., :3][~clear].astype(int) - clip[..., :3][~clear]).max() <= near
    if lookahead >= len(clip):
        assert path.read_bytes() == quorb.encode(clip, delay=4, loop=0, optimize=optimize)


def test_a_streamed_frame_before_one_that_clears_pixels_must_restore_the_background():
    clip = moving_band(frames=6)
    with pytest.raises(ValueError, match=r"frame 1 turns pixels transparent, so frame 0 must "
                                         r"restore the background \(disposal 2\), not 1"):
        with quorb.Writer(io.BytesIO(), lookahead=2, optimize=False) as gif:
            for frame in clip:
                gif.add(frame, disposal=1)


@pytest.mark.parametrize("given", [dict(disposal=[0] * 6 + [1] + [0] * 7),
                                   dict(position=[(0, 0)] * 6 + [(2, 1)] * 8)],
                         ids=["a disposal of its own", "another place"])
def test_streamed_differences_go_on_after_a_frame_of_its_own(given):
    """Past the lookahead, a frame that gives a disposal or lies elsewhere
    is drawn whole, and the frame after it; the frames after those are
    differences again: the frames shown are those of whole frames, in a
    smaller file."""
    clip = np.repeat(photo_like(frames=1)[None], 14, axis=0)
    for k in range(len(clip)):
        clip[k, 10:20, 5 * k:5 * k + 8] = [250, 20, 20]
    files = {}
    for optimize in (None, False):
        buffer = io.BytesIO()
        with quorb.Writer(buffer, lookahead=3, optimize=optimize, screen=(140, 100)) as gif:
            for k, frame in enumerate(clip):
                gif.add(frame, **{name: value[k] for name, value in given.items()})
        files[optimize] = buffer.getvalue()
    np.testing.assert_array_equal(by_pillow(files[None]), by_pillow(files[False]))
    assert len(files[None]) < 0.5 * len(files[False])


@pytest.mark.parametrize("lookahead", [3, 8])
def test_optimize_takes_rgba_frames_with_transparent_pixels(lookahead):
    clip = np.full((3, 5, 6, 4), 255, np.uint8)
    clip[:, 0, 0, 3] = 0
    clip[1, 2:4, 2:5, :3] = [10, 200, 30]
    buffer = io.BytesIO()
    with quorb.Writer(buffer, optimize=True, lookahead=lookahead) as gif:
        for frame in clip:
            gif.add(frame)
    assert buffer.getvalue() == quorb.encode(clip, optimize=True)


@pytest.mark.parametrize("settings", [dict(dither="bogus"), dict(dither=2), dict(optimize="yes"),
                                      dict(background=256), dict(background="0"),
                                      dict(alpha_threshold=300), dict(loop=-2),
                                      dict(aspect=256), dict(screen=(1, 2, 3)), dict(comment=5),
                                      dict(indexed="no"), dict(quality=0), dict(quality=1.5),
                                      dict(palette="local"), dict(lossy=101), dict(lossy="5")])
def test_a_writer_checks_its_settings_when_made(tmp_path, settings):
    """The error write gives for the same setting, before any file is made
    (for the background, whose bound is the first frame's table, that of a
    table of 256 colors)."""
    frames = np.zeros((2, 4, 4, 3), np.uint8)
    with pytest.raises((TypeError, ValueError)) as wanted:
        quorb.encode(frames, **settings)
    target = tmp_path / "x.gif"
    with pytest.raises(type(wanted.value)) as caught:
        quorb.Writer(target, **settings)
    if "background" in settings:
        assert str(caught.value).startswith("background must be")
    else:
        assert str(caught.value) == str(wanted.value)
    assert list(tmp_path.iterdir()) == []


def streamed_bytes(clip, **settings):
    buffer = io.BytesIO()
    with quorb.Writer(buffer, lookahead=2, **settings) as gif:
        for frame in clip:
            gif.add(frame, delay=4)
    return buffer.getvalue()


def test_a_writers_quality_and_lossy_mean_what_they_mean_for_write(tmp_path):
    """Past the lookahead too: a lower quality and lossy LZW write fewer
    bytes, which giflib and Pillow decode alike, within what they give up."""
    clip = photo_like(frames=12)
    files = {name: streamed_bytes(clip, **settings) for name, settings in (
        ("defaults", {}), ("quality 30", dict(quality=30)), ("lossy 60", dict(lossy=60)))}
    assert len(files["quality 30"]) < 0.8 * len(files["defaults"])
    assert len(files["lossy 60"]) < 0.9 * len(files["defaults"])
    for name, data in files.items():
        path = tmp_path / "x.gif"
        path.write_bytes(data)
        shown = by_pillow(data)
        np.testing.assert_array_equal(by_giflib(path), shown)
        assert min(psnr_per_frame(shown, as_rgba(clip))) > (18 if name == "quality 30" else 27), name


@pytest.mark.parametrize("settings", [dict(lossy=100), dict(lossy=100, dither="ordered"),
                                      dict(quality=1, dither="diffusion")],
                         ids=lambda s: ",".join(f"{k}={v}" for k, v in s.items()))
def test_a_streamed_clip_of_few_colors_stays_exact(settings):
    # Tiles of six colors that move: the table holds them exactly, and no
    # setting dithers them or takes one for another.
    colors = np.array([[10, 20, 30], [200, 40, 40], [40, 200, 40], [250, 250, 250], [0, 0, 0],
                       [128, 128, 0]], np.uint8)
    clip = colors[np.stack([(np.add.outer(np.arange(24) // 4, np.arange(32) // 4) + k) % 6
                            for k in range(12)])]
    np.testing.assert_array_equal(by_pillow(streamed_bytes(clip, **settings))[..., :3], clip)


def test_lossy_is_for_color_frames():
    with pytest.raises(ValueError, match="lossy is for color frames"):
        with quorb.Writer(io.BytesIO(), MAP16, lossy=10) as gif:
            gif.add(STACK[0])


def test_an_unclosed_writer_at_exit_leaves_nothing(tmp_path):
    # The interpreter exits at once, without the file or its temporary.
    script = ("import sys, numpy as np, quorb\n"
              "gif = quorb.Writer(sys.argv[1])\n"
              "gif.add(np.zeros((8, 8), np.uint8))\n")
    start = time.monotonic()
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "x.gif")], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert time.monotonic() - start < 30
    assert os.listdir(tmp_path) == []


def test_ctrl_c_while_a_writer_waits(tmp_path):
    # add() waits while frames queue up behind a slow one (serial, 8192 x
    # 8192 noise); Ctrl-C there is raised while frames are still to come
    # (told by the frame count, not by timing), and by exit the thread has
    # ended and removed its files.
    target = tmp_path / "x.gif"
    target.write_bytes(b"old")
    script = ("import atexit, os, signal, sys, threading, time\n"
              "import numpy as np, quorb\n"
              "folder = os.path.dirname(sys.argv[1])\n"
              "atexit.register(lambda: print('at-exit', threading.active_count(), sorted(os.listdir(folder))))\n"
              "frame = np.random.default_rng(0).integers(0, 256, (8192, 8192), dtype=np.uint8)\n"
              "sent = []\n"
              "def interrupt():\n"
              "    sent.append(time.monotonic())\n"
              "    os.kill(os.getpid(), signal.SIGINT)\n"
              "threading.Timer(0.3, interrupt).start()\n"
              "try:\n"
              "    with quorb.Writer(sys.argv[1]) as gif:\n"
              "        for k in range(40):\n"
              "            gif.add(frame)\n"
              "    print('finished')\n"
              "except KeyboardInterrupt:\n"
              "    print('interrupted', k < 39)\n")
    done = subprocess.run([sys.executable, "-c", script, str(target)], capture_output=True, text=True,
                          env={**os.environ, "QUORB_THREADS": "1"}, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["interrupted", "True", "at-exit", "1", "['x.gif']"]
    assert target.read_bytes() == b"old"


def test_a_writer_on_a_thread_goes_on_after_the_main_thread_ends(tmp_path):
    # Slow frames on a thread of the caller's own, the main thread already
    # ended: the file is written whole.
    script = ("import sys, threading, time, numpy as np, quorb\n"
              "def render():\n"
              "    with quorb.Writer(sys.argv[1]) as gif:\n"
              "        for k in range(4):\n"
              "            time.sleep(0.2)\n"
              "            gif.add(np.full((8, 8), k, np.uint8))\n"
              "threading.Thread(target=render).start()\n")
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "x.gif")], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "x.gif").read_bytes() == quorb.encode(np.arange(4, dtype=np.uint8)[:, None, None]
                                                             * np.ones((4, 8, 8), np.uint8))
    assert os.listdir(tmp_path) == ["x.gif"]
