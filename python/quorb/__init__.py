"""quorb from Python: GIF89a files written by quorb's encoder.

The extension binds quorb's encoder (its C API) directly: ``write``,
``encode`` and ``Writer`` each make one encoder, which writes the file. For
``call`` and ``append`` it is also a numeric host of the module: it
implements the host operations over NumPy arrays, without copying their
elements, loads ``quorb.so`` and calls ``zntFunction``.

    import numpy as np, quorb
    frames = np.random.randint(0, 256, (10, 120, 160), dtype=np.uint8)
    quorb.write("noise.gif", frames, delay=5, loop=0)

``write``, ``append`` and ``encode`` take NumPy's conventions and check
every value before any file is touched; ``call`` passes the module's 14
arguments as they are.

A frame goes one way: ``_frames`` reads it, ``_plan`` checks the settings
in the caller's terms and lays out each frame, and ``_encoder`` hands it to
the encoder, whose color stage turns color frames into indexed frames and
tables, and which makes the frame differences. ``_writer`` does the same
for frames that come one at a time. ``_calls`` makes the module's calls,
and ``_files`` runs an append.
"""

from __future__ import annotations

import io
import os
from typing import IO, Any, Iterable, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

from . import _calls, _checks, _encoder, _files, _frames, _plan, _writer
from ._calls import module_path
from ._errors import GifError, GifFileError
from ._version import __version__

__all__ = ["GifError", "GifFileError", "Writer", "call", "write", "append", "encode",
           "module_path", "__version__"]

# The types the calls take (each as the call checks it when it runs).
PathOrFile = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]
# An array or what np.asarray makes one of (a Pillow image too); or, for
# frames, an iterable of such frames (a list, a generator).
Frames = Union[npt.ArrayLike, Iterable[Any]]
Whole = Union[int, "np.integer[Any]"]
Number = Union[int, float, "np.integer[Any]", "np.floating[Any]"]
Flag = Union[bool, "np.bool_"]
Pair = Union[tuple[Whole, Whole], Sequence[Whole], "npt.NDArray[Any]"]
# One value for every frame, or one per frame (a sequence or an array).
PerFrame = Union[Whole, Sequence[Whole], "npt.NDArray[Any]"]
Disposal = Union[Whole, str]


def call(*args) -> None:
    """Calls zntFunction with the 14 arguments as the module takes them:
    nothing is checked here, and only what follows is converted. The module
    checks every argument itself and raises its own error.

    What each value becomes (a value that is none of these, such as a list
    of numbers, is first made an array by np.asarray):

    - str and bytes: a character array of 1 by n (0 by 0 when empty), one
      byte per character; str is encoded as UTF-8.
    - A number (bool, int, float, or a NumPy integer, float or bool scalar
      of any size): a 1-by-1 float64 array of its value.
    - An array of float64, uint8, int32 or float32 (native byte order):
      passed as a host array of its own type, not converted, so the module
      takes or refuses it as that type: np.array([[5]], np.int32) as
      DelayTime is its error badDelayTimeType, a float32 colormap
      badColormapType. An array in Fortran order (the host's storage
      order, first dimension fastest) is passed without a copy; any other
      is copied into Fortran order.
    - An array of any other integer, bool or float type (int64, as a list of
      Python ints gives, int8, int16, uint16, float16, bool, ...): a float64
      copy of the same shape, in Fortran order.
    - Anything else (a complex, object or text array): TypeError, before
      the module is called.

    An array of fewer than 2 dimensions is passed with leading dimensions
    of 1 added (n elements are 1 by n). The 14 arguments, in order, with
    the type the module takes ("number": a float64 array of 1 by 1, such as
    a Python number becomes):

     0. Image data: uint8, width x height (one frame) or width x height x 1
        x frames; the color indices.
     1. Colormap: float64 3 x n, or 3 x n x pages (a page per frame), n
        from 1 to 256, components from 0 to 1; or empty (np.zeros((0, 0))).
     2. Filename: str or bytes, the path.
     3. WriteMode: number, 0 writes a new file, 1 appends one frame.
     4. UserInput: number, nonzero sets every frame's user input flag.
     5. DisposalMethod: number, 0 to 7, every frame's.
     6. DelayTime: number, hundredths of a second after every frame.
     7. TransparentColor: number, an index, or negative for none.
     8. Comment: str or bytes; "" writes none.
     9. BackgroundColor: number, an index of the global table.
    10. AspectRatio: number, the pixel aspect ratio byte, 0 to 255.
    11. NumLoops: number, negative plays once (no looping extension), 0
        loops forever, n repeats n times.
    12. ImageLeftTop: a pair [left, top], every frame's position.
    13. ScreenSize: a pair [width, height], the logical screen.

    Numbers are truncated toward zero to 32-bit integers. What each
    argument may hold, the two write modes and every error in the order the
    module checks them: the reference, docs/reference.md in the sources
    (share/doc/quorb/reference.md as installed), "The arguments". Raises
    GifError on an error (GifFileError, also the OSError of its errno, for
    the file errors).
    """
    _calls.call_as_given(args)


