"""The engine room of quorb.Writer, which holds none: frames read, checked
in the caller's terms as they come and handed to one encoder of quorb's,
which compresses them on its worker threads while the caller goes on, with
the frames in flight bounded, so that memory stays bounded whatever the
number of frames. Color frames go to the encoder's color stage: streamed
(a palette from the first lookahead frames) for a Writer, gathered (a
palette from every frame) for write() of an iterable of them. One lock
keeps the calls of several threads apart: each add() is one frame, in the
order the calls took the lock."""

from __future__ import annotations

import itertools
import os
import threading
import weakref
from typing import Any, NamedTuple, Optional

import numpy as np

from . import _checks, _encoder, _frames, _plan


def _abort_made(made: list, maker: int) -> None:
    """For a Writer dropped unclosed (or unclosed at exit): its file goes,
    in the process that made it (a child made by fork leaves it alone)."""
    if os.getpid() != maker:
        return
    for output in made:
        output.abort()


class WriteRules(NamedTuple):
    """write()'s rules for an iterable of color frames, whose palette is
    made from all of them: its color settings, and whether the frames give
    disposals of their own (then written whole, each with its own)."""
    quality: Any
    palette: Any
    lossy: Any
    max_bytes: Any
    own_disposals: bool


class Stream:
    """A file made of frames that come one at a time; see quorb.Writer.
    Every call holds the lock. rules: write()'s, for an iterable of color
    frames given to write; None for a Writer."""

    def __init__(self, file: Any, colormap: Any, *, loop, comment, screen, background, aspect,
                 user_input, indexed, dither, alpha_threshold, optimize, lookahead,
                 quality: Any = 90, palette: Any = "auto", lossy: Any = 0,
                 rules: Optional[WriteRules] = None):
        self.closed = True  # until the file in the making is open
        if indexed not in (None, True, False):
            raise TypeError(f"indexed must be True, False or None, not {indexed!r}")
        self.indexed = indexed
        if optimize not in (None, True, False):
            raise TypeError(f"optimize must be True, False or None, not {optimize!r}")
        # Color frames as differences from the frame before unless optimize
        # is False (the encoder's own rule: not those that give a disposal
        # or another place, nor the frames after them).
        self.differences = optimize is not False
        threshold = _checks.whole("alpha_threshold", alpha_threshold, 0, 256)
        # A Writer's color settings are its own (its palette streamed from
        # the first frames); write()'s, with its byte budget, are its rules'.
        if rules is not None:
            quality, palette, lossy = rules.quality, rules.palette, rules.lossy
        self.color = _frames.ColorSettings(
            *_checks.color_settings(quality, dither, palette), threshold,
            *_checks.budget(lossy, None if rules is None else rules.max_bytes))
        self.rules = rules
        self.lookahead = _checks.whole("lookahead", lookahead, 1, 4096)
        # The first frame's table bounds the background index; until then, a table's.
        _checks.index("background", background, 256)
        self.colormap = None if colormap is None else _checks.colormap(colormap)
        if self.colormap is not None and self.colormap.ndim != 2:
            raise ValueError(f"a Writer's colormap is (n, 3), the global table; give a frame's own "
                             f"with add(frame, colormap=...); not {self.colormap.shape}")
        self.sequence = _plan.Sequence(loop=loop, user_input=user_input, comment=comment,
                                       background=background, aspect=aspect, screen=screen,
                                       optimize=bool(optimize))
        self.kind: Optional[str] = None  # "indexed", "mask" or "rgb", from the first frame
        self.colormap_given = self.colormap is not None
        # write()'s rules: the first frame's place, and where the frame
        # before is transparent.
        self.origin: Optional[tuple[int, int]] = None
        self.clear: Optional[np.ndarray] = None
        # Errors of the file now; the encoder is made with the first frame,
        # which gives the global table.
        _encoder.check(file)
        self.file = file
        self.output: Optional[_encoder.Output] = None
        self.lock = threading.Lock()
        # Dropped unclosed, or still unclosed when the interpreter exits:
        # the file in the making goes.
        self.made: list = []
        weakref.finalize(self, _abort_made, self.made, os.getpid())
        self.closed = False

    # -- frames in ----------------------------------------------------------

    def add(self, frame: Any, colormap: Any, settings: dict) -> None:
        with self.lock:
            if self.closed:
                raise ValueError("add() on a closed Writer")
            try:
                self._add(frame, colormap, settings)
            except BaseException:
                self._abort()
                raise

    def _add(self, frame: Any, colormap: Any, settings: dict) -> None:
        k = self.sequence.count
        from_image = False
        if _frames.is_image(frame):
            # A Pillow image: "P" through its palette (the frame's own
            # table, unless it is the one the frame is drawn with anyway).
            image = _frames.read_image(frame)
            frame = image.pixels
            if image.palette is not None and colormap is None:
                colormap, from_image = image.palette, True
                if settings["transparent"] is None and image.transparent is not None:
                    settings = {**settings, "transparent": image.transparent}
        try:
            own = None if colormap is None else _checks.colormap(colormap)
            if own is not None and own.ndim != 2:
                raise ValueError(f"a frame's own colormap is (n, 3), not {own.shape}")
            pixels, rgb, mask = _frames.read_frame(frame, own is not None or self.colormap_given,
                                                   self.indexed)
        except (TypeError, ValueError) as error:
            raise type(error)(f"frame {k}: {error}") from None
        kind = "rgb" if rgb else "mask" if mask else "indexed"
        if self.kind is None:
            self.kind = kind
        elif (kind == "rgb") != (self.kind == "rgb"):
            first = "a color frame" if self.kind == "rgb" else "indexed"
            expected = ("color (height, width, channels)" if self.kind == "rgb"
                        else "indices (height, width)")
            raise ValueError(f"frame {k} is {'a color frame' if rgb else 'indexed'} of shape "
                             f"{np.shape(frame)}; the first frame was {first}, so every frame "
                             f"must be {expected}")
        if (from_image and own is not None and self.colormap is not None
                and self.colormap.shape == own.shape and np.array_equal(self.colormap, own)):
            own = None  # the global table already
        if rgb:
            self._add_color(pixels, settings)
            return
        if self.color.lossy:
            raise ValueError("lossy is for color frames; indexed frames are written as they are")
        if k == 0 and own is not None and self.colormap is not None:
            raise ValueError("frame 0: give the global table to the Writer or to the first frame, "
                             "not both")
        table = own if own is not None else self._global_table()
        frame_settings = self.sequence.settings(shape=pixels.shape, colors=table.shape[0],
                                                alpha_transparent=None, **settings)
        if k == 0 and self.colormap is None:
            # The first frame's own table is the global table: later frames
            # without one of their own are drawn with it, and checked by it.
            self.colormap = table
        written = self.sequence.frame(pixels, table, own is not None, frame_settings)
        if self.output is None:
            # Made with the first frame, whose table is the global one.
            self._open(1 if self.sequence.optimize else 0)
        assert self.output is not None
        self.output.add(written)

    def _global_table(self) -> np.ndarray:
        if self.colormap is None:
            self.colormap = _frames._BLACK_AND_WHITE if self.kind == "mask" else _frames._GRAYS
        return self.colormap

    def _add_color(self, pixels: np.ndarray, settings: dict) -> None:
        # The transparent index is the encoder's (alpha below the
        # threshold, and frame differences).
        k = self.sequence.count
        if settings["transparent"] is not None:
            raise ValueError(f"frame {k}: transparent is set by the alpha of "
                             f"color frames (and by frame differences); leave it None")
        given = self.sequence.settings(shape=pixels.shape[:2], colors=256,
                                       alpha_transparent=None, color=True, **settings)
        if self.rules is not None:
            self._check_write_rules(k, given, pixels)
        if self.output is None:
            height, width = pixels.shape[:2]
            header = self.sequence.first_header(width, height, None)
            _plan.check_screen(header.screen, width, height)
            self._open(-1 if self.differences else 0, self.color)
        assert self.output is not None
        self.output.add_color(_encoder.ColorFrame(pixels, given.delay, given.disposal,
                                                  given.position))

    def _check_write_rules(self, k: int, given: _plan.FrameSettings, pixels: np.ndarray) -> None:
        """write()'s rules for color frames, as each comes (see _plan)."""
        assert self.rules is not None
        if self.differences and given.disposal != 0:
            raise ValueError("frame differences (optimize, on by default for color frames) set "
                             "the disposal themselves; leave disposal 0, or pass optimize=False")
        if self.origin is None:
            self.origin = given.position
        elif self.differences and given.position != self.origin:
            raise ValueError("frame differences (optimize, on by default for color frames) need "
                             "one position for every frame; or pass optimize=False")
        if self.rules.own_disposals:
            clear = _plan.clear_pixels(pixels, self.color.alpha_threshold)
            if k > 0 and self.output is not None and self.output.last_disposal != 2 and \
                    _plan.turns_transparent(self.clear, clear):
                raise ValueError(f"frame {k} turns pixels transparent, so frame {k - 1} must "
                                 f"restore the background (disposal 2), not disposal[{k - 1}] = "
                                 f"{self.output.last_disposal}; leave disposal 0")
            self.clear = clear

    def _open(self, differences: int, color: Optional[_frames.ColorSettings] = None) -> None:
        assert self.sequence.header is not None and self.sequence.shared is not None
        self.output = _encoder.Output(self.file, self.sequence.header,
                                      self.sequence.shared.user_input, differences, color,
                                      streamed=self.rules is None, lookahead=self.lookahead)
        self.made.append(self.output)

    # -- the end ------------------------------------------------------------

    def close(self) -> None:
        with self.lock:
            if self.closed:
                return
            try:
                if self.output is None:
                    raise ValueError("a Writer needs at least one frame before close()")
                self.closed = True
                self.output.finish()
            except BaseException:
                self._abort()
                raise

    def abort(self) -> None:
        """Drops the file in the making: the old file stays."""
        with self.lock:
            self._abort()

    def _abort(self) -> None:
        self.closed = True
        if self.output is not None:
            self.output.abort()


