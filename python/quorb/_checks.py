"""Every value a caller gives, checked in the caller's terms before any file
is touched: a wrong type raises TypeError, a bad value ValueError, and the
message names the argument, the frame (for per-frame values) and what is
allowed."""

from __future__ import annotations

import math
import numbers
from collections.abc import Sequence
from typing import Any

import numpy as np

DISPOSALS = {"none": 0, "keep": 1, "background": 2, "previous": 3}


def _where(name: str, frame: int | None) -> str:
    return name if frame is None else f"{name}[{frame}]"


def whole(name: str, value: Any, low: int, high: int, unit: str = "", frame: int | None = None) -> int:
    """A whole number from low to high; an integral float is taken as one."""
    where = _where(name, frame)
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{where} must be a whole number, not {type(value).__name__} {value!r}")
    if not isinstance(value, numbers.Integral):
        if not math.isfinite(float(value)) or float(value) != math.floor(float(value)):
            raise ValueError(f"{where} must be a whole number from {low} to {high}{unit}, not {value!r}")
    number = int(value)
    if not low <= number <= high:
        raise ValueError(f"{where} must be from {low} to {high}{unit}, not {number}")
    return number


def is_sequence(value: Any) -> bool:
    return isinstance(value, (Sequence, np.ndarray)) and not isinstance(value, (str, bytes))


def per_frame(name: str, value: Any, count: int, is_one=None) -> list:
    """One value per frame: a single value serves every frame, a sequence
    must have one per frame. is_one tells a single value that is itself a
    sequence (a pair)."""
    single = not is_sequence(value) if is_one is None else is_one(value)
    if single:
        return [value] * count
    values = list(value)
    if len(values) != count:
        raise ValueError(f"{name} has {len(values)} values for {count} frames; give one, or one per frame")
    return values


def each(name: str, value: Any, count: int, check, is_one=None) -> list:
    """check(value, frame) for every frame's value; frame is None for a
    single value that serves every frame, so that a message names the frame
    only where the caller gave one value per frame."""
    single = not is_sequence(value) if is_one is None else (is_one(value) or not is_sequence(value))
    if single:
        return [check(value, None)] * count
    return [check(v, k) for k, v in enumerate(per_frame(name, value, count, lambda _: False))]


class Durations:
    """Durations in milliseconds as delays in hundredths of a second, frame
    after frame: each is rounded to hundredths, and the remainder carried
    to the next frame, so the total time is kept."""

    def __init__(self) -> None:
        self.total = 0.0
        self.sent = 0

    def delay(self, duration: Any, where: str) -> int:
        if isinstance(duration, (bool, np.bool_)) or not isinstance(duration, numbers.Real):
            raise TypeError(f"{where} must be a number of milliseconds, not {type(duration).__name__} "
                            f"{duration!r}")
        if not math.isfinite(float(duration)) or duration < 0:
            raise ValueError(f"{where} must be from 0 to 655350 milliseconds, not {duration!r}")
        total = self.total + float(duration)
        target = int(math.floor(total / 10 + 0.5))
        result = whole(where, target - self.sent, 0, 65535, " hundredths of a second (from duration)")
        self.total, self.sent = total, target
        return result


def one_delay(delay: Any, duration: Any, durations: Durations, frame: int | None = None) -> int:
    """One frame's delay, from delay or from duration (carried by durations)."""
    if duration is None:
        return whole("delay", delay, 0, 65535, " hundredths of a second", frame)
    if delay not in (None, 0):
        raise ValueError("give delay (hundredths of a second) or duration (milliseconds), not both")
    return durations.delay(duration, _where("duration", frame))


def delays(delay: Any, duration: Any, count: int) -> list[int]:
    """Delays in hundredths of a second, from delay or from duration in
    milliseconds (see Durations)."""
    if duration is None:
        return each("delay", delay, count,
                    lambda d, k: whole("delay", d, 0, 65535, " hundredths of a second", k))
    if delay not in (None, 0):
        raise ValueError("give delay (hundredths of a second) or duration (milliseconds), not both")
    single = not is_sequence(duration)
    durations = Durations()
    return [durations.delay(d, _where("duration", None if single else k))
            for k, d in enumerate(per_frame("duration", duration, count))]


def disposal(value: Any, frame: int | None) -> int:
    if isinstance(value, str):
        if value not in DISPOSALS:
            raise ValueError(f"{_where('disposal', frame)} must be 0 to 7 or one of "
                             f"{', '.join(map(repr, DISPOSALS))}, not {value!r}")
        return DISPOSALS[value]
    return whole("disposal", value, 0, 7, " (0 none, 1 keep, 2 background, 3 previous)", frame)


