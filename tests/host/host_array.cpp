/*
 * Makes host arrays and measures them. Both kinds of array pass through wrapArray, which checks
 * the dimensions and sets the type; makeArray then adds storage that the array owns. The typed
 * builders copy their values into such an array. Sizes are recomputed from the dimensions on each
 * request, so nothing cached can fall out of step.
 */
#include "tests/host/host_array.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace quorb::host {

size_t elementSize(ElementType type) {
  switch (type) {
    case ElementType::uint8:
    case ElementType::char8:
      return 1;
    case ElementType::int32:
    case ElementType::single:
      return 4;
    case ElementType::float64:
      return 8;
  }
  // Reached only by a value outside the enumerators; byteCount() divides by this result, so it
  // must not be zero.
  return 1;
}

HostArray makeArray(ElementType type, std::vector<int32_t> dims) {
  HostArray array = wrapArray(type, std::move(dims), nullptr);
  const uint64_t bytes = array.byteCount();
  // A count that saturated at UINT64_MAX also ends here, before the cast to size_t could cut it
  // short.
  if (bytes > PTRDIFF_MAX) {
    throw std::length_error("array too large for this process");
  }
  if (bytes > 0) {
    // The trailing parentheses zero the bytes.
    array.storage.reset(new unsigned char[static_cast<size_t>(bytes)]());
    array.data = array.storage.get();
  }
  return array;
}

HostArray wrapArray(ElementType type, std::vector<int32_t> dims, void* data) {
  if (dims.size() < 2)
    throw std::invalid_argument("arrays have 2 dimensions or more");
  HostArray array;
  array.type = type;
  array.dims = std::move(dims);
  array.data = array.elementCount() > 0 ? data : nullptr;
  return array;
}

namespace {

// An array of the given type holding values, which must fill it.
template <typename Value>
HostArray filledArray(ElementType type, std::vector<int32_t> dims,
                      const std::vector<Value>& values) {
  HostArray array = makeArray(type, std::move(dims));
  // Checked before the copy, which takes its length from values: {3, 1} needs exactly 3 of them.
  // Value must be as wide as the element type.
  if (values.size() != array.elementCount())
    throw std::invalid_argument("array values: size");
  if (!values.empty()) {
    std::memcpy(array.data, values.data(), values.size() * sizeof(Value));
  }
  return array;
}

}  // namespace

HostArray uint8Array(std::vector<int32_t> dims,
                     const std::vector<uint8_t>& values) {
  return filledArray(ElementType::uint8, std::move(dims), values);
}

HostArray doubleArray(std::vector<int32_t> dims,
                      const std::vector<double>& values) {
  return filledArray(ElementType::float64, std::move(dims), values);
}

HostArray scalar(double value) { return doubleArray({1, 1}, {value}); }

HostArray row(const std::vector<double>& values) {
  return doubleArray({1, static_cast<int32_t>(values.size())}, values);
}

HostArray charArray(const std::string& text) {
  // Without this, empty text would become 1 by 0.
  if (text.empty()) return emptyArray(ElementType::char8);
  HostArray array =
      makeArray(ElementType::char8, {1, static_cast<int32_t>(text.size())});
  std::memcpy(array.data, text.data(), text.size());
  return array;
}

HostArray emptyArray(ElementType type) { return makeArray(type, {0, 0}); }

}  // namespace quorb::host

// In 64 bits whatever the platform, saturating: on a 32-bit host the count
// of a claimed array may not fit size_t, and must never wrap to a small one.
uint64_t HostArray::elementCount() const {
  uint64_t count = 1;
  for (int32_t d : dims) {
    // One length of zero or less empties the whole array, even after the count has saturated.
    if (d <= 0) return 0;
    const auto length = static_cast<uint64_t>(d);
    // Dividing first detects the overflow before it happens. For {65536, 65536} the count is
    // 4294967296, which 32 bits would wrap to 0.
    count = count > UINT64_MAX / length ? UINT64_MAX : count * length;
  }
  return count;
}

uint64_t HostArray::byteCount() const {
  const uint64_t size = quorb::host::elementSize(type);
  const uint64_t count = elementCount();
  return count > UINT64_MAX / size ? UINT64_MAX : count * size;
}
