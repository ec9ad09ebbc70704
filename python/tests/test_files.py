"""Files as open(path, "wb") gives them, without losing the old file on a
failure: file errors that are the OSError of their errno, the file written
in place where a rename would change what a user sees of it, standard
output from the command line, and Ctrl-C during a long write.

The cases that root would pass (it may write anywhere) run in a child
process as an ordinary user: nobody, when the tests run as root."""

import atexit
import errno
import os
import pickle
import shutil
import subprocess
import sys
import tempfile
import textwrap

import numpy as np
import pytest

import quorb

FRAMES = np.arange(3 * 4 * 5, dtype=np.uint8).reshape(3, 4, 5) % 16
MAP16 = np.linspace(0, 1, 48).reshape(16, 3)
BAD = FRAMES.copy()
BAD[2, 0, 0] = 20  # beyond the 16 colors, in frame 3: an error of the module
# Python refuses BAD before any file is touched; these tests pass its check
# by, so that the error comes from the module's call while the file is open.

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(quorb.__file__)))
IS_ROOT = os.geteuid() == 0
NOBODY = 65534


_readable = []


def package_for_others() -> str:
    """The package where an ordinary user may read it: a copy in a folder of
    its own when the tests run as root, whose checkout may lie in a folder
    only root can enter (mktemp -d makes them so)."""
    if not IS_ROOT:
        return PACKAGE
    if not _readable:
        folder = tempfile.mkdtemp(prefix="quorb-package-")
        atexit.register(shutil.rmtree, folder, True)
        shutil.copytree(os.path.join(PACKAGE, "quorb"), os.path.join(folder, "quorb"))
        for inner, _, _ in os.walk(folder):
            os.chmod(inner, 0o755)
        _readable.append(folder)
    return _readable[0]


def as_ordinary_user(script, *args):
    """Runs script (Python, with np and quorb imported) as an ordinary user;
    returns what it printed, one line per item."""
    code = "import sys, os, numpy as np, quorb\n" + textwrap.dedent(script)
    done = subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": package_for_others()},
                          user=NOBODY if IS_ROOT else None)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


@pytest.mark.parametrize("make, kind, number", [
    (lambda d: quorb.write(d / "missing" / "x.gif", FRAMES), FileNotFoundError, errno.ENOENT),
    (lambda d: quorb.write(d, FRAMES), IsADirectoryError, errno.EISDIR),
    (lambda d: ((d / "file").write_bytes(b""), quorb.write(d / "file" / "x.gif", FRAMES)),
     NotADirectoryError, errno.ENOTDIR),
    (lambda d: quorb.append(d / "none.gif", FRAMES[0]), FileNotFoundError, errno.ENOENT),
    (lambda d: quorb.append(d, FRAMES[0]), IsADirectoryError, errno.EISDIR),
    (lambda d: quorb.call(np.zeros((1, 1), np.uint8), np.ones((3, 1)), str(d / "no" / "x.gif"), 0, 0, 0, 0,
                          -1, "", 0, 0, -1, [0, 0], [1, 1]), FileNotFoundError, errno.ENOENT),
])
def test_file_errors_are_the_oserror_of_their_errno(tmp_path, make, kind, number):
    with pytest.raises(kind) as caught:
        make(tmp_path)
    error = caught.value
    assert isinstance(error, quorb.GifFileError) and isinstance(error, quorb.GifError)
    assert error.errno == number and error.identifier.startswith("ZANTRO:GIF:")
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error) and (copy.errno, copy.filename, str(copy)) == (
        error.errno, error.filename, str(error))


def test_what_an_ordinary_user_may_not_write_is_a_permission_error(shared_dir):
    # A new file in a folder it may not write, a file it may not write (in a
    # folder it may: a rename would go through), and an append to it.
    closed = os.path.join(shared_dir, "closed")
    os.mkdir(closed)
    os.chmod(closed, 0o555)
    locked = os.path.join(shared_dir, "locked.gif")
    quorb.write(locked, FRAMES, MAP16)
    os.chmod(locked, 0o444)
    old = open(locked, "rb").read()
    printed = as_ordinary_user("""
        for name, attempt in [("new", lambda: quorb.write(sys.argv[1] + "/x.gif", np.zeros((2, 2), np.uint8))),
                              ("over", lambda: quorb.write(sys.argv[2], np.zeros((2, 2), np.uint8))),
                              ("append", lambda: quorb.append(sys.argv[2], np.zeros((2, 2), np.uint8)))]:
            try:
                attempt()
                print(name, "wrote")
            except PermissionError as e:
                print(name, isinstance(e, quorb.GifError), e.errno)
        """, closed, locked)
    assert printed == ["new", "True", "13", "over", "True", "13", "append", "True", "13"]
    assert open(locked, "rb").read() == old
    assert sorted(os.listdir(shared_dir)) == ["closed", "locked.gif"] and os.listdir(closed) == []


