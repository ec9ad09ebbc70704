/*
 * Loads a DLL, looks up its entry point and keeps the module loaded until destruction, turning
 * either failure into an exception with the Windows error number.
 */
#include <windows.h>

#include <stdexcept>
#include <string>

#include "tests/host/load_module.h"

namespace quorb::host {
namespace {

std::string lastErrorText(const std::string& what) {
  return what + ": Windows error " + std::to_string(GetLastError());
}

}  // namespace

LoadedModule::LoadedModule(const std::string& path) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) throw std::runtime_error(lastErrorText(path));
  const FARPROC symbol = GetProcAddress(module, "zntFunction");
  if (symbol == nullptr) {
    // Built before FreeLibrary, which may change the thread's last error.
    const std::string reason = lastErrorText(path + ": zntFunction");
    // A throwing constructor skips the destructor, so the module is released here.
    FreeLibrary(module);
    throw std::runtime_error(reason);
  }
  handle_ = module;
  // GetProcAddress gives every export as a FARPROC; zntFunction has the
  // host's signature.
  function_ = reinterpret_cast<ZntFunction>(reinterpret_cast<void*>(symbol));
}

LoadedModule::~LoadedModule() { FreeLibrary(static_cast<HMODULE>(handle_)); }

}  // namespace quorb::host