def encode(frames: Frames, colormap: Optional[npt.ArrayLike] = None, *,
           delay: PerFrame = 0,
           duration: Union[Number, Sequence[Number], "npt.NDArray[Any]", None] = None,
           loop: Optional[Whole] = None,
           disposal: Union[Disposal, Sequence[Disposal], "npt.NDArray[Any]"] = 0,
           transparent: Union[Whole, None, Sequence[Optional[Whole]], "npt.NDArray[Any]"] = None,
           user_input: Flag = False, comment: Union[str, bytes, None] = None,
           background: Whole = 0, aspect: Whole = 0,
           position: Union[Pair, Sequence[Pair]] = (0, 0),
           screen: Optional[Pair] = None, indexed: Optional[bool] = None,
           dither: Union[str, bool] = "auto", alpha_threshold: Whole = 128,
           optimize: Optional[bool] = None, quality: Whole = 90, palette: str = "auto",
           lossy: Whole = 0, max_bytes: Optional[Whole] = None) -> bytes:
    """The bytes of the GIF89a file that ``write`` would write, as bytes;
    frames (an array, or an iterable of frames) and the settings are
    write's."""
    buffer = io.BytesIO()
    write(buffer, frames, colormap, delay=delay, duration=duration, loop=loop, disposal=disposal,
          transparent=transparent, user_input=user_input, comment=comment, background=background,
          aspect=aspect, position=position, screen=screen, indexed=indexed, dither=dither,
          alpha_threshold=alpha_threshold, optimize=optimize, quality=quality, palette=palette,
          lossy=lossy, max_bytes=max_bytes)
    return buffer.getvalue()