def index(name: str, value: Any, colors: int, frame: int | None = None) -> int:
    return whole(name, value, 0, colors - 1, f", an index within the {colors}-color colormap", frame)


def pair(name: str, value: Any, frame: int | None = None) -> tuple[int, int]:
    if not is_sequence(value) or len(value) != 2:
        raise TypeError(f"{_where(name, frame)} must be a pair (x, y), not {value!r}")
    return (whole(f"{_where(name, frame)} x", value[0], 0, 65535),
            whole(f"{_where(name, frame)} y", value[1], 0, 65535))


def is_pair(value: Any) -> bool:
    return is_sequence(value) and len(value) == 2 and not any(is_sequence(v) for v in value)


def loop(value: Any) -> int:
    """-1 for no looping extension."""
    if value is None:
        return -1
    if whole("loop", value, -1, 65535, " (None or -1: play once; 0: forever)") == -1:
        return -1
    return int(value)


def colormap(value: Any) -> np.ndarray:
    """(n, 3) or (pages, n, 3) as floats from 0 to 1, n from 1 to 256.
    Floats are read on 0 to 1, integers (any integer dtype, or Python ints)
    on 0 to 255."""
    array = np.asarray(value)
    if array.dtype == np.bool_ or array.dtype.kind not in "iuf":
        raise TypeError(f"colormap must hold numbers (floats from 0 to 1, or integers from 0 to 255), "
                        f"not {array.dtype}")
    if not (array.ndim in (2, 3) and array.shape[-1] == 3 and 1 <= array.shape[-2] <= 256
            and (array.ndim == 2 or array.shape[0] >= 1)):
        raise ValueError(f"colormap must have shape (n, 3), or (frames, n, 3) for one per frame, "
                         f"with n from 1 to 256 colors; not {array.shape}")
    if array.dtype == np.uint8:
        return array / 255.0
    if array.dtype.kind in "iu":
        bad = (array < 0) | (array > 255)
        if bad.any():
            at = tuple(int(i) for i in np.argwhere(bad)[0])
            raise ValueError(f"colormap of integers is read on 0 to 255; colormap{list(at)} is {array[at]}")
        return array.astype(np.float64) / 255.0
    bad = ~((array >= 0) & (array <= 1))  # NaN too
    if bad.any():
        at = tuple(int(i) for i in np.argwhere(bad)[0])
        raise ValueError(f"colormap of floats is read on 0 to 1; colormap{list(at)} is {array[at]}")
    return np.asarray(array, dtype=np.float64)  # no copy of float64


def no_disposals(disposal: Any) -> bool:
    """disposal gives none of the caller's own: 0 or "none", for every frame."""
    values = disposal if is_sequence(disposal) else [disposal]
    return all(isinstance(v, (int, np.integer, str)) and not isinstance(v, bool)
               and v in (0, "none") for v in values)



# The caller's dither values and the encoder's names for them. True, the
# old default, is error diffusion, as it was.
DITHERS = {"auto": "auto", False: "none", "ordered": "ordered", "diffusion": "diffusion",
           True: "diffusion"}
PALETTES = ("auto", "global", "frame")


def dither(value: Any) -> str:
    """dither "auto", False, "ordered" or "diffusion" (True: diffusion), as
    the encoder names it."""
    if isinstance(value, (bool, np.bool_)):
        return DITHERS[bool(value)]
    if isinstance(value, str) and value in DITHERS:
        return DITHERS[value]
    raise ValueError(f"dither must be \"auto\", False, \"ordered\" or \"diffusion\", not {value!r}")


def color_settings(quality: Any, dither_: Any, palette: Any) -> tuple[int, str, str]:
    """The color settings, checked: quality 1 to 100, dither (see dither),
    palette "auto", "global" or "frame"."""
    q = whole("quality", quality, 1, 100, " (100: frame differences exact)")
    d = dither(dither_)
    if not isinstance(palette, str) or palette not in PALETTES:
        raise ValueError(f"palette must be \"auto\" (one for the clip, one per frame where that "
                         f"is much closer), \"global\" or \"frame\", not {palette!r}")
    return q, d, palette


def budget(lossy: Any, max_bytes: Any) -> tuple[int, int]:
    """lossy (0 to 100) and max_bytes (None, or at least 1), checked; max_bytes
    0 for none."""
    level = whole("lossy", lossy, 0, 100, " (0: off)")
    most = 0 if max_bytes is None else whole("max_bytes", max_bytes, 1, 2 ** 63 - 1)
    return level, most
