#!/usr/bin/env bash
# Verifies the programs on a Mac with the ORVO driver installed, walking the questions that only a real
# Mac can answer, one by one. Where a person must act (grant a permission, open a meeting page, pick an
# output in Sound settings) it says what to do and waits for Return. Prints a table of pass/fail at the
# end and exits 1 when any check failed.
#
#   tools/verify-mac.sh [BIN_DIR]      (default: build-universal/bin, the apple-universal-release preset)
#
# Written for the bash 3.2 that macOS ships; needs python3 (the Xcode command line tools have it).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build-universal/bin}
route="$bin/orvo-audio-route"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-verify.XXXXXX")
results=()
lease_pid=""
cleanup() {
  [ -n "$lease_pid" ] && kill "$lease_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

record() {  # record NAME ok|FAIL [DETAIL]
  results+=("$(printf '%-4s  %s%s' "$2" "$1" "${3:+ ($3)}")")
  echo "  -> $2${3:+: $3}"
}
ask() {  # ask QUESTION: yes when the person answers y
  local answer
  read -r -p "  $1 [y/n] " answer </dev/tty
  [ "$answer" = y ] || [ "$answer" = Y ]
}
wait_for_person() { read -r -p "  $1 — press Return when done " _ </dev/tty; }
field() {  # field JSON KEY...: the value at that path, as JSON
  python3 -c 'import json, sys
v = json.loads(sys.argv[1])
for k in sys.argv[2:]: v = v[k]
print(json.dumps(v))' "$@" 2>/dev/null
}
# The default output's volume as macOS shows it (0-100), read and set through AppleScript.
output_volume() { osascript -e 'output volume of (get volume settings)'; }
set_output_volume() { osascript -e "set volume output volume $1"; }

lease_start() {
  rm -f "$work/lease-in" "$work/lease-out"
  mkfifo "$work/lease-in" "$work/lease-out"
  "$route" lease "$work/route.lock" <"$work/lease-in" >"$work/lease-out" &
  lease_pid=$!
  exec 7>"$work/lease-in"
  exec 8<"$work/lease-out"
  IFS= read -r -t 10 line <&8
  echo "$line"
}
lease_ask() {  # lease_ask REQUEST: prints the reply line
  echo "$1" >&7
  IFS= read -r -t 10 line <&8
  echo "$line"
}
lease_end() {
  exec 7>&-
  wait "$lease_pid"
  local code=$?
  lease_pid=""
  exec 8<&-
  return $code
}

echo "== 1. The driver is installed"
status=$("$route" status)
echo "  $status"
if [ "$(field "$status" installed)" = true ]; then record "driver installed" ok; else record "driver installed" FAIL "$status"; fi

echo "== 2. activate, then restore, leaves the route as it was"
before_in=$(field "$status" inputUID)
before_out=$(field "$status" outputUID)
saved=$("$route" activate)
echo "  activate: $saved"
during=$("$route" status)
restored=$("$route" restore "$(field "$saved" inputUID | tr -d '"')" "$(field "$saved" outputUID | tr -d '"')")
echo "  restore: $restored"
after=$("$route" status)
if [ "$(field "$during" inputUID)" = '"ORVO Microphone_UID"' ] && [ "$(field "$after" inputUID)" = "$before_in" ] &&
  [ "$(field "$after" outputUID)" = "$before_out" ]; then
  record "activate/restore round trip" ok
else
  record "activate/restore round trip" FAIL "before $before_in/$before_out, during $(field "$during" inputUID), after $(field "$after" inputUID)/$(field "$after" outputUID)"
fi

echo "== 3. Volume and mute forwarding with the Mac's own speakers"
speakers=$(python3 -c 'import json, sys
for d in json.loads(sys.argv[1])["devices"]:
    if "Speakers" in d["name"] and not d["uid"].startswith("ORVO"): print(d["name"]); break' "$status")
echo "  target: ${speakers:-none found}"
locked=$(lease_start)
echo "  lease: $locked"
reply=$(lease_ask "$(python3 -c 'import json, sys; print(json.dumps(["volume-target", sys.argv[1]]))' "$speakers")")
echo "  volume-target: $reply"
if [ "$(field "$reply" result supported)" = true ]; then record "volume-target on the built-in speakers" ok; else record "volume-target on the built-in speakers" FAIL "$reply"; fi
set_output_volume 30
sleep 1
reply=$(lease_ask '["volume-status"]')
volume=$(field "$reply" result volume)
if python3 -c 'import sys; sys.exit(0 if abs(float(sys.argv[1]) - 0.3) < 0.02 else 1)' "${volume:-9}"; then
  record "target volume reaches the virtual speaker" ok
else
  record "target volume reaches the virtual speaker" FAIL "$reply"
fi
wait_for_person "In Audio MIDI Setup, set the ORVO Speaker's output volume to about half and mute it, then unmute it"
if [ "$(output_volume)" -ge 40 ] && [ "$(output_volume)" -le 60 ]; then
  record "virtual speaker volume reaches the target" ok
else
  record "virtual speaker volume reaches the target" FAIL "the speakers show $(output_volume)"
fi
if ask "Did the built-in speakers mute and unmute with the ORVO Speaker?"; then record "mute forwarding" ok; else record "mute forwarding" FAIL; fi
echo "  Ending the lease (as Ctrl-D would)"
if lease_end; then record "the lease ends with its input" ok; else record "the lease ends with its input" FAIL; fi
before=$(output_volume)
wait_for_person "Change the ORVO Speaker's volume once more in Audio MIDI Setup"
if [ "$(output_volume)" = "$before" ]; then record "no forwarding (no listener) after the lease" ok; else record "no forwarding (no listener) after the lease" FAIL "the speakers moved from $before to $(output_volume)"; fi

echo "== 4. A 5-second recording while a tone plays into the virtual speaker"
wait_for_person "In Sound settings, choose ORVO Speaker as the output"
(sleep 1 && afplay -t 3 /System/Library/Sounds/Ping.aiff) &
"$bin/orvo-demo-recorder" "$work/take.wav" "$work/take.jsonl" 5 $$
code=$?
samples=$(python3 -c 'import sys, wave, array
w = wave.open(sys.argv[1]); a = array.array("h", w.readframes(w.getnframes()))
print(sum(1 for s in a if s != 0))' "$work/take.wav" 2>/dev/null)
if [ "$code" -eq 0 ] && [ "${samples:-0}" -gt 0 ]; then record "recording holds sound" ok "$samples non-zero samples"; else record "recording holds sound" FAIL "exit $code, ${samples:-no} non-zero samples"; fi
# Every frame the callback delivered before the stop reached the file: a callback after the stop would
# count frames that the file cannot hold.
check=$(python3 -c 'import json, sys, wave
last = json.loads(open(sys.argv[2]).read().splitlines()[-1])
frames = wave.open(sys.argv[1]).getnframes()
print("ok" if last["capturedFrames"] == frames else "captured %d, in file %d" % (last["capturedFrames"], frames))' "$work/take.wav" "$work/take.jsonl" 2>&1)
if [ "$check" = ok ]; then record "no IO callback after the stop" ok; else record "no IO callback after the stop" FAIL "$check"; fi
wait_for_person "Choose your usual output again in Sound settings"

echo "== 5. The meeting observer"
wait_for_person "Grant Accessibility to this terminal app, open a Google Meet meeting in Chrome and join it"
observed=$("$bin/orvo-meet-microphone")
echo "  $observed"
if [ "$(field "$observed" reason)" = '"meeting-observed"' ]; then record "observer on a Meet page" ok; else record "observer on a Meet page" FAIL "$observed"; fi
wait_for_person "Switch to another tab so that Chrome shows the meeting's picture-in-picture window"
observed=$("$bin/orvo-meet-microphone")
echo "  $observed"
if [ "$(field "$observed" reason)" = '"meeting-observed"' ]; then record "observer on the picture-in-picture window" ok; else record "observer on the picture-in-picture window" FAIL "$observed"; fi

echo "== 6. A click at a safe point"
wait_for_person "Open a new TextEdit document and put the pointer over its empty text area, without clicking"
point=$(osascript -e 'use framework "AppKit"' -e 'set p to current application'"'"'s NSEvent'"'"'s mouseLocation()' \
  -e 'set h to item 2 of item 2 of (current application'"'"'s NSScreen'"'"'s mainScreen()'"'"'s frame() as list)' \
  -e '(item 1 of (p as list) as text) & " " & ((h - (item 2 of (p as list))) as text)' 2>/dev/null)
echo "  clicking at $point"
# shellcheck disable=SC2086
clicked=$("$route" click $point)
if [ "$clicked" = '{"clicked":true}' ] && ask "Did the TextEdit window come to the front with the insertion point there?"; then
  record "click" ok
else
  record "click" FAIL "$clicked"
fi

echo
echo "== Results"
failed=0
for line in "${results[@]}"; do
  echo "$line"
  case $line in FAIL*) failed=1 ;; esac
done
exit $failed
