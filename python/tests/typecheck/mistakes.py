"""Calls with a mistake that mypy must report (scripts/test.sh), each on
its line."""

import numpy as np

import quorb

frames = np.zeros((2, 4, 5), np.uint8)
quorb.encode(frames, dealy=5)
quorb.write("x.gif", frames, loop="forever")
quorb.Writer("x.gif", palete=None)
