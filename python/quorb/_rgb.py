"""RGB(A) frames turned into indices and a palette: the one place where
that is done. Today with Pillow (libimagequant where it has it, else median
cut), one palette for the whole animation."""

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


def quantize(stack: np.ndarray, dither: bool,
             alpha_threshold: int) -> tuple[np.ndarray, np.ndarray, Optional[int]]:
    """stack: (frames, height, width, 3|4) uint8. Returns (indices (frames,
    height, width) uint8, palette (n, 3) uint8, transparent index or None).

    One palette for the whole stack, every frame mapped to it, dithered
    unless dither is False. Alpha below alpha_threshold becomes a
    transparent index of its own."""
    try:
        from PIL import Image, features
    except ImportError:
        raise ImportError("RGB(A) frames are quantised with Pillow, which is not installed: "
                          "install python3-pil (Debian) or pillow, or give indexed frames "
                          "with a colormap") from None
    clear = stack[..., 3] < alpha_threshold if stack.shape[3] == 4 else None
    has_clear = clear is not None and bool(clear.any())
    colors = 255 if has_clear else 256
    method = (Image.Quantize.LIBIMAGEQUANT if features.check("libimagequant")
              else Image.Quantize.MEDIANCUT)
    sample = Image.fromarray(np.ascontiguousarray(_sample(stack)[..., :3]), "RGB")
    quantised = sample.quantize(colors=colors, method=method, dither=Image.Dither.NONE)
    found = len(quantised.getcolors(256) or []) or 1
    palette = np.array(quantised.getpalette()[:3 * 256], dtype=np.uint8).reshape(-1, 3)
    palette = np.vstack([palette, np.zeros((256 - len(palette), 3), np.uint8)])[:found]
    # The entries past the palette repeat its first color, so that a pixel
    # mapped there can go back to index 0.
    padded = np.vstack([palette, np.repeat(palette[:1], 256 - found, axis=0)])
    reference = Image.new("P", (1, 1))
    reference.putpalette(padded.reshape(-1).tolist())
    mode = Image.Dither.FLOYDSTEINBERG if dither else Image.Dither.NONE
    indices = np.empty(stack.shape[:3], np.uint8)
    for k in range(stack.shape[0]):
        mapped = np.array(Image.fromarray(np.ascontiguousarray(stack[k, ..., :3]), "RGB")
                          .quantize(palette=reference, dither=mode))
        mapped[mapped >= found] = 0
        indices[k] = mapped
    transparent = None
    if has_clear:
        transparent = found
        palette = np.vstack([palette, np.zeros((1, 3), np.uint8)])
        indices[clear] = transparent
    return indices, palette, transparent
