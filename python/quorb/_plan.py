"""The module calls that make a file of frames already read: every setting
checked in the caller's terms, then one call for the whole stack where the
settings allow it, else one per frame (the first makes the file, each
further frame is appended with its own settings)."""

from __future__ import annotations

from typing import Any, NamedTuple, Optional

import numpy as np

from . import _checks, _optimize
from ._calls import NO_TABLE, Call, table
from ._frames import Frames


class FileSettings(NamedTuple):
    """The settings of the file as a whole, checked."""
    user_input: bool
    comment: Any  # str or bytes
    background: int
    aspect: int
    loop: int
    screen: tuple[int, int]


class FrameSettings(NamedTuple):
    """One frame's own settings, checked."""
    delay: int
    disposal: int
    transparent: Optional[int]
    position: tuple[int, int]


def file_settings(*, loop, user_input, comment, background, aspect, screen, width, height,
                  colors) -> FileSettings:
    screen_size = (width, height) if screen is None else _checks.pair("screen", screen)
    loops = _checks.loop(loop)
    background_index = _checks.index("background", background, colors)
    aspect_byte = _checks.whole("aspect", aspect, 0, 255)
    if comment is not None and not isinstance(comment, (str, bytes)):
        raise TypeError(f"comment must be str or bytes, not {type(comment).__name__}")
    return FileSettings(bool(user_input), "" if comment is None else comment, background_index,
                        aspect_byte, loops, screen_size)


def frame_settings(count, *, delay, duration, disposal, transparent, position, colors,
                   alpha_transparent) -> list[FrameSettings]:
    delays = _checks.delays(delay, duration, count)
    disposals = _checks.each("disposal", disposal, count, _checks.disposal)
    if alpha_transparent is not None:
        if transparent is not None:
            raise ValueError("transparent is set by the alpha of RGBA frames; leave it None")
        transparents = [alpha_transparent] * count
    else:
        transparents = _checks.each(
            "transparent", transparent, count,
            lambda t, k: None if t is None or (not isinstance(t, str) and t == -1)
            else _checks.index("transparent", t, colors, k))
    positions = _checks.each("position", position, count,
                             lambda p, k: _checks.pair("position", p, k), _checks.is_pair)
    return [FrameSettings(*s) for s in zip(delays, disposals, transparents, positions)]


def _call(pixels: np.ndarray, colormap: np.ndarray, mode: int, frame: FrameSettings,
          shared: FileSettings) -> Call:
    return Call(pixels, colormap, mode, delay=frame.delay, disposal=frame.disposal,
                transparent=frame.transparent, position=frame.position, **shared._asdict())


def write(read: Frames, *, delay, duration, loop, disposal, transparent, user_input, comment,
          background, aspect, position, screen, optimize) -> list[Call]:
    """The module calls that write a new file of the frames read."""
    indices, given = read.indices, read.colormap
    count, height, width = indices.shape
    colors = given.shape[-2]
    frames = frame_settings(count, delay=delay, duration=duration, disposal=disposal,
                            transparent=transparent, position=position, colors=colors,
                            alpha_transparent=read.transparent)
    shared = file_settings(loop=loop, user_input=user_input, comment=comment,
                           background=background, aspect=aspect, screen=screen, width=width,
                           height=height, colors=colors)
    if optimize:
        return _optimized(indices, given, frames, shared)
    if all(f == frames[0] for f in frames):
        return [_call(indices, table(given), 0, frames[0], shared)]
    calls = []
    for k, frame in enumerate(frames):
        if given.ndim == 3:
            page = table(given[k])
        else:
            page = table(given) if k == 0 else NO_TABLE
        calls.append(_call(indices[k:k + 1], page, 0 if k == 0 else 1, frame, shared))
    return calls


def _optimized(indices, given, frames: list[FrameSettings], shared: FileSettings) -> list[Call]:
    if any(f.transparent is not None for f in frames):
        raise ValueError("optimize=True needs frames without transparency")
    if any(f.disposal != 0 for f in frames):
        raise ValueError("optimize=True sets the disposal itself (1, keep); leave disposal 0")
    origin = frames[0].position
    if any(f.position != origin for f in frames):
        raise ValueError("optimize=True needs one position for every frame")
    pages = [given[k] if given.ndim == 3 else given for k in range(len(indices))]
    byte_pages = [np.floor(p * 255).astype(np.uint8) for p in pages]
    if given.ndim == 2:
        byte_pages = [byte_pages[0]] * len(indices)
    calls = []
    for k, piece in enumerate(_optimize.pieces(indices, byte_pages)):
        if k == 0:
            page = table(pages[0])
        else:
            page = table(pages[k]) if given.ndim == 3 else NO_TABLE
        left, top = origin[0] + piece.left, origin[1] + piece.top
        if left > 65535 or top > 65535:
            raise ValueError(f"position + the changed rectangle of frame {k} lies beyond 65535")
        frame = FrameSettings(frames[k].delay, 1, piece.transparent, (left, top))
        calls.append(_call(piece.pixels[None], page, 0 if k == 0 else 1, frame, shared))
    return calls


def append(stack: np.ndarray, own: Optional[np.ndarray], *, delay, duration, disposal,
           transparent, user_input, position) -> Call:
    """The module call that appends one frame (a stack of one) to a file;
    own is its own colormap, or None for the file's global table."""
    colors = 256 if own is None else own.shape[0]
    [d] = _checks.delays(delay, duration, 1)
    t = None if transparent is None or transparent == -1 else _checks.index(
        "transparent", transparent, colors)
    height, width = stack.shape[1:]
    frame = FrameSettings(d, _checks.disposal(disposal, None), t, _checks.pair("position", position))
    shared = FileSettings(bool(user_input), "", 0, 0, -1, (width, height))
    return _call(stack, NO_TABLE if own is None else table(own), 1, frame, shared)
