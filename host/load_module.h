// Opens a module file as a host does (dlopen), finds zntFunction by that
// name, and calls it through the host's call boundary. The host operations
// that the module calls are resolved from this process, which must export
// them (link with ENABLE_EXPORTS / -rdynamic).
#pragma once

#include <string>
#include <vector>

#include "host/call.h"

namespace quorb::host {

class LoadedModule {
 public:
  // Throws std::runtime_error with the loader's reason.
  explicit LoadedModule(const std::string& path);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  CallResult call(const std::vector<const HostArray*>& inputs) const;
  ZntFunction function() const { return function_; }

 private:
  void* handle_ = nullptr;
  ZntFunction function_ = nullptr;
};

}  // namespace quorb::host
