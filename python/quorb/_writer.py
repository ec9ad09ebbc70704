"""The engine of quorb.Writer: frames read and planned as they come and
handed to one encoder of quorb's, which compresses them on its worker
threads while the caller goes on, with the frames in flight bounded, so
that memory stays bounded whatever the number of frames. One lock keeps the
calls of several threads apart: each add() is one frame, in the order the
calls took the lock."""

from __future__ import annotations

import itertools
import os
import threading
import weakref
from typing import Any, NamedTuple, Optional

import numpy as np

from . import _checks, _encoder, _frames, _optimize, _plan, _rgb


def _abort_made(made: list, maker: int) -> None:
    """For a Writer dropped unclosed (or unclosed at exit): its file goes,
    in the process that made it (a child made by fork leaves it alone)."""
    if os.getpid() != maker:
        return
    for output in made:
        output.abort()


class _Remapped(NamedTuple):
    """An RGB(A) frame past the lookahead, mapped to its table, before its
    call is made."""
    pixels: np.ndarray  # (height, width, channels) uint8, as added
    indices: np.ndarray  # (height, width) uint8
    palette: np.ndarray  # (n, 3) uint8
    transparent: Optional[int]  # the table's transparent index, for RGBA frames
    own: bool  # a table of its own, not the global one
    settings: _plan.FrameSettings
    clear: np.ndarray  # (height, width) bool: alpha below the threshold


