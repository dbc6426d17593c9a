#!/usr/bin/env bash
# Renders the manual page the build BUILD_DIR made for each program, failing on any groff warning, and
# checks that each tells what a reader comes to it for: the synopsis, the exit statuses, the output
# with its installed schemas or documents, the files, and where the rest is.
set -euo pipefail
build_dir=$1
status=0
fail() { echo "$program(1): $*"; status=1; }

for program in orvo-audio-route orvo-meet-microphone orvo-demo-recorder orvo-sim; do
  page=$build_dir/man/$program.1
  [ -f "$page" ] || { fail "not made: $page"; continue; }
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns: $warnings"
  text=$(groff -man -Tascii -P-cbou "$page")
  for heading in NAME SYNOPSIS DESCRIPTION OUTPUT FILES ENVIRONMENT "SEE ALSO"; do
    grep -q "^$heading\$" <<<"$text" || fail "no $heading section"
  done
  case $program in
    orvo-audio-route) named=(lease-protocol.md route-status route-activate route-restore route-normalize
                             route-processes route-click lease-reply "FAILURE CODES") ;;
    orvo-meet-microphone) named=(observer-result) ;;
    orvo-demo-recorder) named=(recorder-recording-point recorder-event) ;;
    orvo-sim) named=(simulated-machine.md) ;;
  esac
  grep -qE "^ +$program +- " <<<"$text" || fail "the NAME line does not name $program"
  for phrase in "Exit status:" "man $program" "${named[@]}"; do
    grep -qF -- "$phrase" <<<"$text" || fail "does not say \"$phrase\""
  done
done
exit $status
