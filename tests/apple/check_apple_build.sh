#!/usr/bin/env bash
# Builds the Apple programs on Linux: for every macOS SDK tarball found and for arm64 and x86_64,
# configures the project with cmake/apple-toolchain.cmake (clang, and ld64.lld as the linker), compiles
# it with warnings as errors, uriparser and utf8proc from source included, and links
# orvo-audio-route, orvo-meet-microphone and orvo-demo-recorder with their CMake link lines against
# the SDK's frameworks and libSystem and libc++. A symbol that none of them exports fails the link,
# which names it. The host client library is compiled and linked the same way, into its example host.
# llvm-lipo then joins each program's two slices into a universal binary,
# check_minimum_os.py checks that every object and slice is built for macOS 13.0, and
# check_linked_libraries.py that each program loads only the frameworks and libraries of its table.
#
#   ORVO_MACOS_SDK_DIR    folder with MacOSX<version>.sdk.tar.xz files, libSystem.B.tbd, libc++.1.tbd
#                         and the uriparser and utf8proc source archives (default: ../shared/macos-sdk
#                         beside the project)
#   ORVO_APPLE_BUILD_DIR  where the SDKs and sources are unpacked and the build trees go (default:
#                         build-apple); the universal programs end up in <that>/<SDK name>-universal
#
# Without an SDK the check prints that it was skipped and succeeds, unless CI is set: CI must never
# skip it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
sdk_dir="$(realpath -m "${ORVO_MACOS_SDK_DIR:-$root/../shared/macos-sdk}")"
build_root="$(realpath -m "${ORVO_APPLE_BUILD_DIR:-$root/build-apple}")"
programs=(orvo-audio-route orvo-meet-microphone orvo-demo-recorder)
# Built and linked beside the programs, but not shipped in the app: no universal file, no table.
host_programs=(orvo-example-host)
archs=(arm64 x86_64)
min_os=13.0
# The releases that cmake/OrvoAppleDependencies.cmake pins.
sources=(uriparser-0.9.7 utf8proc-2.8.0)

fail() { echo "Apple build check failed: $*" >&2; exit 1; }

