"""Calls of the module (quorb.so, through the extension's host): its 14
arguments built by name at the places the extension gives, and run on a
file. quorb.call and quorb.append go this way; write, encode and the Writer
use the encoder (_encoder) instead."""

from __future__ import annotations

import os
import threading
from pathlib import Path
from typing import NamedTuple, Optional

import numpy as np

from . import _host
from ._errors import module_error

# Python's name of each argument, at its place in the call.
NAMES = tuple(name for name, _ in _host.ARGUMENTS)
_FILENAME = NAMES.index("filename")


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


def host_argument(value):
    """A value as the host passes it: str and bytes as text, numbers as 1-by-1
    doubles, arrays in Fortran order."""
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


def call_as_given(args) -> None:
    """zntFunction with the arguments as the caller gives them."""
    result = _invoke([host_argument(a) for a in args])
    if result is not None:
        name = args[_FILENAME] if len(args) > _FILENAME and isinstance(args[_FILENAME], (str, bytes)) else None
        raise module_error(*result, os.fsdecode(name) if name is not None else None)


def _invoke(arguments: list) -> Optional[tuple[str, str]]:
    """zntFunction with host arguments: None, or (identifier, message)."""
    try:
        return _host.call(module_path(), arguments)
    finally:
        _ran.last = LastCall(*_host.diagnostic_last_call())


def _scalar(value: float) -> np.ndarray:
    return np.full((1, 1), float(value))


def table(colormap: np.ndarray) -> np.ndarray:
    """(n, 3) or (pages, n, 3) floats -> the module's 3 x n (x pages)."""
    if colormap.ndim == 2:
        return np.ascontiguousarray(colormap).T
    return np.ascontiguousarray(colormap).transpose(2, 1, 0)


# No colormap: a frame drawn with the file's global table.
NO_TABLE = np.zeros((0, 0))


class Call:
    """One call of the module, every value already checked; the file is
    given when it runs."""

    def __init__(self, image: np.ndarray, colormap: np.ndarray, mode: int, *, delay: int,
                 disposal: int, transparent: Optional[int], user_input: bool, comment: str,
                 background: int, aspect: int, loop: int, position: tuple[int, int],
                 screen: tuple[int, int]):
        # (frames, height, width) C order is the module's width x height x 1 x frames.
        count, height, width = image.shape
        values = dict(
            image=image.reshape(count, 1, height, width).T, colormap=colormap, filename=b"",
            write_mode=_scalar(mode), user_input=_scalar(1.0 if user_input else 0.0),
            disposal=_scalar(disposal), delay=_scalar(delay),
            transparent=_scalar(-1 if transparent is None else transparent), comment=comment,
            background=_scalar(background), aspect=_scalar(aspect), loop=_scalar(loop),
            position=np.array([position], dtype=np.float64),
            screen=np.array([screen], dtype=np.float64))
        self.arguments = [values[name] for name in NAMES]

    def run(self, path: str, shown_name: str, folder: Optional[str] = None) -> None:
        """Calls the module on path, which lies in folder (where path names
        it otherwise, as /proc/self/fd/N does); an error names the file as
        shown_name."""
        arguments = list(self.arguments)
        arguments[_FILENAME] = os.fsencode(path)
        result = _invoke(arguments)
        if result is not None:
            raise module_error(*result, shown_name, path, folder)


class LastCall(NamedTuple):
    addresses: list  # the data address of each host array passed
    buffers_left: int  # host buffers the call still held when it ended


# The last call of the module made on this thread.
_ran = threading.local()


def last_call() -> Optional[LastCall]:
    """What the module's last call for this thread was passed and left."""
    return getattr(_ran, "last", None)
