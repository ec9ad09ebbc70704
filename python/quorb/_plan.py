"""The module calls that make a file of frames already read: every setting
checked in the caller's terms, then one call for the whole stack where the
settings allow it, else one per frame: the first makes the file, each
further frame is made by the module with its own settings as a file of its
own and taken into it (FrameCall), so that the file is the same either
way."""

from __future__ import annotations

from typing import Any, NamedTuple, Optional

import numpy as np

from . import _checks, _optimize
from ._calls import NO_TABLE, Call, FrameCall, table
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


def frame_call(k: int, pixels: np.ndarray, colormap: np.ndarray, own: bool,
               frame: FrameSettings, shared: FileSettings):
    """The call for frame k, (height, width), drawn with colormap (n, 3):
    for the first, the call that makes the file with colormap as its global
    table; for a later one, drawn with the global table or (own) with a
    table of its own, a FrameCall of the file the module makes of it: one
    frame, or, for a table of its own, a second frame after a blank one, as
    the module writes frames 2 on with the tables of a colormap per frame."""
    if k == 0:
        return _call(pixels[None], table(colormap), 0, frame, shared)
    alone = shared._replace(comment="", background=0, loop=-1)
    if not own:
        return FrameCall(_call(pixels[None], table(colormap), 0, frame, alone))
    image = np.zeros((2,) + pixels.shape, np.uint8)
    image[1] = pixels
    return FrameCall(_call(image, table(np.stack([colormap, colormap])), 0, frame, alone))


def write(read: Frames, *, delay, duration, loop, disposal, transparent, user_input, comment,
          background, aspect, position, screen, optimize) -> list[Call]:
    """The module calls that write a new file of the frames read."""
    if read.converted is not None:
        return _converted(read.converted, delay=delay, duration=duration, loop=loop,
                          disposal=disposal, transparent=transparent, user_input=user_input,
                          comment=comment, background=background, aspect=aspect,
                          position=position, screen=screen, differences=optimize is not False)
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
    pages = given.ndim == 3
    return [frame_call(k, indices[k], given[k] if pages else given, pages, frame, shared)
            for k, frame in enumerate(frames)]


def _converted(converted, *, delay, duration, loop, disposal, transparent, user_input, comment,
               background, aspect, position, screen, differences) -> list[Call]:
    """Color frames as the color layer wrote them: each frame one call (as a
    Writer makes it), its rectangle at its place, with its own table where
    it is not the first frame's."""
    pieces, palettes = converted.pieces, converted.palettes
    count = len(pieces)
    if transparent is not None:
        raise ValueError("transparent is set by the alpha of color frames (and by frame "
                         "differences); leave it None")
    first = palettes[pieces[0].palette]
    frames = frame_settings(count, delay=delay, duration=duration, disposal=disposal,
                            transparent=None, position=position, colors=len(first),
                            alpha_transparent=None)
    shared = file_settings(loop=loop, user_input=user_input, comment=comment,
                           background=background, aspect=aspect, screen=screen,
                           width=converted.width, height=converted.height, colors=len(first))
    own_disposals = any(f.disposal != 0 for f in frames)
    if own_disposals and differences:
        raise ValueError("frame differences (optimize, on by default for color frames) set the "
                         "disposal themselves; leave disposal 0, or pass optimize=False")
    origin = frames[0].position
    if differences and any(f.position != origin for f in frames):
        raise ValueError("frame differences (optimize, on by default for color frames) need one "
                         "position for every frame; or pass optimize=False")
    calls = []
    for k, (piece, frame) in enumerate(zip(pieces, frames)):
        if own_disposals and piece.disposal == 2 and frame.disposal != 2:
            raise ValueError(f"frame {k + 1} turns pixels transparent, so frame {k} must "
                             f"restore the background (disposal 2), not disposal[{k}] = "
                             f"{frame.disposal}; leave disposal 0")
        left, top = frame.position[0] + piece.left, frame.position[1] + piece.top
        if left > 65535 or top > 65535:
            raise ValueError(f"position + the changed rectangle of frame {k} lies beyond 65535")
        written = FrameSettings(frame.delay, frame.disposal if own_disposals else piece.disposal,
                                piece.transparent, (left, top))
        calls.append(frame_call(k, piece.pixels, palettes[piece.palette] / 255.0,
                                piece.palette != pieces[0].palette, written, shared))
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
        left, top = origin[0] + piece.left, origin[1] + piece.top
        if left > 65535 or top > 65535:
            raise ValueError(f"position + the changed rectangle of frame {k} lies beyond 65535")
        frame = FrameSettings(frames[k].delay, 1, piece.transparent, (left, top))
        calls.append(frame_call(k, piece.pixels, pages[k], given.ndim == 3, frame, shared))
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


