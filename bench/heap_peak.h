// Peak heap use of a piece of work: the bench program replaces malloc and
// friends with counting wrappers around glibc's own, so that both our code
// and giflib are measured the same way.
#pragma once

#include <cstddef>
#include <functional>

namespace quorb::bench {

// Bytes of heap in use at the peak of work, above what was in use before it.
long long peakHeapDuring(const std::function<void()>& work);

}  // namespace quorb::bench
