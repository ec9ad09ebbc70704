# The C++ runtime of a mingw-w64 build.
#
# Our stand-in host (libzn.dll, libznt.dll and the test programs) uses the
# shared one: its DLLs (QUORB_RUNTIME_DLLS) are copied beside the programs
# of the build, and are not part of the module's archive.
#
# The module carries its own (quorb_static_runtime): libstdc++, libgcc and
# winpthreads linked in, so that it needs no DLL but the host's libzn.dll
# and libznt.dll and the system's, and exports nothing of them.
# entry/static_runtime_win32.cpp registers its frames with its own unwinder.
if(NOT MINGW)
  return()
endif()
set(QUORB_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "the compiler has no ${dll}")
  endif()
  file(COPY ${path} DESTINATION ${PROJECT_BINARY_DIR})
  list(APPEND QUORB_RUNTIME_DLLS ${path})
endforeach()

function(quorb_static_runtime target)
  target_sources(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/entry/static_runtime_win32.cpp)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
endfunction()
