"""quorb.append on a file: a path is appended to by the module in place
(which puts the file back as it was on a failure); a file object open for
reading and writing gets its file appended through a temporary file."""

from __future__ import annotations

import os
from typing import Any, Optional

from ._calls import Call
from ._encoder import is_file_object
from ._errors import file_error
from ._temporary import NewFile

_APPEND = "ZANTRO:GIF:appendFailure"


def bytes_of(calls: list[Call], prior: Optional[bytes], shown: str) -> bytes:
    """The file the calls make, through a file in the making of its own
    (see _temporary): from nothing, or appended to prior."""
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
