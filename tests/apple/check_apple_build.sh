#!/usr/bin/env bash
# Compiles the Apple build on Linux and checks its platform calls: for every macOS SDK tarball found
# and for arm64 and x86_64, configures the project with cmake/apple-toolchain.cmake, compiles every
# object of the three programs and the platform library with warnings as errors, and runs
# check_platform_symbols.py over the result. Nothing is linked: the SDK subsets cannot link programs.
#
#   ORVO_MACOS_SDK_DIR    folder with MacOSX<version>.sdk.tar.xz files (default: ../shared/macos-sdk
#                         beside the project)
#   ORVO_APPLE_BUILD_DIR  where the SDKs are unpacked and the build trees go (default: build-apple)
#
# Without an SDK the check prints that it was skipped and succeeds, unless CI is set: CI must never
# skip it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
sdk_dir="$(realpath -m "${ORVO_MACOS_SDK_DIR:-$root/../shared/macos-sdk}")"
build_root="${ORVO_APPLE_BUILD_DIR:-$root/build-apple}"

shopt -s nullglob
tarballs=("$sdk_dir"/MacOSX*.sdk.tar.xz)
if [ ${#tarballs[@]} -eq 0 ]; then
  if [ -n "${CI:-}" ]; then
    echo "Apple build check failed: no MacOSX*.sdk.tar.xz in $sdk_dir (set ORVO_MACOS_SDK_DIR)" >&2
    exit 1
  fi
  echo "Apple build check skipped: no MacOSX*.sdk.tar.xz in $sdk_dir (set ORVO_MACOS_SDK_DIR)"
  exit 0
fi

for tool in clang++ llvm-ar llvm-nm llvm-objdump llvm-cxxfilt ninja python3; do
  command -v "$tool" >/dev/null || { echo "Apple build check: $tool is missing (run setup.sh)" >&2; exit 1; }
done
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
            -DCMAKE_OBJCXX_COMPILER_LAUNCHER=ccache)
fi

mkdir -p "$build_root/sdk"
for tarball in "${tarballs[@]}"; do
  sdk_name="$(basename "$tarball" .tar.xz)"
  sdk="$build_root/sdk/$sdk_name"
  # Unpacked once; again only when the tarball changes.
  stamp="$build_root/sdk/$sdk_name.unpacked"
  signature="$(stat -c '%s %Y' "$tarball")"
  if [ ! -d "$sdk" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$signature" ]; then
    rm -rf "$sdk"
    tar -xJf "$tarball" -C "$build_root/sdk"
    [ -d "$sdk" ] || { echo "Apple build check: $tarball holds no $sdk_name folder" >&2; exit 1; }
    echo "$signature" >"$stamp"
  fi

  for arch in arm64 x86_64; do
    build="$build_root/$sdk_name-$arch"
    # No build type: -O0 without debug information compiles fastest.
    cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/apple-toolchain.cmake" \
      -DORVO_APPLE_SDK="$sdk" -DORVO_APPLE_ARCH="$arch" -DCMAKE_BUILD_TYPE= \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}" >/dev/null
    mapfile -t objects < <(ninja -C "$build" -t targets all | grep -o '^[^:]*\.o')
    ninja -C "$build" --quiet -j 2 "${objects[@]}"
    # The programs promise macOS 13.0 and later, whatever SDK they are built with.
    python3 "$root/tests/apple/check_platform_symbols.py" "$build" "$sdk" "$arch" 13.0 "$root/platform/macos"
  done
done
