"""Typical calls of quorb, each of which runs: mypy (scripts/test.sh) must
take every one, and test_trust runs them."""

import io
import pathlib

import numpy as np

import quorb

frames = np.zeros((2, 4, 5), np.uint8)
palette = np.linspace(0, 1, 12).reshape(4, 3)

quorb.write("calls.gif", frames, palette, delay=np.full(2, 5), loop=np.int64(0))
quorb.write(b"calls.gif", frames, delay=[4, 8], disposal=["keep", 2], transparent=[None, np.uint8(1)])
quorb.write(pathlib.Path("calls.gif"), frames[0], palette.tolist(), position=np.array([1, 2]),
            screen=(8, 8), background=np.int32(1), aspect=np.uint8(49), comment=b"bytes")
quorb.write("calls.gif", [frame for frame in frames], duration=np.float64(40.0), user_input=np.bool_(True))
quorb.write("calls.gif", (frame for frame in frames), palette, position=[(0, 0), (1, 1)], screen=[6, 5])
quorb.write("calls.gif", np.zeros((2, 4, 5, 3), np.uint8), dither=False, quality=np.int64(80),
            palette="global", alpha_threshold=np.uint8(100), optimize=True)
data: bytes = quorb.encode(frames, palette, delay=5, loop=0)
buffer = io.BytesIO()
quorb.write(buffer, frames, indexed=True)
quorb.append(b"calls.gif", frames[0], palette, delay=np.int16(3), position=[1, 1])
with quorb.Writer("calls.gif", palette, loop=np.int64(2), lookahead=np.int32(4)) as gif:
    gif.add(frames[0], delay=np.int64(2), disposal="background")
    gif.add(frames[1].tolist(), palette, transparent=np.uint8(0), duration=33.3)
