#include "blocks/header.h"

namespace quorb {

Header::Header(const char* signature, const char* version)
    : signature(signature), version(version) {}

// offset size content
//   0     3   signature, "GIF"
//   3     3   version, "89a"
void Header::write(std::FILE* file) {
  std::fwrite(signature, 1, 3, file);
  std::fwrite(version, 1, 3, file);
  writeNext(file);
}

}  // namespace quorb
