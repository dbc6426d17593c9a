#!/usr/bin/env bash
# Smoke test for any Mac: needs no driver, no browser and no permission, and checks what a stock Mac
# must answer. Elsewhere it runs against the simulated machine set up as a stock Mac (see
# tests/macos/stock_mac_smoke.sh), so that it is known to be right before it meets a Mac.
#
#   tests/macos/smoke.sh BIN_DIR
#
# Prints one line per check ("ok" or "FAIL" and why) and exits 1 when any check failed, 2 when python3
# or its jsonschema module is missing. Every JSON line the programs print or log is validated against
# its schema in docs/schemas/.
# Written for the bash 3.2 that macOS ships.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tools/mac-prerequisites.sh
. "$root/tools/mac-prerequisites.sh"
require_prerequisites smoke.sh || exit 2
bin=${1:?usage: smoke.sh BIN_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-smoke.XXXXXX")
lease_pid=""
cleanup() {
  [ -n "$lease_pid" ] && kill "$lease_pid" 2>/dev/null
  exec 7>&- 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

pass() { echo "ok    $1"; }
fail() {
  echo "FAIL  $1: $2"
  failures=$((failures + 1))
}

# json_check NAME LINE PYTHON-EXPRESSION: the line parses as one JSON object and the expression,
# evaluated with the object as `r`, is true.
json_check() {
  python3 -c '
import json, sys
r = json.loads(sys.argv[1])
sys.exit(0 if isinstance(r, dict) and eval(sys.argv[2]) else 1)
' "$2" "$3" 2>/dev/null
}

# validate SCHEMA LINE: the line is valid against docs/schemas/SCHEMA.schema.json; prints why not.
validate() {
  local answer
  answer=$(printf '%s\t%s\n' "$1" "$2" | python3 "$root/tests/support/validate_lines.py" "$root/docs/schemas")
  [ "$answer" = ok ] || { echo "$answer"; return 1; }
}

# check NAME SCHEMA LINE EXPRESSION
check() {
  if ! json_check "$1" "$3" "$4"; then
    fail "$1" "unexpected output: $3"
  elif ! problem=$(validate "$2" "$3" 2>&1); then
    fail "$1" "does not match $2: $problem"
  else
    pass "$1"
  fi
}

# The OS version decides "supported" in the process report.
if [ "$(uname -s)" = Darwin ]; then
  os_version=$(sw_vers -productVersion)
else
  os_version=$("$bin/orvo-sim" show | python3 -c 'import json, sys; print(json.load(sys.stdin).get("osVersion", "0.0.0"))')
fi
supported=$(python3 -c '
import sys
v = [int(p) for p in (sys.argv[1].split(".") + ["0", "0"])[:3]]
print("True" if v >= [14, 2, 0] else "False")' "$os_version")

status=$("$bin/orvo-audio-route" status)
check "status reports the driver as not installed" route-status "$status" \
  'r["installed"] is False and isinstance(r["devices"], list)'

error=$("$bin/orvo-audio-route" activate 2>&1 >/dev/null)
code=$?
if [ "$code" -eq 1 ] && [ "$error" = "Audio routing failed: 404" ]; then
  pass "activate fails with 404"
else
  fail "activate fails with 404" "exit $code, standard error: $error"
fi

report=$("$bin/orvo-audio-route" processes)
check "processes reports \"supported\" by the OS version ($os_version)" route-processes "$report" \
  "r[\"supported\"] is $supported and r[\"microphoneInUse\"] is False"

observation=$("$bin/orvo-meet-microphone")
code=$?
if [ "$code" -ne 0 ]; then
  fail "the observer exits 0" "exit $code"
else
  check "the observer reports a missing permission or browser" observer-result "$observation" \
    'r["reason"] in ("accessibility-permission", "browser-not-running")'
fi

"$bin/orvo-demo-recorder" "$work/take.wav" "$work/take.jsonl" 2 $$ 2>/dev/null
code=$?
if [ "$code" -ne 5 ]; then
  fail "the recorder exits 5 without the virtual microphone" "exit $code"
else
  pass "the recorder exits 5 without the virtual microphone"
  while IFS= read -r record; do
    case $record in
      '{"event":"recording_point"'*) schema=recorder-recording-point ;;
      *) schema=recorder-event ;;
    esac
    problem=$(validate "$schema" "$record" 2>&1) || fail "event log record" "$record: $problem"
  done <"$work/take.jsonl"
  if grep -q '"event":"error","reason":"device_unavailable"' "$work/take.jsonl"; then
    pass "the event log has its \"error\" record"
  else
    fail "the event log has its \"error\" record" "$(cat "$work/take.jsonl")"
  fi
fi

# The lease: hold it through a pipe, ask for the volume status, and see a second lease find it busy.
mkfifo "$work/lease-in" "$work/lease-out"
"$bin/orvo-audio-route" lease "$work/route.lock" <"$work/lease-in" >"$work/lease-out" &
lease_pid=$!
exec 7>"$work/lease-in"
exec 8<"$work/lease-out"
IFS= read -r -t 10 locked <&8
check "a lease takes the lock" lease-reply "${locked:-}" 'r == {"locked": True}'
echo '["volume-status"]' >&7
IFS= read -r -t 10 reply <&8
check "the lease answers [\"volume-status\"]" lease-reply "${reply:-}" \
  'isinstance(r.get("result"), dict) and r["result"]["supported"] is False'
busy=$("$bin/orvo-audio-route" lease "$work/route.lock" </dev/null)
check "a second lease is busy" lease-reply "$busy" 'r == {"busy": True}'
exec 7>&-
wait "$lease_pid"
code=$?
lease_pid=""
exec 8<&-
if [ "$code" -eq 0 ]; then pass "the lease ends with its input"; else fail "the lease ends with its input" "exit $code"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
