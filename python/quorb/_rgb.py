"""RGB(A) frames turned into indexed frames and their tables: the one place
where that is done, by quorb's color layer (C++, through the extension).

The palette comes from every pixel of every frame; a clip of at most 256
colors (255 with transparency) keeps them exactly. Frames are remapped with
the dithering chosen, and from frame 2 on written as the rectangle that
changed, pixels the screen already shows closely enough left transparent.
Gray frames (one channel) and gray with alpha (two) are read as such.

convert() does a whole clip; palette_of() and remap() are two of its steps,
which the Writer uses apart (a palette from the first frames, later frames
mapped to it)."""

from __future__ import annotations

import math
from typing import Any, NamedTuple, Optional

import numpy as np

from . import _checks, _host

# The caller's dither values and the color layer's names for them. True, the
# old default, is error diffusion, as it was.
DITHERS = {"auto": "auto", False: "none", "ordered": "ordered", "diffusion": "diffusion",
           True: "diffusion"}
PALETTES = ("auto", "global", "frame")


class Piece(NamedTuple):
    """One frame as it is written."""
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

    def psnr(self) -> list[float]:
        """Each frame's PSNR in dB against its input, as a decoder shows it
        (opaque pixels; inf where exact)."""
        result = []
        for p in self.pieces:
            mse = p.squared_error / (3 * p.opaque_pixels) if p.opaque_pixels else 0.0
            result.append(math.inf if mse == 0 else 10 * math.log10(255 ** 2 / mse))
        return result


def settings(quality: Any, dither: Any, palette: Any) -> tuple[int, str, str]:
    """The color settings, checked: quality 1 to 100, dither "auto", False,
    "ordered" or "diffusion", palette "auto", "global" or "frame"."""
    q = _checks.whole("quality", quality, 1, 100, " (100: frame differences exact)")
    if isinstance(dither, (bool, np.bool_)):
        d = DITHERS[bool(dither)]
    elif isinstance(dither, str) and dither in DITHERS:
        d = DITHERS[dither]
    else:
        raise ValueError(f"dither must be \"auto\", False, \"ordered\" or \"diffusion\", not {dither!r}")
    if not isinstance(palette, str) or palette not in PALETTES:
        raise ValueError(f"palette must be \"auto\" (one for the clip, one per frame where that "
                         f"is much closer), \"global\" or \"frame\", not {palette!r}")
    return q, d, palette


def budget(lossy: Any, max_bytes: Any) -> tuple[int, int]:
    """lossy (0 to 100) and max_bytes (None, or at least 1), checked; max_bytes
    0 for none."""
    level = _checks.whole("lossy", lossy, 0, 100, " (0: off)")
    most = 0 if max_bytes is None else _checks.whole("max_bytes", max_bytes, 1, 2 ** 63 - 1)
    return level, most


def convert(stack: np.ndarray, *, quality: int, dither: str, palette: str, differences: bool,
            alpha_threshold: int, lossy: int = 0, max_bytes: int = 0) -> Converted:
    """stack: (frames, height, width, channels) uint8, 1 to 4 channels.
    lossy: 0 to 100; max_bytes: 0 for no budget, else the best-looking file
    within it (ValueError where none fits)."""
    palettes, frames = _host.convert_colors(np.ascontiguousarray(stack), quality, dither,
                                            palette, bool(differences), alpha_threshold,
                                            lossy=lossy, max_bytes=max_bytes)
    pieces = [Piece(pixels, left, top, page, None if t < 0 else t, disposal, error, opaque)
              for pixels, left, top, page, t, disposal, error, opaque in frames]
    return Converted(palettes, pieces, stack.shape[1], stack.shape[2])


def palette_of(stack: np.ndarray, alpha_threshold: int,
               clear: Optional[bool] = None) -> tuple[np.ndarray, Optional[int]]:
    """A palette for stack (frames, height, width, channels) uint8, from
    every pixel: (palette (n, 3) uint8, transparent index or None). With
    clear None, a transparent index is kept when some alpha is below
    alpha_threshold; True keeps one whatever the alpha, False none."""
    palette, transparent = _host.color_palette(
        np.ascontiguousarray(stack), alpha_threshold, -1 if clear is None else int(bool(clear)))
    return palette, None if transparent < 0 else transparent


def remap(stack: np.ndarray, palette: np.ndarray, transparent: Optional[int], dither: Any,
          alpha_threshold: int) -> np.ndarray:
    """stack (frames, height, width, channels) uint8 mapped to the nearest
    entries of palette (all but the transparent one), dithered as dither
    says (write's values); alpha below alpha_threshold becomes the
    transparent index."""
    name = DITHERS[bool(dither)] if isinstance(dither, (bool, np.bool_)) else DITHERS[dither]
    return _host.color_remap(np.ascontiguousarray(stack), np.ascontiguousarray(palette, np.uint8),
                             -1 if transparent is None else transparent, name, alpha_threshold)
