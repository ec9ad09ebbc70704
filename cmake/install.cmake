# What `cmake --install build --prefix P` puts where, and the archives that
# `cmake --build build --target package` makes of the same files.
#
# Linux (quorb-<version>-Linux-x86_64.tar.gz):
#   P/bin/quorb                           the program (cli/CMakeLists.txt; it
#                                         needs libspng, and libavformat,
#                                         libavcodec and libswscale when built
#                                         with video input)
#   P/lib/quorb/quorb.so                  the module: point the host here
#   P/lib/python3/dist-packages/quorb/    the Python package, its extension
#                                         and its own copy of the module
#   P/lib/libquorb.so.0, libquorb.a       the C API (P/include/quorb/quorb.h),
#   P/lib/pkgconfig/quorb.pc              found by pkg-config and by
#   P/lib/cmake/quorb/                    find_package(quorb): quorb::quorb
#   P/share/doc/quorb/c-api.md, cli.md    the C API's and the program's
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
  install(FILES ${documents} docs/c-api.md docs/cli.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The C API: headers, the shared and the static library, and how to
  # find them.
  install(TARGETS quorb_shared quorb_static EXPORT quorbTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # --strip leaves static libraries alone: libquorb.a's debug info goes
  # here, as the shared library's does.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libquorb.a\")
  endif()")
  install(DIRECTORY include/quorb DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quorb)
  install(EXPORT quorbTargets NAMESPACE quorb:: DESTINATION ${config_dir})
  include(CMakePackageConfigHelpers)
  configure_package_config_file(cmake/quorbConfig.cmake.in
    ${PROJECT_BINARY_DIR}/quorbConfig.cmake INSTALL_DESTINATION ${config_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/quorbConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/quorbConfig.cmake
    ${PROJECT_BINARY_DIR}/quorbConfigVersion.cmake DESTINATION ${config_dir})
  configure_file(cmake/quorb.pc.in ${PROJECT_BINARY_DIR}/quorb.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/quorb.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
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
