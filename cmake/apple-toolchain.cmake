# Configures the Apple build with Debian's clang and lld, so that the macOS programs are compiled and
# linked on Linux against an unpacked macOS SDK. Used by tests/apple/check_apple_build.sh; settings:
#   ORVO_APPLE_SDK         the unpacked SDK (the folder named MacOSX<version>.sdk), holding the
#                          export lists of libSystem and libc++ in usr/lib
#   ORVO_APPLE_ARCH        arm64 or x86_64 (one architecture per build tree)
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 22.0)  # Darwin 22 is macOS 13
set(CMAKE_SYSTEM_PROCESSOR ${ORVO_APPLE_ARCH})

# try_compile runs in its own project; pass the settings on to it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVO_APPLE_SDK ORVO_APPLE_ARCH)
# The configure checks compile only: CMake's compiler probes expect a linker driven by the compiler.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

find_program(ORVO_APPLE_CLANG NAMES clang REQUIRED)
find_program(ORVO_APPLE_CLANGXX NAMES clang++ REQUIRED)
set(CMAKE_C_COMPILER ${ORVO_APPLE_CLANG})
set(CMAKE_CXX_COMPILER ${ORVO_APPLE_CLANGXX})
set(CMAKE_OBJCXX_COMPILER ${ORVO_APPLE_CLANGXX})
# Debian installs some LLVM tools with its version as suffix only (ld64.lld-14,
# llvm-install-name-tool-14); their plain names live in /usr/lib/llvm-<version>/bin.
file(GLOB llvm_bin_dirs /usr/lib/llvm-*/bin)
list(SORT llvm_bin_dirs COMPARE NATURAL ORDER DESCENDING)
string(REPLACE ":" ";" path_dirs "$ENV{PATH}")
macro(orvo_find_llvm_tool variable name)
  set(versioned)
  foreach(dir ${path_dirs})
    file(GLOB found RELATIVE ${dir} ${dir}/${name}-[0-9]*)
    list(APPEND versioned ${found})
  endforeach()
  list(SORT versioned COMPARE NATURAL ORDER DESCENDING)
  find_program(${variable} NAMES ${name} ${versioned} HINTS ${llvm_bin_dirs} REQUIRED)
endmacro()
orvo_find_llvm_tool(CMAKE_AR llvm-ar)
orvo_find_llvm_tool(CMAKE_RANLIB llvm-ranlib)
orvo_find_llvm_tool(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool)
orvo_find_llvm_tool(CMAKE_LINKER ld64.lld)
foreach(lang C CXX OBJCXX)
  # No version in the triple: the deployment target comes from CMAKE_OSX_DEPLOYMENT_TARGET, which
  # the project pins, through -mmacosx-version-min.
  set(CMAKE_${lang}_COMPILER_TARGET ${ORVO_APPLE_ARCH}-apple-macos)
endforeach()

set(CMAKE_OSX_SYSROOT ${ORVO_APPLE_SDK})
# Debian's clang cannot build both architectures in one run (that needs Apple's lipo step).
set(CMAKE_OSX_ARCHITECTURES ${ORVO_APPLE_ARCH})
# Clang 14 leaves __ENVIRONMENT_OS_VERSION_MIN_REQUIRED__ undefined, and the macOS 14 SDK's headers
# test it; later versions define it, hence -U first (no redefinition warning).
if(NOT CMAKE_OSX_DEPLOYMENT_TARGET)
  set(CMAKE_OSX_DEPLOYMENT_TARGET 13.0)
endif()
string(REPLACE "." ";" version "${CMAKE_OSX_DEPLOYMENT_TARGET}.0.0")
list(GET version 0 major)
list(GET version 1 minor)
math(EXPR min_required "${major} * 10000 + ${minor} * 100")
set(version_macro "-U__ENVIRONMENT_OS_VERSION_MIN_REQUIRED__ -D__ENVIRONMENT_OS_VERSION_MIN_REQUIRED__=${min_required}")
# Apple's clang uses libc++ by default; Debian's looks for libstdc++.
set(CMAKE_C_FLAGS_INIT "${version_macro}")
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++ ${version_macro}")
set(CMAKE_OBJCXX_FLAGS_INIT "-stdlib=libc++ ${version_macro}")

# Programs are linked by ld64.lld itself: clang's Darwin driver would add libclang_rt.osx.a, which
# Debian does not ship. What the driver adds otherwise: libc++ and libSystem, and the minimum macOS
# and the SDK's version (from its folder name) for LC_BUILD_VERSION.
string(REGEX MATCH "MacOSX([0-9.]+)\\.sdk$" sdk_name "${ORVO_APPLE_SDK}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "ORVO_APPLE_SDK (${ORVO_APPLE_SDK}) is not a folder named MacOSX<version>.sdk")
endif()
foreach(lang C CXX OBJCXX)
  set(CMAKE_${lang}_LINK_EXECUTABLE "<CMAKE_LINKER> -arch ${ORVO_APPLE_ARCH} -platform_version macos \
${CMAKE_OSX_DEPLOYMENT_TARGET} ${CMAKE_MATCH_1} -syslibroot ${ORVO_APPLE_SDK} <LINK_FLAGS> <OBJECTS> -o <TARGET> \
<LINK_LIBRARIES> -lc++ -lSystem")
endforeach()

# The SDK as sysroot hides /usr/include, and adding all of it would mix glibc's headers into an
# Apple build; a folder laid out like / holds links to just the Debian headers and CMake package
# files the build needs (nlohmann/json; the C libraries are built from source on Apple). Packages
# are looked up there only.
set(debian_root ${CMAKE_BINARY_DIR}/debian-root)
foreach(path include/nlohmann share/cmake/nlohmann_json lib/cmake/nlohmann_json)
  if(EXISTS /usr/${path} AND NOT EXISTS ${debian_root}/usr/${path})
    get_filename_component(parent ${debian_root}/usr/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK /usr/${path} ${debian_root}/usr/${path} SYMBOLIC)
  endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH ${debian_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
