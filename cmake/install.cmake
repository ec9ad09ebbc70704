# What `cmake --install build --prefix P` puts where, and the archives that
# `cmake --build build --target package` makes of the same files.
#
# Linux (quorb-<version>-Linux-x86_64.tar.gz):
#   P/lib/quorb/quorb.so                  the module: point the host here
#   P/lib/python3/dist-packages/quorb/    the Python package, its extension
#                                         and its own copy of the module
#   P/share/doc/quorb/README.md, reference.md, CHANGELOG.md, LICENSE,
#                     THIRD-PARTY-NOTICES.md
# Windows (quorb-<version>-win32.zip):
#   P/quorb.dll, the module with its C++ runtime linked in: it needs no DLL
#   beside it but the host's libzn.dll and libznt.dll
#   P/README.md, reference.md, CHANGELOG.md, LICENSE, THIRD-PARTY-NOTICES.md
# The archives carry the modules stripped, as `cmake --install --strip`
# does. The debug info stays out of them: `cmake --install build
# --component debug --prefix P` puts quorb.so.debug (quorb.dll.debug) beside
# the module, where a debugger looks for it.
set(documents README.md docs/reference.md CHANGELOG.md LICENSE
  THIRD-PARTY-NOTICES.md)
if(WIN32)
  set(module_dir .)
  install(TARGETS quorb LIBRARY DESTINATION . RUNTIME DESTINATION .)
  install(FILES ${documents} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(module_dir ${CMAKE_INSTALL_LIBDIR}/quorb)
  install(TARGETS quorb LIBRARY DESTINATION ${module_dir})
  install(FILES ${documents} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME Linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
if(QUORB_DEBUG_FILE)
  install(FILES ${QUORB_DEBUG_FILE} DESTINATION ${module_dir}
    COMPONENT debug EXCLUDE_FROM_ALL)
endif()
set(CPACK_STRIP_FILES ON)

set(CPACK_PACKAGE_NAME quorb)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The quorb developers")
set(CPACK_PACKAGE_FILE_NAME quorb-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})
include(CPack)
