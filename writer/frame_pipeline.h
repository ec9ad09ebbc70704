// The frames of a new file, written in order, with frames compressed ahead
// on worker threads where threads and memory allow.
//
// One task writes: frame after frame, it takes the bytes a worker encoded
// into memory, or compresses the frame itself, streamed, when no worker has
// begun it (too few threads, or none) or the worker ran out of memory. The
// other tasks are workers: each encodes the next frame not yet begun into
// a buffer of its own. The bytes of the file are the same either way, since
// each frame is its own LZW stream.
//
// Only a window of frames is in flight: a worker begins frame k once frame
// k - window is written, and the window is sized in bytes. Memory that a
// worker cannot have (its encoder, a frame's buffer) only leaves its frames
// to the writer; threads that cannot be started leave theirs to the others.
// The writer stops at the first frame the stream fails to take.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lzw/lzw_encoder.h"
#include "writer/task_runner.h"

namespace quorb {

// The writer's side: writes frame k (from 0) of the file, from the bytes
// encoded earlier or, when they are null, compressing it as it goes.
// Returns false when the stream has failed, which stops the writing.
class FrameWriter {
 public:
  virtual bool writeFrame(int32_t k, const std::vector<uint8_t>* encoded) = 0;

 protected:
  FrameWriter() = default;
  ~FrameWriter() = default;
  FrameWriter(const FrameWriter&) = default;
  FrameWriter& operator=(const FrameWriter&) = default;
};

struct PipelineFrames {
  const uint8_t* pixels;  // frameCount frames of pixelCount bytes
  int64_t pixelCount;
  int32_t frameCount;
  int32_t minimumCodeSize;
  DictionaryChoice dictionary;
};

// Writes every frame through writer, on at most threads threads. Returns
// false when the writer stopped early. What a task threw (nothing the
// writer does, normally) is the failure.
struct PipelineResult {
  bool complete = true;
  std::optional<TaskFailure> failure;
};
PipelineResult writeFrames(const PipelineFrames& frames, int32_t threads,
                           FrameWriter& writer);

}  // namespace quorb
