"""Frames as a caller gives them: indexed frames, a bool mask, or RGB(A)
frames, which are quantised with Pillow to one palette for the whole
animation."""

from __future__ import annotations

from typing import Any, NamedTuple, Optional

import numpy as np

# RGB(A) frames: at most this many pixels of the stack build the palette.
PALETTE_SAMPLE_PIXELS = 1 << 22


class Frames(NamedTuple):
    indices: np.ndarray  # (frames, height, width) uint8, C order
    colormap: Optional[np.ndarray]  # (n, 3) uint8 from quantising, else None
    transparent: Optional[int]  # the index alpha below the threshold became


def _refuse_floats(array: np.ndarray) -> None:
    raise TypeError(
        f"frames of {array.dtype} are not color indices: give uint8 indices into the colormap, "
        f"e.g. np.clip(x * 255, 0, 255).astype(np.uint8) for values from 0 to 1, "
        f"or RGB(A) frames of uint8 with no colormap")


def _as_stack(array: np.ndarray, rgb: bool) -> np.ndarray:
    return array[None] if array.ndim == (3 if rgb else 2) else array


def _check_size(stack: np.ndarray, shape: tuple) -> None:
    if stack.shape[0] < 1 or stack.shape[1] < 1 or stack.shape[2] < 1:
        raise ValueError(f"frames must hold at least one frame of at least 1 x 1 pixels, not shape {shape}")


def read(frames: Any, colormap_given: bool, indexed: Optional[bool], dither: bool,
         alpha_threshold: int) -> Frames:
    array = np.asarray(frames)
    if array.dtype.kind in "fc":
        _refuse_floats(array)
    rgb = (not indexed and not colormap_given and array.ndim in (3, 4) and array.shape[-1] in (3, 4)
           and array.dtype != np.bool_)
    if indexed and array.ndim not in (2, 3):
        raise ValueError(f"indexed frames must have shape (height, width) or (frames, height, width), "
                         f"not {array.shape}")
    if array.ndim not in ((3, 4) if rgb else (2, 3)):
        raise ValueError(f"frames must have shape (height, width), (frames, height, width), or with no "
                         f"colormap (height, width, 3|4) or (frames, height, width, 3|4); not {array.shape}")
    stack = _as_stack(array, rgb)
    _check_size(stack, array.shape)
    if array.dtype == np.bool_:
        return Frames(np.ascontiguousarray(stack, dtype=np.uint8), None, None)
    if array.dtype.kind not in "iu":
        raise TypeError(f"frames must be integers (uint8 indices, or uint8 RGB(A)), not {array.dtype}")
    if array.dtype != np.uint8:
        bad = (stack < 0) | (stack > 255)
        if bad.any():
            at = tuple(int(i) for i in np.argwhere(bad)[0])
            raise ValueError(f"frames must hold values from 0 to 255; frames{list(at)} is {stack[at]}")
        stack = stack.astype(np.uint8)
    if not rgb:
        return Frames(np.ascontiguousarray(stack), None, None)
    return quantize(np.ascontiguousarray(stack), dither, alpha_threshold)


def _sample(stack: np.ndarray) -> np.ndarray:
    """Frames spread over the stack, at most PALETTE_SAMPLE_PIXELS pixels,
    one above the other."""
    count, height, width = stack.shape[:3]
    take = max(1, min(count, PALETTE_SAMPLE_PIXELS // (height * width)))
    chosen = np.unique(np.linspace(0, count - 1, take).round().astype(int))
    return stack[chosen].reshape(-1, width, stack.shape[3])


def quantize(stack: np.ndarray, dither: bool, alpha_threshold: int) -> Frames:
    """One palette for the whole stack (libimagequant when Pillow has it,
    else median cut), every frame mapped to it, dithered by default. Alpha
    below alpha_threshold becomes a transparent index of its own."""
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
    return Frames(indices, palette, transparent)
