# orvo_test_pch(TARGET): TARGET compiles the precompiled header that every test and benchmark
# shares. GoogleTest and nlohmann/json are the heaviest headers in the tree and nearly every test
# includes both; parsing them once saves a fifth of each test's compile. It also declares the json
# code that the test support library compiles once for every test (tests/support/json_instantiations.h).
function(orvo_test_pch target)
  if(ORVO_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
                              ${CMAKE_SOURCE_DIR}/tests/support/json_instantiations.h)
    set_property(GLOBAL PROPERTY ORVO_TEST_PCH ${target})
  endif()
endfunction()

function(orvo_use_test_pch target)
  get_property(owner GLOBAL PROPERTY ORVO_TEST_PCH)
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()

# orvo_test_dir(LIBS lib... [CONCURRENCY name...])
# Makes one GoogleTest executable per *_test.cc file in the calling directory, named
# <dir>_<file stem>, linked with LIBS and the test support library. The tests named under
# CONCURRENCY carry the ctest label "concurrency" (the ThreadSanitizer pass runs those).
function(orvo_test_dir)
  cmake_parse_arguments(ARG "" "" "LIBS;CONCURRENCY" ${ARGN})
  get_filename_component(area ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    set(target ${area}_${stem})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} orvo_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    orvo_use_test_pch(${target})
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT 300)
    if(stem MATCHES "_e2e_test$")
      # ctest starts the costliest first; the end-to-end tests drive the programs and take most of
      # the suite's time, so a first run, which has no timings yet, should not leave them to the end.
      set_tests_properties(${target} PROPERTIES COST 10)
    endif()
    if(stem IN_LIST ARG_CONCURRENCY)
      set_tests_properties(${target} PROPERTIES LABELS concurrency)
      set_property(GLOBAL APPEND PROPERTY ORVO_CONCURRENCY_TESTS ${target})
    endif()
  endforeach()
endfunction()

# concurrency_tests: builds the tests labelled "concurrency" and the programs they run, so that a
# sanitizer pass over those tests need not build everything.
function(orvo_add_concurrency_target)
  get_property(tests GLOBAL PROPERTY ORVO_CONCURRENCY_TESTS)
  add_custom_target(concurrency_tests)
  foreach(target ${tests} ${ARGN})
    if(TARGET ${target})
      add_dependencies(concurrency_tests ${target})
    endif()
  endforeach()
endfunction()

# orvo_bench_dir(LIBS lib...): one Google Benchmark executable per *_bench.cc file. They share the
# tests' precompiled header only where they are compiled like the tests (not in a sanitizer build).
function(orvo_bench_dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cc)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    add_executable(${stem} ${source})
    target_link_libraries(${stem} PRIVATE ${ARG_LIBS} orvo_test_support benchmark::benchmark benchmark::benchmark_main)
    if(NOT ORVO_SANITIZE)
      orvo_use_test_pch(${stem})
    endif()
  endforeach()
endfunction()
