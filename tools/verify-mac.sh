#!/usr/bin/env bash
# Verifies the programs on a Mac with the ORVO driver installed, walking the questions that only a real
# Mac can answer, one by one. Where a person must act (grant a permission, open a meeting page, pick an
# output in Sound settings) it says what to do and waits for Return. Prints a table of pass/fail at the
# end, with "note" rows for what is only observed, and exits 1 when any check failed (2 when a
# prerequisite or the driver is missing).
#
#   tools/verify-mac.sh [BIN_DIR]      (default: build-universal/bin, the apple-universal-release preset)
#
# Questions go to standard output and answers come from standard input, so that a test can play the
# person: tests/macos/verify_mac_on_sim.py runs this script whole against the simulated machine.
# Written for the bash 3.2 that macOS ships; needs python3 with jsonschema (as the smoke test does),
# osascript and afplay.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/mac-prerequisites.sh
. "$root/tools/mac-prerequisites.sh"
require_prerequisites verify-mac.sh osascript afplay || exit 2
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

record() {  # record NAME ok|FAIL|note [DETAIL]
  results+=("$(printf '%-4s  %s%s' "$2" "$1" "${3:+ ($3)}")")
  echo "  -> $2${3:+: $3}"
}
ask() {  # ask QUESTION: yes when the person answers y
  local answer=""
  printf '  %s [y/n] ' "$1"
  read -r answer
  [ "$answer" = y ] || [ "$answer" = Y ]
}
wait_for_person() {
  printf '  %s — press Return when done ' "$1"
  read -r _
}
field() {  # field JSON KEY...: the value at that path, as JSON
  python3 -c 'import json, sys
v = json.loads(sys.argv[1])
for k in sys.argv[2:]: v = v[k]
print(json.dumps(v))' "$@" 2>/dev/null
}
# keep SCHEMA LINE: the line is validated at the end (a missing one fails its own check instead).
keep() { [ -z "$2" ] || printf '%s\t%s\n' "$1" "$2" >>"$work/lines"; }
choose_output() { wait_for_person "In Sound settings, choose $1 as the output"; }
# The default output's volume as macOS shows it (0-100) and its mute (true or false), read and set
# through AppleScript.
output_volume() { osascript -e 'output volume of (get volume settings)'; }
set_output_volume() { osascript -e "set volume output volume $1"; }
output_muted() { osascript -e 'output muted of (get volume settings)'; }
set_output_muted() { osascript -e "set volume output muted $1"; }
# The pointer in the click command's coordinates (origin at the top left of the main display), as
# "X Y". JavaScript prints numbers the same in every locale (AppleScript's "as text" writes "512,5"
# under a German one), and printf, in the C locale, rounds them to one decimal.
pointer_location() {
  local point
  point=$(osascript -l JavaScript -e 'ObjC.import("AppKit")' -e 'var p = $.NSEvent.mouseLocation' \
    -e 'var h = $.NSScreen.screens.objectAtIndex(0).frame.size.height' -e 'p.x + " " + (h - p.y)') || return 1
  # shellcheck disable=SC2086
  LC_ALL=C printf '%.1f %.1f' $point
}

