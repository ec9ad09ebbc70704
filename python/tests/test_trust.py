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
import warnings

import numpy as np
import pytest
from PIL import Image

import quorb

from test_files import IS_ROOT, NOBODY, as_ordinary_user

# Preloaded into the interpreter by the sanitizer build's tests.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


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
# finalizers run, its streams are flushed), and the parent goes on with the
# file.
_FORK = """
    target = sys.argv[1]
    frames = np.random.default_rng(2).integers(0, 256, (4, 512, 512), dtype=np.uint8)
    gif = quorb.Writer(target)
    gif.add(frames[0], delay=1)
    gif.add(frames[1], delay=2)
    child = os.fork()
    if child == 0:
        sys.exit(0)
    os.waitpid(child, 0)
    for k, frame in enumerate(frames[2:]):
        gif.add(frame, delay=k + 3)
    gif.close()
    print(open(target, "rb").read() == quorb.encode(frames, delay=[1, 2, 3, 4]),
          os.listdir(os.path.dirname(target)))
    """


@pytest.mark.parametrize("threads", ["serial, frames written as they come", "workers"])
def test_a_child_made_by_fork_leaves_the_file_in_the_making_alone(shared_dir, monkeypatch, threads):
    if threads == "workers" and UNDER_ASAN:
        pytest.skip("AddressSanitizer's allocator may be locked by a worker at the fork, "
                    "and the child then waits for it forever")
    # Serial, the stream's buffer holds the end of frame 2 when the process
    # forks; with workers, frames are still being compressed.
    if threads.startswith("serial"):
        monkeypatch.setenv("QUORB_THREADS", "1")
    target = os.path.join(shared_dir, "x.gif")
    printed = as_ordinary_user(_FORK, target)
    assert printed == ["True", "['x.gif']"]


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


# Every call under an address-space limit just above the process's size,
# from the first (the module not yet loaded) on: each case writes its own
# file, which must then be the new file or the old one.
_LIMITED = textwrap.dedent("""
    import faulthandler, os, resource, sys
    import numpy as np, quorb
    faulthandler.dump_traceback_later(240, exit=True)
    folder = sys.argv[1]
    frames = np.random.default_rng(4).integers(0, 256, (3, 64, 80), dtype=np.uint8)
    def size():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize"))
    def attempt(api, target):
        if api == "write":
            quorb.write(target, frames)
        elif api == "per frame":
            quorb.write(target, frames, delay=[1, 2, 3])
        else:
            with quorb.Writer(target) as gif:
                for frame in frames:
                    gif.add(frame)
    for api in ("write", "per frame", "Writer"):
        for slack in (0, 1, 2, 4, 8, 9, 10, 16):
            target = os.path.join(folder, f"{api}-{slack}.gif")
            with open(target, "wb") as out:
                out.write(b"old")
            resource.setrlimit(resource.RLIMIT_AS, (size() + (slack << 20), resource.RLIM_INFINITY))
            try:
                attempt(api, target)
                outcome = "written"
            except MemoryError:
                outcome = "MemoryError"
            except quorb.GifError as error:
                outcome = error.identifier
            except BaseException as error:
                outcome = type(error).__name__ + ":" + str(error).replace(" ", "_")
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            print(api.replace(" ", "_"), slack, outcome)
    """)


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs the process's size")
@pytest.mark.skipif(UNDER_ASAN,
                    reason="AddressSanitizer maps its shadow memory beyond any such limit")
