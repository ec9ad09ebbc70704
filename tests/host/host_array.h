// The arrays of our stand-in host. The module sees them only as the opaque
// HostArray of interface/host_api.h; this is the host's side of them.
//
// An array has an element type, two or more dimension lengths exactly as
// given (no squeezing), and its elements in storage order, first dimension
// fastest. Arrays made here own storage of exactly their size, so a module
// that reads past the end is caught by the sanitizers; wrapped arrays borrow
// the caller's storage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interface/host_api.h"

namespace quorb::host {

enum class ElementType { uint8, float64, char8, int32, single };

size_t elementSize(ElementType type);

}  // namespace quorb::host

struct HostArray {
  quorb::host::ElementType type = quorb::host::ElementType::float64;
  std::vector<int32_t> dims;  // at least two
  void* data = nullptr;       // first element; null when empty
  std::unique_ptr<unsigned char[]> storage;

  uint64_t elementCount() const;
  uint64_t byteCount() const;
};

namespace quorb::host {

// Zero-filled storage of exactly the array's size. Throws std::length_error
// when the size does not fit this process, std::bad_alloc when it cannot be
// had.
HostArray makeArray(ElementType type, std::vector<int32_t> dims);
// Borrows data, which must hold the array's elements.
HostArray wrapArray(ElementType type, std::vector<int32_t> dims, void* data);

HostArray uint8Array(std::vector<int32_t> dims,
                     const std::vector<uint8_t>& values);
HostArray doubleArray(std::vector<int32_t> dims,
                      const std::vector<double>& values);
HostArray scalar(double value);                    // 1 by 1
HostArray row(const std::vector<double>& values);  // 1 by n
HostArray charArray(const std::string& text);      // 1 by n, empty is 0 by 0
HostArray emptyArray(ElementType type = ElementType::float64);  // 0 by 0

}  // namespace quorb::host