class Stream:
    """A file made of frames that come one at a time; see quorb.Writer.
    Every call holds the lock."""

    def __init__(self, file: Any, colormap: Any, *, loop, comment, screen, background, aspect,
                 user_input, indexed, dither, alpha_threshold, optimize, lookahead):
        self.closed = True  # until the file in the making is open
        if indexed not in (None, True, False):
            raise TypeError(f"indexed must be True, False or None, not {indexed!r}")
        self.indexed = indexed
        if optimize not in (None, True, False):
            raise TypeError(f"optimize must be True, False or None, not {optimize!r}")
        self.optimize = optimize
        # Color frames past the lookahead: each as its difference from the
        # frame before, as write makes them, unless optimize is False; off
        # from the first frame with a disposal or a position of its own.
        self.differences = optimize is not False
        self.threshold = _checks.whole("alpha_threshold", alpha_threshold, 0, 256)
        _rgb.settings(90, dither, "auto")
        self.dither = dither
        self.lookahead = _checks.whole("lookahead", lookahead, 1, 1 << 16)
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
        self.waiting: list = []  # RGB frames before the palette: (pixels, settings)
        self.palette: Optional[np.ndarray] = None  # RGB: the global table, bytes
        self.transparent: Optional[int] = None  # RGB: its transparent index
        self.worst = 0.0  # RGB: the worst error of a frame of the lookahead
        # RGB past the lookahead: the frame whose call waits for the next
        # frame (which decides its disposal), and the frame drawn before it.
        self.origin: Optional[tuple[int, int]] = None  # RGB: the first frame's position
        self.held: Optional[_Remapped] = None
        self.drawn: Optional[_Remapped] = None
        self.colormap_given = self.colormap is not None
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
            self._add_rgb(pixels, settings)
            return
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
        self._write(self.sequence.frame(pixels, table, own is not None, frame_settings))

    def _global_table(self) -> np.ndarray:
        if self.colormap is None:
            self.colormap = _frames._BLACK_AND_WHITE if self.kind == "mask" else _frames._GRAYS
        return self.colormap

    def _add_rgb(self, pixels: np.ndarray, settings: dict) -> None:
        # The transparent index is the palette's (alpha below the threshold,
        # and frame differences), decided with it.
        if settings["transparent"] is not None:
            raise ValueError(f"frame {self.sequence.count}: transparent is set by the alpha of "
                             f"color frames (and by frame differences); leave it None")
        frame_settings = self.sequence.settings(shape=pixels.shape[:2], colors=256,
                                                alpha_transparent=None, **settings)
        if self.origin is None:
            self.origin = frame_settings.position
        self.waiting.append((pixels, frame_settings))
        # One frame more than the lookahead starts the palette, so that a
        # stream of no more frames than the lookahead is converted whole.
        if self.palette is not None or len(self.waiting) > self.lookahead:
            self._flush_rgb()

    def _flush_rgb(self) -> None:
        """The palette from the frames waiting (the first time), then their
        frames mapped to it, each held until the next comes (_hold)."""
        first = self.palette is None
        # Gray (and alpha) frames as RGB(A) from here on.
        self.waiting = [(_frames.as_rgb(p), s) for p, s in self.waiting]
        if first and self.waiting:
            stack = np.stack([p[..., :3] for p, _ in self.waiting])
            some_clear = any(self._has_clear(p) for p, _ in self.waiting)
            self.palette, self.transparent = _rgb.palette_of(stack, self.threshold, some_clear)
        assert self.palette is not None  # made from the first frames
        for pixels, frame_settings in self.waiting:
            palette, transparent, own = self.palette, self.transparent, False
            indices = None
            if transparent is not None or not self._has_clear(pixels):
                indices = _rgb.remap(pixels[None], palette, transparent, self.dither,
                                     self.threshold)[0]
                error = _error(pixels, indices, palette, transparent)
                if first:
                    self.worst = max(self.worst, error)
                elif error > 2 * self.worst + 4:
                    # Served badly by the global table (more than twice the
                    # lookahead's worst squared error): a table of its own.
                    indices = None
            if indices is None:
                palette, transparent = _rgb.palette_of(pixels[None], self.threshold)
                indices = _rgb.remap(pixels[None], palette, transparent, self.dither,
                                     self.threshold)[0]
                own = True
            if pixels.shape[2] == 4:
                clear = pixels[..., 3] < self.threshold
            else:
                clear, transparent = np.zeros(pixels.shape[:2], bool), None
            self._hold(_Remapped(pixels, indices, palette, transparent, own, frame_settings,
                                 clear))
        self.waiting = []

    def _hold(self, frame: Optional[_Remapped]) -> None:
        """Holds frame (None at the end) and writes the frame held before
        it, which the frame after it decides: a frame whose successor turns
        some of its opaque pixels transparent restores the background
        (disposal 2), or those pixels would show it still. Each frame is
        drawn over a screen that shows the frame before as it is meant:
        unless optimize is False, an opaque frame between opaque ones as its
        difference from the frame before, else whole."""
        held, self.held = self.held, frame
        if held is None:
            return
        k = self.sequence.planned
        given = held.settings
        clears = frame is not None and bool((frame.clear & ~held.clear).any())
        disposal = given.disposal
        if clears:
            if disposal not in (0, 2):
                raise ValueError(f"frame {k + 1} turns pixels transparent, so frame {k} must "
                                 f"restore the background (disposal 2), not {disposal}; "
                                 f"leave disposal 0")
            disposal = 2
            if held.transparent is None:
                # What restores is drawn with a transparent index (a decoder
                # may restore to the background color of a frame without one).
                palette, transparent = _rgb.palette_of(held.pixels[None], self.threshold, True)
                indices = _rgb.remap(held.pixels[None], palette, transparent, self.dither,
                                     self.threshold)[0]
                held = held._replace(indices=indices, palette=palette, transparent=transparent,
                                     own=True)
        elif self.differences and (disposal != 0 or given.position != self.origin):
            self.differences = False  # the caller's own disposal, or another place
        elif self.differences:
            disposal = 1
        before, self.drawn = self.drawn, held
        if (self.differences and before is not None and not clears and not held.clear.any()
                and not before.clear.any()):
            piece = _optimize.piece(before.indices, before.palette, held.indices, held.palette)
            x, y = given.position
            if x + piece.left > 65535 or y + piece.top > 65535:
                raise ValueError(f"position + the changed rectangle of frame {k} lies beyond 65535")
            written = _plan.FrameSettings(given.delay, disposal, piece.transparent,
                                          (x + piece.left, y + piece.top))
            pixels = piece.pixels
        else:
            written = given._replace(disposal=disposal, transparent=held.transparent)
            pixels = held.indices
        self._write(self.sequence.frame(pixels, held.palette / 255.0, held.own, written,
                                        as_given=True))

    def _convert_waiting(self) -> None:
        """Every frame within the lookahead: the clip as write makes it,
        through the color layer, with frame differences unless optimize is
        False or the frames give their own disposals or positions."""
        stack = _frames.color_stack([p for p, _ in self.waiting])
        settings = [s for _, s in self.waiting]
        own_disposals = any(s.disposal != 0 for s in settings)
        one_place = all(s.position == settings[0].position for s in settings)
        differences = self.optimize is not False and not own_disposals and one_place
        q, d, p = _rgb.settings(90, self.dither, "auto")
        converted = _rgb.convert(stack, quality=q, dither=d, palette=p, differences=differences,
                                 alpha_threshold=self.threshold)
        pieces, palettes = converted.pieces, converted.palettes
        self.sequence.optimize = False  # the pieces are the differences already
        for k, (piece, frame) in enumerate(zip(pieces, settings)):
            if own_disposals and piece.disposal == 2 and frame.disposal != 2:
                raise ValueError(f"frame {k + 1} turns pixels transparent, so frame {k} must "
                                 f"restore the background (disposal 2), not {frame.disposal}; "
                                 f"leave disposal 0")
            written = frame._replace(
                disposal=frame.disposal if own_disposals else piece.disposal,
                transparent=piece.transparent,
                position=(frame.position[0] + piece.left, frame.position[1] + piece.top))
            self._write(self.sequence.frame(piece.pixels, palettes[piece.palette] / 255.0,
                                            piece.palette != pieces[0].palette, written))
        self.waiting = []

    def _has_clear(self, pixels: np.ndarray) -> bool:
        return pixels.shape[2] == 4 and bool((pixels[..., 3] < self.threshold).any())

    def _write(self, frame: _encoder.Frame) -> None:
        if self.output is None:
            # Made with the first frame, whose call sets the header.
            assert self.sequence.header is not None and self.sequence.shared is not None
            self.output = _encoder.Output(self.file, self.sequence.header,
                                          self.sequence.shared.user_input)
            self.made.append(self.output)
        self.output.add(frame)

    # -- the end ------------------------------------------------------------

    def close(self) -> None:
        with self.lock:
            if self.closed:
                return
            try:
                if self.kind == "rgb" and self.palette is None:
                    self._convert_waiting()
                elif self.kind == "rgb":
                    self._flush_rgb()
                    self._hold(None)
                if self.sequence.planned == 0:
                    raise ValueError("a Writer needs at least one frame before close()")
                self.closed = True
                assert self.output is not None  # made with the first frame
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


