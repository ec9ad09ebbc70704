// A file at a path, made whole before it is put in place, so that a
// failure, an abort or a kill leaves the old file as it was.
//
// The new file is made in the target's folder: unnamed (O_TMPFILE) where
// the system allows, else under a random name made with O_EXCL, mode 0600
// until it is in place, never under a name derived from the target's. At
// the end it is renamed over the target (an unnamed file is linked under a
// random name first), with the old file's mode or 0666 less the umask,
// read and never changed.
//
// A rename would change what the user sees of the target when it is not a
// regular file (a pipe, a device), has more than one link, belongs to
// another user or to a group the new file cannot be given, or lies in a
// folder where no file can be made. Then the new file is made elsewhere
// (TMPDIR) and copied into the target, which keeps its inode, owner, mode
// and links; the space the copy needs is reserved before the target is
// touched, so a full disk is reported with the old file whole.
//
// Every error that open(path, "wb") would meet is met when the sink is
// made, before anything is written. Only the process that made a named
// temporary file removes it: a child forked meanwhile leaves it alone.
#pragma once

#include <memory>

#include "encoder/sink.h"

namespace quorb {

std::unique_ptr<Sink> openPathSink(const char* path,
                                   const std::atomic<bool>& cancelled,
                                   Outcome& failure);

}  // namespace quorb
