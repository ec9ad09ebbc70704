"""quorb from Python: GIF89a files written by the quorb module.

This package is a numeric host for the module: its extension implements the
host operations over NumPy arrays, without copying their elements, loads
``quorb.so`` and calls ``zntFunction``. The module does all the writing.

    import numpy as np, quorb
    frames = np.random.randint(0, 256, (10, 120, 160), dtype=np.uint8)
    quorb.write("noise.gif", frames, delay=5, loop=0)

``write``, ``append`` and ``encode`` take NumPy's conventions and check
every value before any file is touched; ``call`` passes the module's 14
arguments as they are.
"""

from __future__ import annotations

import errno as _errno
import io
import os
import tempfile
from pathlib import Path
from typing import IO, Any, Optional, Sequence, Union

import numpy as np

from . import _checks, _frames, _host, _optimize
from ._version import __version__

__all__ = ["GifError", "GifFileError", "call", "write", "append", "encode", "module_path",
           "__version__"]

PathOrFile = Union[str, "os.PathLike[str]", IO[bytes]]

_FILE_ERRORS = {"ZANTRO:GIF:overwriteFailure", "ZANTRO:GIF:appendFailure",
                "ZANTRO:GIF:writeFailure", "ZANTRO:GIF:badAppendFormat"}


class GifError(Exception):
    """An error reported by the module: ``identifier`` ("ZANTRO:GIF:...")
    and ``message``."""

    def __init__(self, identifier: str, message: str):
        super().__init__(f"{identifier}: {message}")
        self.identifier = identifier
        self.message = message

    def __reduce__(self):
        return type(self), (self.identifier, self.message)


class GifFileError(GifError, OSError):
    """A file error of the module (overwriteFailure, appendFailure,
    writeFailure, badAppendFormat), also an OSError: ``filename`` is the
    file the caller named, ``errno`` the system's reason where there is
    one, else None."""

    def __init__(self, identifier: str, message: str, filename: Optional[str] = None,
                 errno: Optional[int] = None):
        OSError.__init__(self, errno, message, filename)
        self.identifier = identifier
        self.message = message

    def __str__(self) -> str:
        reason = f" ({os.strerror(self.errno)})" if self.errno else ""
        return f"{self.identifier}: {self.message}{reason}: {self.filename!r}"

    def __reduce__(self):
        return type(self), (self.identifier, self.message, self.filename, self.errno)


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


def _reason(identifier: str, path: str) -> Optional[int]:
    """The system's reason for a file error, where it can be seen without
    touching the file."""
    folder = os.path.dirname(os.path.abspath(path))
    if identifier == "ZANTRO:GIF:writeFailure":
        try:
            if os.statvfs(folder).f_bavail == 0:
                return _errno.ENOSPC
        except OSError:
            pass
        return None
    if identifier == "ZANTRO:GIF:badAppendFormat":
        return None
    if not os.path.isdir(folder):
        return _errno.ENOENT
    if os.path.isdir(path):
        return _errno.EISDIR
    if identifier == "ZANTRO:GIF:appendFailure" and not os.path.exists(path):
        return _errno.ENOENT
    if not os.access(path if os.path.exists(path) else folder, os.W_OK):
        return _errno.EACCES
    return None