def _inode(path):
    info = os.stat(path)
    return info.st_ino, info.st_uid, info.st_gid, info.st_mode, info.st_nlink


def test_a_file_with_more_links_is_written_in_place(tmp_path, monkeypatch):
    monkeypatch.setattr(quorb._frames, "_check_indices", lambda stack, colors: None)
    first, second = tmp_path / "a.gif", tmp_path / "b.gif"
    first.write_bytes(b"old")
    os.link(first, second)
    before = _inode(first)
    with pytest.raises(quorb.GifError):
        quorb.write(first, BAD, MAP16)
    with pytest.raises(ValueError):
        quorb.write(first, FRAMES, MAP16, delay=-1)
    assert second.read_bytes() == b"old" and sorted(os.listdir(tmp_path)) == ["a.gif", "b.gif"]
    quorb.write(first, FRAMES, MAP16)
    assert second.read_bytes() == quorb.encode(FRAMES, MAP16)
    assert _inode(first) == before and sorted(os.listdir(tmp_path)) == ["a.gif", "b.gif"]


def test_a_file_elsewhere_replaced_by_rename_keeps_its_mode(tmp_path):
    target = tmp_path / "x.gif"
    target.write_bytes(b"a longer old file than the new one " * 100)
    os.chmod(target, 0o640)
    before = os.stat(target).st_ino
    quorb.write(target, FRAMES, MAP16)
    assert target.read_bytes() == quorb.encode(FRAMES, MAP16)
    assert os.stat(target).st_mode & 0o777 == 0o640
    assert os.stat(target).st_ino != before  # renamed over: a reader of the old file keeps it whole


# As the ordinary user: a write that the module refuses mid-way (the file
# must stay "old"), then one that succeeds (the file must be its bytes).
_FAIL_THEN_WRITE = """
    quorb._frames._check_indices = lambda stack, colors: None
    try:
        quorb.write(sys.argv[1], np.full((2, 2), 9, np.uint8), np.zeros((4, 3)))
    except quorb.GifError as e:
        print(e.identifier)
    print(open(sys.argv[1], "rb").read() == b"old")
    quorb.write(sys.argv[1], np.zeros((2, 2), np.uint8))
    print(open(sys.argv[1], "rb").read() == quorb.encode(np.zeros((2, 2), np.uint8)))
    """


@pytest.mark.skipif(not IS_ROOT, reason="a file of another owner needs root to set up")
def test_a_file_of_another_owner_is_written_in_place(shared_dir):
    # root's file that the ordinary user may write: a rename would make it
    # the user's.
    target = os.path.join(shared_dir, "theirs.gif")
    open(target, "wb").write(b"old")
    os.chmod(target, 0o666)
    before = _inode(target)
    printed = as_ordinary_user(_FAIL_THEN_WRITE, target)
    assert printed == ["ZANTRO:GIF:pixelValueTooLarge", "True", "True"]
    assert _inode(target) == before and os.listdir(shared_dir) == ["theirs.gif"]


def test_a_file_in_a_folder_the_writer_may_not_write_is_written_in_place(shared_dir):
    # The user's own file, in root's folder: the user may write the file
    # (Pillow's open(path, "wb") would), not make a temporary file beside it.
    folder = os.path.join(shared_dir, "fixed")
    os.mkdir(folder)
    target = os.path.join(folder, "mine.gif")
    open(target, "wb").write(b"old")
    os.chmod(target, 0o644)
    if IS_ROOT:
        os.chown(target, NOBODY, -1)
    os.chmod(folder, 0o555)
    before = _inode(target)
    printed = as_ordinary_user(_FAIL_THEN_WRITE, target)
    assert printed == ["ZANTRO:GIF:pixelValueTooLarge", "True", "True"]
    assert _inode(target) == before and os.listdir(folder) == ["mine.gif"]


def run_cli(*args, **options):
    streams = dict(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return subprocess.run([sys.executable, "-m", "quorb", *map(str, args)], **{**streams, **options})


def test_the_command_line_writes_standard_output(tmp_path):
    np.save(tmp_path / "f.npy", FRAMES)
    np.save(tmp_path / "map.npy", MAP16)
    expected = quorb.encode(FRAMES, MAP16, delay=5)
    for out in ("-", "/dev/stdout"):
        done = run_cli("write", out, tmp_path / "f.npy", "--colormap", tmp_path / "map.npy", "--delay", "5")
        assert done.returncode == 0, done.stderr
        assert done.stdout == expected, out  # a pipe, and nothing else on it
    # Standard output sent to a file by the shell.
    with open(tmp_path / "out.gif", "wb") as out:
        done = run_cli("write", "-", tmp_path / "f.npy", "--colormap", tmp_path / "map.npy", "--delay", "5",
                       stdout=out)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "out.gif").read_bytes() == expected
    # The frames from standard input.
    with open(tmp_path / "f.npy", "rb") as frames:
        done = run_cli("write", tmp_path / "in.gif", "-", stdin=frames)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "in.gif").read_bytes() == quorb.encode(FRAMES)


