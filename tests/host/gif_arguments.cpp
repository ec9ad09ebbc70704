/*
 * Builds a complete argument list for one call in a vector, lets single slots be replaced, and
 * hands out pointers into that vector.
 */
#include "tests/host/gif_arguments.h"

namespace quorb::host {

GifArguments::GifArguments(const std::string& filename) {
  arguments_.reserve(kArgumentCount);
  // The order of these pushes is the argument order, because later changes find each slot by its
  // index.
  arguments_.push_back(uint8Array({1, 1}, {0}));
  arguments_.push_back(doubleArray({3, 1}, {1, 0, 0}));
  arguments_.push_back(charArray(filename));
  arguments_.push_back(scalar(0));
  arguments_.push_back(scalar(0));
  arguments_.push_back(scalar(0));
  arguments_.push_back(scalar(0));
  arguments_.push_back(scalar(-1));
  arguments_.push_back(emptyArray(ElementType::char8));
  arguments_.push_back(scalar(0));
  arguments_.push_back(scalar(0));
  arguments_.push_back(scalar(-1));
  arguments_.push_back(row({0, 0}));
  arguments_.push_back(row({1, 1}));
}

GifArguments& GifArguments::set(int index, HostArray value) {
  (*this)[index] = std::move(value);
  return *this;
}

std::vector<const HostArray*> GifArguments::inputs() const {
  std::vector<const HostArray*> list;
  list.reserve(arguments_.size());
  // Binds by reference so that each pointer refers to the stored array, not to a loop copy.
  for (const HostArray& argument : arguments_) list.push_back(&argument);
  return list;
}

}  // namespace quorb::host
