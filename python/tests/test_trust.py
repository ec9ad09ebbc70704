"""What a user can trust, tried as a careful user and an unfriendly
neighbour would: no file of anyone else is touched through a name planted
in a shared folder, the process's umask is never changed, a Writer fed from
two threads holds exactly the frames added, a child made by fork leaves
its parent's file in the making alone, and a kill leaves no file behind.

The cases where root would pass a permission check run the writer as an
ordinary user (nobody, when the tests run as root), the neighbour as root."""

import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

import numpy as np
import pytest
from PIL import Image

import quorb

from test_files import IS_ROOT, NOBODY, as_ordinary_user, package_for_others, shared_dir  # noqa: F401


def _private_file(shared):
    """A file of the ordinary user's, in a folder of its own that nobody
    else may enter: what a planted link would aim at."""
    folder = os.path.join(shared, "private")
    os.mkdir(folder, 0o700)
    secret = os.path.join(folder, "secret.txt")
    with open(secret, "w") as out:
        out.write("secret")
    os.chmod(secret, 0o600)
    if IS_ROOT:
        os.chown(folder, NOBODY, -1)
        os.chown(secret, NOBODY, -1)
    return secret


class _Neighbour:
    """Root (or the same user, when the tests run as one) in a folder that
    everyone may write: beside every hidden temporary-looking file that
    appears, a link named after it (its name and ".frame") to the victim's
    file, planted as soon as it is seen."""

    def __init__(self, folder, aim):
        self.folder, self.aim = folder, aim
        self.planted = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._watch)

    def _watch(self):
        while not self.stop.is_set():
            for name in os.listdir(self.folder):
                if name.endswith(".tmp") and name + ".frame" not in self.planted:
                    try:
                        os.symlink(self.aim, os.path.join(self.folder, name + ".frame"))
                        self.planted.append(name + ".frame")
                    except OSError:
                        pass

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        self.thread.join()


# The victim's calls: frames after the first with settings of their own,
# so that each is made as a file of its own first.
_VICTIM = """
    import tempfile
    frames = np.random.default_rng(1).integers(0, 256, (3, 1024, 1024), dtype=np.uint8)
    if sys.argv[1] == "write":
        quorb.write(sys.argv[2] + "/x.gif", frames, delay=[1, 2, 3])
        data = open(sys.argv[2] + "/x.gif", "rb").read()
    else:
        tempfile.tempdir = sys.argv[2]
        data = quorb.encode(frames, delay=[1, 2, 3])
    tempfile.tempdir = None
    print(data == quorb.encode(frames, delay=[1, 2, 3]))
    """


@pytest.mark.parametrize("api", ["write", "encode"])
def test_a_link_planted_in_a_shared_folder_redirects_nothing(shared_dir, api):
    # A folder that everyone may write (1777, as /tmp): the target's folder
    # for write, $TMPDIR for encode.
    folder = os.path.join(shared_dir, "everyone")
    os.mkdir(folder)
    os.chmod(folder, 0o1777)
    secret = _private_file(shared_dir)
    with _Neighbour(folder, secret):
        printed = as_ordinary_user(_VICTIM, api, folder)
    assert printed == ["True"]
    with open(secret, "rb") as kept:
        assert kept.read() == b"secret"
    left = sorted(set(os.listdir(folder)) - {"x.gif"})
    assert all(name.endswith(".frame") and os.path.islink(os.path.join(folder, name)) for name in left)


_UMASK = """
    import threading
    folder = sys.argv[1]
    os.umask(0o027)
    changes, real = [], os.umask
    os.umask = lambda mask: (changes.append(mask), real(mask))[1]
    stop, modes = threading.Event(), set()
    def make_files():
        k = 0
        while not stop.is_set():
            name = os.path.join(folder, f"other{k % 8}")
            if os.path.exists(name):
                os.unlink(name)
            descriptor = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            modes.add(oct(os.fstat(descriptor).st_mode & 0o777))
            os.close(descriptor)
            k += 1
    other = threading.Thread(target=make_files)
    other.start()
    frames = np.zeros((2, 4, 5), np.uint8)
    try:
        for k in range(100):
            quorb.write(os.path.join(folder, f"new{k}.gif"), frames, delay=[1, 2])
    finally:
        stop.set()
        other.join()
    written = {oct(os.stat(os.path.join(folder, f"new{k}.gif")).st_mode & 0o777) for k in range(100)}
    print(len(changes), sorted(modes), sorted(written))
    """


def test_the_umask_is_never_changed(shared_dir):
    # Another thread creates files all along: each must get the umask's
    # mode; so must the new files written.
    printed = as_ordinary_user(_UMASK, shared_dir)
    assert printed == ["0", "['0o640']", "['0o640']"]


def _decoded(path):
    with Image.open(path) as image:
        frames = []
        for k in range(image.n_frames):
            image.seek(k)
            frames.append(np.array(image.convert("RGB")))
    return frames


