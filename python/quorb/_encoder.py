"""Where write, encode and the Writer send their frames: one encoder of
quorb's (the extension's Encoder, over the C API) per file. Indexed frames
go as they are (the encoder makes their differences with optimize=True);
color frames go to the encoder's color stage, which makes their palette,
tables, rectangles and disposals: gathered (write: a palette from every
frame, at the end) or streamed (the Writer: from the first frames).

A path gets the encoder's path sink: the file is made whole under a
temporary name and put in place by finish (renamed, or copied into the
file where a rename would change what a user sees of it), so that an error
or Ctrl-C leaves the old file as it was. A binary file object gets the
bytes once they are all made (memory, then one write), so that it is given
the whole file or nothing. The encoder's errors become GifError and
GifFileError, with the errno the encoder kept."""

from __future__ import annotations

import errno
import io
import os
from typing import Any, Callable, NamedTuple, Optional

import numpy as np

from . import _host
from ._errors import FILE_ERRORS, GifError, file_error, file_error_of


def is_file_object(target: Any) -> bool:
    return hasattr(target, "write") and not isinstance(target, (str, bytes, os.PathLike))


def table_bytes(colormap: np.ndarray) -> np.ndarray:
    """A colormap of floats from 0 to 1 (n, 3) as the table's bytes: each
    component times 255, truncated, as the module makes them."""
    return (colormap * 255.0).astype(np.uint8)


class Header(NamedTuple):
    """The settings of the file as a whole, checked."""
    screen: tuple[int, int]
    table: Optional[np.ndarray]  # the global table, (n, 3) uint8; None for color frames
    background: int
    aspect: int
    loop: int  # -1: no looping extension
    comment: Any  # str or bytes; empty: none


class Frame(NamedTuple):
    """One frame as it is written, every value checked."""
    pixels: np.ndarray  # (height, width) uint8, rows of contiguous bytes
    table: Optional[np.ndarray]  # its own (n, 3) uint8 table, or None: the global one
    delay: int
    disposal: int
    transparent: Optional[int]
    position: tuple[int, int]


class ColorFrame(NamedTuple):
    """One color frame with its settings, checked: the encoder's color
    stage lays it out."""
    pixels: np.ndarray  # (height, width, 1 to 4) uint8, rows of contiguous pixels
    delay: int
    disposal: int
    position: tuple[int, int]


def _raise(error: Exception, shown: str) -> None:
    _, identifier, message, number = error.args
    if identifier is None:
        raise RuntimeError(f"quorb: {message}") from None
    if identifier in FILE_ERRORS:
        raise file_error_of(identifier, message, shown, number) from None
    raise GifError(identifier, message) from None


def _path_of(file: Any) -> tuple[bytes, str]:
    """The path as the encoder takes it, and as the caller named it. A
    folder's name (a path that ends in a separator) is never a file, as
    open(path, "wb") takes it: IsADirectoryError, or FileNotFoundError where
    the folder it lies in is missing."""
    path = os.fspath(file)
    shown = os.fsdecode(path)
    if shown.endswith(os.sep) or (os.altsep and shown.endswith(os.altsep)):
        parent = os.path.dirname(shown.rstrip(os.sep + (os.altsep or ""))) or "."
        raise file_error("ZANTRO:GIF:overwriteFailure", shown,
                         errno.EISDIR if os.path.isdir(parent) else errno.ENOENT)
    return os.fsencode(path), shown


def _check_takes_bytes(file: Any, shown: str) -> None:
    """A file object that can take the file's bytes, told before anything
    is made: not a text file, not one open for reading only."""
    if isinstance(file, io.TextIOBase):
        raise TypeError(f"{shown} is a text file object; a GIF is bytes: open the file with \"wb\"")
    writable = getattr(file, "writable", None)
    if callable(writable) and not writable():
        raise io.UnsupportedOperation(f"{shown} is not open for writing: open the file with \"wb\"")
    if not isinstance(file, io.IOBase):
        try:
            file.write(b"")
        except TypeError:
            raise TypeError(f"{shown} does not take bytes; a GIF is bytes: give a binary file "
                            f"object") from None


def check(file: Any) -> None:
    """Raises now the error that making the file would meet, with nothing
    left behind: for a Writer, whose encoder is made with its first frame.
    A file that is not a regular one (a pipe, a device) is opened only once,
    when the file is made."""
    if is_file_object(file):
        _check_takes_bytes(file, str(getattr(file, "name", "the file object")))
        return
    path, shown = _path_of(file)
    try:
        mode = os.stat(path).st_mode
    except OSError:
        mode = None
    if mode is not None and not (mode & 0o170000 == 0o100000 or mode & 0o170000 == 0o040000):
        return
    try:
        _host.Encoder(path, 1, 1, np.zeros((2, 3), np.uint8)).abort()
    except _host.EncodeError as error:
        _raise(error, shown)


