"""Calls of the module: its 14 arguments built by name at the places the
extension gives, and run on a file."""

from __future__ import annotations

import mmap
import os
import signal
import threading
from pathlib import Path
from typing import Any, Callable, NamedTuple, Optional, TypeVar

import numpy as np

from . import _host, _splice
from ._errors import file_error, module_error
from ._temporary import NewFile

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


def _invoke(arguments: list):
    """zntFunction with host arguments: None, or (identifier, message)."""
    try:
        return _host.call(module_path(), arguments)
    finally:
        _ran.last = LastCall(_host.last_input_addresses(), _host.last_buffers_left())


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


class FrameCall:
    """A frame after the first, made by the module as a file of its own
    (the call, of a new file): its bytes then take the place of the trailer
    of the file in the making. The module's append mode would write the
    frame's image data with a code size of 8 bits whatever its table; this
    way each frame is byte for byte what the module writes for it in a new
    file of many frames."""

    def __init__(self, call: Call):
        self.call = call

    def run(self, path: str, shown_name: str, folder: Optional[str] = None) -> None:
        # The frame's file, beside the file in the making: a file of its
        # own, as every file made here (see _temporary).
        try:
            scratch = NewFile(folder)
        except OSError as error:
            raise file_error("ZANTRO:GIF:writeFailure", shown_name, error.errno) from None
        try:
            self.call.run(scratch.path, shown_name, scratch.folder)
            with open(scratch.path, "rb") as made:
                frame = _splice.last_frame(made.read())
        finally:
            scratch.remove()
        try:
            with open(path, "r+b") as out:
                out.seek(-1, os.SEEK_END)
                if out.read(1) != _splice.TRAILER:
                    raise ValueError(f"{path} does not end in a trailer")
                out.seek(-1, os.SEEK_END)
                out.write(frame + _splice.TRAILER)
        except OSError as error:
            raise file_error("ZANTRO:GIF:writeFailure", shown_name, error.errno) from None


class LastCall(NamedTuple):
    addresses: list  # the data address of each host array passed
    buffers_left: int  # host buffers the call still held when it ended


# The last call of the module made for this thread (also where it ran on a
# thread of run_interruptibly's).
_ran = threading.local()


def last_call() -> Optional[LastCall]:
    """What the module's last call for this thread was passed and left."""
    return getattr(_ran, "last", None)


T = TypeVar("T")

# How often a caller waiting for a module call looks for Ctrl-C, seconds.
_WAKE = 0.05


