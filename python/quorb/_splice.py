"""The frames of a GIF89a file the module made, found by walking its
blocks, so that a frame the module wrote into a file of its own can take
its place in another: its graphic control extension, image descriptor,
local table and image data, byte for byte."""

from __future__ import annotations

TRAILER = b"\x3b"


def _table_size(packed: int) -> int:
    return 3 * (2 << (packed & 7)) if packed & 0x80 else 0


def _after_sub_blocks(data: bytes, at: int) -> int:
    while True:
        length = data[at]
        at += 1 + length
        if length == 0:
            return at


def frame_spans(data: bytes) -> list[tuple[int, int]]:
    """(start, end) of each frame: from its graphic control extension (or
    its image descriptor, when it has none) to the end of its image data."""
    if data[:6] != b"GIF89a":
        raise ValueError("not a GIF89a file")
    at = 13 + _table_size(data[10])
    spans, start = [], None
    while data[at] != TRAILER[0]:
        if data[at] == 0x21:
            if data[at + 1] == 0xF9 and start is None:
                start = at
            at = _after_sub_blocks(data, at + 2)
        elif data[at] == 0x2C:
            if start is None:
                start = at
            at += 10 + _table_size(data[at + 9]) + 1  # + the LZW code size
            at = _after_sub_blocks(data, at)
            spans.append((start, at))
            start = None
        else:
            raise ValueError(f"not a GIF block at byte {at}")
    return spans


def last_frame(data: bytes) -> bytes:
    start, end = frame_spans(data)[-1]
    return data[start:end]