def _error(pixels: np.ndarray, indices: np.ndarray, palette: np.ndarray,
           transparent: Optional[int]) -> float:
    """The mean squared error of the opaque pixels of a frame drawn from
    indices and palette, over every 4th pixel of every 4th row (a measure
    of how well the table serves the frame, not of the frame)."""
    pixels, indices = pixels[::4, ::4], indices[::4, ::4]
    difference = (palette[indices].astype(np.int32) - pixels[..., :3]) ** 2
    if transparent is not None:
        opaque = indices != transparent
        if not opaque.any():
            return 0.0
        return float(difference[opaque].mean())
    return float(difference.mean())


def _color_stack(frames) -> np.ndarray:
    """Color frames (Pillow images among them) as one stack, each read as
    a frame; an error names the frame and what was expected."""
    stack: list = []
    for k, frame in enumerate(frames):
        try:
            pixels, rgb, _ = _frames.read_frame(_frames.color_frame(frame), False, None)
        except (TypeError, ValueError) as error:
            raise type(error)(f"frame {k}: {error}") from None
        if not rgb:
            raise ValueError(f"frame {k} is indexed of shape {pixels.shape}; the first frame was a "
                             f"color frame, so every frame must be color (height, width, channels)")
        if stack and pixels.shape[:2] != stack[0].shape[:2]:
            raise ValueError(f"frame {k}: every frame must have the first frame's height and width "
                             f"{stack[0].shape[:2]}, not {pixels.shape[:2]}")
        stack.append(pixels)
    return _frames.color_stack(stack)


def write_stream(write, writer, file, frames, colormap, *, delay, duration, transparent, disposal,
                 position, color, **settings) -> None:
    """write() of an iterable of frames: indexed frames stream through a
    Writer (writer, the class); color frames are gathered into a stack for
    write, since its palette is made from every frame."""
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
    if kind[1]:  # color: gray, gray and alpha, RGB or RGBA
        write(file, _color_stack(itertools.chain([first], frames)), colormap, delay=delay,
              duration=duration, transparent=transparent, disposal=disposal, position=position,
              **color, **settings)
        return
    pages = None if colormap is None else _checks.colormap(colormap)
    per_frame = dict(delay=delay, duration=duration, transparent=transparent, disposal=disposal,
                     position=position)
    values = {name: _frames.PerFrame(name, value, _checks.is_pair if name == "position" else None)
              for name, value in per_frame.items()}
    with writer(file, pages if pages is not None and pages.ndim == 2 else None,
                **settings) as writer:
        count = 0
        for frame in itertools.chain([first], frames):
            page = pages[count] if pages is not None and pages.ndim == 3 else None
            if pages is not None and pages.ndim == 3 and count >= len(pages):
                raise ValueError(f"a colormap per frame needs a page for every frame; "
                                 f"it has {len(pages)}, for more frames")
            writer.add(frame, page, **{name: v.at(count) for name, v in values.items()})
            count += 1
        for v in values.values():
            v.check_count(count)
        if pages is not None and pages.ndim == 3 and len(pages) != count:
            raise ValueError(f"a colormap per frame needs {count} pages, one per frame, "
                             f"not {len(pages)}: shape {pages.shape}")

