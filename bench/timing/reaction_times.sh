#!/usr/bin/env bash
# How long the programs take to notice a change of the simulated machine's world made with orvo-sim,
# timed from the end of the changing orvo-sim run:
#   lease   a running lease copies a volume turned on the virtual speaker to the headset it forwards to
#           (the property listeners' path: watcher, re-read, callback, the lease's own write)
#   record  a running recorder writes its "error" record once its microphone is unplugged (its device
#           check once a second)
# Prints the median and the largest delay over RUNS changes each (default 10), in milliseconds.
#
#   bench/timing/reaction_times.sh BUILD_DIR [RUNS]
set -euo pipefail
bin=${1:?usage: reaction_times.sh BUILD_DIR [RUNS]}/bin
runs=${2:-10}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export ORVO_SIM_WORLD=$work/world.json
sim() { "$bin/orvo-sim" "$@"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
summary() { sort -n | awk -v what="$1" '{ d[NR] = $1 } END { printf "%-7s median %4d ms, largest %4d ms over %d changes\n", what, d[int((NR + 1) / 2)], d[NR], NR }'; }

sim reset
mkfifo "$work/requests"
"$bin/orvo-audio-route" lease "$work/lease.lock" <"$work/requests" >"$work/replies" &
exec 3>"$work/requests"
echo '["volume-target","USB Headset"]' >&3
until [ "$(cat "$work/replies" 2>/dev/null | wc -l)" -ge 2 ]; do sleep 0.01; done
# The lease forwards while the virtual speaker is the default output.
sim set-default output "ORVO Speaker_UID"
sim set-control "ORVO Speaker_UID" volm outp 0 0.55
sim wait /devices/4/controls/1/value 0.55 10
for i in $(seq "$runs"); do
  # Eighths: the lease copies a 32-bit float, and these read back as written.
  volume=0.$((i % 7 * 125 + 125))
  sim set-control "ORVO Speaker_UID" volm outp 0 "$volume"
  start=$(now_ms)
  sim wait /devices/4/controls/1/value "$volume" 10
  echo $(($(now_ms) - start))
done | summary lease
exec 3>&-
wait

for i in $(seq "$runs"); do
  sim reset
  rm -f "$work/events" "$work/audio.wav"
  "$bin/orvo-demo-recorder" "$work/audio.wav" "$work/events" 60 $$ &
  until grep -q '"started"' "$work/events" 2>/dev/null; do sleep 0.01; done
  # A random point within the recorder's second.
  sleep "0.$((RANDOM % 10))"
  sim unplug "ORVO Microphone_UID"
  start=$(now_ms)
  until grep -q '"error"' "$work/events" 2>/dev/null; do sleep 0.005; done
  echo $(($(now_ms) - start))
  wait
done | summary record
