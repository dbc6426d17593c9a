# cmake -DTEMPLATE=... -DOUTPUT=... -DSOURCE_DIR=... -DGIT=... -DVERSION=... -DDOC_DIR=... -P write_build_info.cmake
# Writes OUTPUT from TEMPLATE with the build's version and documentation directory, touching it only
# when they changed, so that a build at the same revision recompiles nothing.
set(ORVO_BUILD_VERSION ${VERSION})
set(ORVO_DOC_DIR ${DOC_DIR})
if(GIT)
  # Only a checkout of this source tree says the revision: a source tarball unpacked inside some other
  # git work tree must not take that tree's. Nothing here may take the index lock a commit needs.
  set(ENV{GIT_OPTIONAL_LOCKS} 0)
  execute_process(COMMAND ${GIT} rev-parse --show-toplevel --short=12 HEAD
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE lines RESULT_VARIABLE failed
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed)
    string(REPLACE "\n" ";" lines "${lines}")
    list(GET lines 0 top)
    list(GET lines 1 revision)
    file(REAL_PATH ${top} top)
    file(REAL_PATH ${SOURCE_DIR} source)
    if(top STREQUAL source)
      string(APPEND ORVO_BUILD_VERSION "+g${revision}")
      execute_process(COMMAND ${GIT} status --porcelain --untracked-files=no
        WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE changes ERROR_QUIET)
      if(changes)
        string(APPEND ORVO_BUILD_VERSION ".dirty")
      endif()
    endif()
  endif()
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
