"""The errors a call of the module ends in, as Python exceptions: GifError
for every error of the module, GifFileError (also an OSError) for the errors
about the file itself, with the system's reason where it can be seen."""

from __future__ import annotations

import errno as _errno
import os
from typing import Optional

from . import _host

# The module's errors about the file (it cannot be opened, is not a GIF89a
# file to append to, or cannot be written): identifier -> message.
FILE_ERRORS = dict(_host.FILE_ERRORS)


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
    one, else None.

    Raised as the OSError subclass of its errno as well, as open() raises
    it: a missing folder is a FileNotFoundError, a file or folder that may
    not be written a PermissionError, a folder named as the file an
    IsADirectoryError."""

    def __init__(self, identifier: str, message: str, filename: Optional[str] = None,
                 errno: Optional[int] = None):
        OSError.__init__(self, errno, message, filename)
        self.identifier = identifier
        self.message = message

    def __str__(self) -> str:
        reason = f" ({os.strerror(self.errno)})" if self.errno else ""
        return f"{self.identifier}: {self.message}{reason}: {self.filename!r}"

    def __reduce__(self):
        return file_error_of, (self.identifier, self.message, self.filename, self.errno)


# OSError's subclass for an errno (FileNotFoundError for ENOENT, ...) ->
# the GifFileError that is also one.
_BY_KIND: dict = {}


def file_error_of(identifier: str, message: str, filename: Optional[str],
                  number: Optional[int]) -> GifFileError:
    """The GifFileError for an errno: also FileNotFoundError, PermissionError,
    ... where OSError has a subclass for it."""
    kind = type(OSError(number, "")) if number else OSError
    if kind is OSError:
        return GifFileError(identifier, message, filename, number)
    if kind not in _BY_KIND:
        _BY_KIND[kind] = type(f"Gif{kind.__name__}", (GifFileError, kind),
                              {"__module__": __name__, "__doc__": GifFileError.__doc__})
    return _BY_KIND[kind](identifier, message, filename, number)


def _reason(identifier: str, path: str, folder: Optional[str] = None) -> Optional[int]:
    """The system's reason for a file error of the module's, which reports
    none, where it can be seen without touching the file (which lies in
    folder, where path does not say): for quorb.call and quorb.append, which
    call the module. write, encode and the Writer have the errno of the
    encoder, which keeps it."""
    folder = folder or os.path.dirname(os.path.abspath(path))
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


def too_large(width: int, height: int) -> None:
    """The module's error for frames beyond the 65535 by 65535 pixels a GIF
    holds."""
    if width > 65535 or height > 65535:
        identifier = "ZANTRO:GIF:imageTooLarge"
        raise GifError(identifier, _host.ERRORS[identifier])


def module_error(identifier: str, message: str, shown_name: Optional[str],
                 path: Optional[str] = None, folder: Optional[str] = None) -> GifError:
    """The exception for an error of the module; shown_name is the file as
    the caller named it, path the file the module was given, in folder."""
    if identifier in FILE_ERRORS and shown_name is not None:
        return file_error_of(identifier, message, shown_name,
                             _reason(identifier, path or shown_name, folder))
    return GifError(identifier, message)


def file_error(identifier: str, shown_name: str, number: Optional[int]) -> GifFileError:
    """A file error met before the module was called, in the module's words."""
    return file_error_of(identifier, FILE_ERRORS[identifier], shown_name, number)
