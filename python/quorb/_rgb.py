"""RGB(A) frames turned into indices and a palette: the one place where
that is done. Today with Pillow (libimagequant where it has it, else median
cut): quantize() gives one palette for the whole animation (write's
frames); palette_of() and remap() are its two steps, which the Writer uses
apart (a palette from the first frames, later frames mapped to it)."""

from __future__ import annotations

from typing import Optional

import numpy as np

# At most this many pixels of the stack build the palette.
PALETTE_SAMPLE_PIXELS = 1 << 22


def _sample(stack: np.ndarray) -> np.ndarray:
    """Frames spread over the stack, at most PALETTE_SAMPLE_PIXELS pixels,
    one above the other."""
    count, height, width = stack.shape[:3]
    take = max(1, min(count, PALETTE_SAMPLE_PIXELS // (height * width)))
    chosen = np.unique(np.linspace(0, count - 1, take).round().astype(int))
    return stack[chosen].reshape(-1, width, stack.shape[3])


def _pillow():
    try:
        from PIL import Image, features
    except ImportError:
        raise ImportError("RGB(A) frames are quantised with Pillow, which is not installed: "
                          "install python3-pil (Debian) or pillow, or give indexed frames "
                          "with a colormap") from None
    return Image, features


def palette_of(stack: np.ndarray, alpha_threshold: int,
               clear: Optional[bool] = None) -> tuple[np.ndarray, Optional[int]]:
    """A palette for stack (frames, height, width, 3|4) uint8: (palette (n,
    3) uint8, transparent index or None). With clear None, a transparent
    index is kept when some alpha is below alpha_threshold; True keeps one
    whatever the alpha, False none."""
    Image, features = _pillow()
    if clear is None:
        clear = stack.shape[3] == 4 and bool((stack[..., 3] < alpha_threshold).any())
    colors = 255 if clear else 256
    method = (Image.Quantize.LIBIMAGEQUANT if features.check("libimagequant")
              else Image.Quantize.MEDIANCUT)
    sample = Image.fromarray(np.ascontiguousarray(_sample(stack)[..., :3]), "RGB")
    quantised = sample.quantize(colors=colors, method=method, dither=Image.Dither.NONE)
    found = len(quantised.getcolors(256) or []) or 1
    palette = np.array(quantised.getpalette()[:3 * 256], dtype=np.uint8).reshape(-1, 3)
    palette = np.vstack([palette, np.zeros((256 - len(palette), 3), np.uint8)])[:found]
    if not clear:
        return palette, None
    return np.vstack([palette, np.zeros((1, 3), np.uint8)]), found


def remap(stack: np.ndarray, palette: np.ndarray, transparent: Optional[int], dither: bool,
          alpha_threshold: int) -> np.ndarray:
    """stack (frames, height, width, 3|4) uint8 mapped to palette, dithered
    unless dither is False; alpha below alpha_threshold becomes the
    transparent index."""
    Image, _ = _pillow()
    found = len(palette) if transparent is None else transparent
    # The entries past the palette repeat its first color, so that a pixel
    # mapped there can go back to index 0.
    padded = np.vstack([palette[:found], np.repeat(palette[:1], 256 - found, axis=0)])
    reference = Image.new("P", (1, 1))
    reference.putpalette(padded.reshape(-1).tolist())
    mode = Image.Dither.FLOYDSTEINBERG if dither else Image.Dither.NONE
    indices = np.empty(stack.shape[:3], np.uint8)
    for k in range(stack.shape[0]):
        mapped = np.array(Image.fromarray(np.ascontiguousarray(stack[k, ..., :3]), "RGB")
                          .quantize(palette=reference, dither=mode))
        mapped[mapped >= found] = 0
        indices[k] = mapped
    if transparent is not None and stack.shape[3] == 4:
        indices[stack[..., 3] < alpha_threshold] = transparent
    return indices


def quantize(stack: np.ndarray, dither: bool,
             alpha_threshold: int) -> tuple[np.ndarray, np.ndarray, Optional[int]]:
    """stack: (frames, height, width, 3|4) uint8. Returns (indices (frames,
    height, width) uint8, palette (n, 3) uint8, transparent index or None).

    One palette for the whole stack, every frame mapped to it, dithered
    unless dither is False. Alpha below alpha_threshold becomes a
    transparent index of its own."""
    palette, transparent = palette_of(stack, alpha_threshold)
    return remap(stack, palette, transparent, dither, alpha_threshold), palette, transparent
