# What `cmake --install build --prefix P` puts where, and the archives that
# `cmake --build build --target package` makes of the same files.
#
# Linux (quorb-<version>-Linux-x86_64.tar.gz):
#   P/lib/quorb/quorb.so                  the module: point the host here
#   P/lib/python3/dist-packages/quorb/    the Python package, its extension
#                                         and its own copy of the module
#   P/share/doc/quorb/README.md, reference.md, LICENSE
# Windows (quorb-<version>-win32.zip):
#   P/quorb.dll and the runtime DLLs it needs beside it (libstdc++-6.dll,
#   libgcc_s_dw2-1.dll, libwinpthread-1.dll): point the host here
#   P/README.md, P/reference.md, P/LICENSE
if(WIN32)
  install(TARGETS quorb LIBRARY DESTINATION . RUNTIME DESTINATION .)
  install(FILES ${QUORB_RUNTIME_DLLS} DESTINATION .)
  install(FILES README.md docs/reference.md LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  install(TARGETS quorb LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quorb)
  install(FILES README.md docs/reference.md LICENSE
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME Linux-${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_PACKAGE_NAME quorb)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The quorb developers")
set(CPACK_PACKAGE_FILE_NAME quorb-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})
include(CPack)
