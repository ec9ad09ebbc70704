/*
 * Maps a result code to a fixed English sentence through one switch over string literals, so a
 * call allocates nothing and changes no state, and works even when the code to be told is that
 * memory ran out.
 */
#include "base/status_text.h"

namespace quorb {

// The pointer refers to a string literal, which lives as long as the program: a caller may keep it
// without a copy, but must not free it or write to it.
const char* statusText(quorb_code code) {
  // There is no default label, so a compiler that checks switches over enums can point out a code
  // added without its sentence.
  switch (code) {
    case QUORB_OK:
      return "no error";
    case QUORB_ERROR_NULL:
      return "a required pointer is NULL";
    case QUORB_ERROR_STRUCT_SIZE:
      return "a struct was not set up by its init call (struct_size)";
    case QUORB_ERROR_SCREEN:
      // A GIF stores the screen's sides in 16 bits each, hence 65535; -1 lies outside that range
      // and so can mean that no size was given.
      return "the screen's width and height must be 0 to 65535 (-1 and -1: "
             "the first frame's)";
    case QUORB_ERROR_GLOBAL_TABLE:
      return "the global table must have 1 to 256 colors, or none";
    case QUORB_ERROR_BACKGROUND:
      return "the background index must be 0 to 255";
    case QUORB_ERROR_ASPECT:
      return "the aspect ratio byte must be 0 to 255";
    case QUORB_ERROR_LOOP:
      // 0 is a loop count in its own right, so playing once needs a value outside 0 to 65535.
      return "the loop count must be -1 (play once) or 0 to 65535";
    case QUORB_ERROR_COMMENT:
      return "the comment is NULL with a length, or longer than 2^31 - 2 bytes";
    case QUORB_ERROR_THREADS:
      return "threads must be 0 or more";
    case QUORB_ERROR_SINK:
      return "the sink is of no known kind, or lacks its path, descriptor or "
             "callback";
    case QUORB_ERROR_RECTANGLE:
      return "a frame's left and top must be 0 to 65535, its width and height "
             "1 to 65535";
    case QUORB_ERROR_STRIDE:
      return "a frame's stride is below its row's bytes";
    case QUORB_ERROR_TABLE:
      return "a frame's table must have 1 to 256 colors, and a frame without "
             "one needs a global table";
    case QUORB_ERROR_PIXELS:
      // Indices count from 0: with a table of 16 colors, 15 still fits and 16 does not.
      return "a color index is at or above the size of the frame's table";
    case QUORB_ERROR_DELAY:
      return "a frame's delay must be 0 to 65535";
    case QUORB_ERROR_DISPOSAL:
      return "a frame's disposal and reserved bits must be 0 to 7";
    case QUORB_ERROR_TRANSPARENT:
      return "a frame's transparent index must be -1 (none) or 0 to 255";
    case QUORB_ERROR_CHANNELS:
      return "a color frame must have 1 (gray), 2 (gray and alpha), 3 (RGB) "
             "or 4 (RGBA) channels";
    case QUORB_ERROR_COLOR_SETTING:
      // One code stands for all of these settings, so the sentence has to list each range for the
      // caller to check.
      return "a color setting is out of range (quality 1 to 100, dither, "
             "palette, mode, lookahead 1 to 4096, alpha threshold 0 to 256, "
             "lossy 0 to 100)";
    case QUORB_ERROR_FRAME_SIZE:
      return "a color frame's size differs from the first frame's or the "
             "screen's";
    case QUORB_ERROR_FRAME_KIND:
      return "indexed and color frames cannot be mixed in one encoder";
    case QUORB_ERROR_OPTION:
      return "differences and bands must be -1 (default), 0 or 1";
    case QUORB_ERROR_ENDED:
      return "the encoder has been finished or aborted";
    case QUORB_ERROR_BUSY:
      return "another thread is in a call on this encoder";
    case QUORB_ERROR_NO_FRAMES:
      return "no frame was added";
    case QUORB_ERROR_NOT_MEMORY:
      return "the encoder's bytes are not in memory, or were taken";
    // Not an error by its name, but it differs from QUORB_OK, so Outcome::ok() is false for it
    // too.
    case QUORB_CANCELLED:
      return "cancelled";
    case QUORB_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case QUORB_ERROR_OPEN:
      return "the file could not be made or put in place";
    case QUORB_ERROR_WRITE:
      return "writing the file failed";
    case QUORB_ERROR_APPEND_OPEN:
      return "the file to append to cannot be opened for reading and "
             "writing, or positioned";
    case QUORB_ERROR_NOT_GIF89A:
      return "the file to append to is not a GIF89a stream ending in its "
             "trailer";
    case QUORB_ERROR_MAX_BYTES:
      return "no setting makes the file as small as max_bytes";
    case QUORB_ERROR_INTERNAL:
      return "an internal fault of quorb";
  }
  // Reached only by a value that no case names, such as an integer cast to the enum; it keeps the
  // result from ever being null.
  return "not a code of quorb's";
}

}  // namespace quorb
