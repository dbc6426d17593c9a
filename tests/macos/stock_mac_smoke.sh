#!/usr/bin/env bash
# Runs the Mac smoke test against the simulated machine set up as a stock Mac: the default world without
# the ORVO devices and the headset, no audio clients, no browser, accessibility not granted. Run once
# with a macOS that has the audio process list and once with one that has not.
#
#   tests/macos/stock_mac_smoke.sh BIN_DIR OS_VERSION
set -euo pipefail
bin=$1
export ORVO_SIM_WORLD
ORVO_SIM_WORLD=$(mktemp -d "${TMPDIR:-/tmp}/orvo-stock-mac.XXXXXX")/world.json
trap 'rm -rf "$(dirname "$ORVO_SIM_WORLD")"' EXIT
sim=("$bin/orvo-sim")
"${sim[@]}" reset
for uid in "ORVO Microphone_UID" "ORVO Speaker_UID" USBHeadset_UID; do "${sim[@]}" unplug "$uid"; done
"${sim[@]}" set processes '[]'
"${sim[@]}" set accessibility '{"trusted": false, "applications": []}'
"${sim[@]}" set osVersion "\"$2\""
"$(dirname "$0")/smoke.sh" "$bin"