class Cancel:
    """What passes between a caller that waits for work and the work, on a
    thread of its own, when Ctrl-C comes: the caller cancels the work,
    unless the work's last step (putting a file in place, which must not be
    cut short) has begun; then the caller waits for that step to end before
    it raises. Called, it tells the work whether it was cancelled."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._cancelled = False
        self._last_step = False

    def __call__(self) -> bool:
        return self._cancelled

    def begin_last_step(self) -> bool:
        """For the work: True, and the last step begins, unless the work was
        cancelled before (False: the work drops what it made)."""
        with self._lock:
            self._last_step = not self._cancelled
            return self._last_step

    def cancel(self) -> bool:
        """For the caller: True, and the work is cancelled, unless its last
        step has begun (False: the caller waits for it)."""
        with self._lock:
            if not self._last_step:
                self._cancelled = True
            return self._cancelled


class _OnThisThread(Cancel):
    """Cancel for work that runs on the main thread itself (no thread could
    be started for it): never cancelled, and its last step runs with Ctrl-C
    held (SIGINT noted by a handler of its own) until end(), which gives a
    Ctrl-C that came meanwhile to the handler that was there before."""

    def __init__(self) -> None:
        super().__init__()
        self._previous: Any = None
        self._came: Optional[list] = None

    def begin_last_step(self) -> bool:
        previous = signal.getsignal(signal.SIGINT)
        # None: a handler not set from Python, which cannot be put back.
        if previous is not None and threading.current_thread() is threading.main_thread():
            came: list = []
            signal.signal(signal.SIGINT, lambda number, frame: came.append(frame))
            self._previous, self._came = previous, came
        return super().begin_last_step()

    def end(self) -> None:
        if self._came is None:
            return
        came, self._came = self._came, None
        signal.signal(signal.SIGINT, self._previous)
        if came and callable(self._previous):
            self._previous(signal.SIGINT, came[0])  # Python's raises KeyboardInterrupt
        elif came and self._previous == signal.SIG_DFL:
            signal.raise_signal(signal.SIGINT)


# The address space a thread's start-up needs beside its stack, at least.
_START_UP = 1 << 20


def _stack_size() -> int:
    size = threading.stack_size()
    if size:
        return size
    try:
        import resource
        soft, _ = resource.getrlimit(resource.RLIMIT_STACK)
    except (ImportError, OSError, ValueError):
        soft = -1
    return soft if 0 < soft < (1 << 30) else 32 << 20


def start_thread(thread: threading.Thread) -> None:
    """thread.start(), or MemoryError where the memory a thread needs (its
    stack, and what Python gives it before it runs) cannot be had:
    Thread.start() waits for ever for a thread whose start-up fails for
    want of memory, so that room is tried first. RuntimeError where no
    thread can be started."""
    try:
        mmap.mmap(-1, _stack_size() + _START_UP).close()
    except (OSError, ValueError, OverflowError):
        raise MemoryError("no memory for a thread of quorb's") from None
    thread.start()


def wait_through_interrupts(event: threading.Event) -> None:
    """Waits for event, whatever Ctrl-C comes meanwhile: for a step that
    must not be cut short, such as a file being put in place."""
    while True:
        try:
            while not event.wait(_WAKE):
                pass
            return
        except KeyboardInterrupt:
            continue


def run_interruptibly(work: Callable[[Cancel], T]) -> T:
    """work(cancelled) on a thread of its own while this thread waits, so
    that Ctrl-C (KeyboardInterrupt, which Python raises only on the main
    thread and only between its own steps) is raised here at once rather
    than when the module's call returns. work sees cancelled() become true
    and ends as soon as the module's call in progress returns; the thread is
    not a daemon, so the interpreter waits for it before it exits. Once work
    has begun its last step (cancelled.begin_last_step()), Ctrl-C is raised
    only when work has ended, so that a file being put in place is put in
    place whole.

    Off the main thread, where no KeyboardInterrupt comes, work runs here;
    so it does when no thread can be started (memory or threads run out),
    as the wait for Ctrl-C is a help and the write needs no thread: its
    last step then runs with Ctrl-C held, raised once work has ended. So it
    does too where a thread's memory cannot be had (start_thread)."""
    if threading.current_thread() is not threading.main_thread():
        return work(Cancel())
    cancelled, finished = Cancel(), threading.Event()
    outcome: dict = {}

    def body() -> None:
        try:
            outcome["value"] = work(cancelled)
        except BaseException as error:  # raised again on the caller's thread
            outcome["error"] = error
        finally:
            outcome["last"] = last_call()
            finished.set()

    # Waited for on an Event, not by join(): a join interrupted by Ctrl-C
    # can take the thread for ended while it runs (Python 3.11), and the
    # interpreter would then exit under it.
    thread = threading.Thread(target=body, name="quorb call")
    try:
        start_thread(thread)
    except (RuntimeError, MemoryError):  # "can't start new thread", or no memory for one
        here = _OnThisThread()
        try:
            return work(here)
        finally:
            here.end()
    try:
        while not finished.wait(_WAKE):
            if not thread.is_alive() and not finished.is_set():
                # Its end failed (no memory even for that): what it made is
                # dropped as the thread's objects go.
                raise MemoryError("the thread of quorb's call ended without its outcome")
    except BaseException:
        if not cancelled.cancel():
            wait_through_interrupts(finished)
        raise
    _ran.last = outcome.get("last")
    if "error" in outcome:
        raise outcome.pop("error")
    return outcome["value"]
