// Linked into quorb.dll, which carries its own copy of the C++ runtime
// (libstdc++, libgcc's unwinder, winpthreads) so that it needs no DLL
// beside it but the host's libzn.dll and libznt.dll.
//
// Exceptions thrown and caught inside the module (an allocation that
// fails, a thread that cannot be started) are unwound by the module's own
// copy of the unwinder, which knows only the frames registered with it. At
// load, the compiler's start-up code registers the module's frames with
// libgcc_s_dw2-1.dll instead whenever that DLL is already in the process
// (as it is in a host built with mingw-w64's shared runtime), and the
// module's own unwinder would then find no frame and end the process. So
// the module registers its frames with its own unwinder too, always.
#include <windows.h>

// NOLINTBEGIN(bugprone-reserved-identifier, readability-identifier-naming)
// An address in the module's .eh_frame section: the label of an empty
// contribution to it.
__asm__(
    ".section .eh_frame,\"dr\"\n"
    ".globl _quorbFrameSection\n"
    "_quorbFrameSection:\n"
    ".text\n");
extern "C" const char quorbFrameSection[];

// libgcc's registration of a module's call frame information: the start of
// its .eh_frame data (a sequence of records ended by a zero word) and room
// for the unwinder's bookkeeping.
extern "C" void __register_frame_info(const void* begin, void* object);
extern "C" void* __deregister_frame_info(const void* begin);

extern "C" IMAGE_DOS_HEADER __ImageBase;  // this module, as loaded

namespace __gnu_cxx {
void __freeres();
}
// NOLINTEND(bugprone-reserved-identifier, readability-identifier-naming)

namespace {

// Room for libgcc's struct object (six words in GCC 12), with some to spare.
void* frameObject[16];
const void* registeredFrames = nullptr;

// The start of the loaded section that holds address: the section table
// finds it by address, since a stripped image keeps no name longer than 8
// characters, such as ".eh_frame".
const void* sectionStart(const void* address) {
  const auto* base = reinterpret_cast<const char*>(&__ImageBase);
  const auto* headers =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
  // The section table follows the optional header.
  const auto* section = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
      reinterpret_cast<const char*>(&headers->OptionalHeader) +
      headers->FileHeader.SizeOfOptionalHeader);
  const auto offset =
      static_cast<DWORD>(static_cast<const char*>(address) - base);
  for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
    if (offset >= section->VirtualAddress &&
        offset < section->VirtualAddress + section->Misc.VirtualSize) {
      return base + section->VirtualAddress;
    }
  }
  return nullptr;
}

__attribute__((constructor)) void registerFrames() {
  const void* begin = sectionStart(quorbFrameSection);
  // Registration of an empty table is refused, and so would be its release.
  if (begin == nullptr || *static_cast<const DWORD*>(begin) == 0) return;
  __register_frame_info(begin, frameObject);
  registeredFrames = begin;
}

__attribute__((destructor)) void releaseRuntime() {
  if (registeredFrames != nullptr) __deregister_frame_info(registeredFrames);
  registeredFrames = nullptr;
  // The C++ library's emergency buffer for exceptions, set aside at load.
  __gnu_cxx::__freeres();
}

}  // namespace
