/*
 * Opens a shared object and holds its handle for the object's lifetime, so the function pointer
 * stays usable.
 */
#include "tests/host/load_module.h"

#include <dlfcn.h>

#include <stdexcept>

namespace quorb::host {

LoadedModule::LoadedModule(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(dlerror());
  void* symbol = dlsym(handle_, "zntFunction");
  if (symbol == nullptr) {
    const std::string reason = dlerror();
    // The destructor does not run when the constructor throws, so the handle is closed here.
    dlclose(handle_);
    throw std::runtime_error(reason);
  }
  // POSIX guarantees that a function's address survives this conversion.
  function_ = reinterpret_cast<ZntFunction>(symbol);
}

LoadedModule::~LoadedModule() { dlclose(handle_); }

}  // namespace quorb::host