def write(file: PathOrFile, frames: Frames, colormap: Optional[npt.ArrayLike] = None, *,
          delay: PerFrame = 0,
          duration: Union[Number, Sequence[Number], "npt.NDArray[Any]", None] = None,
          loop: Optional[Whole] = None,
          disposal: Union[Disposal, Sequence[Disposal], "npt.NDArray[Any]"] = 0,
          transparent: Union[Whole, None, Sequence[Optional[Whole]], "npt.NDArray[Any]"] = None,
          user_input: Flag = False, comment: Union[str, bytes, None] = None,
          background: Whole = 0, aspect: Whole = 0,
          position: Union[Pair, Sequence[Pair]] = (0, 0),
          screen: Optional[Pair] = None, indexed: Optional[bool] = None,
          dither: Union[str, bool] = "auto", alpha_threshold: Whole = 128,
          optimize: Optional[bool] = None, quality: Whole = 90, palette: str = "auto",
          lossy: Whole = 0, max_bytes: Optional[Whole] = None) -> None:
    """Writes a new GIF89a file: one image, or an animation.

    file: a path (str or os.PathLike), or a binary file object. A path gets
    the whole file or nothing, with what open(path, "wb") would give it:
    the file is made whole first, so that a bad value, an error of the
    module, Ctrl-C or a kill leaves the old file as it was. On Linux the
    new file has no name until it is put in place (O_TMPFILE), so a kill
    leaves nothing behind; elsewhere it is made under a hidden random name
    beside the target (".NAME.RANDOM.tmp"), which a kill leaves. Either way
    it has mode 0600 until it is in place, and no other user can redirect
    it.
    It is then renamed over the target, unless a rename would change what a
    user sees of the file: when the target is not a regular file (a pipe,
    /dev/stdout), has more than one link, belongs to another user or to a
    group the new file cannot be given, or lies in a folder where the
    writer may not create a file, the new file is copied into it, which
    keeps its inode, owner, mode and links; the space the new file needs is
    reserved first (fallocate), so that a full disk is an OSError of ENOSPC
    with the old file whole, and only a failure of the copy itself (an I/O
    error) could damage it. A pipe or a terminal is written while Ctrl-C
    may still cut it short, since a reader that stops reading would hold
    the write for ever. File errors are GifFileError
    and the OSError of their errno: FileNotFoundError for a missing folder,
    PermissionError, IsADirectoryError, ... Ctrl-C before the new file is
    put in place raises KeyboardInterrupt at once, and the old file stays:
    the module's call in progress ends on a thread of its own and its
    temporary file is then removed (the interpreter waits for it before it
    exits). Ctrl-C once the new file is being put in place (the rename, or
    the copy into the file) is raised when that has ended, with the new file
    whole in place: a file is never left half copied.

    frames: uint8 color indices of shape (height, width) or (frames, height,
    width); a bool mask (indices 0 and 1, black and white by default); or,
    with no colormap, color frames of uint8: (height, width, channels) or
    (frames, height, width, channels), with 1 (gray), 2 (gray and alpha), 3
    (RGB) or 4 (RGBA) channels. indexed=True reads a (frames, height, 1 to
    4) stack as indices; with a colormap, (frames, height, 3|4) is refused
    unless indexed=True says so.

    Color frames: the palette comes from every pixel of every frame; a clip
    of at most 256 colors (255 with transparency) keeps them exactly.
    palette: "auto" (one for the clip, and its own for a frame that it fits
    much worse), "global" or "frame". dither: "auto" (a still pattern of
    rows where frames are mostly smooth gradients and bands would show, no
    dithering elsewhere), False, "ordered" (a still pattern) or "diffusion" (Floyd-Steinberg;
    True means it too). Alpha below alpha_threshold becomes transparent,
    and a frame before one that turns pixels transparent restores the
    background (disposal 2), so that they show transparent. optimize
    (default on for color frames): frames 2 on as the rectangle that
    changed, pixels that the screen shows closely enough left transparent;
    quality (1 to 100, default 90) sets how closely, 100 only where they are
    exactly what would be drawn. lossy (0, off, the default, to 100): the
    compressor may take a drawn pixel for a color near it where that makes
    its codes longer, the error carried along the row; never a transparent
    pixel, nor a clip that keeps its colors. max_bytes: the best-looking
    file within that many bytes, found by lowering quality from the value
    given, the table's colors with it below 50 (within 3 % under it where
    it can be); lossy stays as given, but where not even quality 1 fits,
    where lossy 100 is tried too; ValueError, naming the size the smallest
    setting reaches, where none fits. Both are for color frames.

    frames may also be an iterable of frames: a generator, an iterator, or
    a list of arrays. Indexed frames and bool masks then stream through a
    Writer, one at a time, giving the same file as a stack of them (with a
    colormap per frame, its pages are taken frame by frame; delay and the
    other per-frame values may still be sequences). Color frames (gray,
    gray and alpha, RGB or RGBA, read as in a stack) go to the encoder one
    at a time too, giving the file of a stack of them; it holds them until
    the end, since their one palette is made from frames spread over the
    whole animation: use a Writer to stream them with a palette from the
    first frames.

    colormap: (n, 3), or (frames, n, 3) for one palette per frame, n from 1
    to 256; floats are read on 0 to 1, integers on 0 to 255. None: 256 gray
    levels.

    delay: hundredths of a second, 0 to 65535; or duration in milliseconds,
    rounded to hundredths with the remainder carried to the next frame.
    disposal: what happens to a frame before the next is drawn: 0 (none
    given), 1 or "keep", 2 or "background" (restore the background), 3 or
    "previous" (restore what was there); 4 to 7 are written as given.
    transparent: an index within the colormap, or None. delay, duration,
    disposal, transparent and position may give one value per frame.
    loop: None (or -1) plays once, with no looping extension; 0 loops
    forever; n repeats n times. background: an index within the colormap.
    aspect: the pixel aspect ratio byte, 0 to 255. position, screen: (x, y)
    and (width, height) from 0 to 65535; the screen is the frame size by
    default. user_input: True sets every frame's user input flag (a viewer
    may wait for a key or a click before the next frame; most ignore it).
    comment: a comment for the file, str (written as UTF-8) or bytes, in a
    comment extension after the global table; None or "" writes none.

    optimize=True, for indexed frames, writes frames 2 on as the rectangle
    that changed, with unchanged pixels transparent where the table has an
    unused index; the frames a decoder shows are the same, the file much
    smaller for still scenes. Off by default for indexed frames, so that the
    bytes are the module's for the call.
    """
    if _frames.is_image(frames):  # a Pillow image: "P" through its palette
        image = _frames.read_image(frames)
        frames = image.pixels
        if image.palette is not None and colormap is None:
            colormap = image.palette
            transparent = image.transparent if transparent is None else transparent
    if _frames.is_stream(frames):
        _writer.write_stream(file, frames, colormap, delay=delay, duration=duration, loop=loop,
                             disposal=disposal, transparent=transparent, user_input=user_input,
                             comment=comment, background=background, aspect=aspect,
                             position=position, screen=screen, indexed=indexed, dither=dither,
                             alpha_threshold=alpha_threshold, optimize=optimize, quality=quality,
                             palette=palette, lossy=lossy, max_bytes=max_bytes)
        return
    if optimize is None and not _checks.no_disposals(disposal):
        optimize = False  # disposals of the caller's own: color frames are written whole
    read = _frames.read(frames, colormap, indexed=indexed, dither=dither,
                        alpha_threshold=alpha_threshold, quality=quality, palette=palette,
                        optimize=optimize, lossy=lossy, max_bytes=max_bytes)
    plan = _plan.write(read, delay=delay, duration=duration, loop=loop, disposal=disposal,
                       transparent=transparent, user_input=user_input, comment=comment,
                       background=background, aspect=aspect, position=position, screen=screen,
                       optimize=optimize)
    _encoder.write(file, plan)


