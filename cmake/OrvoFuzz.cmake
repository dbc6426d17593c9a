# ORVO_FUZZ: the libFuzzer targets of tests/fuzz (fuzz-<what> in bin/), which need clang. Every
# library is then built with coverage instrumentation, so that the fuzzer is guided through the code
# under test and not only through the target's own lines. tests/fuzz/run_fuzzers.sh configures such
# a build (with ORVO_SANITIZE=address,undefined) in build-fuzz/.
option(ORVO_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(ORVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVO_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  # The instrumented code calls coverage hooks that only a sanitizer runtime defines: the same flag
  # at link time brings one into every program, test and replay, with or without ORVO_SANITIZE.
  add_link_options(-fsanitize=fuzzer-no-link)
endif()
