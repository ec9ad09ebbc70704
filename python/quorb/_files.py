"""Where the module's calls write, as open(path, "wb") would give it, but
without losing the old file on a failure.

A new file is always made whole first (see _temporary: unnamed on Linux
until it is linked into place, else under a random hidden name; mode 0600
until then), and only then put in place, so that a bad value, an error of the module or Ctrl-C
leaves the old file as it was (Ctrl-C that comes while the new file is
being put in place is raised once it is in place, whole). It is put in
place by renaming it over the target, unless the rename would change what
a user sees of the file; then it is copied into the target, which keeps
its inode, owner, group, mode and links. That is so when the target is not
a regular file (a pipe, a device, /dev/stdout), has more than one link,
belongs to another user or has a group that the new file could not be
given, or lies in a folder the writer may not create files in. The space
the new file needs is reserved in the target before a byte of it is
written, so that a full disk leaves the old file whole (ENOSPC); only a
failure of the copy itself (an I/O error) could leave a damaged file. A
stream (a pipe, a socket, a terminal) is written in pieces that fit, with
a cancel (Ctrl-C) seen between them.
"""

from __future__ import annotations

import errno as _errno
import io
import os
import select
import stat
from typing import Any, Callable, Optional

from . import _calls
from ._calls import Call
from ._errors import file_error
from ._temporary import NewFile, new_file_mode

_OVERWRITE = "ZANTRO:GIF:overwriteFailure"
_APPEND = "ZANTRO:GIF:appendFailure"
_WRITE = "ZANTRO:GIF:writeFailure"


def is_file_object(target: Any) -> bool:
    return hasattr(target, "write") and not isinstance(target, (str, bytes, os.PathLike))


def _copy(source: str, write: Callable[[bytes], Any], shown: str) -> None:
    try:
        with open(source, "rb") as made:
            while True:
                chunk = made.read(1 << 20)
                if not chunk:
                    break
                write(chunk)
    except OSError as error:
        raise file_error(_WRITE, shown, error.errno) from None


def _copy_to_stream(source: str, descriptor: int, shown: str,
                    cancelled: Callable[[], bool]) -> None:
    """Copies into a stream (a pipe, a socket, a terminal) in pieces that
    fit when poll says there is room, so that a cancel is seen while a
    reader that has stopped reading holds the writer; ends early when
    cancelled."""
    poller = select.poll()
    poller.register(descriptor, select.POLLOUT)
    piece = getattr(select, "PIPE_BUF", 512)
    try:
        with open(source, "rb") as made:
            while True:
                chunk = made.read(1 << 16)
                if not chunk:
                    return
                view = memoryview(chunk)
                while view:
                    if cancelled():
                        return
                    if not poller.poll(int(_calls._WAKE * 1000)):
                        continue
                    try:
                        view = view[os.write(descriptor, view[:piece]):]
                    except BlockingIOError:  # a descriptor of the caller's, non-blocking
                        continue
    except OSError as error:
        raise file_error(_WRITE, shown, error.errno) from None


_KEEP_SIZE = 1  # FALLOC_FL_KEEP_SIZE
_fallocate: list = []


def _fallocate_keeping_size(descriptor: int, size: int) -> Optional[int]:
    """fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, size): None when done,
    else the errno (ENOSYS where the C library has no fallocate)."""
    if not _fallocate:
        try:
            import ctypes
            libc = ctypes.CDLL(None, use_errno=True)
            function = getattr(libc, "fallocate64", None) or libc.fallocate
            function.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int64, ctypes.c_int64]
            function.restype = ctypes.c_int
            _fallocate.append((function, ctypes.get_errno))
        except (ImportError, OSError, AttributeError):
            _fallocate.append(None)
    if _fallocate[0] is None:
        return _errno.ENOSYS
    function, get_errno = _fallocate[0]
    if function(descriptor, _KEEP_SIZE, 0, size) == 0:
        return None
    return get_errno()


def _reserve(descriptor: int, size: int) -> None:
    """Space for the first size bytes of a file that is about to be
    overwritten, before any byte of it is: fallocate keeping the file's size
    (its bytes untouched), else posix_fallocate (the file grows by zeros,
    and is cut back to its size when that fails). OSError (ENOSPC) when the
    space cannot be had; a file system that reserves nothing either way is
    written as it is."""
    number = _fallocate_keeping_size(descriptor, size)
    if number is None:
        return
    if number not in (_errno.EOPNOTSUPP, _errno.ENOSYS, _errno.EINVAL):
        raise OSError(number, os.strerror(number))
    if not hasattr(os, "posix_fallocate"):
        return
    old = os.fstat(descriptor).st_size
    try:
        os.posix_fallocate(descriptor, 0, size)
    except OSError as error:
        if os.fstat(descriptor).st_size != old:
            os.ftruncate(descriptor, old)
        if error.errno in (_errno.EOPNOTSUPP, _errno.ENOSYS, _errno.EINVAL):
            return
        raise