class Sequence:
    """The calls of a file whose frames come one at a time, each the call
    that write makes of it in a stack of the same frames (frame_call): the
    first makes the file, drawn with the global table; each further frame,
    with its own settings and with its own table where it has one, is made
    by the module as a file of its own, whose frame then takes the place of
    the trailer of the file in the making (a FrameCall; not the module's
    append mode)."""

    def __init__(self, *, loop, user_input, comment, background, aspect, screen, optimize):
        # What can be checked before any frame, checked now.
        self.loop = _checks.loop(loop)
        self.aspect = _checks.whole("aspect", aspect, 0, 255)
        if comment is not None and not isinstance(comment, (str, bytes)):
            raise TypeError(f"comment must be str or bytes, not {type(comment).__name__}")
        self.screen = None if screen is None else _checks.pair("screen", screen)
        self.user_input, self.comment, self.background = user_input, comment, background
        self.optimize = bool(optimize)
        self.durations = _checks.Durations()
        self.count = 0  # frames whose settings were checked
        self.planned = 0  # frames whose calls were made
        self.shape: Optional[tuple[int, int]] = None
        self.shared: Optional[FileSettings] = None
        self.previous: Optional[tuple[np.ndarray, np.ndarray]] = None  # indices, byte table
        self.global_bytes: Optional[np.ndarray] = None
        self.origin: Optional[tuple[int, int]] = None

    def settings(self, *, shape, colors, delay, duration, disposal, transparent, position,
                 alpha_transparent) -> FrameSettings:
        """The next frame's settings, checked; its message names the frame."""
        k = self.count
        try:
            if self.shape is None:
                self.shape = shape
            elif shape != self.shape:
                raise ValueError(f"every frame must have the first frame's shape "
                                 f"{self.shape}, not {shape}")
            d = _checks.one_delay(delay, duration, self.durations)
            disp = _checks.disposal(disposal, None)
            if alpha_transparent is not None:
                if transparent is not None:
                    raise ValueError("transparent is set by the alpha of RGBA frames; leave it None")
                t = alpha_transparent
            elif transparent is None or (not isinstance(transparent, str) and transparent == -1):
                t = None
            else:
                t = _checks.index("transparent", transparent, colors)
            p = _checks.pair("position", position)
            if self.optimize:
                if t is not None:
                    raise ValueError("optimize=True needs frames without transparency")
                if disp != 0:
                    raise ValueError("optimize=True sets the disposal itself (1, keep); leave disposal 0")
                if self.origin is None:
                    self.origin = p
                elif p != self.origin:
                    raise ValueError("optimize=True needs one position for every frame")
        except (TypeError, ValueError) as error:
            raise type(error)(f"frame {k}: {error}") from None
        self.count += 1
        return FrameSettings(d, disp, t, p)

    def call(self, indices: np.ndarray, colormap: np.ndarray, own: bool,
             frame: FrameSettings, as_given: bool = False) -> Call:
        """The call of the next frame: indices (height, width), drawn with
        colormap (n, 3), the global table for the first frame and for a
        later one unless own. as_given: the frame is written as it is, with
        the settings given, though optimize is on (the caller made the
        frame's difference, or chose to draw it whole)."""
        k = self.planned
        if k == 0:
            height, width = indices.shape
            screen = (width, height) if self.screen is None else self.screen
            background = _checks.index("background", self.background, colormap.shape[0])
            self.shared = FileSettings(bool(self.user_input),
                                       "" if self.comment is None else self.comment,
                                       background, self.aspect, self.loop, screen)
        self.planned += 1
        if not self.optimize or as_given:
            return frame_call(k, indices, colormap, own, frame, self.shared)
        if k == 0 or own:
            palette = np.floor(colormap * 255).astype(np.uint8)
            if k == 0:
                self.global_bytes = palette
        else:
            palette = self.global_bytes
        if k == 0:
            drawn = _optimize.Piece(indices, 0, 0, None)
        else:
            drawn = _optimize.piece(self.previous[0], self.previous[1], indices, palette)
        self.previous = (indices, palette)
        left, top = self.origin[0] + drawn.left, self.origin[1] + drawn.top
        if left > 65535 or top > 65535:
            raise ValueError(f"position + the changed rectangle of frame {k} lies beyond 65535")
        settings = FrameSettings(frame.delay, 1, drawn.transparent, (left, top))
        return frame_call(k, drawn.pixels, colormap, own, settings, self.shared)
