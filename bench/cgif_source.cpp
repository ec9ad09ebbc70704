/*
 * Loads the separately built cgif module on first use and calls its one exported function for each
 * file of a workload; without such a module, asking for files throws.
 */
#include "bench/cgif_source.h"

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>

namespace quorb::bench {
namespace {

// bench/cgif_source_peer.c
using WriteFile = int (*)(const char* path, const uint8_t* palette,
                          int paletteEntries, int width, int height,
                          const uint8_t* frames, int frameCount, int animated);

[[maybe_unused]] WriteFile loadWriteFile() {
#ifdef QUORB_CGIF_SOURCE_MODULE
  // Initialized once, on the first call; if the lambda throws, the next call tries again. The
  // module is never closed, which keeps the pointer valid.
  static const WriteFile write = [] {
    // RTLD_LOCAL keeps the module's symbols from serving other libraries, which matters with two
    // cgifs in one process.
    void* module = dlopen(QUORB_CGIF_SOURCE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error(dlerror());
    void* symbol = dlsym(module, "quorb_cgif_source_write");
    if (symbol == nullptr) throw std::runtime_error(dlerror());
    return reinterpret_cast<WriteFile>(symbol);
  }();
  return write;
#else
  throw std::runtime_error("built without QUORB_CGIF_SOURCE");
#endif
}

}  // namespace

bool cgifSourceBuilt() {
#ifdef QUORB_CGIF_SOURCE_MODULE
  return true;
#else
  return false;
#endif
}

void cgifSourceFiles(const Workload& w, const std::vector<uint8_t>& palette,
                     const std::string& path) {
  const WriteFile write = loadWriteFile();
  for (int file = 0; file < w.files(); ++file) {
    // The palette holds three bytes per color, so 768 bytes are 256 entries. Each file replaces
    // the one before at path.
    if (write(path.c_str(), palette.data(), int(palette.size() / 3), w.width,
              w.height, w.fileFrames(file), w.framesPerFile(),
              w.framesPerFile() > 1) != 0) {
      throw std::runtime_error("cgif of the checkout failed");
    }
  }
}

}  // namespace quorb::bench