def _stream_descriptor(file: Any) -> int:
    """The descriptor of a file object that is a stream (a pipe, a socket,
    a terminal), or -1."""
    try:
        descriptor = file.fileno()
        return -1 if stat.S_ISREG(os.fstat(descriptor).st_mode) else descriptor
    except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
        return -1


class Output:
    """A new file in the making (made, a NewFile): the module writes
    ``path``, in ``folder``; commit() puts it in place, discard() drops it.
    Both remove the file in the making; in a child made by fork, neither
    touches it."""

    def __init__(self, made: NewFile, shown: str):
        self.made = made
        self.path = made.path
        self.folder = made.folder
        self.shown = shown

    # A stream (a pipe, a socket, a terminal): commit() writes it while a
    # cancel may still cut it short, since a reader that stops reading would
    # hold the writer for ever; and what a reader has read is gone anyway.
    stream = False

    def commit(self, cancelled: Callable[[], bool] = lambda: False) -> None:
        """Puts the file in place; for a stream, ends early (the file
        dropped) once cancelled() is true."""
        raise NotImplementedError

    def discard(self) -> None:
        self.made.remove()


class _Renamed(Output):
    """Made beside the target, put in its place by a rename (or, unnamed,
    by a link)."""

    def __init__(self, made: NewFile, shown: str, target: str, mode: int):
        super().__init__(made, shown)
        self.target = target
        self.mode = mode

    def commit(self, cancelled: Callable[[], bool] = lambda: False) -> None:
        try:
            self.made.set_mode(self.mode)
            self.made.put_in_place(self.target)
        except OSError as error:
            self.discard()
            raise file_error(_OVERWRITE, self.shown, error.errno) from None


class _CopiedInto(Output):
    """Made elsewhere, copied into the target, opened (for writing, not yet
    truncated) before anything was made."""

    def __init__(self, made: NewFile, shown: str, descriptor: int, regular: bool):
        super().__init__(made, shown)
        self.descriptor = descriptor
        self.regular = regular
        self.stream = not regular

    def commit(self, cancelled: Callable[[], bool] = lambda: False) -> None:
        try:
            if not self.regular:
                _copy_to_stream(self.path, self.descriptor, self.shown, cancelled)
                return
            # The space first: a full disk leaves the old file whole.
            _reserve(self.descriptor, self.made.size())
            os.lseek(self.descriptor, 0, os.SEEK_SET)
            with os.fdopen(self.descriptor, "wb", closefd=False) as out:
                _copy(self.path, out.write, self.shown)
                out.flush()
                out.truncate()
        except OSError as error:
            raise file_error(_WRITE, self.shown, error.errno) from None
        finally:
            self.discard()

    def discard(self) -> None:
        super().discard()
        if self.descriptor >= 0:
            os.close(self.descriptor)
            self.descriptor = -1


class _CopiedToObject(Output):
    """Made in the temporary folder, copied into a file object."""

    def __init__(self, made: NewFile, shown: str, file: Any):
        super().__init__(made, shown)
        self.file = file
        self.stream = _stream_descriptor(file) >= 0

    def commit(self, cancelled: Callable[[], bool] = lambda: False) -> None:
        try:
            if self.stream:
                # What the object holds first, then the file past it.
                self.file.flush()
                _copy_to_stream(self.path, self.file.fileno(), self.shown, cancelled)
                return
            _copy(self.path, self.file.write, self.shown)
            if hasattr(self.file, "flush"):
                self.file.flush()
        finally:
            self.discard()


def _in_place(target: str, shown: str, made_in: Optional[NewFile], regular: bool) -> Output:
    try:
        descriptor = os.open(target, os.O_WRONLY | getattr(os, "O_CLOEXEC", 0))
    except OSError as error:
        if made_in:
            made_in.remove()
        raise file_error(_OVERWRITE, shown, error.errno) from None
    if made_in is None:
        try:
            made_in = NewFile()
        except OSError as error:
            os.close(descriptor)
            raise file_error(_OVERWRITE, shown, error.errno) from None
    return _CopiedInto(made_in, shown, descriptor, regular)


