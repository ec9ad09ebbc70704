"""Frames as a caller gives them, read into indexed frames and the colormap
they are drawn with: uint8 indices with a colormap (or 256 grays), a bool
mask (black and white), or gray, gray and alpha, RGB or RGBA frames, which
the encoder's color stage turns into indexed frames and their tables."""

from __future__ import annotations

from typing import Any, NamedTuple, Optional

import numpy as np

from . import _checks


class ColorSettings(NamedTuple):
    """How the encoder turns color frames into indexed frames, checked."""
    quality: int
    dither: str  # the encoder's name: "auto", "none", "ordered", "diffusion"
    palette: str
    alpha_threshold: int
    lossy: int = 0  # 0 to 100
    max_bytes: int = 0  # 0: no budget


class Frames(NamedTuple):
    indices: Optional[np.ndarray]  # (frames, height, width) uint8, C order
    colormap: Optional[np.ndarray]  # (n, 3), or (frames, n, 3), floats from 0 to 1
    transparent: Optional[int]  # always None: a setting of indexed frames
    colors: Optional[np.ndarray] = None  # color frames (frames, height, width, 1 to 4) uint8
    color: Optional[ColorSettings] = None  # and how they are turned into indexed frames


_GRAYS = np.repeat(np.arange(256, dtype=np.float64)[:, None] / 255.0, 3, axis=1)
_BLACK_AND_WHITE = np.array([[0.0, 0.0, 0.0], [1.0, 1.0, 1.0]])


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
    if stack.shape[1] > 65535 or stack.shape[2] > 65535:
        raise ValueError(f"a frame is at most 65535 x 65535 pixels (a GIF's sizes are 16-bit); "
                         f"this one is {stack.shape[2]} wide and {stack.shape[1]} high (shape {shape})")


def _refuse_masked(frames: Any) -> None:
    if isinstance(frames, np.ma.MaskedArray):
        raise TypeError("a masked array's mask would be lost: give its pixels with the masked ones "
                        "filled (frames.filled(index)) and transparent=index, or RGBA frames with "
                        "alpha 0 where masked")


# The modes of a Pillow image that are read as it is (through its array):
# gray, gray and alpha, RGB, RGBA, and "1" as a bool mask; "P" and "PA"
# through its palette.
_IMAGE_MODES = ("L", "LA", "RGB", "RGBA", "1", "P", "PA")


def is_image(value: Any) -> bool:
    """value is an image as Pillow makes them: a mode, a palette and an
    array interface (read without importing Pillow)."""
    return (isinstance(getattr(value, "mode", None), str) and callable(getattr(value, "getpalette", None))
            and hasattr(value, "__array_interface__"))


class Image(NamedTuple):
    """A Pillow image read: its pixels as an array, and for "P" its palette
    ((n, 3) uint8) and transparent index (None for none)."""
    pixels: np.ndarray
    palette: Optional[np.ndarray]
    transparent: Optional[int]


