"""Files in the making, made so that no other user can reach or redirect
them before they are in place: on Linux unnamed (O_TMPFILE) until they are
linked into place, so that a kill leaves nothing behind; elsewhere under a
random name made with O_EXCL, which a kill leaves. Mode 0600 until in place;
never a name computed from another file's; the process's umask is read,
never changed. Only the process that made a file removes it (a child made
by fork leaves its parent's files alone), and a child made by fork while
the module writes one cannot write into it: its copies of the descriptors
of the files in the making are pointed at /dev/null, so that what the
module's stream had buffered when the process forked, flushed when the
child exits, goes nowhere.

The module opens a file by name: an unnamed one as /proc/self/fd/N, which
names this process's own descriptor."""

from __future__ import annotations

import errno as _errno
import os
import secrets
import shutil
import tempfile
import weakref
from typing import Optional

_CLOEXEC = getattr(os, "O_CLOEXEC", 0)
_OWN_DESCRIPTORS = "/proc/self/fd"
# The random part of a name: 16 hex digits, 64 bits.
_RANDOM_BYTES = 8
_SUFFIX = ".tmp"


def umask() -> int:
    """The process's umask, read without changing it: the Umask line of
    /proc/self/status (Linux 4.7 on); elsewhere from the mode a new file
    in a folder of its own is given."""
    try:
        with open("/proc/self/status", encoding="ascii", errors="replace") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    folder = tempfile.mkdtemp(prefix="quorb-umask-")
    try:
        probe = os.path.join(folder, "probe")
        descriptor = os.open(probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL | _CLOEXEC, 0o666)
        try:
            return 0o666 & ~os.fstat(descriptor).st_mode
        finally:
            os.close(descriptor)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def new_file_mode() -> int:
    """The mode open(path, "wb") gives a new file: 0666 less the umask."""
    return 0o666 & ~umask()


def _name_max(folder: str) -> int:
    try:
        return os.pathconf(folder, "PC_NAME_MAX")
    except (OSError, ValueError):
        return 255


def random_name(folder: str, hint: str) -> str:
    """A hidden name with a random part, ".hint.RANDOM.tmp", with hint (a
    file's name, to tell whose it is) left out where the whole would be
    longer than the folder takes."""
    token = secrets.token_hex(_RANDOM_BYTES)
    name = f".{hint}.{token}{_SUFFIX}"
    if len(os.fsencode(name)) > _name_max(folder):
        name = f".quorb.{token}{_SUFFIX}"
    return name


# The files in the making of this process, by (device, inode).
_making: "weakref.WeakValueDictionary[tuple[int, int], NewFile]" = weakref.WeakValueDictionary()


def _in_a_child() -> None:
    """After fork, in the child: every descriptor of a file its parent has
    in the making points at /dev/null."""
    inherited = {key for key, made in list(_making.items()) if not made.is_mine()}
    if not inherited or not os.path.isdir(_OWN_DESCRIPTORS):
        return
    null = os.open(os.devnull, os.O_WRONLY | _CLOEXEC)
    try:
        for name in os.listdir(_OWN_DESCRIPTORS):
            descriptor = int(name)
            try:
                info = os.fstat(descriptor)
            except OSError:
                continue
            if descriptor != null and (info.st_dev, info.st_ino) in inherited:
                os.dup2(null, descriptor, inheritable=False)
    finally:
        os.close(null)


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_in_a_child)


class NewFile:
    """A file in the making in folder (the system's temporary folder when
    None), open for reading and writing. ``path`` is the name the module is
    given, ``folder`` where the file lies. Raises OSError as creating a file
    in folder would."""

    def __init__(self, folder: Optional[str] = None, hint: str = "quorb"):
        self.folder = folder if folder is not None else tempfile.gettempdir()
        self.hint = hint
        self.maker = os.getpid()
        self.named: Optional[str] = None  # the file's name, while it has one
        self.descriptor = self._unnamed()
        if self.descriptor >= 0:
            self.path = f"{_OWN_DESCRIPTORS}/{self.descriptor}"
        else:
            self.descriptor, self.named = self._named()
            self.path = self.named
        info = os.fstat(self.descriptor)
        _making[(info.st_dev, info.st_ino)] = self

    def _unnamed(self) -> int:
        """A descriptor of an unnamed file, or -1 where the system or the
        folder's file system has none."""
        flag = getattr(os, "O_TMPFILE", 0)
        if not flag or not os.path.isdir(_OWN_DESCRIPTORS):
            return -1
        try:
            return os.open(self.folder, flag | os.O_RDWR | _CLOEXEC, 0o600)
        except OSError as error:
            # No O_TMPFILE in this kernel or file system: a named file.
            if error.errno in (_errno.EOPNOTSUPP, _errno.EISDIR, _errno.EINVAL, _errno.ENOSYS):
                return -1
            raise

    def _named(self) -> tuple[int, str]:
        while True:
            path = os.path.join(self.folder, random_name(self.folder, self.hint))
            try:
                flags = os.O_RDWR | os.O_CREAT | os.O_EXCL | _CLOEXEC | getattr(os, "O_NOFOLLOW", 0)
                return os.open(path, flags, 0o600), path
            except FileExistsError:
                continue

    def is_mine(self) -> bool:
        """Made by this process (not inherited through fork)."""
        return os.getpid() == self.maker

    def size(self) -> int:
        return os.fstat(self.descriptor).st_size

    def set_mode(self, mode: int) -> None:
        os.fchmod(self.descriptor, mode)

    def set_group(self, group: int) -> None:
        os.fchown(self.descriptor, -1, group)

    def group(self) -> int:
        return os.fstat(self.descriptor).st_gid

    def put_in_place(self, target: str) -> None:
        """Gives the file the name target (replacing what is there), in
        target's folder, which must be this file's."""
        if self.named is None:
            self.named = self._link(target)
        if self.named != target:
            os.replace(self.named, target)
        self.named = None
        self.close()

    def _link(self, target: str) -> str:
        """Links the unnamed file as target where no file has that name,
        else under a random name beside it; returns the name."""
        folder, name = os.path.split(target)
        # linkat with AT_SYMLINK_FOLLOW, which os.link uses with a folder's
        # descriptor: /proc/self/fd/N is followed to the file itself.
        folder_descriptor = os.open(folder or ".", os.O_RDONLY | os.O_DIRECTORY | _CLOEXEC)
        try:
            try:
                os.link(self.path, name, dst_dir_fd=folder_descriptor, follow_symlinks=True)
                return target
            except FileExistsError:
                pass
            while True:
                named = random_name(folder or ".", name)
                try:
                    os.link(self.path, named, dst_dir_fd=folder_descriptor, follow_symlinks=True)
                    return os.path.join(folder, named)
                except FileExistsError:
                    continue
        finally:
            os.close(folder_descriptor)

    def close(self) -> None:
        if self.descriptor >= 0:
            os.close(self.descriptor)
            self.descriptor = -1

    def remove(self) -> None:
        """Drops the file, in the process that made it; a child made by
        fork leaves it to its maker."""
        if not self.is_mine():
            return
        if self.named is not None:
            try:
                os.unlink(self.named)
            except OSError:
                pass
            self.named = None
        self.close()
