// Opens a module file as a host does, finds zntFunction by that name, and
// calls it through the host's call boundary. On Linux (dlopen) the module
// resolves the host operations from this process, which must export them
// (link with ENABLE_EXPORTS / -rdynamic). On Windows (LoadLibrary) it imports
// them from libzn.dll and libznt.dll, which must be on the DLL search path,
// as must the module when it is named without a folder.
#pragma once

#include <string>
#include <vector>

#include "tests/host/call.h"

namespace quorb::host {

class LoadedModule {
 public:
  // Throws std::runtime_error with the loader's reason.
  explicit LoadedModule(const std::string& path);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  CallResult call(const std::vector<const HostArray*>& inputs,
                  ErrorExit exit = ErrorExit::throwing) const {
    return callFunction(function_, inputs, exit);
  }
  ZntFunction function() const { return function_; }

 private:
  void* handle_ = nullptr;
  ZntFunction function_ = nullptr;
};

}  // namespace quorb::host