shopt -s nullglob
tarballs=("$sdk_dir"/MacOSX*.sdk.tar.xz)
if [ ${#tarballs[@]} -eq 0 ]; then
  [ -n "${CI:-}" ] && fail "no MacOSX*.sdk.tar.xz in $sdk_dir (set ORVO_MACOS_SDK_DIR)"
  echo "Apple build check skipped: no MacOSX*.sdk.tar.xz in $sdk_dir (set ORVO_MACOS_SDK_DIR)"
  exit 0
fi
for file in libSystem.B.tbd libc++.1.tbd "${sources[@]/%/.tar.xz}"; do
  [ -f "$sdk_dir/$file" ] || fail "$sdk_dir has the SDKs but no $file"
done

# Debian installs some LLVM tools with their version as suffix only (ld64.lld-14, llvm-lipo-14); the
# plain names live in /usr/lib/llvm-<version>/bin.
find_tool() {  # find_tool NAME: the path of NAME, of the newest NAME-<version>, or of an LLVM's NAME
  command -v "$1" 2>/dev/null && return
  local versioned
  versioned="$(compgen -c "$1-" | grep -E "^$1-[0-9]+$" | sort -V | tail -n 1)"
  [ -n "$versioned" ] && command -v "$versioned" && return
  printf '%s\n' /usr/lib/llvm-*/bin/"$1" | grep -v '\*' | sort -V | tail -n 1 | grep . ||
    fail "$1 is missing (run setup.sh)"
}
lipo="$(find_tool llvm-lipo)"
objdump="$(find_tool llvm-objdump)"
find_tool ld64.lld >/dev/null  # the toolchain file looks it up the same way
for tool in clang clang++ cmake ninja python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (run setup.sh)"
done
launcher=()
if command -v ccache >/dev/null; then
  # Without these, ccache compiles every source that uses the precompiled header itself.
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
            -DCMAKE_OBJCXX_COMPILER_LAUNCHER=ccache)
fi

unpack() {  # unpack ARCHIVE FOLDER: unpacks ARCHIVE, whose top folder is FOLDER's name, beside
            # FOLDER; once, and again only when the archive changes
  local archive="$1" folder="$2" stamp="$2.unpacked" signature
  signature="$(stat -c '%s %Y' "$archive")"
  if [ ! -d "$folder" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$signature" ]; then
    rm -rf "$folder"
    mkdir -p "$(dirname "$folder")"
    tar -xJf "$archive" -C "$(dirname "$folder")"
    [ -d "$folder" ] || fail "$archive holds no $(basename "$folder") folder"
    echo "$signature" >"$stamp"
  fi
}

for source in "${sources[@]}"; do
  unpack "$sdk_dir/$source.tar.xz" "$build_root/deps/$source"
done

for tarball in "${tarballs[@]}"; do
  sdk_name="$(basename "$tarball" .tar.xz)"
  sdk="$build_root/sdk/$sdk_name"
  unpack "$tarball" "$sdk"
  # The SDK subsets lack the export lists of libSystem and libc++, which every program links.
  cp -p "$sdk_dir/libSystem.B.tbd" "$sdk_dir/libc++.1.tbd" "$sdk/usr/lib/"
  ln -sf libSystem.B.tbd "$sdk/usr/lib/libSystem.tbd"
  ln -sf libc++.1.tbd "$sdk/usr/lib/libc++.tbd"

  builds=()
  for arch in "${archs[@]}"; do
    build="$build_root/$sdk_name-$arch"
    builds+=("$build")
    # No build type: -O0 without debug information compiles fastest.
    cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/apple-toolchain.cmake" \
      -DORVO_APPLE_SDK="$sdk" -DORVO_APPLE_ARCH="$arch" -DCMAKE_BUILD_TYPE= \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DORVO_PRECOMPILED_HEADERS=ON \
      -DFETCHCONTENT_SOURCE_DIR_URIPARSER="$build_root/deps/${sources[0]}" \
      -DFETCHCONTENT_SOURCE_DIR_UTF8PROC="$build_root/deps/${sources[1]}" \
      "${launcher[@]}" >/dev/null
    log="$build/apple-check.log"
    if ! ninja -C "$build" --quiet -j 2 -k 0 "${programs[@]}" "${host_programs[@]}" >"$log" 2>&1; then
      cat "$log" >&2
      # ld64.lld names each undefined symbol after "undefined symbol: "; say which program needs it.
      awk -v where="$sdk_name $arch" '
        /^FAILED: / { target = $2; sub(/.*\//, "", target) }
        /undefined symbol: / { sub(/.*undefined symbol: /, ""); print "  " where " " target ": undefined symbol " $0 }
      ' "$log" | sort -u >&2
      fail "$sdk_name $arch (see above)"
    fi
  done

  universal="$build_root/$sdk_name-universal"
  mkdir -p "$universal"
  for program in "${programs[@]}"; do
    "$lipo" -create "${builds[@]/%//bin/$program}" -output "$universal/$program"
  done
  (IFS=,; python3 "$root/tests/apple/check_minimum_os.py" "$objdump" "$min_os" "${archs[*]}" \
     "${builds[@]}" -- "${programs[@]/#/$universal/}") || fail "$sdk_name (see above)"
  python3 "$root/tests/apple/check_linked_libraries.py" "$objdump" "${programs[@]/#/$universal/}" ||
    fail "$sdk_name: a program loads a framework or library outside its table (see above)"
  echo "Apple build: ${programs[*]} linked against $sdk_name for ${archs[*]}, joined in" \
       "$universal; every object and slice for macOS $min_os, each program loading only its table"
done
