"""Small files for still scenes: frames 2 on cropped to the rectangle that
changed from the frame before, and unchanged pixels inside it made
transparent where the table leaves an index unused. Every frame keeps what
is drawn (disposal 1), so the frames a decoder composites are exactly the
input frames."""

from __future__ import annotations

from typing import NamedTuple, Optional

import numpy as np


class Piece(NamedTuple):
    pixels: np.ndarray  # (height, width) uint8
    left: int
    top: int
    transparent: Optional[int]


def table_entries(colors: int) -> int:
    """The entries of a GIF table of this many colors: a power of two, at
    least 2."""
    bits = 1
    while (1 << bits) < colors:
        bits += 1
    return 1 << bits


def piece(previous: np.ndarray, previous_palette: np.ndarray, current: np.ndarray,
          palette: np.ndarray) -> Piece:
    """The piece that draws current (height, width) over previous, each with
    the (n, 3) byte table it is drawn with."""
    if palette is previous_palette:
        changed = current != previous
    else:
        changed = (palette[current] != previous_palette[previous]).any(axis=2)
    rows, columns = np.flatnonzero(changed.any(axis=1)), np.flatnonzero(changed.any(axis=0))
    if rows.size == 0:  # nothing changed: one pixel, drawn again
        rows, columns = np.array([0]), np.array([0])
    top, bottom = int(rows[0]), int(rows[-1]) + 1
    left, right = int(columns[0]), int(columns[-1]) + 1
    crop = current[top:bottom, left:right].copy()
    same = ~changed[top:bottom, left:right]
    transparent = None
    if same.any():
        used = np.zeros(256, bool)
        used[np.unique(crop[~same])] = True
        free = np.flatnonzero(~used[:table_entries(len(palette))])
        if free.size:
            transparent = int(free[0])
            crop[same] = transparent
    return Piece(crop, left, top, transparent)


def pieces(indices: np.ndarray, palettes: list[np.ndarray]) -> list[Piece]:
    """indices: (frames, height, width); palettes: the (n, 3) byte table
    each frame is drawn with."""
    result = [Piece(indices[0], 0, 0, None)]
    for k in range(1, len(indices)):
        result.append(piece(indices[k - 1], palettes[k - 1], indices[k], palettes[k]))
    return result
