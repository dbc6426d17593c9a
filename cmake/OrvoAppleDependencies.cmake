# uriparser and utf8proc on Apple: built from source, static, for every architecture in
# CMAKE_OSX_ARCHITECTURES, so that a universal build links with nothing but the SDK (Homebrew's
# libraries hold one architecture). The sources are fetched at the commit of the release that Debian
# ships, which the Linux build uses. FETCHCONTENT_SOURCE_DIR_URIPARSER and
# FETCHCONTENT_SOURCE_DIR_UTF8PROC name unpacked source trees instead: the Linux check of the Apple
# build sets them and never uses the network.
#
# Only the sources are used, not the libraries' own CMake files: their configure checks differ between
# a Mac and a cross build (uriparser's reallocarray test links), and utf8proc 2.8.0 asks for a CMake
# older than 3.5, which CMake 4 refuses. The settings below are those for macOS 13 with any SDK.
# Defines uriparser::uriparser and utf8proc::utf8proc.
include(FetchContent)
# SOURCE_SUBDIR names a folder without a CMakeLists.txt: populate only, add nothing.
FetchContent_Declare(uriparser
  GIT_REPOSITORY https://github.com/uriparser/uriparser.git
  GIT_TAG 634b678fa858abf1d1ebc0634e96e9e29596e92a  # tag uriparser-0.9.7
  SOURCE_SUBDIR sources-only
)
FetchContent_Declare(utf8proc
  GIT_REPOSITORY https://github.com/JuliaStrings/utf8proc.git
  GIT_TAG 1cb28a66ca79a0845e99433fd1056257456cef8b  # tag v2.8.0
  SOURCE_SUBDIR sources-only
)
FetchContent_MakeAvailable(uriparser utf8proc)

function(orvo_add_uriparser source_dir)
  set(PROJECT_VERSION 0.9.7)  # for UriConfig.h
  # macOS 13 has wprintf; its libSystem exports reallocarray but no SDK before 14 declares it, so the
  # library's own overflow-checked emulation serves.
  set(HAVE_WPRINTF ON)
  set(HAVE_REALLOCARRAY OFF)
  configure_file(${source_dir}/src/UriConfig.h.in ${CMAKE_CURRENT_BINARY_DIR}/uriparser-config/UriConfig.h)
  file(GLOB sources ${source_dir}/src/*.c)
  add_library(uriparser STATIC ${sources})
  target_include_directories(uriparser SYSTEM PUBLIC ${source_dir}/include)
  target_include_directories(uriparser PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/uriparser-config)
  target_compile_definitions(uriparser PUBLIC URI_STATIC_BUILD PRIVATE URI_LIBRARY_BUILD URI_VISIBILITY)
  target_compile_options(uriparser PRIVATE -fvisibility=hidden)
  add_library(uriparser::uriparser ALIAS uriparser)
endfunction()

function(orvo_add_utf8proc source_dir)
  add_library(utf8proc STATIC ${source_dir}/utf8proc.c)  # includes utf8proc_data.c
  target_include_directories(utf8proc SYSTEM PUBLIC ${source_dir})
  target_compile_definitions(utf8proc PUBLIC UTF8PROC_STATIC PRIVATE UTF8PROC_EXPORTS)
  add_library(utf8proc::utf8proc ALIAS utf8proc)
endfunction()

orvo_add_uriparser(${uriparser_SOURCE_DIR})
orvo_add_utf8proc(${utf8proc_SOURCE_DIR})
foreach(library uriparser utf8proc)
  # Their code, not ours: C99, without the project's warning options (added after this file is
  # included) and never with warnings as errors.
  set_target_properties(${library} PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF COMPILE_WARNING_AS_ERROR OFF)
endforeach()
