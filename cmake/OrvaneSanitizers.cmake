# SPDX-License-Identifier: Apache-2.0
# Sanitizer and fuzzing instrumentation for the targets of this project.
#
# ORVANE_SANITIZERS is a -fsanitize= list ("address,undefined", "thread") or empty. Every report is fatal
# (-fno-sanitize-recover=all), so a sanitizer finding fails the test run that produced it.
# ORVANE_BUILD_FUZZERS adds libFuzzer's coverage instrumentation to our targets (orvane_build_settings)
# and builds fuzz/; it needs Clang.

set(ORVANE_SANITIZERS "" CACHE STRING "Comma-separated -fsanitize= list for every target, or empty")
option(ORVANE_BUILD_FUZZERS "Build the libFuzzer targets in fuzz/ (Clang only)" OFF)

# Sanitizers are whole-program: every executable that links instrumented code needs the runtime, also
# those built as plain hosts of the library (the C interface test), so they apply to the whole tree.
if(ORVANE_SANITIZERS)
  add_compile_options(-fsanitize=${ORVANE_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ORVANE_SANITIZERS})
endif()

if(ORVANE_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVANE_BUILD_FUZZERS needs Clang (libFuzzer); this is ${CMAKE_CXX_COMPILER_ID}")
  endif()
  target_compile_options(orvane_build_settings INTERFACE -fsanitize=fuzzer-no-link)
endif()