def _module_error(identifier: str, message: str, shown_name: Optional[str],
                  path: Optional[str] = None) -> GifError:
    if identifier in _FILE_ERRORS and shown_name is not None:
        return GifFileError(identifier, message, shown_name, _reason(identifier, path or shown_name))
    return GifError(identifier, message)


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
    arrays; Python numbers are 1-by-1 doubles. Raises GifError on an error
    (GifFileError for the file errors).
    """
    result = _host.call(module_path(), [_host_argument(a) for a in args])
    if result is not None:
        name = args[2] if len(args) > 2 and isinstance(args[2], (str, bytes)) else None
        raise _module_error(*result, os.fsdecode(name) if name is not None else None)


def _scalar(value: float) -> np.ndarray:
    return np.full((1, 1), float(value))


class _Call:
    """One call of the module, every value already checked."""

    def __init__(self, image: np.ndarray, colormap: np.ndarray, mode: int, *, delay: int,
                 disposal: int, transparent: Optional[int], user_input: bool, comment: str,
                 background: int, aspect: int, loop: int, position: tuple[int, int],
                 screen: tuple[int, int]):
        # (frames, height, width) C order is the module's width x height x 1 x frames.
        count, height, width = image.shape
        self.image = image.reshape(count, 1, height, width).T
        self.colormap = colormap
        self.mode = mode
        self.settings = [
            _scalar(1.0 if user_input else 0.0), _scalar(disposal), _scalar(delay),
            _scalar(-1 if transparent is None else transparent), comment, _scalar(background),
            _scalar(aspect), _scalar(loop), np.array([position], dtype=np.float64),
            np.array([screen], dtype=np.float64)]

    def run(self, path: str, shown_name: str) -> None:
        arguments = [self.image, self.colormap, os.fsencode(path), _scalar(self.mode),
                     *self.settings]
        result = _host.call(module_path(), arguments)
        if result is not None:
            raise _module_error(*result, shown_name, path)


def _table(colormap: np.ndarray) -> np.ndarray:
    """(n, 3) or (pages, n, 3) floats -> the module's 3 x n (x pages)."""
    if colormap.ndim == 2:
        return np.ascontiguousarray(colormap).T
    return np.ascontiguousarray(colormap).transpose(2, 1, 0)


_NO_TABLE = np.zeros((0, 0))


def _plan_write(frames, colormap, *, delay, duration, loop, disposal, transparent, user_input,
                comment, background, aspect, position, screen, indexed, dither, alpha_threshold,
                optimize) -> list[_Call]:
    """The module calls that write a new file, every value checked first."""
    if indexed not in (None, True, False):
        raise TypeError(f"indexed must be True, False or None, not {indexed!r}")
    threshold = _checks.whole("alpha_threshold", alpha_threshold, 0, 256)
    given = None if colormap is None else _checks.colormap(colormap)
    read = _frames.read(frames, given is not None, indexed, bool(dither), threshold)
    indices = read.indices
    count, height, width = indices.shape
    if given is None:
        if read.colormap is not None:
            given = read.colormap / 255.0
        elif np.asarray(frames).dtype == np.bool_:
            given = np.array([[0.0, 0.0, 0.0], [1.0, 1.0, 1.0]])
        else:
            given = np.repeat(np.arange(256, dtype=np.float64)[:, None] / 255.0, 3, axis=1)
    if given.ndim == 3 and given.shape[0] != count:
        raise ValueError(f"a colormap per frame needs {count} pages, one per frame, "
                         f"not {given.shape[0]}: shape {given.shape}")
    colors = given.shape[-2]

    delays = _checks.delays(delay, duration, count)
    disposals = _checks.each("disposal", disposal, count, _checks.disposal)
    if read.transparent is not None:
        if transparent is not None:
            raise ValueError("transparent is set by the alpha of RGBA frames; leave it None")
        transparents = [read.transparent] * count
    else:
        transparents = _checks.each(
            "transparent", transparent, count,
            lambda t, k: None if t is None or (not isinstance(t, str) and t == -1)
            else _checks.index("transparent", t, colors, k))
    positions = _checks.each("position", position, count,
                             lambda p, k: _checks.pair("position", p, k), _checks.is_pair)
    screen_size = (width, height) if screen is None else _checks.pair("screen", screen)
    loops = _checks.loop(loop)
    background_index = _checks.index("background", background, colors)
    aspect_byte = _checks.whole("aspect", aspect, 0, 255)
    if comment is not None and not isinstance(comment, (str, bytes)):
        raise TypeError(f"comment must be str or bytes, not {type(comment).__name__}")
    shared = dict(user_input=bool(user_input), comment="" if comment is None else comment,
                  background=background_index, aspect=aspect_byte, loop=loops,
                  screen=screen_size)
    table = _table(given)

    if optimize:
        return _plan_optimized(indices, given, delays, positions, transparents, disposals, shared)

    settings = list(zip(delays, disposals, transparents, positions))
    if all(s == settings[0] for s in settings):
        d, disp, t, p = settings[0]
        return [_Call(indices, table, 0, delay=d, disposal=disp, transparent=t, position=p,
                      **shared)]
    # The module takes one set of settings per call: the first frame makes
    # the file, each further frame is appended with its own.
    calls = []
    for k, (d, disp, t, p) in enumerate(settings):
        if given.ndim == 3:
            page = _table(given[k])
        else:
            page = table if k == 0 else _NO_TABLE
        calls.append(_Call(indices[k:k + 1], page, 0 if k == 0 else 1, delay=d, disposal=disp,
                           transparent=t, position=p, **shared))
    return calls


