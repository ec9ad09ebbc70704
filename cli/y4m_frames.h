// cli/y4m_frames.h: a YUV4MPEG2 stream as RGB frames, from a file or
// standard input, at the header's frame rate.
//
// The header is "YUV4MPEG2" and its fields: W (width), H (height), F (rate,
// num:den), C (4:2:0 as 420jpeg, 420mpeg2, 420paldv or 420; 444; mono),
// I and A (read, not used), X (XCOLORRANGE=LIMITED or FULL, XCOLORMATRIX=
// BT601 or BT709); each frame is "FRAME", its own fields, a newline, then
// the Y plane and the Cb and Cr planes. 4:2:0 chroma is interpolated
// between its samples where the siting puts them (between the luma rows
// and columns for jpeg, on the columns for mpeg2, Cr on the first row and
// Cb on the second for paldv). Only 8 bits.
#pragma once

#include <cstdint>
#include <memory>

#include "cli/options.h"
#include "cli/picture.h"

namespace quorb::cli {

class ByteReader;

// reader: at the stream's first byte. matrix and range: what --matrix and
// --range said (fromInput: the header's tags, else BT.601 limited range).
// Throws Failure for a bad header. threads: as --threads gave it, for the
// conversion of each frame's rows in bands.
std::unique_ptr<FrameSource> openY4mFrames(std::unique_ptr<ByteReader> reader,
                                           Matrix matrix, Range range,
                                           std::int32_t threads);

// True when bytes (at least 10) start as a Y4M stream does.
bool isY4mSignature(const unsigned char* bytes);

}  // namespace quorb::cli
