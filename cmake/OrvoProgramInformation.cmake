# What the programs tell a person at the terminal: their version (--version, with the git revision
# the build was made from) and their manual pages, made by help2man from their --help text and a
# per-program include file (docs/man/PROGRAM.h2m.in) for what does not belong in --help.
include(GNUInstallDirs)
find_package(Git QUIET)

# Written at every build, so that a commit needs no new configure; see write_build_info.cmake.
set(build_info_source ${CMAKE_BINARY_DIR}/generated/platform/build_info.cc)
add_custom_target(orvo_build_info
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${CMAKE_SOURCE_DIR}/platform/build_info.cc.in -DOUTPUT=${build_info_source}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DGIT=${GIT_EXECUTABLE} -DVERSION=${PROJECT_VERSION}
          -DDOC_DIR=${CMAKE_INSTALL_FULL_DOCDIR} -P ${CMAKE_CURRENT_LIST_DIR}/write_build_info.cmake
  BYPRODUCTS ${build_info_source}
  VERBATIM)
target_sources(orvo_platform PRIVATE ${build_info_source} ${CMAKE_SOURCE_DIR}/platform/help_and_version.cc)
add_dependencies(orvo_platform orvo_build_info)

# help2man runs the programs, which a cross-compiled build cannot do.
option(ORVO_MAN_PAGES "Make and install the programs' manual pages (needs help2man)" ON)
if(NOT ORVO_MAN_PAGES)
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  message(STATUS "Manual pages: not made when cross-compiling (help2man must run the programs)")
  return()
endif()
find_program(ORVO_HELP2MAN help2man)
if(NOT ORVO_HELP2MAN)
  if(APPLE)
    message(WARNING "help2man not found: the manual pages are not made. `brew install help2man` "
                    "adds them; -DORVO_MAN_PAGES=OFF builds without them and without this warning.")
    return()
  endif()
  message(FATAL_ERROR "help2man not found: ./setup.sh installs it (or configure with -DORVO_MAN_PAGES=OFF)")
endif()

set(man_pages)
foreach(program orvo-audio-route orvo-meet-microphone orvo-demo-recorder orvo-sim)
  if(NOT TARGET ${program})
    continue()  # orvo-sim exists only where the simulated machine does
  endif()
  set(include_file ${CMAKE_BINARY_DIR}/man/${program}.h2m)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  set(ORVO_DOC_DIR ${CMAKE_INSTALL_FULL_DOCDIR})
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${program}.h2m.in ${include_file} @ONLY)
  add_custom_command(OUTPUT ${page}
    COMMAND ${ORVO_HELP2MAN} --no-info --section=1 --source=ORVO\ ${PROJECT_VERSION} --include=${include_file}
            --output=${page} $<TARGET_FILE:${program}>
    DEPENDS ${program} ${include_file}
    COMMENT "Manual page ${program}(1)"
    VERBATIM)
  list(APPEND man_pages ${page})
endforeach()
add_custom_target(orvo_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET orvo_test_support)
  add_test(NAME tools_man_pages_check COMMAND ${CMAKE_SOURCE_DIR}/tests/tools/man_pages_check.sh ${CMAKE_BINARY_DIR})
endif()
