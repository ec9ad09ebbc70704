// Where an encoder's stream goes. Every sink gives the blocks a C stream to
// write to, and ends in one of two ways: finish (flush, check, put the file
// in place) or abort (drop what was written where that can be done).
//
// A path is made whole under a temporary file and put in place at the end
// (PathSink); a path written in place opens with "wb" at the first byte
// (InPlaceSink); a descriptor, memory and a callback stream through a C
// stream of their own. What a sink failed on is an Outcome with its errno.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>

#include "base/outcome.h"
#include "quorb/quorb.h"

namespace quorb {

class Sink {
 public:
  virtual ~Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // The stream, opened on the first call; null with failure set when it
  // cannot be opened.
  virtual std::FILE* stream(Outcome& failure) = 0;
  // Flushes and checks what was written, then puts it where it belongs.
  virtual Outcome finish() = 0;
  // Drops what was written, where that can be done.
  virtual void abort() = 0;
  // The errno of a stream that failed, as far as the sink knows it.
  virtual int lastError() const { return 0; }
  // For a memory sink after finish: its buffer, handed over (malloc'ed).
  virtual bool take(void** bytes, size_t* size) {
    (void)bytes;
    (void)size;
    return false;
  }

 protected:
  Sink() = default;
};

// The sink a caller described, opened (a path's temporary file made); null
// with failure set when it cannot be.
// Writes to pipes and other files that may block watch cancelled, and
// give up (ECANCELED) once it is set.
std::unique_ptr<Sink> openSink(const quorb_sink& description,
                               const std::atomic<bool>& cancelled,
                               Outcome& failure);

// Writes size bytes to fd: at once to a regular file, else in pieces a
// pipe takes without blocking, waiting for room while cancelled is unset.
// False with errno set when it fails or is cancelled (ECANCELED).
bool writeWatching(int fd, bool regular, const char* bytes, size_t size,
                   const std::atomic<bool>& cancelled);

}  // namespace quorb
