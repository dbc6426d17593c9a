#!/usr/bin/env bash
# Installs what is missing, builds, resets the simulated machine to its default world and runs the main job.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the programs the job runs: the tests and benchmarks are check.sh's.
cmake --build build -j "$(nproc)" --target orvo-audio-route orvo-meet-microphone orvo-demo-recorder orvo-sim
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
recording=$(mktemp -d)
echo "\$ orvo-demo-recorder audio.wav events.jsonl 2 \$\$ && cat events.jsonl"
"$bin/orvo-demo-recorder" "$recording/audio.wav" "$recording/events.jsonl" 2 $$
cat "$recording/events.jsonl"
rm -rf "$recording"

# A changing machine: while a lease forwards the virtual speaker's volume to the USB headset, a
# scenario opens a meeting, unplugs the headset and turns the speaker down; the lease's last reply
# shows that forwarding stopped with the headset.
scenario=docs/examples/headset-unplugged-during-meeting.json
lock=$(mktemp -d)/route.lock
echo "\$ orvo-audio-route lease LOCK   (volume target: USB Headset) beside: orvo-sim play $scenario"
(echo '["volume-target","USB Headset"]'; sleep 3.5; echo '["volume-status"]') | "$bin/orvo-audio-route" lease "$lock" &
lease=$!
sleep 0.3
"$bin/orvo-sim" play "$scenario" &
play=$!
sleep 1
echo "\$ orvo-meet-microphone   (during the scenario's meeting)"
"$bin/orvo-meet-microphone"
wait "$play" "$lease"
rm -rf "$(dirname "$lock")"