def _plan_optimized(indices, given, delays, positions, transparents, disposals, shared):
    if any(t is not None for t in transparents):
        raise ValueError("optimize=True needs frames without transparency")
    if any(d != 0 for d in disposals):
        raise ValueError("optimize=True sets the disposal itself (1, keep); leave disposal 0")
    if any(p != positions[0] for p in positions):
        raise ValueError("optimize=True needs one position for every frame")
    pages = [given[k] if given.ndim == 3 else given for k in range(len(indices))]
    byte_pages = [np.floor(p * 255).astype(np.uint8) for p in pages]
    if given.ndim == 2:
        byte_pages = [byte_pages[0]] * len(indices)
    calls = []
    for k, piece in enumerate(_optimize.pieces(indices, byte_pages)):
        if k == 0:
            page = _table(pages[0])
        else:
            page = _table(pages[k]) if given.ndim == 3 else _NO_TABLE
        left, top = positions[0][0] + piece.left, positions[0][1] + piece.top
        if left > 65535 or top > 65535:
            raise ValueError(f"position + the changed rectangle of frame {k} lies beyond 65535")
        calls.append(_Call(piece.pixels[None], page, 0 if k == 0 else 1, delay=delays[k],
                           disposal=1, transparent=piece.transparent, position=(left, top),
                           **shared))
    return calls


def _run(calls: list[_Call], path: str, shown_name: str) -> None:
    for c in calls:
        c.run(path, shown_name)


def _is_file_object(target: Any) -> bool:
    return hasattr(target, "write") and not isinstance(target, (str, bytes, os.PathLike))


def _new_file_mode(target: str) -> int:
    try:
        return os.stat(target).st_mode & 0o7777
    except OSError:
        mask = os.umask(0)
        os.umask(mask)
        return 0o666 & ~mask


def _write_atomically(target: str, calls: list[_Call]) -> None:
    """The whole file under a temporary name in the target's folder, renamed
    over the target only when every call succeeded."""
    shown = target
    if os.path.islink(target):
        target = os.path.realpath(target)
    if os.path.isdir(target):
        raise GifFileError("ZANTRO:GIF:overwriteFailure", "Couldn't open file for writing.",
                           shown, _errno.EISDIR)
    folder = os.path.dirname(os.path.abspath(target))
    try:
        handle, temporary = tempfile.mkstemp(prefix="." + os.path.basename(target) + ".",
                                             suffix=".tmp", dir=folder)
    except OSError as error:
        raise GifFileError("ZANTRO:GIF:overwriteFailure", "Couldn't open file for writing.",
                           shown, error.errno) from None
    os.close(handle)
    try:
        _run(calls, temporary, shown)
        os.chmod(temporary, _new_file_mode(target))
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _bytes_of(calls: list[_Call], prior: Optional[bytes], shown: str) -> bytes:
    """The file the calls make, through a temporary file: from nothing, or
    appended to prior."""
    handle, temporary = tempfile.mkstemp(suffix=".gif")
    try:
        with os.fdopen(handle, "wb") as out:
            if prior is not None:
                out.write(prior)
        _run(calls, temporary, shown)
        with open(temporary, "rb") as result:
            return result.read()
    finally:
        os.unlink(temporary)


def encode(frames: Any, colormap: Any = None, **settings: Any) -> bytes:
    """The bytes of the GIF89a file that ``write`` would write, as bytes;
    the settings are write's."""
    buffer = io.BytesIO()
    write(buffer, frames, colormap, **settings)
    return buffer.getvalue()