def append(file: PathOrFile, frame: npt.ArrayLike, colormap: Optional[npt.ArrayLike] = None, *,
           delay: Whole = 0, duration: Optional[Number] = None, disposal: Disposal = 0,
           transparent: Optional[Whole] = None, user_input: Flag = False,
           position: Pair = (0, 0)) -> None:
    """Appends one frame to an existing GIF89a file.

    file: a path, or a binary file object open for reading and writing
    (its whole content is the GIF). frame: uint8 indices of shape (height,
    width). colormap: (n, 3) for a local table of its own; None draws the
    frame with the file's global table. delay, duration, disposal,
    transparent, position: as for write. user_input: True sets the frame's
    user input flag. A Pillow image in mode "P" is drawn with its palette as
    its own table. A failed append leaves the file as it was.
    """
    if _frames.is_image(frame):  # a Pillow image: "P" with its palette as its own table
        image = _frames.read_image(frame)
        frame = image.pixels
        if image.palette is not None and colormap is None:
            colormap = image.palette
            transparent = image.transparent if transparent is None else transparent
    stack, own = _frames.read_one(frame, colormap)
    call_ = _plan.append(stack, own, delay=delay, duration=duration, disposal=disposal,
                         transparent=transparent, user_input=user_input, position=position)
    _files.append(file, call_)


