"""quorb from Python: GIF89a files written by the quorb module.

This package is a numeric host for the module: its extension implements the
host operations over NumPy arrays, without copying their elements, loads
``quorb.so`` and calls ``zntFunction``. The module does all the writing.

    import numpy as np, quorb
    frames = np.random.randint(0, 256, (10, 120, 160), dtype=np.uint8)
    quorb.write("noise.gif", frames, delay=5, loop=0)

``call`` takes the module's 14 arguments as they are; ``write`` and
``append`` take NumPy's own conventions.
"""

from __future__ import annotations

import os
from collections.abc import Sequence
from pathlib import Path

import numpy as np

from . import _host

__all__ = ["GifError", "call", "write", "append", "module_path"]


class GifError(Exception):
    """An error reported by the module: ``identifier`` and ``message``."""

    def __init__(self, identifier: str, message: str):
        super().__init__(f"{identifier}: {message}")
        self.identifier = identifier
        self.message = message


def module_path() -> str:
    """The module file: $QUORB_MODULE, else quorb.so beside this package."""
    configured = os.environ.get("QUORB_MODULE")
    if configured:
        return configured
    here = Path(__file__).resolve().parent
    for candidate in (here / "quorb.so", here.parent.parent / "quorb.so"):
        if candidate.exists():
            return str(candidate)
    raise FileNotFoundError("quorb.so not found beside the package; set QUORB_MODULE")


def _host_argument(value):
    if isinstance(value, (str, bytes)):
        return value
    if isinstance(value, (bool, int, float, np.integer, np.floating)):
        return np.full((1, 1), float(value))
    array = np.asarray(value)
    if array.dtype in (np.float64, np.uint8, np.int32, np.float32):
        return np.asfortranarray(array)
    if array.dtype.kind in "iubf":
        return np.asfortranarray(array, dtype=np.float64)
    raise TypeError(f"quorb.call: unsupported argument of dtype {array.dtype}")


def call(*args) -> None:
    """Calls zntFunction with the arguments exactly as the module takes them.

    Arrays are in the host's storage order (first dimension fastest: Fortran
    order in NumPy terms; others are made so); str and bytes are character
    arrays; Python numbers are 1-by-1 doubles. Raises GifError on an error.
    """
    result = _host.call(module_path(), [_host_argument(a) for a in args])
    if result is not None:
        raise GifError(*result)


def _filename(filename) -> bytes:
    return os.fsencode(filename)


def _frames(frames) -> np.ndarray:
    """(H, W) or (F, H, W) uint8, C order -> the module's W x H x 1 x F."""
    array = np.asarray(frames)
    if array.dtype != np.uint8:
        raise TypeError(f"frames must be uint8, not {array.dtype}")
    if array.ndim not in (2, 3):
        raise ValueError(f"frames must have shape (height, width) or (frames, height, width), not {array.shape}")
    array = np.ascontiguousarray(array)  # no copy when already C order
    if array.ndim == 2:
        return array.T
    count, height, width = array.shape
    return array.reshape(count, 1, height, width).T


def _colormap(colormap, pages: int | None) -> np.ndarray:
    """(n, 3) or (pages, n, 3), floats 0 to 1 or uint8 0 to 255 -> 3 x n (x pages)."""
    array = np.asarray(colormap)
    if array.dtype == np.uint8:
        array = array / 255.0
    elif array.dtype.kind in "fiu":
        array = np.asarray(array, dtype=np.float64)
    else:
        raise TypeError(f"colormap must be floats from 0 to 1 or uint8, not {array.dtype}")
    if array.ndim == 2 and array.shape[1] == 3:
        return np.ascontiguousarray(array).T
    if array.ndim == 3 and array.shape[2] == 3:
        if pages is not None and array.shape[0] != pages:
            raise ValueError(f"a colormap per frame needs {pages} pages, not {array.shape[0]}")
        return np.ascontiguousarray(array).transpose(2, 1, 0)
    raise ValueError(f"colormap must have shape (n, 3) or (frames, n, 3), not {array.shape}")


def _gray_ramp() -> np.ndarray:
    return np.repeat(np.arange(256, dtype=np.float64)[:, None] / 255.0, 3, axis=1)


def _per_frame(name: str, value, count: int, pair: bool = False) -> list:
    """A setting as one value per frame; a single value serves every frame."""
    is_sequence = isinstance(value, (Sequence, np.ndarray)) and not isinstance(value, (str, bytes))
    if pair:
        is_sequence = is_sequence and len(value) > 0 and isinstance(value[0], (Sequence, np.ndarray))
    if not is_sequence:
        return [value] * count
    values = list(value)
    if len(values) != count:
        raise ValueError(f"{name} has {len(values)} values for {count} frames")
    return values