def write(file: PathOrFile, frames: Any, colormap: Any = None, *,
          delay: Union[int, Sequence[int]] = 0,
          duration: Union[float, Sequence[float], None] = None,
          loop: Optional[int] = None,
          disposal: Union[int, str, Sequence[Union[int, str]]] = 0,
          transparent: Union[int, None, Sequence[Optional[int]]] = None,
          user_input: bool = False, comment: Union[str, bytes, None] = None,
          background: int = 0, aspect: int = 0,
          position: Union[tuple[int, int], Sequence[tuple[int, int]]] = (0, 0),
          screen: Optional[tuple[int, int]] = None, indexed: Optional[bool] = None,
          dither: bool = True, alpha_threshold: int = 128, optimize: bool = False) -> None:
    """Writes a new GIF89a file: one image, or an animation.

    file: a path (str or os.PathLike), or a binary file object. A path gets
    the whole file or nothing: it is written under a temporary name beside
    the target and renamed over it only on success.

    frames: uint8 color indices of shape (height, width) or (frames, height,
    width); a bool mask (indices 0 and 1, black and white by default); or,
    with no colormap, RGB(A) uint8 of shape (height, width, 3|4) or (frames,
    height, width, 3|4), quantised with Pillow to one palette for the whole
    animation (dithered unless dither=False; alpha below alpha_threshold
    becomes transparent). indexed=True reads a (frames, height, 3|4) stack
    as indices.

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
    default.

    optimize=True writes frames 2 on as the rectangle that changed, with
    unchanged pixels transparent where the table has an unused index; the
    frames a decoder shows are the same, the file much smaller for still
    scenes. Off by default, so that the bytes are the module's for the call.
    """
    calls = _plan_write(frames, colormap, delay=delay, duration=duration, loop=loop,
                        disposal=disposal, transparent=transparent, user_input=user_input,
                        comment=comment, background=background, aspect=aspect,
                        position=position, screen=screen, indexed=indexed, dither=dither,
                        alpha_threshold=alpha_threshold, optimize=optimize)
    if _is_file_object(file):
        file.write(_bytes_of(calls, None, getattr(file, "name", "<file object>")))
        return
    _write_atomically(os.fsdecode(os.fspath(file)), calls)


def append(file: PathOrFile, frame: Any, colormap: Any = None, *, delay: int = 0,
           duration: Optional[float] = None, disposal: Union[int, str] = 0,
           transparent: Optional[int] = None, user_input: bool = False,
           position: tuple[int, int] = (0, 0)) -> None:
    """Appends one frame to an existing GIF89a file.

    file: a path, or a binary file object open for reading and writing
    (its whole content is the GIF). frame: uint8 indices of shape (height,
    width). colormap: (n, 3) for a local table of its own; None draws the
    frame with the file's global table. delay, duration, disposal,
    transparent, position: as for write. A failed append leaves the file as
    it was.
    """
    array = np.asarray(frame)
    if array.ndim != 2:
        raise ValueError(f"append takes one frame of shape (height, width), not {array.shape}")
    given = None if colormap is None else _checks.colormap(colormap)
    if given is not None and given.ndim != 2:
        raise ValueError(f"append takes one palette of shape (n, 3), not {given.shape}")
    read = _frames.read(array, True, True, False, 0)
    table = _NO_TABLE if given is None else _table(given)
    colors = 256 if given is None else given.shape[0]
    [d] = _checks.delays(delay, duration, 1)
    t = None if transparent is None or transparent == -1 else _checks.index(
        "transparent", transparent, colors)
    height, width = read.indices.shape[1:]
    call_ = _Call(read.indices, table, 1, delay=d, disposal=_checks.disposal(disposal, None),
                  transparent=t, user_input=bool(user_input), comment="", background=0,
                  aspect=0, loop=-1, position=_checks.pair("position", position),
                  screen=(width, height))
    if _is_file_object(file):
        file.seek(0)
        prior = file.read()
        result = _bytes_of([call_], prior, getattr(file, "name", "<file object>"))
        file.seek(0)
        file.write(result)
        if hasattr(file, "truncate"):
            file.truncate()
        return
    target = os.fsdecode(os.fspath(file))
    call_.run(target, target)