class Writer:
    """A GIF89a file written frame by frame, as the frames come: from a
    simulation, a render loop or a matplotlib animation.

        with quorb.Writer("run.gif", palette, loop=0) as gif:
            for step in range(1000):
                gif.add(simulate(step), delay=4)

    The file and the settings of the file as a whole are write's (file,
    colormap, loop, comment, screen, background, aspect, user_input,
    indexed, dither, alpha_threshold, optimize, quality, palette, lossy);
    each frame's own are add()'s. Frames go to one encoder of quorb's as they come, which
    compresses them on its worker threads while the caller goes on, so
    compressing a frame overlaps the making of the next. The frames in
    flight are bounded in bytes, so memory stays bounded whatever the frame
    count (add() waits while they are many). Each frame is copied when it
    is added: the caller may reuse its array.

    A path's new file is made as write makes it (unnamed, or under a
    hidden random name) and put in place by close()
    (at the end of the with block), by write's rule (renamed, or copied
    into the file where a rename would change what a user sees). An
    exception inside the with block, a bad frame (add() raises, and the
    Writer is then closed), an error of the encoder or Ctrl-C leaves the old
    file as it was and removes the temporary file; Ctrl-C once close() has
    begun to put the file in place is raised when it is in place, whole, as
    with write. A Writer dropped without close() writes no file.

    With indexed frames, the file is byte for byte what write makes of the
    same frames and settings: frames drawn with the colormap given here (a
    global table; 256 grays, or black and white for bool masks, by
    default), or with a table of their own given to add() (the first frame's
    then serves as the global table).

    With color frames (no colormap), the encoder's color stage streams
    them, and its palette cannot see frames that have not come yet. The
    global table is made from the first ``lookahead`` frames (1 to 4096, 8
    by default), which are held until then; a later
    frame that it serves badly (a squared error above twice the worst of
    those frames) gets a table of its own. That is what streaming costs
    against write, whose palette is made from every frame of the animation:
    a clip whose colors change late has more frames with tables of their
    own (bigger files) or colors nearer to the first frames' (less
    faithful). Measured (bench/frames_as_they_come.py): on 120 frames whose
    colors turn and gain a new one half way, lookahead 8 gives 1.61 times
    write's bytes at 33.4 dB PSNR against write's 26.8 (the late frames get
    tables of their own), in 2.4 times write's time; lookahead 32 gives 0.97
    times write's bytes at 26.7 dB. On a matplotlib animation, whose colors
    stay, both give 1.01 times write's bytes at write's 66.1 dB. With RGBA
    frames, the global table keeps an index for transparency when the first
    frames have alpha below alpha_threshold; a later frame with such alpha
    gets a table of its own where it has not. Past the lookahead each frame
    is held until the next comes: a frame whose successor turns some of its
    pixels transparent restores the background (disposal 2), so that they
    show transparent, as write makes them; unless optimize is False, opaque
    frames between opaque ones are written as the rectangle that changed,
    as write writes them. A frame that gives a disposal of its own or lies
    at another place than the frame before is written whole, with its
    disposal, and the frame after it too. With at least as many lookahead
    frames as frames, the file is write's. quality, dither, palette and
    lossy mean what they mean for write: below quality 50 the tables have
    fewer colors, and the quality sets how closely the frame differences
    follow the input; lossy LZW takes drawn pixels for colors near them,
    never a transparent pixel nor a table of exact colors; the frequent
    flat colors are exact. lossy is for color frames (ValueError at the
    first indexed frame); max_bytes is write's alone, which encodes the
    clip whole.

    A Writer may be fed from several threads: add() and close() take a lock,
    so each frame is taken whole, in the order the calls get the lock, and
    the file holds exactly the frames added.
    """

    def __init__(self, file: PathOrFile, colormap: Optional[npt.ArrayLike] = None, *,
                 loop: Optional[Whole] = None, comment: Union[str, bytes, None] = None,
                 screen: Optional[Pair] = None, background: Whole = 0, aspect: Whole = 0,
                 user_input: Flag = False, indexed: Optional[bool] = None,
                 dither: Union[str, bool] = "auto", alpha_threshold: Whole = 128,
                 optimize: Optional[bool] = None, quality: Whole = 90, palette: str = "auto",
                 lossy: Whole = 0, lookahead: Whole = 8):
        self._stream = _writer.Stream(file, colormap, loop=loop, comment=comment, screen=screen,
                                      background=background, aspect=aspect,
                                      user_input=user_input, indexed=indexed, dither=dither,
                                      alpha_threshold=alpha_threshold, optimize=optimize,
                                      quality=quality, palette=palette, lossy=lossy,
                                      lookahead=lookahead)

    def add(self, frame: npt.ArrayLike, colormap: Optional[npt.ArrayLike] = None, *,
            delay: Whole = 0, duration: Optional[Number] = None, disposal: Disposal = 0,
            transparent: Optional[Whole] = None, position: Pair = (0, 0)) -> None:
        """Adds one frame: uint8 indices (height, width), a bool mask, or,
        with no colormap anywhere, a color frame (height, width, channels),
        channels as for write: 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA.
        colormap: (n, 3), a table of the frame's own. delay or duration (carried from
        frame to frame as in write), disposal, transparent, position: as
        for write, for this frame. Every frame has the first frame's shape.
        """
        self._stream.add(frame, colormap, dict(delay=delay, duration=duration, disposal=disposal,
                                               transparent=transparent, position=position))

    def close(self) -> None:
        """Writes the frames still held and puts the file in place. Closing
        again does nothing."""
        self._stream.close()

    def abort(self) -> None:
        """Drops the file in the making; the old file stays, and the
        temporary file is gone."""
        self._stream.abort()

    def __enter__(self) -> "Writer":
        return self

    def __exit__(self, kind, error, trace) -> None:
        if kind is None:
            self.close()
        else:
            self._stream.abort()
