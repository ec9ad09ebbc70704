# The tests of the Windows build: quorb_tests and module_test as
# tests/CMakeLists.txt defines them, run under wine
# (CMAKE_CROSSCOMPILING_EMULATOR, from the toolchain file), each program once
# as a whole, since every start of wine costs a second. Debian's mingw-w64
# has no giflib: the tests then keep to exact bytes, and same_files_as_linux
# compares every file they wrote with the files the Linux build writes for
# the same calls, which that build decodes with giflib.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(WARNING "no wine: the Windows test programs are built, not run")
  return()
endif()

set(file_log ${PROJECT_BINARY_DIR}/file-log)
# A wine prefix of the build's own, made once before the programs run.
add_test(NAME wine_prefix
  COMMAND env WINEDEBUG=-all WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix
    "WINEDLLOVERRIDES=mscoree,mshtml=" ${QUORB_WINE}boot --init)
add_test(NAME clear_file_log
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${file_log})
set_tests_properties(wine_prefix clear_file_log PROPERTIES
  FIXTURES_SETUP wine_ready)
foreach(program quorb_tests module_test)
  add_test(NAME ${program} COMMAND ${program} --gtest_brief=1)
  set_tests_properties(${program} PROPERTIES
    FIXTURES_REQUIRED wine_ready
    FIXTURES_SETUP windows_files
    ENVIRONMENT "QUORB_FILE_LOG=${file_log}/windows"
    TIMEOUT 600)
endforeach()
# Before either program writes to it.
add_test(NAME make_file_log
  COMMAND ${CMAKE_COMMAND} -E make_directory ${file_log}/windows)
set_tests_properties(make_file_log PROPERTIES
  FIXTURES_SETUP wine_ready DEPENDS clear_file_log)

find_program(QUORB_OBJDUMP i686-w64-mingw32-objdump)
if(QUORB_OBJDUMP)
  add_test(NAME module_dll_exports_only_zntFunction
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_windows_dll.sh
      ${QUORB_OBJDUMP} $<TARGET_FILE:quorb>)
endif()

# The version resource carries the project's version (UTF-16 strings).
add_test(NAME module_dll_has_its_version
  COMMAND sh -c "strings -el \"$0\" | grep -qx \"$1\""
    $<TARGET_FILE:quorb> ${PROJECT_VERSION})

# QUORB_LINUX_BUILD: a Linux build of the same sources, whose test programs
# write the same files.
set(QUORB_LINUX_BUILD "" CACHE PATH
  "Linux build folder whose files the Windows build's must equal")
if(QUORB_LINUX_BUILD)
  add_test(NAME same_files_as_linux
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/compare_file_logs.sh ${file_log}
      ${QUORB_LINUX_BUILD}/tests/quorb_tests
      ${QUORB_LINUX_BUILD}/tests/module_test)
  set_tests_properties(same_files_as_linux PROPERTIES
    FIXTURES_REQUIRED windows_files TIMEOUT 600)
endif()
