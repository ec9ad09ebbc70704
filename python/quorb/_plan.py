"""The frames of a file, planned from frames already read: every setting
checked in the caller's terms, then each frame with the table it is drawn
with (the global one, or its own), its rectangle and its settings, as the
encoder (_encoder) writes them."""

from __future__ import annotations

from typing import Any, NamedTuple, Optional

import numpy as np

from . import _calls, _checks, _errors, _optimize
from ._encoder import Frame, Header, table_bytes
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


class Plan(NamedTuple):
    """A file: its header, its frames, and the user input flag of every frame."""
    header: Header
    frames: list
    user_input: bool


def file_settings(*, loop, user_input, comment, background, aspect, screen, width, height,
                  colors) -> FileSettings:
    _errors.too_large(width, height)
    screen_size = (width, height) if screen is None else _checks.pair("screen", screen)
    loops = _checks.loop(loop)
    background_index = _checks.index("background", background, colors)
    aspect_byte = _checks.whole("aspect", aspect, 0, 255)
    if comment is not None and not isinstance(comment, (str, bytes)):
        raise TypeError(f"comment must be str or bytes, not {type(comment).__name__}")
    return FileSettings(bool(user_input), "" if comment is None else comment, background_index,
                        aspect_byte, loops, screen_size)


def header(shared: FileSettings, table: np.ndarray) -> Header:
    """The header of a file of these settings whose global table is table
    (floats (n, 3))."""
    return Header(shared.screen, table_bytes(table), shared.background, shared.aspect,
                  shared.loop, shared.comment)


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


def frame(pixels: np.ndarray, colormap: np.ndarray, own: bool, settings: FrameSettings) -> Frame:
    """A frame (height, width) drawn with colormap (floats (n, 3)): with a
    table of its own (own), else with the global table."""
    return Frame(pixels, table_bytes(colormap) if own else None, settings.delay, settings.disposal,
                 settings.transparent, settings.position)


def write(read: Frames, *, delay, duration, loop, disposal, transparent, user_input, comment,
          background, aspect, position, screen, optimize) -> Plan:
    """The plan of a new file of the frames read."""
    if read.converted is not None:
        return _converted(read.converted, delay=delay, duration=duration, loop=loop,
                          disposal=disposal, transparent=transparent, user_input=user_input,
                          comment=comment, background=background, aspect=aspect,
                          position=position, screen=screen, differences=optimize is not False)
    indices, given = read.indices, read.colormap
    assert indices is not None and given is not None  # indexed frames, read
    count, height, width = indices.shape
    colors = given.shape[-2]
    frames = frame_settings(count, delay=delay, duration=duration, disposal=disposal,
                            transparent=transparent, position=position, colors=colors,
                            alpha_transparent=read.transparent)
    shared = file_settings(loop=loop, user_input=user_input, comment=comment,
                           background=background, aspect=aspect, screen=screen, width=width,
                           height=height, colors=colors)
    pages = given.ndim == 3
    first = given[0] if pages else given
    if optimize:
        return Plan(header(shared, first), _optimized(indices, given, frames), shared.user_input)
    # Frames 2 on of a colormap per frame are drawn with their own page.
    return Plan(header(shared, first),
                [frame(indices[k], given[k] if pages else given, pages and k > 0, settings)
                 for k, settings in enumerate(frames)], shared.user_input)


def _converted(converted, *, delay, duration, loop, disposal, transparent, user_input, comment,
               background, aspect, position, screen, differences) -> Plan:
    """Color frames as the color layer wrote them: each frame its rectangle
    at its place, with its own table where it is not the first frame's."""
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
    written = []
    for k, (piece, given) in enumerate(zip(pieces, frames)):
        if own_disposals and piece.disposal == 2 and given.disposal != 2:
            raise ValueError(f"frame {k + 1} turns pixels transparent, so frame {k} must "
                             f"restore the background (disposal 2), not disposal[{k}] = "
                             f"{given.disposal}; leave disposal 0")
        left, top = given.position[0] + piece.left, given.position[1] + piece.top
        if left > 65535 or top > 65535:
            raise ValueError(f"position + the changed rectangle of frame {k} lies beyond 65535")
        settings = FrameSettings(given.delay, given.disposal if own_disposals else piece.disposal,
                                 piece.transparent, (left, top))
        written.append(frame(piece.pixels, palettes[piece.palette] / 255.0,
                             piece.palette != pieces[0].palette, settings))
    return Plan(header(shared, first / 255.0), written, shared.user_input)


def _optimized(indices, given, frames: list[FrameSettings]) -> list[Frame]:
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
    written = []
    for k, piece in enumerate(_optimize.pieces(indices, byte_pages)):
        left, top = origin[0] + piece.left, origin[1] + piece.top
        if left > 65535 or top > 65535:
            raise ValueError(f"position + the changed rectangle of frame {k} lies beyond 65535")
        settings = FrameSettings(frames[k].delay, 1, piece.transparent, (left, top))
        written.append(frame(piece.pixels, pages[k], given.ndim == 3 and k > 0, settings))
    return written


def append(stack: np.ndarray, own: Optional[np.ndarray], *, delay, duration, disposal,
           transparent, user_input, position) -> _calls.Call:
    """The module call that appends one frame (a stack of one) to a file;
    own is its own colormap, or None for the file's global table."""
    colors = 256 if own is None else own.shape[0]
    [d] = _checks.delays(delay, duration, 1)
    t = None if transparent is None or transparent == -1 else _checks.index(
        "transparent", transparent, colors)
    height, width = stack.shape[1:]
    left, top = _checks.pair("position", position)
    return _calls.Call(stack, _calls.NO_TABLE if own is None else _calls.table(own), 1, delay=d,
                       disposal=_checks.disposal(disposal, None), transparent=t,
                       user_input=bool(user_input), comment="", background=0, aspect=0, loop=-1,
                       position=(left, top), screen=(width, height))


class Sequence:
    """The frames of a file whose frames come one at a time, each the frame
    that write makes of it in a stack of the same frames: the first drawn
    with the global table (its colormap, which the header then carries),
    each further one with its own settings and with its own table where it
    has one."""

    def __init__(self, *, loop, user_input, comment, background, aspect, screen, optimize) -> None:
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
        self.planned = 0  # frames planned
        self.header: Optional[Header] = None  # with the first frame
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
                _errors.too_large(shape[1], shape[0])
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

    def frame(self, indices: np.ndarray, colormap: np.ndarray, own: bool,
              given: FrameSettings, as_given: bool = False) -> Frame:
        """The next frame: indices (height, width), drawn with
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
            self.header = header(self.shared, colormap)
        self.planned += 1
        own = own and k > 0
        assert self.shared is not None  # set by the first frame
        if not self.optimize or as_given:
            return frame(indices, colormap, own, given)
        if k == 0 or own:
            palette = np.floor(colormap * 255).astype(np.uint8)
            if k == 0:
                self.global_bytes = palette
        else:
            palette = self.global_bytes
        if k == 0:
            drawn = _optimize.Piece(indices, 0, 0, None)
        else:
            assert self.previous is not None and palette is not None
            drawn = _optimize.piece(self.previous[0], self.previous[1], indices, palette)
        self.previous = (indices, palette)
        assert self.origin is not None  # set by the first frame's settings
        left, top = self.origin[0] + drawn.left, self.origin[1] + drawn.top
        if left > 65535 or top > 65535:
            raise ValueError(f"position + the changed rectangle of frame {k} lies beyond 65535")
        settings = FrameSettings(given.delay, 1, drawn.transparent, (left, top))
        return frame(drawn.pixels, colormap, own, settings)
