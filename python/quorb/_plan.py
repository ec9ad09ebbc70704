"""The frames of a file, planned from frames already read: every setting
checked in the caller's terms, then each frame with the table it is drawn
with (the global one, or its own), its rectangle and its settings, as the
encoder (_encoder) writes them."""

from __future__ import annotations

from typing import Any, NamedTuple, Optional

import numpy as np

from . import _calls, _checks, _errors
from ._encoder import ColorFrame, Frame, Header, table_bytes
from ._frames import ColorSettings, Frames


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
    """A file: its header, its frames (each an _encoder.Frame, or for color
    frames an _encoder.ColorFrame), the user input flag of every frame, and
    how the encoder writes them."""
    header: Header
    frames: list
    user_input: bool
    differences: int = 0  # the encoder's frame differences: 0 off, 1 on, -1 its own rule
    color: Optional[ColorSettings] = None  # for color frames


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


def header(shared: FileSettings, table: Optional[np.ndarray]) -> Header:
    """The header of a file of these settings whose global table is table
    (floats (n, 3)), or None for color frames, whose tables the encoder
    makes."""
    return Header(shared.screen, None if table is None else table_bytes(table), shared.background,
                  shared.aspect, shared.loop, shared.comment)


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
    if read.colors is not None:
        assert read.color is not None  # read with the color frames
        return _colors(read.colors, read.color, delay=delay, duration=duration, loop=loop,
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
        check_differences(frames)
    # Frames 2 on of a colormap per frame are drawn with their own page.
    return Plan(header(shared, first),
                [frame(indices[k], given[k] if pages else given, pages and k > 0, settings)
                 for k, settings in enumerate(frames)], shared.user_input, 1 if optimize else 0)


def check_differences(frames: list[FrameSettings]) -> None:
    """What optimize=True needs of indexed frames, whose differences the
    encoder makes: no transparency, no disposal given, one position."""
    if any(f.transparent is not None for f in frames):
        raise ValueError("optimize=True needs frames without transparency")
    if any(f.disposal != 0 for f in frames):
        raise ValueError("optimize=True sets the disposal itself (1, keep); leave disposal 0")
    if any(f.position != frames[0].position for f in frames):
        raise ValueError("optimize=True needs one position for every frame")


def check_screen(screen: tuple[int, int], width: int, height: int) -> None:
    """Color frames lie within the screen (the encoder lays them out there)."""
    if width > screen[0] or height > screen[1]:
        raise ValueError(f"color frames of {width} x {height} need a screen at least that large, "
                         f"not screen={screen}")


def clear_pixels(pixels: np.ndarray, threshold: int) -> Optional[np.ndarray]:
    """Where a color frame (..., height, width, channels) is transparent
    (alpha below the threshold), or None for a frame without alpha."""
    return pixels[..., -1] < threshold if pixels.shape[-1] in (2, 4) else None


def turns_transparent(before: Optional[np.ndarray], after: Optional[np.ndarray]) -> bool:
    """Whether a frame whose clear pixels are after turns pixels of the
    frame before transparent."""
    if after is None:
        return False
    return bool(after.any() if before is None else (after & ~before).any())


def _colors(stack: np.ndarray, color: ColorSettings, *, delay, duration, loop, disposal,
            transparent, user_input, comment, background, aspect, position, screen,
            differences) -> Plan:
    """Color frames for the encoder's color stage, which makes their
    palette from all of them, and their tables, rectangles and disposals:
    the settings checked in the caller's terms."""
    count, height, width = stack.shape[:3]
    if transparent is not None:
        raise ValueError("transparent is set by the alpha of color frames (and by frame "
                         "differences); leave it None")
    frames = frame_settings(count, delay=delay, duration=duration, disposal=disposal,
                            transparent=None, position=position, colors=256,
                            alpha_transparent=None)
    # The palette is the encoder's: the background is an index of a table
    # of up to 256 colors.
    shared = file_settings(loop=loop, user_input=user_input, comment=comment,
                           background=background, aspect=aspect, screen=screen,
                           width=width, height=height, colors=256)
    check_screen(shared.screen, width, height)
    own_disposals = any(f.disposal != 0 for f in frames)
    if own_disposals and differences:
        raise ValueError("frame differences (optimize, on by default for color frames) set the "
                         "disposal themselves; leave disposal 0, or pass optimize=False")
    origin = frames[0].position
    if differences and any(f.position != origin for f in frames):
        raise ValueError("frame differences (optimize, on by default for color frames) need one "
                         "position for every frame; or pass optimize=False")
    clear = clear_pixels(stack, color.alpha_threshold) if own_disposals else None
    if clear is not None:
        for k in range(1, count):
            if frames[k - 1].disposal != 2 and turns_transparent(clear[k - 1], clear[k]):
                raise ValueError(f"frame {k} turns pixels transparent, so frame {k - 1} must "
                                 f"restore the background (disposal 2), not disposal[{k - 1}] = "
                                 f"{frames[k - 1].disposal}; leave disposal 0")
    return Plan(header(shared, None),
                [ColorFrame(stack[k], f.delay, f.disposal, f.position) for k, f in enumerate(frames)],
                shared.user_input, -1 if differences else 0, color)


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
        self.origin: Optional[tuple[int, int]] = None

    def settings(self, *, shape, colors, delay, duration, disposal, transparent, position,
                 alpha_transparent, color=False) -> FrameSettings:
        """The next frame's settings, checked; its message names the frame.
        shape: (height, width), of a color frame where color is set."""
        k = self.count
        try:
            if self.shape is None:
                _errors.too_large(shape[1], shape[0])
                self.shape = shape
            elif shape != self.shape:
                raise ValueError(f"every frame must have the first frame's "
                                 f"{'height and width' if color else 'shape'} {self.shape}, "
                                 f"not {shape}")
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
              given: FrameSettings) -> Frame:
        """The next frame: indices (height, width), drawn with
        colormap (n, 3), the global table for the first frame and for a
        later one unless own. With optimize, the encoder makes its
        difference from the frame before."""
        k = self.planned
        if k == 0:
            height, width = indices.shape
            self.first_header(width, height, colormap)
        self.planned += 1
        return frame(indices, colormap, own and k > 0, given)

    def first_header(self, width: int, height: int, colormap: Optional[np.ndarray]) -> Header:
        """The header, from the first frame's size and the global table
        (floats (n, 3)); None for color frames, whose tables the encoder
        makes (the background is then an index of a table of up to 256)."""
        screen = (width, height) if self.screen is None else self.screen
        colors = 256 if colormap is None else colormap.shape[0]
        background = _checks.index("background", self.background, colors)
        self.shared = FileSettings(bool(self.user_input),
                                   "" if self.comment is None else self.comment,
                                   background, self.aspect, self.loop, screen)
        self.header = header(self.shared, colormap)
        return self.header