def _distinct_frames(kind, count):
    """count frames, each unlike the others; at most 256 colors in all, so
    that color frames are kept exactly."""
    y, x = np.mgrid[0:16, 0:24]
    if kind == "indexed":
        return [((x + y + 5 * k) % 64 * 4).astype(np.uint8) for k in range(count)]
    colors = np.random.default_rng(7).integers(0, 256, (count + 4, 3), dtype=np.uint8)
    return [colors[(x // 6 + y // 8 + k) % (count + 4)] for k in range(count)]


@pytest.mark.parametrize("kind", ["indexed", "rgb"])
def test_a_writer_fed_from_two_threads_holds_exactly_the_frames_added(tmp_path, kind):
    frames = _distinct_frames(kind, 40)
    target = tmp_path / "x.gif"
    start, failures = threading.Barrier(2), []

    def feed(gif, part):
        try:
            start.wait()
            for frame in part:
                gif.add(frame, delay=2)
        except BaseException as error:  # reported on the test's thread
            failures.append(error)

    with quorb.Writer(target, lookahead=4) as gif:
        feeders = [threading.Thread(target=feed, args=(gif, frames[k::2])) for k in range(2)]
        for feeder in feeders:
            feeder.start()
        for feeder in feeders:
            feeder.join()
    assert not failures
    expected = [f if f.ndim == 3 else np.repeat(f[..., None], 3, axis=2) for f in frames]
    decoded = _decoded(target)
    assert sorted(f.tobytes() for f in decoded) == sorted(f.tobytes() for f in expected)


# A Writer whose process forks: the child ends as a program does (its
# finalizers run), and the parent goes on with the file.
_FORK = """
    import threading
    target, when = sys.argv[1:]
    frames = np.random.default_rng(2).integers(0, 256, (4, 512, 512), dtype=np.uint8)
    gif = quorb.Writer(target)
    gif.add(frames[0], delay=1)
    if when == "while it waits for frames":
        while any(t.name == "quorb writer" for t in threading.enumerate()):
            threading.Event().wait(0.01)
    else:
        gif.add(frames[1], delay=2)
    working = any(t.name == "quorb writer" for t in threading.enumerate())
    child = os.fork()
    if child == 0:
        sys.exit(0)
    os.waitpid(child, 0)
    for k, frame in enumerate(frames[1:] if when == "while it waits for frames" else frames[2:]):
        gif.add(frame, delay=k + 2 if when == "while it waits for frames" else k + 3)
    gif.close()
    print(working, open(target, "rb").read() == quorb.encode(frames, delay=[1, 2, 3, 4]),
          os.listdir(os.path.dirname(target)))
    """


@pytest.mark.parametrize("when, working", [("while it waits for frames", "False"),
                                           ("while its thread works", "True")])
def test_a_child_made_by_fork_leaves_the_file_in_the_making_alone(shared_dir, when, working):
    target = os.path.join(shared_dir, "x.gif")
    printed = as_ordinary_user(_FORK, target, when)
    assert printed == [working, "True", "['x.gif']"]


# A write that takes a while (frames of noise, one thread), killed as soon
# as the process holds a file in the folder other than the target.
_KILLED = textwrap.dedent("""
    import sys, numpy as np, quorb
    api, target = sys.argv[1:]
    frames = np.random.default_rng(3).integers(0, 256, (3, 2048, 2048), dtype=np.uint8)
    if api == "write":
        quorb.write(target, frames)
    elif api == "write, settings per frame":
        quorb.write(target, frames, delay=[1, 2, 3])
    else:
        with quorb.Writer(target) as gif:
            for frame in frames:
                gif.add(frame)
    """)


def _holds_a_file_in(pid, folder, target):
    try:
        for descriptor in os.listdir(f"/proc/{pid}/fd"):
            try:
                held = os.readlink(f"/proc/{pid}/fd/{descriptor}")
            except OSError:
                continue
            if held.startswith(folder + "/") and held != target:
                return True
    except OSError:
        pass
    return False


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc to see the files a process holds")
@pytest.mark.parametrize("api", ["write", "write, settings per frame", "Writer"])
def test_a_kill_leaves_no_file_behind(tmp_path, api):
    target = tmp_path / "x.gif"
    target.write_bytes(b"old")
    child = subprocess.Popen([sys.executable, "-c", _KILLED, api, str(target)],
                             env={**os.environ, "QUORB_THREADS": "1"})
    try:
        deadline = time.monotonic() + 60
        while not _holds_a_file_in(child.pid, str(tmp_path), str(target)):
            assert child.poll() is None, "the write ended before it was seen making its file"
            assert time.monotonic() < deadline
            time.sleep(0.001)
        child.send_signal(signal.SIGKILL)
    finally:
        child.kill()
        child.wait()
    assert os.listdir(tmp_path) == ["x.gif"]
    assert target.read_bytes() == b"old"
