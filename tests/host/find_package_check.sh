#!/usr/bin/env bash
# Installs the build tree BUILD_DIR into a fresh prefix, builds the consumer project CONSUMER_DIR
# against it with find_package(orvo) and the build's compiler (and sanitizers, which the installed
# library was compiled with), and runs it against the installed programs on a fresh simulated machine.
set -euo pipefail
build_dir=$1 consumer_dir=$2 compiler=$3 sanitize=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for file in include/orvo/host/lease_client.h lib/cmake/orvo/orvoConfig.cmake bin/orvo-example-host; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done

flags=()
if [ -n "$sanitize" ]; then
  flags=(-DCMAKE_CXX_FLAGS="-fsanitize=$sanitize" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$sanitize")
fi
cmake -S "$consumer_dir" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$compiler" \
  "${flags[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

export ORVO_SIM_WORLD=$work/world.json
"$prefix/bin/orvo-sim" reset
output=$("$work/build/consumer" "$prefix/bin")
expected='installed 1
ORVORoute 404: orvo-audio-route failed: check-audio-devices'
[ "$output" = "$expected" ] || { printf 'unexpected output of the consumer:\n%s\n' "$output"; exit 1; }
echo "built against $prefix and ran"
