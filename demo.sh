#!/usr/bin/env bash
# Installs what is missing, builds, resets the simulated machine to its default world and runs the main job.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
export ORVO_SIM_WORLD="${ORVO_SIM_WORLD:-$PWD/build/demo-world.json}"
bin=build/bin
"$bin/orvo-sim" reset
echo "\$ orvo-audio-route status"
"$bin/orvo-audio-route" status
echo "\$ orvo-audio-route activate"
saved=$("$bin/orvo-audio-route" activate)
echo "$saved"
# The host keeps the saved route and hands its two UIDs back to "restore".
mapfile -t route < <(python3 -c 'import json, sys; r = json.load(sys.stdin); print(r["inputUID"]); print(r["outputUID"])' <<<"$saved")
echo "\$ orvo-audio-route restore '${route[0]}' '${route[1]}'"
"$bin/orvo-audio-route" restore "${route[0]}" "${route[1]}"
echo "\$ orvo-meet-microphone"
"$bin/orvo-meet-microphone"