def test_ctrl_c_during_a_long_write(tmp_path):
    # The child interrupts itself 50 ms into a write that takes several
    # times that long (serial, 2 frames of 8192 x 8192 noise): the encoder is
    # cancelled, its temporary file already gone when KeyboardInterrupt is
    # raised, and the old file kept.
    target = tmp_path / "x.gif"
    quorb.write(target, FRAMES, MAP16)
    old = target.read_bytes()
    script = textwrap.dedent("""
        import atexit, os, signal, sys, threading
        import numpy as np, quorb
        folder = os.path.dirname(sys.argv[1])
        atexit.register(lambda: print("at-exit", threading.active_count(), sorted(os.listdir(folder))))
        frames = np.random.default_rng(0).integers(0, 256, (2, 8192, 8192), dtype=np.uint8)
        threading.Timer(0.05, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        try:
            quorb.write(sys.argv[1], frames)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", sorted(os.listdir(folder)))
        """)
    done = subprocess.run([sys.executable, "-c", script, str(target)], capture_output=True, text=True,
                          env={**os.environ, "QUORB_THREADS": "1"}, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["interrupted", "['x.gif']", "at-exit", "1", "['x.gif']"]
    assert target.read_bytes() == old


# Ctrl-C sent from inside a step of the write (by the preloaded
# interrupt_shim, which then waits half a second before it goes on with the
# step): "rename" and "copy" while the new file is being put in place
# (renamed, or copied into a file with two links), where KeyboardInterrupt
# must not come before the step has ended, and "header" as the file's first
# bytes are written, before anything is put in place. With a handler of
# SIGINT of the caller's own, which Python runs between the encoder's calls,
# the rule is the same for a signal that comes in a call that adds a frame
# (serial, so that the first frame is written as it is added) or puts the
# file in place.
CTRL_C_SCRIPT = textwrap.dedent("""
    import atexit, os, signal, sys
    import numpy as np, quorb
    api, step, target = sys.argv[1:]
    folder = os.path.dirname(target)
    frames = np.arange(2 * 40 * 50, dtype=np.uint8).reshape(2, 40, 50)
    new = quorb.encode(frames)
    with open(target, "wb") as f:
        f.write(b"old")
    if step == "copy":
        os.link(target, target + ".link")
    def state():
        with open(target, "rb") as f:
            data = f.read()
        return "new" if data == new else "old" if data == b"old" else "other"
    atexit.register(lambda: print("at-exit", state(), sorted(os.listdir(folder))))
    if api == "write, a handler of the caller's":
        def handler(number, frame):
            raise KeyboardInterrupt
        signal.signal(signal.SIGINT, handler)
    os.environ["QUORB_INTERRUPT_AT"] = step
    try:
        if api.startswith("write"):
            quorb.write(target, frames)
        else:
            with quorb.Writer(target) as gif:
                for frame in frames:
                    gif.add(frame)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", state())
    """)


@pytest.mark.skipif("QUORB_INTERRUPT_SHIM" not in os.environ,
                    reason="QUORB_INTERRUPT_SHIM names the interrupt_shim library (set by ctest)")
@pytest.mark.parametrize("api", ["write", "Writer", "write, a handler of the caller's"])
@pytest.mark.parametrize("step, shown", [
    ("rename", "new"), ("copy", "new"), ("header", "old")])
def test_ctrl_c_puts_the_new_file_in_place_whole_or_not_at_all(tmp_path, api, step, shown):
    # KeyboardInterrupt is raised before the new file is put in place, and
    # the old file stays; or once it has begun, after it has ended: never
    # while the file is replaced under the caller.
    target = tmp_path / "x.gif"
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), os.environ["QUORB_INTERRUPT_SHIM"]]))
    done = subprocess.run([sys.executable, "-c", CTRL_C_SCRIPT, api, step, str(target)],
                          capture_output=True, text=True, timeout=60,
                          env={**os.environ, "LD_PRELOAD": preload,
                               **({"QUORB_THREADS": "1"} if "handler" in api else {})})
    assert done.returncode == 0, done.stderr
    files = "['x.gif', 'x.gif.link']" if step == "copy" else "['x.gif']"
    assert done.stdout.split("\n")[:2] == [f"interrupted {shown}", f"at-exit {shown} {files}"]
