# One place that sets up every target of ours alike: language level, warnings,
# and the optional sanitizers. Third-party code (GoogleTest, giflib) never
# passes through here, so the warnings stay ours.

option(QUORB_WERROR "Turn warnings on our own code into errors" OFF)
set(QUORB_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
option(QUORB_FUZZ "Instrument our code for libFuzzer and build the fuzzer (clang)" OFF)

function(quorb_target name)
  set_target_properties(${name} PROPERTIES
    CXX_STANDARD 17
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(MSVC)
    target_compile_options(${name} PRIVATE /W4)
    if(QUORB_WERROR)
      target_compile_options(${name} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${name} PRIVATE
      -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion
      $<IF:$<CXX_COMPILER_ID:GNU>,-Wshadow=local,-Wshadow>
      -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual)
    if(QUORB_WERROR)
      target_compile_options(${name} PRIVATE -Werror)
    endif()
    # 32-bit x86: doubles in SSE2 registers, as MSVC does by default, not in
    # the x87 unit, whose 80-bit intermediates would make a colormap
    # component of k / 255 give the color byte k - 1.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
      target_compile_options(${name} PRIVATE -msse2 -mfpmath=sse)
    endif()
  endif()
  if(QUORB_SANITIZE)
    target_compile_options(${name} PRIVATE
      -fsanitize=${QUORB_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${name} PRIVATE -fsanitize=${QUORB_SANITIZE})
  endif()
  if(QUORB_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