def read_image(image: Any) -> Image:
    """A Pillow image as a frame: "L", "LA", "RGB", "RGBA" as their
    arrays, "1" as a bool mask, "P" as indices with its palette and its
    transparent index; "P" whose transparency is an alpha per entry, and
    "PA", as RGBA through the palette."""
    mode = image.mode
    if mode not in _IMAGE_MODES:
        raise TypeError(f"an image of mode {mode!r} is not a frame: convert it to \"RGB\", \"RGBA\", "
                        f"\"L\", \"LA\", \"P\" or \"1\" first (image.convert(\"RGBA\"))")
    pixels = np.asarray(image)
    if mode not in ("P", "PA"):
        return Image(pixels, None, None)
    entries = image.getpalette() or []
    palette = np.array(entries[:768], dtype=np.uint8).reshape(-1, 3)
    if palette.shape[0] == 0:
        palette = np.repeat(np.arange(256, dtype=np.uint8)[:, None], 3, axis=1)
    if palette.shape[0] < 256:  # indices past the palette: black, as Pillow shows them
        palette = np.concatenate([palette, np.zeros((256 - palette.shape[0], 3), np.uint8)])
    info = getattr(image, "info", {}) or {}
    transparency = info.get("transparency")
    if mode == "PA" or isinstance(transparency, (bytes, bytearray)):
        alphas = np.full(256, 255, np.uint8)
        if isinstance(transparency, (bytes, bytearray)):
            alphas[:len(transparency)] = np.frombuffer(bytes(transparency[:256]), np.uint8)
        indices = pixels[..., 0] if mode == "PA" else pixels
        alpha = pixels[..., 1] if mode == "PA" else alphas[indices]
        return Image(np.concatenate([palette[indices], alpha[..., None]], axis=-1), None, None)
    used = int(pixels.max()) + 1 if pixels.size else 1
    colors = max(len(entries) // 3, used, 1)
    transparent = transparency if isinstance(transparency, int) and 0 <= transparency < 256 else None
    if transparent is not None:
        colors = max(colors, transparent + 1)
    return Image(pixels, palette[:min(colors, 256)], transparent)


def color_frame(frame: Any) -> Any:
    """A frame of a clip of color frames: an image "P" as its colors."""
    if not is_image(frame):
        return frame
    image = read_image(frame)
    return image.pixels if image.palette is None else image.palette[image.pixels]


def _pixels(frames: Any, colormap_given: bool, indexed: Optional[bool]):
    """(stack of uint8, rgb?, bool?) from what the caller gave, every pixel
    checked."""
    _refuse_masked(frames)
    array = np.asarray(frames)
    if array.dtype.kind in "fc":
        _refuse_floats(array)
    rgb = (not indexed and not colormap_given and array.ndim in (3, 4)
           and array.shape[-1] in (1, 2, 3, 4) and array.dtype != np.bool_)
    if colormap_given and indexed is None and array.ndim == 3 and array.shape[-1] in (3, 4):
        raise ValueError(
            f"frames of shape {array.shape} with a colormap: RGB(A) frames take no colormap "
            f"(leave it None to write them as color); to write {array.shape[0]} indexed frames "
            f"{array.shape[-1]} pixels wide, pass indexed=True")
    if indexed and array.ndim not in (2, 3):
        raise ValueError(f"indexed frames must have shape (height, width) or (frames, height, width), "
                         f"not {array.shape}")
    if array.ndim not in ((3, 4) if rgb else (2, 3)):
        raise ValueError(f"frames must have shape (height, width), (frames, height, width), or with no "
                         f"colormap (height, width, 1|2|3|4) or (frames, height, width, 1|2|3|4) "
                         f"for gray, gray and alpha, RGB or RGBA; not {array.shape}")
    stack = _as_stack(array, rgb)
    _check_size(stack, array.shape)
    if array.dtype == np.bool_:
        return np.ascontiguousarray(stack, dtype=np.uint8), False, True
    if array.dtype.kind not in "iu":
        raise TypeError(f"frames must be integers (uint8 indices, or uint8 RGB(A)), not {array.dtype}")
    if array.dtype != np.uint8:
        bad = (stack < 0) | (stack > 255)
        if bad.any():
            at = tuple(int(i) for i in np.argwhere(bad)[0])
            raise ValueError(f"frames must hold values from 0 to 255; frames{list(at)} is {stack[at]}")
        stack = stack.astype(np.uint8)
    return np.ascontiguousarray(stack), rgb, False


def _check_indices(stack: np.ndarray, colors: int) -> None:
    """Every index within the colormap; else the first beyond it, by frame
    and place."""
    if colors >= 256 or int(stack.max()) < colors:
        return
    k, y, x = (int(i) for i in np.argwhere(stack >= colors)[0])
    raise ValueError(f"frame {k} has index {stack[k, y, x]} at row {y}, column {x}, beyond the "
                     f"{colors}-color colormap (indices 0 to {colors - 1})")


def read(frames: Any, colormap: Any, *, indexed: Optional[bool], dither: Any,
         alpha_threshold: Any, quality: Any = 90, palette: Any = "auto",
         optimize: Any = None, lossy: Any = 0, max_bytes: Any = None) -> Frames:
    """The frames of a new file and their colormap, every value checked;
    color frames as they are, with the settings the encoder turns them
    into indexed frames by."""
    if indexed not in (None, True, False):
        raise TypeError(f"indexed must be True, False or None, not {indexed!r}")
    if optimize not in (None, True, False):
        raise TypeError(f"optimize must be True, False or None, not {optimize!r}")
    threshold = _checks.whole("alpha_threshold", alpha_threshold, 0, 256)
    color = ColorSettings(*_checks.color_settings(quality, dither, palette), threshold,
                          *_checks.budget(lossy, max_bytes))
    given = None if colormap is None else _checks.colormap(colormap)
    stack, rgb, mask = _pixels(frames, given is not None, indexed)
    if rgb:
        return Frames(None, None, None, stack, color)
    if color.lossy or color.max_bytes:
        raise ValueError("lossy and max_bytes are for color frames; indexed frames are written "
                         "as they are")
    if given is None:
        given = _BLACK_AND_WHITE if mask else _GRAYS
    count = stack.shape[0]
    if given.ndim == 3 and given.shape[0] != count:
        raise ValueError(f"a colormap per frame needs {count} pages, one per frame, "
                         f"not {given.shape[0]}: shape {given.shape}")
    _check_indices(stack, given.shape[-2])
    return Frames(stack, given, None)


def read_one(frame: Any, colormap: Any) -> tuple[np.ndarray, Optional[np.ndarray]]:
    """One indexed frame to append, as a stack of one, and its own colormap
    (n, 3), or None for the file's global table."""
    _refuse_masked(frame)
    array = np.asarray(frame)
    if array.ndim != 2:
        raise ValueError(f"append takes one frame of shape (height, width), not {array.shape}")
    given = None if colormap is None else _checks.colormap(colormap)
    if given is not None and given.ndim != 2:
        raise ValueError(f"append takes one palette of shape (n, 3), not {given.shape}")
    stack, _, _ = _pixels(array, True, True)
    if given is not None:
        _check_indices(stack, given.shape[0])
    return stack, given


def read_frame(frame: Any, colormap_given: bool, indexed: Optional[bool]):
    """One frame of a stream: (pixels, color?, mask?), pixels (height,
    width) uint8 indices, or with no colormap (height, width, channels)
    uint8 color, read as a stack of such frames is: 1 channel gray, 2 gray
    and alpha, 3 RGB, 4 RGBA. pixels may be the caller's array: the encoder
    copies a frame when it takes it, so the caller may reuse its array as
    soon as it has handed it over."""
    _refuse_masked(frame)
    array = np.asarray(frame)
    rgb = (not indexed and not colormap_given and array.ndim == 3 and array.shape[-1] in (1, 2, 3, 4)
           and array.dtype != np.bool_)
    if array.ndim != (3 if rgb else 2):
        if colormap_given and array.ndim == 3:
            raise ValueError(f"a frame drawn with a colormap is (height, width) indices, not {array.shape}")
        raise ValueError(f"a frame must have shape (height, width), or with no colormap "
                         f"(height, width, 1|2|3|4) for gray, gray and alpha, RGB or RGBA; "
                         f"not {array.shape}")
    stack, _, mask = _pixels(array, not rgb, not rgb)
    return stack[0], rgb, mask


def is_stream(frames: Any) -> bool:
    """frames is an iterable of frames (a generator, an iterator, a list of
    arrays or of Pillow images) rather than one array: a list or tuple whose
    first item is an array of 2 or more dimensions or an image (each item
    is then read as a frame, and an error names the frame), or any other
    iterable that is not an array."""
    if isinstance(frames, (np.ndarray, str, bytes, memoryview)) or hasattr(frames, "__array__") \
            or hasattr(frames, "__array_interface__"):
        return False
    if isinstance(frames, (list, tuple)):
        return len(frames) > 0 and (is_image(frames[0]) or (isinstance(frames[0], np.ndarray)
                                                            and frames[0].ndim >= 2))
    return hasattr(frames, "__iter__")


class PerFrame:
    """A setting of write for frames that come one at a time: one value for
    every frame, or a sequence with one per frame."""

    def __init__(self, name: str, value: Any, is_one=None):
        self.name = name
        single = not _checks.is_sequence(value) if is_one is None else (
            is_one(value) or not _checks.is_sequence(value))
        self.values = None if single else list(value)
        self.value = value

    def at(self, k: int) -> Any:
        if self.values is None:
            return self.value
        if k >= len(self.values):
            raise ValueError(f"{self.name} has {len(self.values)} values for more frames; "
                             f"give one, or one per frame")
        return self.values[k]

    def check_count(self, count: int) -> None:
        if self.values is not None and len(self.values) != count:
            raise ValueError(f"{self.name} has {len(self.values)} values for {count} frames; "
                             f"give one, or one per frame")
