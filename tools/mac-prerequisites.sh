# Sourced by the Mac scripts (tests/macos/smoke.sh, tools/verify-mac.sh) before they start.
#
# require_prerequisites SCRIPT [COMMAND...]: python3 with its jsonschema module and every COMMAND must
# be there; otherwise prints one line naming the first that is missing and returns 2.
require_prerequisites() {
  local script=$1 command
  shift
  # /usr/bin/python3 on a Mac without the command line tools exists but only offers to install them.
  if ! python3 -c '' >/dev/null 2>&1; then
    echo "$script: python3 is missing (on a Mac: xcode-select --install)" >&2
    return 2
  fi
  if ! python3 -c 'import jsonschema' >/dev/null 2>&1; then
    echo "$script: python3's jsonschema module is missing (python3 -m pip install --user jsonschema)" >&2
    return 2
  fi
  for command in "$@"; do
    if ! command -v "$command" >/dev/null 2>&1; then
      echo "$script: $command is missing (it comes with macOS)" >&2
      return 2
    fi
  done
}
