"""Calls on several Python threads at once: each call's host buffers (its
file name, its comment) are its own, so every file lands under its own name
with its own bytes, whatever the other threads do meanwhile."""

import os
import threading

import numpy as np

import quorb
from quorb import _host


def test_two_threads_writing_at_once(tmp_path):
    big = np.random.default_rng(3).integers(0, 256, (3, 2048, 2048), dtype=np.uint8)
    small = np.array([[0, 1], [1, 0]], dtype=np.uint8)
    palette = np.random.default_rng(4).random((256, 3))
    done = threading.Event()
    failures = []
    small_names = []

    def write_big():
        try:
            for k in range(2):
                quorb.write(tmp_path / f"big{k}.gif", big, palette, comment="big " * 100)
        except BaseException as error:  # reported below, on the main thread
            failures.append(error)
        finally:
            done.set()

    def write_small():
        try:
            k = 0
            while not done.is_set() or k < 3:
                name = tmp_path / f"small{k}.gif"
                quorb.write(name, small, palette[:2], comment=f"small {k}")
                assert _host.diagnostic_last_call()[1] == 0
                small_names.append(name.name)
                k += 1
        except BaseException as error:
            failures.append(error)

    threads = [threading.Thread(target=write_big), threading.Thread(target=write_small)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures, failures
    assert sorted(os.listdir(tmp_path)) == sorted(["big0.gif", "big1.gif"] + small_names)
    expected_big = quorb.encode(big, palette, comment="big " * 100)
    for k in range(2):
        assert (tmp_path / f"big{k}.gif").read_bytes() == expected_big
    for k, name in enumerate(small_names):
        assert (tmp_path / name).read_bytes() == quorb.encode(small, palette[:2], comment=f"small {k}")


def test_a_write_goes_on_when_no_thread_can_be_started(tmp_path, monkeypatch):
    # Under a tight address-space limit Python cannot start the thread that
    # waits for Ctrl-C; the write then runs on the caller's thread.
    frames = np.random.default_rng(5).integers(0, 16, (3, 20, 30), dtype=np.uint8)
    palette = np.random.default_rng(6).random((16, 3))
    expected = quorb.encode(frames, palette)

    def refuse(self):
        raise RuntimeError("can't start new thread")

    monkeypatch.setattr(threading.Thread, "start", refuse)
    quorb.write(tmp_path / "x.gif", frames, palette)
    assert (tmp_path / "x.gif").read_bytes() == expected