def open_path(file: Any) -> Output:
    """The new file for a path, by the rule of this module's docstring.
    Every error that opening the file with "wb" would meet is raised here,
    before anything is made."""
    shown = os.fsdecode(os.fspath(file))
    if not shown:
        raise file_error(_OVERWRITE, shown, _errno.ENOENT)
    if shown.endswith(os.sep) or (os.altsep and shown.endswith(os.altsep)):
        # A folder's name, as open(path, "wb") takes it: never a file.
        parent = os.path.dirname(shown.rstrip(os.sep + (os.altsep or ""))) or "."
        raise file_error(_OVERWRITE, shown, _errno.EISDIR if os.path.isdir(parent) else _errno.ENOENT)
    try:
        existing = os.stat(shown)
    except FileNotFoundError:
        existing = None
    except OSError as error:
        raise file_error(_OVERWRITE, shown, error.errno) from None
    target = os.path.realpath(shown)
    folder = os.path.dirname(target)
    if existing is None:
        try:
            return _Renamed(NewFile(folder, os.path.basename(target)), shown, target,
                            new_file_mode())
        except OSError as error:
            raise file_error(_OVERWRITE, shown, error.errno) from None
    if stat.S_ISDIR(existing.st_mode):
        raise file_error(_OVERWRITE, shown, _errno.EISDIR)
    if not stat.S_ISREG(existing.st_mode):
        return _in_place(shown, shown, None, regular=False)
    # The file must be one this writer may write, as open() asks.
    try:
        os.close(os.open(shown, os.O_WRONLY | getattr(os, "O_CLOEXEC", 0)))
    except OSError as error:
        raise file_error(_OVERWRITE, shown, error.errno) from None
    try:
        temporary = NewFile(folder, os.path.basename(target))
    except OSError:
        return _in_place(shown, shown, None, regular=True)
    if existing.st_nlink > 1 or existing.st_uid != os.geteuid():
        return _in_place(shown, shown, temporary, regular=True)
    if existing.st_gid != temporary.group():
        try:
            temporary.set_group(existing.st_gid)
        except OSError:
            return _in_place(shown, shown, temporary, regular=True)
    return _Renamed(temporary, shown, target, existing.st_mode & 0o7777)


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


def open_output(file: Any) -> Output:
    """The new file for a path or a binary file object."""
    if is_file_object(file):
        _check_takes_bytes(file, str(getattr(file, "name", "the file object")))
        return _CopiedToObject(NewFile(), getattr(file, "name", "<file object>"), file)
    return open_path(file)


def make(output: Output, calls: list[Call], cancelled: _calls.Cancel) -> None:
    """Runs the calls on the output and puts it in place, unless cancelled
    before that begins; drops it on an error, or when cancelled."""
    try:
        for c in calls:
            if cancelled():
                break
            c.run(output.path, output.shown, output.folder)
        else:
            if output.stream:
                output.commit(cancelled)
                return
            if cancelled.begin_last_step():
                output.commit()
                return
    except BaseException:
        output.discard()
        raise
    output.discard()


def write(file: Any, calls: list[Call]) -> None:
    """A new file made by the calls, at a path or into a file object. Ctrl-C
    before the file is put in place raises KeyboardInterrupt at once; the
    old file stays, and the temporary one goes when the module's call in
    progress returns. Ctrl-C once the file is being put in place (the
    rename, or the copy into it) is raised when that has ended, with the new
    file whole in place."""
    output = open_output(file)
    _calls.run_interruptibly(lambda cancelled: make(output, calls, cancelled))


def bytes_of(calls: list[Call], prior: Optional[bytes], shown: str) -> bytes:
    """The file the calls make, through a temporary file: from nothing, or
    appended to prior."""
    made = NewFile()
    try:
        with open(made.path, "wb") as out:
            if prior is not None:
                out.write(prior)
        for c in calls:
            c.run(made.path, shown, made.folder)
        with open(made.path, "rb") as result:
            return result.read()
    finally:
        made.remove()


def append(file: Any, call: Call) -> None:
    """The call appended to the GIF89a file at a path (by the module, in
    place) or in a file object open for reading and writing."""
    if is_file_object(file):
        file.seek(0)
        prior = file.read()
        result = bytes_of([call], prior, getattr(file, "name", "<file object>"))
        file.seek(0)
        file.write(result)
        if hasattr(file, "truncate"):
            file.truncate()
        return
    target = os.fsdecode(os.fspath(file))
    # The errors that opening the file for reading and writing meets, with
    # their errno, before the module is called.
    try:
        os.close(os.open(target, os.O_RDWR | getattr(os, "O_CLOEXEC", 0)))
    except OSError as error:
        raise file_error(_APPEND, target, error.errno) from None
    call.run(target, target)
