#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when they are all present.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config nlohmann-json3-dev libgtest-dev libgmock-dev
          libbenchmark-dev liburiparser-dev libutf8proc-dev python3 python3-jsonschema python3-yaml
          clang libclang-rt-14-dev  # check.sh's sanitizer builds (and their runtimes) and its Apple build
          lld llvm         # check.sh's links, and for the Apple build check (tests/apple/check_apple_build.sh)
                           # lld's ld64.lld and llvm's llvm-lipo, which Debian names with a version suffix
                           # (ld64.lld-14); the check finds them by any suffix
          help2man groff-base man-db)  # the manual pages, and their rendering check
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