# The lease runs in the background with its input on descriptor 7 and its output on 8, held by this
# shell (not a subshell) for as long as the lease is meant to last. Each sets the line read.
lease_start() {
  rm -f "$work/lease-in" "$work/lease-out"
  mkfifo "$work/lease-in" "$work/lease-out"
  "$route" lease "$work/route.lock" <"$work/lease-in" >"$work/lease-out" &
  lease_pid=$!
  exec 7>"$work/lease-in"
  exec 8<"$work/lease-out"
  locked=""
  IFS= read -r -t 10 locked <&8
  keep lease-reply "$locked"
}
lease_ask() {  # lease_ask REQUEST: sets reply
  echo "$1" >&7
  reply=""
  IFS= read -r -t 10 reply <&8
  keep lease-reply "$reply"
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
keep route-status "$status"
echo "  $status"
if [ "$(field "$status" installed)" = true ]; then
  record "driver installed" ok
else
  # Every later step needs the driver's two devices: asking the person for them would be in vain.
  echo "The ORVO driver is not installed: install it, then run this again."
  exit 2
fi

echo "== 2. activate, then restore, leaves the route as it was"
before_in=$(field "$status" inputUID)
before_out=$(field "$status" outputUID)
saved=$("$route" activate)
keep route-activate "$saved"
echo "  activate: $saved"
during=$("$route" status)
restored=$("$route" restore "$(field "$saved" inputUID | tr -d '"')" "$(field "$saved" outputUID | tr -d '"')")
keep route-restore "$restored"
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
lease_start
echo "  lease: $locked"
if [ "$locked" = '{"locked":true}' ]; then record "the lease takes the lock" ok; else record "the lease takes the lock" FAIL "$locked"; fi
lease_ask "$(python3 -c 'import json, sys; print(json.dumps(["volume-target", sys.argv[1]]))' "$speakers")"
echo "  volume-target: $reply"
if [ "$(field "$reply" result supported)" = true ]; then record "volume-target on the built-in speakers" ok; else record "volume-target on the built-in speakers" FAIL "$reply"; fi
# The target is the default output now: its changes reach the virtual speaker. Its own volume is what
# counts; "volume-status" is only the lease's record of what it wrote, shown beside it.
set_output_volume 30
sleep 1
lease_ask '["volume-status"]'
choose_output "ORVO Speaker"
volume=$(output_volume)
if [ "${volume:-0}" -ge 25 ] && [ "${volume:-0}" -le 35 ]; then
  record "target volume reaches the virtual speaker" ok
else
  record "target volume reaches the virtual speaker" FAIL "the ORVO Speaker shows ${volume:-nothing}; the lease says $reply"
fi
# The virtual speaker's changes reach the target while the virtual speaker is the default output.
set_output_volume 50
set_output_muted true
sleep 1
choose_output "$speakers"
volume=$(output_volume)
if [ "${volume:-0}" -ge 40 ] && [ "${volume:-0}" -le 60 ]; then
  record "virtual speaker volume reaches the target" ok
else
  record "virtual speaker volume reaches the target" FAIL "the speakers show ${volume:-nothing}"
fi
muted=$(output_muted)
if [ "$muted" = true ]; then record "virtual speaker mute reaches the target" ok; else record "virtual speaker mute reaches the target" FAIL "the speakers show muted ${muted:-nothing}"; fi
set_output_muted false
echo "  Ending the lease (as Ctrl-D would)"
if lease_end; then record "the lease ends with its input" ok; else record "the lease ends with its input" FAIL; fi
before=$(output_volume)
choose_output "ORVO Speaker"
set_output_volume 80
sleep 1  # a listener left behind would have forwarded by now
choose_output "$speakers"
after=$(output_volume)
if [ -n "$before" ] && [ "$after" = "$before" ]; then
  record "no forwarding (no listener) after the lease" ok
else
  record "no forwarding (no listener) after the lease" FAIL "the speakers moved from ${before:-nothing} to ${after:-nothing}"
fi

echo "== 4. A 5-second recording while a tone plays into the virtual speaker"
# macOS asks for the Microphone permission at the first use, not before, and records silence until it
# is given: a short recording brings the question up, and the measured one waits for the answer.
echo "  A 2-second recording first, so that macOS asks whether this terminal app may use the microphone"
"$bin/orvo-demo-recorder" "$work/first.wav" "$work/first.jsonl" 2 $$
wait_for_person "Allow this terminal app to use the microphone when macOS asks (or in System Settings > Privacy & Security > Microphone); without it macOS records silence"
choose_output "ORVO Speaker"
(sleep 1 && afplay -t 3 /System/Library/Sounds/Ping.aiff) &
"$bin/orvo-demo-recorder" "$work/take.wav" "$work/take.jsonl" 5 $$ &
recorder_pid=$!
echo "  recording; the recorder's pid: $recorder_pid"
# Midway, the audio clients as the route tool reports them: the recorder with the ORVO Microphone.
sleep 2
processes=$("$route" processes)
keep route-processes "$processes"
echo "  processes: $processes"
wait "$recorder_pid"
code=$?
listed=$(python3 -c 'import json, sys
report, pid = json.loads(sys.argv[1]), int(sys.argv[2])
if not report.get("supported"):
    print("note: macOS before 14.2 lists no audio clients")
    sys.exit()
mine = [p for p in report["processes"] if p["pid"] == pid]
if not mine:
    print("pid %d not among %s" % (pid, [p["pid"] for p in report["processes"]]))
elif "ORVO Microphone_UID" not in mine[0]["input"] or not mine[0]["runningInput"]:
    print("pid %d: input %s, runningInput %s" % (pid, mine[0]["input"], mine[0]["runningInput"]))
else:
    print("ok")' "$processes" "$recorder_pid" 2>&1)
case $listed in
  ok) record "the recorder listed with the ORVO Microphone as input" ok ;;
  note:*) record "the recorder listed with the ORVO Microphone as input" note "${listed#note: }" ;;
  *) record "the recorder listed with the ORVO Microphone as input" FAIL "$listed" ;;