class Output:
    """A new file in the making: made with its header, given frames with
    add, then finish()ed (put in place) or abort()ed (the old file stays).
    Any error of add or finish leaves it aborted."""

    def __init__(self, file: Any, header: Header, user_input: bool, differences: int = 0,
                 color: Any = None, streamed: bool = False, lookahead: int = 16):
        """differences: the encoder's frame differences (0 off, 1 on, -1 on
        for color frames unless they give disposals or places of their
        own). color: the _frames.ColorSettings of color frames; streamed:
        their palette from the first lookahead frames, not from all."""
        self.file = file if is_file_object(file) else None
        if self.file is not None:
            _check_takes_bytes(file, str(getattr(file, "name", "the file object")))
            path, self.shown = None, getattr(file, "name", "<file object>")
        else:
            path, self.shown = _path_of(file)
        self.user_input = bool(user_input)
        comment = header.comment.encode() if isinstance(header.comment, str) else header.comment
        self.differences = differences
        self.added = 0  # frames taken
        self.last_disposal = 0  # the disposal the last color frame gave
        self.max_bytes = 0 if color is None else color.max_bytes
        self.streamed = color is not None and streamed
        settings: dict = {}
        if color is not None:
            settings = dict(quality=color.quality, dither=color.dither, palette=color.palette,
                            alpha_threshold=color.alpha_threshold, lossy=color.lossy,
                            max_bytes=color.max_bytes,
                            mode="streamed" if streamed else "gathered", lookahead=lookahead)
        try:
            self.encoder = _host.Encoder(path, header.screen[0], header.screen[1], header.table,
                                         background=header.background, aspect=header.aspect,
                                         loop=header.loop, comment=bytes(comment),
                                         differences=differences, **settings)
        except _host.EncodeError as error:
            _raise(error, self.shown)

    def add(self, frame: Frame, keep: bool = False) -> None:
        """keep: the frame's pixels stay as they are until finish, which
        reads them then (no copy is made)."""
        self._adding(lambda: self.encoder.add_frame(
            frame.pixels, frame.position[0], frame.position[1], frame.table, frame.delay,
            frame.disposal, -1 if frame.transparent is None else frame.transparent,
            self.user_input, keep))

    def add_color(self, frame: ColorFrame, keep: bool = False) -> None:
        """A color frame; its pixels are copied, unless keep: then they stay
        as they are until finish (frames of one stack are read in it)."""
        self._adding(lambda: self.encoder.add_color(
            frame.pixels, frame.position[0], frame.position[1], frame.delay, frame.disposal,
            self.user_input, keep))
        self.last_disposal = frame.disposal

    def _adding(self, add: Callable[[], object]) -> None:
        """One frame handed to the encoder; a refusal or anything raised
        drops the file in the making."""
        try:
            add()
        except _host.EncodeError as error:
            self.abort()
            self._refused(error)
            _raise(error, self.shown)
        except BaseException:
            self.abort()
            raise
        self.added += 1

    def _refused(self, error: Exception, finishing: bool = False) -> None:
        """A frame the encoder refused for what it would make of it, raised
        in the caller's terms (every value given was checked before)."""
        code = error.args[0]
        k = self.added
        if code == _host.ERROR_MAX_BYTES:
            raise ValueError(f"max_bytes: no setting makes the file as small as {self.max_bytes} "
                             f"bytes; the smallest reaches {self.encoder.smallest_bytes()}") from None
        if code == _host.ERROR_RECTANGLE and (finishing or self.streamed):
            # A frame laid out by the color stage, which holds frames
            # before it lays them out.
            raise ValueError("position + the changed rectangle of a frame lies beyond 65535") from None
        if code == _host.ERROR_RECTANGLE:
            raise ValueError(f"position + the changed rectangle of frame {k} lies beyond 65535") from None
        if code == _host.ERROR_DISPOSAL and k > 0:
            raise ValueError(f"frame {k} turns pixels transparent, so frame {k - 1} must restore "
                             f"the background (disposal 2), not {self.last_disposal}; leave "
                             f"disposal 0") from None

    def finish(self) -> None:
        """Puts the file in place (or, for a file object, writes it there).
        Ctrl-C before that begins leaves the old file; once it has begun,
        KeyboardInterrupt comes when the file is in place."""
        try:
            made = self.encoder.finish()
        except _host.EncodeError as error:
            self.abort()
            self._refused(error, finishing=True)
            _raise(error, self.shown)
        except BaseException:
            self.abort()
            raise
        if self.file is not None:
            try:
                self.file.write(made)
                if hasattr(self.file, "flush"):
                    self.file.flush()
            except OSError as error:
                raise file_error("ZANTRO:GIF:writeFailure", self.shown, error.errno) from None

    def abort(self) -> None:
        self.encoder.abort()


def write(file: Any, plan: Any) -> None:
    """A new file of a plan's frames (_plan.Plan), at a path or into a file
    object."""
    output = Output(file, plan.header, plan.user_input, plan.differences, plan.color)
    for frame in plan.frames:
        if plan.color is not None:
            output.add_color(frame, keep=True)
        else:
            output.add(frame, keep=True)
    output.finish()
