#!/usr/bin/env bash
# The Mac scripts refuse to start without their prerequisites: one line on standard error naming what
# is missing, nothing on standard output, exit 2. Each case runs a script with a PATH that holds bash,
# dirname and, depending on the case, python3 (whole or without its site packages, where jsonschema
# lives).
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
python=$(python3 -c 'import sys; print(sys.executable)')
work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-prerequisites.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# path_with NAME python3|bare-python3|none: a directory to use as PATH
path_with() {
  local dir="$work/$1"
  mkdir -p "$dir"
  ln -sf "$(command -v bash)" "$dir/bash"
  ln -sf "$(command -v dirname)" "$dir/dirname"
  case $2 in
    python3) ln -sf "$python" "$dir/python3" ;;
    bare-python3) printf '#!/bin/sh\nexec "%s" -S "$@"\n' "$python" >"$dir/python3" && chmod +x "$dir/python3" ;;
  esac
  echo "$dir"
}

# expect SCRIPT PYTHON EXPECTED-LINE
expect() {
  local out err code
  out=$(PATH=$(path_with "$(basename "$1")-$2" "$2") "$root/$1" "$work/bin" 2>"$work/err")
  code=$?
  err=$(cat "$work/err")
  if [ "$code" -eq 2 ] && [ -z "$out" ] && [ "$err" = "$3" ]; then
    echo "ok    $1 with $2"
  else
    echo "FAIL  $1 with $2: exit $code, standard output: $out, standard error: $err"
    failures=$((failures + 1))
  fi
}

expect tests/macos/smoke.sh none "smoke.sh: python3 is missing (on a Mac: xcode-select --install)"
expect tests/macos/smoke.sh bare-python3 \
  "smoke.sh: python3's jsonschema module is missing (python3 -m pip install --user jsonschema)"
expect tools/verify-mac.sh none "verify-mac.sh: python3 is missing (on a Mac: xcode-select --install)"
expect tools/verify-mac.sh bare-python3 \
  "verify-mac.sh: python3's jsonschema module is missing (python3 -m pip install --user jsonschema)"
expect tools/verify-mac.sh python3 "verify-mac.sh: osascript is missing (it comes with macOS)"
[ "$failures" -eq 0 ]