esac
if [ "$(field "$processes" microphoneInUse)" = true ]; then
  record "the microphone reported in use while recording" ok
else
  record "the microphone reported in use while recording" FAIL "$processes"
fi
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
while IFS= read -r line; do
  case $line in
    '{"event":"recording_point"'*) keep recorder-recording-point "$line" ;;
    *) keep recorder-event "$line" ;;
  esac
done < <(cat "$work/first.jsonl" "$work/take.jsonl")
wait_for_person "Choose your usual output again in Sound settings"

echo "== 5. The meeting observer"
# observe PASSES: runs the observer, a second apart, until it sees a meeting or has made PASSES passes;
# sets observed (the last result) and seen_at (the pass that saw one, 0 for none). The browser may
# build a page's accessibility tree only once a client asks for it, so that the first pass sees nothing:
# how many it takes is what the host's polling must allow for.
observe() {
  seen_at=0
  local pass=1
  while :; do
    observed=$("$bin/orvo-meet-microphone")
    keep observer-result "$observed"
    echo "  pass $pass: $observed"
    if [ "$(field "$observed" reason)" = '"meeting-observed"' ]; then
      seen_at=$pass
      return 0
    fi
    [ "$pass" -ge "$1" ] && return 1
    pass=$((pass + 1))
    sleep 1
  done
}
wait_for_person "Grant Accessibility to this terminal app, open a Google Meet meeting in Chrome and join it"
if observe 10; then record "observer on a Meet page" ok "seen at pass $seen_at"; else record "observer on a Meet page" FAIL "not seen in 10 passes: $observed"; fi
# Whether the accessibility interface lists a window on a Space that is not shown: only observed.
wait_for_person "Move the meeting's Chrome window to another Space (Mission Control) and come back to this one without it"
if observe 3; then
  record "meeting in a window on another Space" note "seen at pass $seen_at"
else
  record "meeting in a window on another Space" note "not seen in 3 passes: $observed"
fi
wait_for_person "Bring the meeting's window back to this Space, then switch to another tab so that Chrome shows the meeting's picture-in-picture window"
if observe 10; then
  record "observer on the picture-in-picture window" ok "seen at pass $seen_at"
else
  record "observer on the picture-in-picture window" FAIL "not seen in 10 passes: $observed"
fi

echo "== 6. A click at a safe point"
wait_for_person "Open a new TextEdit document and put the pointer over its empty text area, without clicking"
point=$(pointer_location)
echo "  clicking at ${point:-nowhere (the pointer could not be read)}"
# shellcheck disable=SC2086
clicked=$("$route" click $point)
keep route-click "$clicked"
if [ "$clicked" = '{"clicked":true}' ] && ask "Did the TextEdit window come to the front with the insertion point there?"; then
  record "click" ok
else
  record "click" FAIL "$clicked"
fi

echo "== 7. Every line printed or logged above matches its schema in docs/schemas"
python3 "$root/tests/support/validate_lines.py" "$root/docs/schemas" <"$work/lines" >"$work/answers" 2>&1
invalid=$(paste "$work/answers" "$work/lines" | grep -v "^ok$(printf '\t')")
if [ -z "$invalid" ]; then record "output matches the schemas" ok; else record "output matches the schemas" FAIL "$invalid"; fi

echo
echo "== Results"
failed=0
for line in "${results[@]}"; do
  echo "$line"
  case $line in FAIL*) failed=1 ;; esac
done
exit $failed
