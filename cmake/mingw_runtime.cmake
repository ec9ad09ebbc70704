# The C++ runtime that the module, libzn.dll and libznt.dll share: one
# libstdc++ and one unwinder for all of them, so that the host's exception
# leaves the module through its frames. The DLLs are copied beside the
# programs of the build; a host ships them beside its own libraries.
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
