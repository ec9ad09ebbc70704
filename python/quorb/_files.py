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
given, or lies in a folder the writer may not create files in. Only a
failure during that copy (a full disk) leaves a damaged file, as it would
with open(path, "wb").
"""

from __future__ import annotations

import errno as _errno
import os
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

    def commit(self) -> None:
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

    def commit(self) -> None:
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

    def commit(self) -> None:
        try:
            if self.regular:
                os.lseek(self.descriptor, 0, os.SEEK_SET)
            with os.fdopen(self.descriptor, "wb", closefd=False) as out:
                _copy(self.path, out.write, self.shown)
                out.flush()
                if self.regular:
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

    def commit(self) -> None:
        try:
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


def open_output(file: Any) -> Output:
    """The new file for a path or a binary file object."""
    if is_file_object(file):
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
