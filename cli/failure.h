// cli/failure.h: what stops the program, as one line for standard error.
// A Failure names the file and, where there is one, the frame; main prints
// "quorb: FILE: frame N: WHAT" and exits with 1. A UsageError is a bad
// command line: main prints the message and the usage, and exits with 2.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quorb::cli {

class Failure : public std::runtime_error {
 public:
  // frame: counted from 1; 0 for none.
  Failure(const std::string& file, std::int64_t frame, const std::string& what)
      : std::runtime_error(text(file, frame, what)) {}

 private:
  static std::string text(const std::string& file, std::int64_t frame,
                          const std::string& what) {
    std::string line = file.empty() ? std::string() : file + ": ";
    if (frame > 0) line += "frame " + std::to_string(frame) + ": ";
    return line + what;
  }
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name standard input and output go by in messages.
inline const char* kStandardInput = "standard input";
inline const char* kStandardOutput = "standard output";

}  // namespace quorb::cli