def write_stream(file, frames, colormap, *, delay, duration, transparent, disposal, position,
                 quality, palette, lossy, max_bytes, lookahead=16, **settings) -> None:
    """write() of an iterable of frames, each handed to the encoder as it
    comes: indexed frames as a Writer takes them; color frames by write()'s
    rules, with a palette made from all of them at the end."""
    frames = iter(frames)
    try:
        first = next(frames)
    except StopIteration:
        raise ValueError("frames must hold at least one frame; the iterable gave none") from None
    given = colormap is not None or (_frames.is_image(first)
                                     and _frames.read_image(first).palette is not None)
    try:
        kind = _frames.read_frame(_frames.read_image(first).pixels if _frames.is_image(first)
                                  else first, given, settings["indexed"])
    except (TypeError, ValueError) as error:
        raise type(error)(f"frame 0: {error}") from None
    color = kind[1]  # gray, gray and alpha, RGB or RGBA
    rules = None
    if color:
        if settings["optimize"] is None and not _checks.no_disposals(disposal):
            settings["optimize"] = False  # disposals of the caller's own: frames written whole
        rules = WriteRules(quality, palette, lossy, max_bytes, not _checks.no_disposals(disposal))
    else:
        _checks.budget(lossy, max_bytes)
        if lossy or max_bytes is not None:
            raise ValueError("lossy and max_bytes are for color frames; indexed frames are written "
                             "as they are")
    pages = None if colormap is None else _checks.colormap(colormap)
    per_frame = dict(delay=delay, duration=duration, transparent=transparent, disposal=disposal,
                     position=position)
    values = {name: _frames.PerFrame(name, value, _checks.is_pair if name == "position" else None)
              for name, value in per_frame.items()}
    stream = Stream(file, pages if pages is not None and pages.ndim == 2 else None,
                    lookahead=lookahead, rules=rules, **settings)
    try:
        count = 0
        for frame in itertools.chain([first], frames):
            page = pages[count] if pages is not None and pages.ndim == 3 else None
            if pages is not None and pages.ndim == 3 and count >= len(pages):
                raise ValueError(f"a colormap per frame needs a page for every frame; "
                                 f"it has {len(pages)}, for more frames")
            stream.add(_frames.color_frame(frame) if color else frame, page,
                       {name: v.at(count) for name, v in values.items()})
            count += 1
        for v in values.values():
            v.check_count(count)
        if pages is not None and pages.ndim == 3 and len(pages) != count:
            raise ValueError(f"a colormap per frame needs {count} pages, one per frame, "
                             f"not {len(pages)}: shape {pages.shape}")
    except BaseException:
        stream.abort()
        raise
    stream.close()
