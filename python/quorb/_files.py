"""Where the module's calls write: a path under a temporary name renamed
over it on success, a file object through a temporary file, or a path the
module appends to in place."""

from __future__ import annotations

import errno as _errno
import os
import tempfile
from typing import Any, Optional

from ._calls import Call, run
from ._errors import file_error


def is_file_object(target: Any) -> bool:
    return hasattr(target, "write") and not isinstance(target, (str, bytes, os.PathLike))


def _new_file_mode(target: str) -> int:
    try:
        return os.stat(target).st_mode & 0o7777
    except OSError:
        mask = os.umask(0)
        os.umask(mask)
        return 0o666 & ~mask


def write_atomically(target: str, calls: list[Call]) -> None:
    """The whole file under a temporary name in the target's folder, renamed
    over the target only when every call succeeded."""
    shown = target
    if os.path.islink(target):
        target = os.path.realpath(target)
    if os.path.isdir(target):
        raise file_error("ZANTRO:GIF:overwriteFailure", shown, _errno.EISDIR)
    folder = os.path.dirname(os.path.abspath(target))
    try:
        handle, temporary = tempfile.mkstemp(prefix="." + os.path.basename(target) + ".",
                                             suffix=".tmp", dir=folder)
    except OSError as error:
        raise file_error("ZANTRO:GIF:overwriteFailure", shown, error.errno) from None
    os.close(handle)
    try:
        run(calls, temporary, shown)
        os.chmod(temporary, _new_file_mode(target))
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def bytes_of(calls: list[Call], prior: Optional[bytes], shown: str) -> bytes:
    """The file the calls make, through a temporary file: from nothing, or
    appended to prior."""
    handle, temporary = tempfile.mkstemp(suffix=".gif")
    try:
        with os.fdopen(handle, "wb") as out:
            if prior is not None:
                out.write(prior)
        run(calls, temporary, shown)
        with open(temporary, "rb") as result:
            return result.read()
    finally:
        os.unlink(temporary)


def write(file: Any, calls: list[Call]) -> None:
    """A new file made by the calls, at a path or into a file object."""
    if is_file_object(file):
        file.write(bytes_of(calls, None, getattr(file, "name", "<file object>")))
        return
    write_atomically(os.fsdecode(os.fspath(file)), calls)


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
    call.run(target, target)
