// Loads the DLL its argument names by full path with plain LoadLibrary and
// has it throw and catch its own exceptions; exits 0 when the DLL caught
// both. Built twice: with mingw-w64's shared C++ runtime (libgcc_s_dw2-1.dll
// loaded before the DLL, as in our stand-in host) and with a static one.
#include <windows.h>

#include <cstdio>
#include <stdexcept>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {  // this program's own runtime at work first
    throw std::runtime_error("the host's own");
  } catch (const std::exception&) {
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) {
    std::printf("LoadLibrary %s: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  using Probe = int (*)(int);
  const auto probe = reinterpret_cast<Probe>(
      reinterpret_cast<void*>(GetProcAddress(module, "catchOwnExceptions")));
  if (probe == nullptr) return 1;
  const int caught = probe(3);
  std::printf("the DLL caught %d of its 2 exceptions\n", caught);
  FreeLibrary(module);
  return caught == 2 ? 0 : 1;
}
