"""The cases of tests/encoder_colors_test.cpp written by the Python package: prints
each case's name and the SHA-256 of the file quorb.write makes of it.

    PYTHONPATH=build/python /usr/bin/python3 tests/encoder_cases.py

The frames are made by the same formulas as in encoder_colors_test.cpp, so that the
digests pinned there for indexed frames (optimize=True) can be checked
against the package, and the color cases compared with it."""

import hashlib
import io

import numpy as np

import quorb


def indexed(frames, height, width, colors, still=False):
    """A block of index (k % colors) moving over stripes of the table."""
    out = np.zeros((frames, height, width), np.uint8)
    for k in range(frames):
        for y in range(height):
            for x in range(width):
                value = (x // 3 + y // 2) % colors
                move = 0 if still else k
                if move * 2 <= x < move * 2 + 4 and 2 <= y < 6:
                    value = (k + 1) % colors
                out[k, y, x] = value
    return out


def table(colors, shift=0):
    return np.array([[(37 * ((i + shift) % colors) + 11) % 256,
                      (91 * ((i + shift) % colors) + 5) % 256,
                      (53 * ((i + shift) % colors) + 200) % 256] for i in range(colors)],
                    np.uint8)


def rotated(stack, colors, shifts):
    """Each frame's indices for a table rotated by shifts[k]: the same colors."""
    return np.stack([(stack[k].astype(int) - shifts[k]) % colors
                     for k in range(len(stack))]).astype(np.uint8)


def color(frames, height, width, channels, kind):
    out = np.zeros((frames, height, width, channels), np.uint8)
    few = [(10, 20, 30), (200, 40, 40), (40, 200, 40), (250, 250, 250), (0, 0, 0)]
    for k in range(frames):
        for y in range(height):
            for x in range(width):
                if kind == "few":
                    rgb = few[(x // 4 + y // 4 + (k if x < 8 else 0)) % 5]
                else:
                    dx, dy = x - 4 - 3 * k, y - height // 2
                    if dx * dx + dy * dy < 16:
                        rgb = (250, 200 + (x + k) % 5, 40)
                    else:
                        rgb = (x * 255 // (width - 1), y * 255 // (height - 1),
                               (x * y + 3 * k) % 256)
                alpha = 0 if ((x + 2 * k) % 7 == 0 and y > 3) else 255
                if channels == 1:
                    px = [rgb[0]]
                elif channels == 2:
                    px = [rgb[0], alpha]
                elif channels == 3:
                    px = list(rgb)
                else:
                    px = list(rgb) + [alpha]
                out[k, y, x] = px
    return out


def cases():
    moving = indexed(6, 12, 20, 5)
    yield "indexed_global", dict(frames=moving, colormap=table(5), optimize=True)
    yield "indexed_two_colors", dict(frames=indexed(4, 8, 12, 2), colormap=table(2),
                                     optimize=True)
    yield "indexed_still", dict(frames=indexed(3, 8, 12, 5, still=True), colormap=table(5),
                                optimize=True)
    shifts = [0, 1, 1, 2, 0, 3]
    pages = np.stack([table(5, s) for s in shifts])
    yield "indexed_pages", dict(frames=rotated(moving, 5, shifts), colormap=pages,
                                optimize=True)
    yield "indexed_placed", dict(frames=moving, colormap=table(5), optimize=True,
                                 position=(5, 7), screen=(40, 30), loop=0,
                                 delay=[1, 2, 3, 4, 5, 6])
    yield "indexed_one", dict(frames=moving[:1], colormap=table(5), optimize=True)
    yield "color_scene", dict(frames=color(6, 16, 24, 3, "scene"))
    yield "color_few", dict(frames=color(5, 16, 24, 3, "few"))
    yield "color_rgba", dict(frames=color(5, 16, 24, 4, "scene"))
    yield "color_gray", dict(frames=color(4, 16, 24, 1, "scene"))
    yield "color_gray_alpha", dict(frames=color(4, 16, 24, 2, "few"))
    yield "color_frame_ordered", dict(frames=color(4, 16, 24, 3, "scene"), palette="frame",
                                      dither="ordered")
    yield "color_global_diffusion", dict(frames=color(4, 16, 24, 3, "scene"),
                                         palette="global", dither="diffusion", quality=100)
    yield "color_whole_placed", dict(frames=color(4, 16, 24, 3, "scene"), optimize=False,
                                     position=(3, 2), screen=(40, 30), loop=0,
                                     comment="quorb", delay=[5, 6, 7, 8])
    yield "color_own_disposals", dict(frames=color(3, 16, 24, 3, "few"), disposal=[1, 3, 2],
                                      user_input=True)
    yield "color_one", dict(frames=color(1, 16, 24, 3, "scene"))
    yield "color_lossy", dict(frames=color(6, 16, 24, 3, "scene"), lossy=40)


for name, settings in cases():
    out = io.BytesIO()
    quorb.write(out, **settings)
    print(name, hashlib.sha256(out.getvalue()).hexdigest())