def test_calls_under_an_address_space_limit_end(tmp_path):
    done = subprocess.run([sys.executable, "-c", _LIMITED, str(tmp_path)], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    frames = np.random.default_rng(4).integers(0, 256, (3, 64, 80), dtype=np.uint8)
    new = {"write": quorb.encode(frames), "per_frame": quorb.encode(frames, delay=[1, 2, 3]),
           "Writer": quorb.encode(frames)}
    for line in done.stdout.splitlines():
        api, slack, outcome = line.split()
        assert outcome in ("written", "MemoryError", "ZANTRO:GIF:outOfMemory"), line
        data = (tmp_path / f"{api.replace('_', ' ')}-{slack}.gif").read_bytes()
        assert data == (new[api] if outcome == "written" else b"old"), line
    assert len(done.stdout.splitlines()) == 24
    assert sorted(os.listdir(tmp_path)) == sorted(f"{api}-{slack}.gif" for api in ("write", "per frame", "Writer")
                                                  for slack in (0, 1, 2, 4, 8, 9, 10, 16))


# A new file written into a pipe whose reader has stopped reading, then
# Ctrl-C: from the command line to standard output, by write to a named
# pipe, by a Writer to one.
_INTO_A_PIPE = textwrap.dedent("""
    import sys, numpy as np, quorb
    api, target = sys.argv[1:]
    frames = np.random.default_rng(5).integers(0, 256, (2, 512, 512), dtype=np.uint8)
    try:
        if api == "write":
            quorb.write(target, frames)
        else:
            with quorb.Writer(target) as gif:
                for frame in frames:
                    gif.add(frame)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted")
    """)


def _waiting_in_pipe(descriptor):
    import fcntl
    import termios
    waiting = bytearray(4)
    fcntl.ioctl(descriptor, termios.FIONREAD, waiting)
    return int.from_bytes(waiting, sys.byteorder)


@pytest.mark.parametrize("api", ["command line", "write", "Writer"])
def test_ctrl_c_ends_a_write_into_a_pipe_that_is_not_read(tmp_path, api):
    import fcntl
    frames = np.random.default_rng(5).integers(0, 256, (2, 512, 512), dtype=np.uint8)
    if api == "command line":
        np.save(tmp_path / "f.npy", frames)
        reader, writer = os.pipe()
        command = [sys.executable, "-m", "quorb", "write", "-", str(tmp_path / "f.npy")]
        child = subprocess.Popen(command, stdout=writer, stderr=subprocess.PIPE)
        os.close(writer)
    else:
        fifo = tmp_path / "pipe"
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        child = subprocess.Popen([sys.executable, "-c", _INTO_A_PIPE, api, str(fifo)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # The pipe full (the file is several times its size): the writer
        # waits for a reader that does not read.
        capacity = fcntl.fcntl(reader, 1032)  # F_GETPIPE_SZ
        deadline = time.monotonic() + 60
        while _waiting_in_pipe(reader) < capacity:
            assert child.poll() is None and time.monotonic() < deadline
            time.sleep(0.01)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()
        os.close(reader)
    if api == "command line":
        assert child.returncode == 130 and b"interrupted" in err, err
    else:
        assert child.returncode == 0 and out.split() == [b"interrupted"], err


@pytest.fixture
def small_disk():
    """A tmpfs of 2 MiB, mounted for the test (as root)."""
    if not IS_ROOT:
        pytest.skip("a small tmpfs needs root to mount it")
    folder = tempfile.mkdtemp(prefix="quorb-disk-")
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m,mode=0755", "tmpfs", folder],
                          capture_output=True, text=True)
    if done.returncode != 0:
        os.rmdir(folder)
        pytest.skip(f"cannot mount a tmpfs here: {done.stderr.strip()}")
    yield folder
    subprocess.run(["umount", folder], check=True)
    os.rmdir(folder)


def _free(folder):
    info = os.statvfs(folder)
    return info.f_bavail * info.f_frsize


_IN_PLACE = """
    frames = np.random.default_rng(6).integers(0, 256, (1, 640, 640), dtype=np.uint8)
    try:
        quorb.write(sys.argv[1], frames)
        print("written")
    except OSError as error:
        print(isinstance(error, quorb.GifFileError), os.strerror(error.errno).replace(" ", "_"))
    """


def _write_in_place(who, target):
    """_IN_PLACE as root here, or as the ordinary user; what it printed."""
    if not who.startswith("root"):
        return as_ordinary_user(_IN_PLACE, target)
    try:
        quorb.write(target, np.random.default_rng(6).integers(0, 256, (1, 640, 640), dtype=np.uint8))
        return ["written"]
    except OSError as error:
        return [str(isinstance(error, quorb.GifFileError)), os.strerror(error.errno).replace(" ", "_")]


@pytest.mark.parametrize("who", ["root, beside the file", "the ordinary user, in a folder it may not write"])
def test_a_full_disk_leaves_a_file_written_in_place_whole(small_disk, who):
    # A file with two links is written in place (a rename would part
    # them). The new file is bigger than the old one by more than the disk
    # has free once the new file is made (beside it, or in the temporary
    # folder where the writer may not write beside it).
    new = quorb.encode(np.random.default_rng(6).integers(0, 256, (1, 640, 640), dtype=np.uint8))
    old = b"old " * 25_000
    folder = os.path.join(small_disk, "fixed")
    os.mkdir(folder, 0o755)
    first, second = os.path.join(folder, "a.gif"), os.path.join(folder, "b.gif")
    with open(first, "wb") as out:
        out.write(old)
    os.link(first, second)
    os.chown(first, NOBODY, -1)
    growth = len(new) - len(old)
    room = growth // 2 + (len(new) if who.startswith("root") else 0)
    filler = os.path.join(small_disk, "filler")
    with open(filler, "wb") as out:
        out.write(b"\0" * (_free(small_disk) - room))
    before = os.stat(first).st_ino
    assert _write_in_place(who, first) == ["True", "No_space_left_on_device"]
    for name in (first, second):
        with open(name, "rb") as kept:
            assert kept.read() == old
    assert os.stat(first).st_ino == before and sorted(os.listdir(folder)) == ["a.gif", "b.gif"]
    # With the room, the same write goes through, in place.
    os.unlink(filler)
    assert _write_in_place(who, first) == ["written"]
    for name in (first, second):
        with open(name, "rb") as written:
            assert written.read() == new
    assert os.stat(first).st_ino == before


@pytest.mark.parametrize("api", ["write", "write, settings per frame", "Writer"])
def test_a_long_name_that_open_takes_is_written(tmp_path, api):
    # 244 bytes: open() takes it, a temporary name made from it would not
    # fit in 255. Once new, once over the file written before.
    target = tmp_path / ("x" * 240 + ".gif")
    frames = np.arange(3 * 4 * 5, dtype=np.uint8).reshape(3, 4, 5)
    delay = [1, 2, 3] if api == "write, settings per frame" else 0
    for _ in range(2):
        if api == "Writer":
            with quorb.Writer(target) as gif:
                for frame in frames:
                    gif.add(frame)
        else:
            quorb.write(target, frames, delay=delay)
        assert target.read_bytes() == quorb.encode(frames, delay=delay)
        assert os.listdir(tmp_path) == [target.name]


# -- what NumPy and Pillow users pass ----------------------------------------

def _shown(path):
    """Each frame as a decoder shows it, RGBA."""
    with Image.open(path) as image:
        frames = []
        for k in range(image.n_frames):
            image.seek(k)
            frames.append(np.array(image.convert("RGBA")))
    return frames


def _writer_of(*frames, **settings):
    def make(file):
        with quorb.Writer(file, **settings) as gif:
            for frame in frames:
                gif.add(frame)
    return make


_WIDE = np.zeros((1, 65536), np.uint8)


@pytest.mark.parametrize("make", [
    lambda f: quorb.write(f, _WIDE),
    lambda f: quorb.write(f, np.zeros((65536, 1, 3), np.uint8)),
    lambda f: quorb.write(f, [np.zeros((2, 2), np.uint8), _WIDE.T]),
    _writer_of(np.zeros((65536, 1), np.uint8)),
    _writer_of(np.zeros((1, 65536, 3), np.uint8)),
], ids=["indices", "RGB", "a list", "a Writer", "a Writer, RGB"])
def test_a_frame_past_65535_pixels_is_refused_when_it_is_read(tmp_path, make):
    with pytest.raises(ValueError, match="at most 65535 x 65535"):
        make(tmp_path / "x.gif")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("make", [
    lambda f: quorb.write(f, np.ma.masked_equal(np.eye(4, dtype=np.uint8), 0)),
    lambda f: quorb.write(f, [np.ma.masked_equal(np.eye(4, dtype=np.uint8), 0)] * 2),
    _writer_of(np.eye(4, dtype=np.uint8), np.ma.masked_equal(np.eye(4, dtype=np.uint8), 0)),
    lambda f: quorb.append(f, np.ma.masked_equal(np.eye(4, dtype=np.uint8), 0)),
], ids=["write", "a list", "a Writer", "append"])
def test_a_masked_array_is_refused(tmp_path, make):
    with pytest.raises(TypeError, match="mask"):
        make(tmp_path / "x.gif")
    assert os.listdir(tmp_path) == []


def _image_p(transparency=None, seed=8):
    rng = np.random.default_rng(seed)
    image = Image.fromarray(rng.integers(0, 6, (9, 11), dtype=np.uint8), "P")
    image.putpalette(rng.integers(0, 256, 18, dtype=np.uint8).tobytes())
    if transparency is not None:
        image.info["transparency"] = transparency
    return image


def _image(mode, seed=9):
    rng = np.random.default_rng(seed)
    colors = rng.integers(0, 256, (5, 4), dtype=np.uint8)
    rgba = Image.fromarray(colors[rng.integers(0, 5, (9, 11))], "RGBA")
    return rgba.convert(mode)


# Pillow's own reading of each image as RGBA, beside quorb's file of it.
_IMAGES = {
    "P": _image_p(),
    "P, a transparent index": _image_p(3),
    "P, an alpha per entry": _image_p(bytes([255, 0, 128, 255, 0, 255])),
    "L": _image("L"), "LA": _image("LA"), "RGB": _image("RGB"), "RGBA": _image("RGBA"),
    "1": _image("1"),
}


@pytest.mark.parametrize("name", _IMAGES)
def test_a_pillow_image_is_written_as_pillow_shows_it(tmp_path, name):
    image = _IMAGES[name]
    # Alpha below 128 is transparent, the rest opaque; a transparent
    # pixel's color is no one's.
    wanted = np.array(image.convert("RGBA"))
    wanted[..., 3] = np.where(wanted[..., 3] < 128, 0, 255)
    wanted[wanted[..., 3] == 0] = 0
    for k, make in enumerate([lambda f: quorb.write(f, image), _writer_of(image),
                              lambda f: quorb.write(f, [image, image])]):
        path = tmp_path / f"{k}.gif"
        make(path)
        for frame in _shown(path):
            frame[frame[..., 3] == 0] = 0
            np.testing.assert_array_equal(frame, wanted, err_msg=f"{name}, way {k}")


def test_pillow_images_of_their_own_palettes_are_frames_with_their_tables(tmp_path):
    images = [_image_p(seed=s) for s in (10, 11, 12)]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quorb.write(tmp_path / "p.gif", images, delay=4)
        quorb.write(tmp_path / "rgb.gif", [i.convert("RGB") for i in images])
    for name in ("p.gif", "rgb.gif"):
        shown = _shown(tmp_path / name)
        assert len(shown) == 3
        for frame, image in zip(shown, images):
            np.testing.assert_array_equal(frame, np.array(image.convert("RGBA")), err_msg=name)
    # One palette for every frame: the global table, no table of a frame's own.
    same = [_image_p(seed=10) for _ in range(3)]
    for image, seed in zip(same, (13, 14, 15)):
        image.putdata(np.random.default_rng(seed).integers(0, 6, 99).tolist())
    quorb.write(tmp_path / "one.gif", same)
    palette = np.array(same[0].getpalette()[:768], np.uint8).reshape(-1, 3) / 255.0
    assert (tmp_path / "one.gif").read_bytes() == quorb.encode(np.stack([np.array(i) for i in same]),
                                                               palette)
    # Appended, "P" draws with its own table.
    quorb.append(tmp_path / "one.gif", images[1])
    np.testing.assert_array_equal(_shown(tmp_path / "one.gif")[-1], np.array(images[1].convert("RGBA")))


def test_a_pillow_image_of_another_mode_is_refused(tmp_path):
    with pytest.raises(TypeError, match="mode 'I'"):
        quorb.write(tmp_path / "x.gif", _image("L").convert("I"))


def _a_list(third):
    return [np.zeros((4, 5), np.uint8), np.ones((4, 5), np.uint8), third]


def _writer_then(second, first=np.zeros((4, 5), np.uint8), colormap=None, **settings):
    def make(file):
        with quorb.Writer(file, **settings) as gif:
            gif.add(first)
            gif.add(first)
            gif.add(second, colormap)
    return make


@pytest.mark.parametrize("make, words", [
    (lambda f: quorb.write(f, _a_list(np.zeros((3, 5), np.uint8))), "frame 2: every frame must have the first frame's shape (4, 5)"),
    (lambda f: quorb.write(f, _a_list(np.zeros((4, 5)))), "frame 2: frames of float64 are not color indices"),
    (lambda f: quorb.write(f, _a_list([[0, 1], [1, 0]])), "frame 2: every frame must have the first frame's shape (4, 5)"),
    (lambda f: quorb.write(f, _a_list(np.zeros((4, 5, 3), np.uint8))), "frame 2 is a color frame of shape (4, 5, 3); the first frame was indexed, so every frame must be indices (height, width)"),
    (lambda f: quorb.write(f, [np.zeros((4, 5, 3), np.uint8)] * 2 + [np.zeros((4, 6, 3), np.uint8)]), "frame 2: every frame must have the first frame's height and width (4, 5)"),
    (lambda f: quorb.write(f, [np.zeros((4, 5, 3), np.uint8)] * 2 + [np.zeros((4, 5), np.uint8)]), "frame 2 is indexed of shape (4, 5); the first frame was a color frame, so every frame must be color"),
    (_writer_then(np.zeros((4, 5), np.uint8), colormap=np.zeros((4, 2))), "frame 2: colormap must have shape (n, 3)"),
    (_writer_then(np.zeros((4, 5, 3), np.uint8)), "frame 2 is a color frame of shape (4, 5, 3); the first frame was indexed, so every frame must be indices (height, width)"),
    (_writer_then(np.zeros((4, 5), np.uint8), first=np.zeros((4, 5, 3), np.uint8)), "frame 2 is indexed of shape (4, 5); the first frame was a color frame, so every frame must be color (height, width, channels)"),
], ids=["a list, another shape", "a list, another dtype", "a list, a list of lists", "a list, then RGB",
        "RGB frames, another size", "RGB frames, then indices", "a Writer, a bad colormap", "a Writer, indices then RGB",
        "a Writer, RGB then indices"])
def test_an_error_names_the_frame_and_what_it_expected(tmp_path, make, words):
    with pytest.raises((TypeError, ValueError)) as caught:
        make(tmp_path / "x.gif")
    assert str(caught.value).startswith(words)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("mode, error", [("w", TypeError), ("rb", OSError)])
@pytest.mark.parametrize("api", ["write", "Writer"])
def test_a_file_object_that_cannot_take_bytes_is_refused_at_once(tmp_path, api, mode, error):
    (tmp_path / "x.gif").write_bytes(b"old")
    with open(tmp_path / "x.gif", mode) as file:
        with pytest.raises(error, match="wb"):
            if api == "write":
                quorb.write(file, np.zeros((4, 5), np.uint8))
            else:
                quorb.Writer(file)
    assert (tmp_path / "x.gif").read_bytes() == (b"" if mode == "w" else b"old")


@pytest.mark.parametrize("name, kind", [("new.gif/", IsADirectoryError), ("", FileNotFoundError),
                                        ("missing/new.gif/", FileNotFoundError)])
@pytest.mark.parametrize("api", ["write", "Writer"])
def test_a_path_is_taken_as_open_takes_it(tmp_path, monkeypatch, api, name, kind):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(OSError) as opened:
        open(name, "wb")
    with pytest.raises(kind) as caught:
        if api == "write":
            quorb.write(name, np.zeros((4, 5), np.uint8))
        else:
            quorb.Writer(name)
    assert caught.value.errno == opened.value.errno and isinstance(caught.value, quorb.GifFileError)
    assert os.listdir(tmp_path) == []


def test_the_command_line_says_what_it_expected_of_a_file_that_is_not_npy(tmp_path):
    (tmp_path / "text.npy").write_text("not an array\n")
    np.savez(tmp_path / "two.npz", a=np.zeros(3), b=np.ones(3))
    cases = [(["text.npy"], None, "does not begin as a .npy file does"),
             (["-"], b"", "standard input is empty"),
             (["two.npz"], None, "is a zip archive")]
    for args, given, words in cases:
        done = subprocess.run([sys.executable, "-m", "quorb", "write", "x.gif", *args], input=given,
                              cwd=tmp_path, capture_output=True)
        message = done.stderr.decode()
        assert done.returncode == 2 and words in message and "expected one array in NumPy's .npy format" in message
        assert "pickle" not in message
    assert not (tmp_path / "x.gif").exists()


def test_the_usage_names_the_program_as_it_was_run(tmp_path):
    by_module = subprocess.run([sys.executable, "-m", "quorb", "--help"], capture_output=True, text=True)
    as_script = subprocess.run([sys.executable, "-c", "import sys; from quorb.__main__ import main; "
                                "sys.argv[0] = '/usr/local/bin/quorb'; main(['--help'])"],
                               capture_output=True, text=True)
    assert by_module.stdout.startswith("usage: python3 -m quorb ")
    assert as_script.stdout.startswith("usage: quorb ")


def test_the_extension_ships_no_hook_of_the_tests_but_named_diagnostics():
    extension = pytest.importorskip("quorb._host")
    names = [name for name in dir(extension) if not name.startswith("__")]
    assert not [name for name in names if name.startswith("last_")]
    hooks = [name for name in names if "last" in name]
    assert hooks and all(name.startswith("diagnostic_") and "Diagnostics" in getattr(extension, name).__doc__
                         for name in hooks)


def test_the_typical_calls_that_mypy_takes_run(tmp_path, monkeypatch):
    import runpy
    monkeypatch.chdir(tmp_path)
    runpy.run_path(os.path.join(os.path.dirname(__file__), "typecheck", "calls.py"))
    assert os.listdir(tmp_path) == ["calls.gif"]