def _number(name: str, value) -> float:
    if isinstance(value, (bool, int, float, np.integer, np.floating)):
        return float(value)
    raise TypeError(f"{name} must be a number, not {type(value).__name__}")


def _pair(name: str, value) -> np.ndarray:
    array = np.asarray(value, dtype=np.float64).reshape(-1)
    if array.size != 2:
        raise ValueError(f"{name} must be two numbers, not {value!r}")
    return array.reshape(1, 2)


def _scalar(value: float) -> np.ndarray:
    return np.full((1, 1), float(value))


def _call(image, colormap, filename, mode, *, delay, disposal, transparent, user_input,
          comment, background, aspect, loop, position, screen):
    arguments = [
        image,
        colormap,
        filename,
        _scalar(mode),
        _scalar(1.0 if user_input else 0.0),
        _scalar(_number("disposal", disposal)),
        _scalar(_number("delay", delay)),
        _scalar(-1.0 if transparent is None else _number("transparent", transparent)),
        "" if comment is None else comment,
        _scalar(_number("background", background)),
        _scalar(_number("aspect", aspect)),
        _scalar(-1.0 if loop is None else _number("loop", loop)),
        _pair("position", position),
        _pair("screen", screen),
    ]
    result = _host.call(module_path(), arguments)
    if result is not None:
        raise GifError(*result)


def write(filename, frames, colormap=None, *, delay=0, loop=None, disposal=0, transparent=None,
          user_input=False, comment=None, background=0, aspect=0, position=(0, 0),
          screen=None) -> None:
    """Writes a new GIF89a file: one image, or an animation.

    frames: uint8 of shape (height, width) or (frames, height, width).
    colormap: (n, 3) for one palette, or (frames, n, 3) for a palette per
    frame; floats from 0 to 1 or uint8 from 0 to 255; None: 256 gray levels.
    delay (hundredths of a second), disposal, transparent (an index, or None)
    and position may be sequences with one value per frame.
    loop: None writes no looping extension; 0 loops forever.
    screen: (width, height), the frame size by default.
    """
    image = _frames(frames)
    count = image.shape[3] if image.ndim == 4 else 1
    height, width = image.shape[1], image.shape[0]
    pages = count if colormap is not None and np.ndim(colormap) == 3 else None
    map_ = _gray_ramp().T if colormap is None else _colormap(colormap, pages)
    delays = _per_frame("delay", delay, count)
    disposals = _per_frame("disposal", disposal, count)
    transparents = _per_frame("transparent", transparent, count)
    positions = _per_frame("position", position, count, pair=True)
    screen = (width, height) if screen is None else screen
    name = _filename(filename)
    shared = dict(user_input=user_input, comment=comment, background=background, aspect=aspect,
                  loop=loop, screen=screen)
    if all(len(set(map(repr, v))) == 1 for v in (delays, disposals, transparents, positions)):
        _call(image, map_, name, 0, delay=delays[0], disposal=disposals[0],
              transparent=transparents[0], position=positions[0], **shared)
        return
    # The module writes one setting per call: the first frame as a new file,
    # each further frame appended with its own settings.
    for k in range(count):
        frame = image[:, :, 0, k] if image.ndim == 4 else image
        if map_.ndim == 3:
            page = map_[:, :, k]
        else:
            page = map_ if k == 0 else np.zeros((0, 0))
        _call(frame, page, name, 0 if k == 0 else 1, delay=delays[k], disposal=disposals[k],
              transparent=transparents[k], position=positions[k], **shared)


def append(filename, frame, colormap=None, *, delay=0, disposal=0, transparent=None,
           user_input=False, position=(0, 0)) -> None:
    """Appends one frame to an existing GIF89a file.

    frame: uint8 of shape (height, width). colormap: (n, 3) for a local
    table of its own; None draws the frame with the file's global table.
    """
    image = _frames(frame)
    if image.ndim != 2:
        raise ValueError(f"append takes one frame of shape (height, width), not {np.shape(frame)}")
    map_ = np.zeros((0, 0)) if colormap is None else _colormap(colormap, None)
    if map_.ndim != 2:
        raise ValueError("append takes one palette of shape (n, 3)")
    _call(image, map_, _filename(filename), 1, delay=delay, disposal=disposal,
          transparent=transparent, user_input=user_input, comment=None, background=0, aspect=0,
          loop=None, position=position, screen=(image.shape[0], image.shape[1]))
