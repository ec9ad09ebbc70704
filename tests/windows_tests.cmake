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

# A host loads the module by full path from another folder with plain
# LoadLibrary: module_test again, on a lone copy of quorb.dll, which finds
# libzn.dll and libznt.dll already in the process and needs nothing else.
set(lone_dir ${PROJECT_BINARY_DIR}/lone-module)
string(REPLACE "/" "\\" lone_module "Z:${lone_dir}/quorb.dll")
add_test(NAME lone_module_copied
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quorb> ${lone_dir}/quorb.dll)
add_test(NAME lone_module_folder
  COMMAND ${CMAKE_COMMAND} -E make_directory ${lone_dir})
set_tests_properties(lone_module_folder PROPERTIES FIXTURES_SETUP lone_module)
set_tests_properties(lone_module_copied PROPERTIES
  FIXTURES_SETUP lone_module DEPENDS lone_module_folder)
add_test(NAME module_test_on_a_lone_dll COMMAND module_test --gtest_brief=1)
set_tests_properties(module_test_on_a_lone_dll PROPERTIES
  FIXTURES_REQUIRED "wine_ready;lone_module"
  ENVIRONMENT "QUORB_MODULE=${lone_module}"
  TIMEOUT 600)

# The module's own exceptions (a failed allocation) are caught inside it
# also in a process that has the shared runtime's libgcc_s_dw2-1.dll loaded:
# a DLL linked as the module is, loaded by full path from another folder.
add_library(own_exceptions_module MODULE windows/own_exceptions_module.cpp)
quorb_target(own_exceptions_module)
quorb_static_runtime(own_exceptions_module)
set_target_properties(own_exceptions_module PROPERTIES PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/own-exceptions
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/own-exceptions)
add_executable(own_exceptions_host windows/own_exceptions_host.cpp)
quorb_target(own_exceptions_host)
string(REPLACE "/" "\\" own_exceptions_dll
  "Z:${CMAKE_CURRENT_BINARY_DIR}/own-exceptions/own_exceptions_module.dll")
add_test(NAME module_catches_its_own_exceptions
  COMMAND own_exceptions_host ${own_exceptions_dll})
add_dependencies(own_exceptions_host own_exceptions_module)
# And in a process without that DLL (a host with a static runtime), where
# the start-up code registers the frames with the module's unwinder itself.
add_executable(own_exceptions_static_host windows/own_exceptions_host.cpp)
quorb_target(own_exceptions_static_host)
target_link_options(own_exceptions_static_host PRIVATE -static)
add_test(NAME module_catches_its_own_exceptions_beside_a_static_host
  COMMAND own_exceptions_static_host ${own_exceptions_dll})
add_dependencies(own_exceptions_static_host own_exceptions_module)
set_tests_properties(module_catches_its_own_exceptions
  module_catches_its_own_exceptions_beside_a_static_host PROPERTIES
  FIXTURES_REQUIRED wine_ready)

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
