#!/usr/bin/env bash
# Installs the build tree BUILD_DIR into a fresh prefix and runs the installed programs there against a
# fresh simulated machine.
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

for program in orvo-audio-route orvo-meet-microphone orvo-demo-recorder orvo-sim; do
  [ -x "$prefix/bin/$program" ] || { echo "not installed: bin/$program"; exit 1; }
done
docdir=$prefix/share/doc/orvo
for doc in README.md docs/lease-protocol.md docs/simulated-machine.md docs/host-guide.md docs/schemas/route-status.schema.json \
    docs/schemas/lease-reply-activate.schema.json docs/examples/headset-unplugged-and-replugged.json; do
  [ -f "$docdir/$doc" ] || { echo "not installed: share/doc/orvo/$doc"; exit 1; }
done
# The manual pages, unless the build was configured without them; man finds them under the prefix.
if ! grep -q '^ORVO_MAN_PAGES:BOOL=OFF$' "$build_dir/CMakeCache.txt"; then
  for program in orvo-audio-route orvo-meet-microphone orvo-demo-recorder orvo-sim; do
    [ "$(MANPATH=$prefix/share/man man -w "$program")" = "$prefix/share/man/man1/$program.1" ] ||
      { echo "not installed: share/man/man1/$program.1"; exit 1; }
  done
fi
# Every relative link of the installed Markdown files names a file installed beside it.
while IFS= read -r page; do
  { grep -o '](\([^)#]*\)' "$page" || true; } | sed 's/^](//' | while IFS= read -r target; do
    case $target in ''|http://*|https://*|mailto:*) continue ;; esac
    [ -e "$(dirname "$page")/$target" ] || { echo "broken link in ${page#"$docdir"/}: $target"; exit 1; }
  done || exit 1
done < <(find "$docdir" -name '*.md')

export ORVO_SIM_WORLD=$work/world.json
"$prefix/bin/orvo-sim" reset
status=$("$prefix/bin/orvo-audio-route" status)
case $status in
  '{"devices":[{"name":"MacBook Pro Microphone","uid":"BuiltInMicrophoneDevice"},'*'"installed":true,'*) ;;
  *) echo "unexpected status report from the installed route tool: $status"; exit 1 ;;
esac
observed=$("$prefix/bin/orvo-meet-microphone")
[ "$observed" = '{"complete":true,"meetings":[{"buttons":["Turn off microphone","Turn off camera","Leave call"],"meetingId":"abc-defg-hij"}],"reason":"meeting-observed","trusted":true}' ] ||
  { echo "unexpected observer result from the installed observer: $observed"; exit 1; }
"$prefix/bin/orvo-demo-recorder" "$work/a.wav" "$work/e.jsonl" 0.5 $$
tail -n 1 "$work/e.jsonl" | grep -q '"event":"stopped","reason":"","status":0,' ||
  { echo "the installed recorder did not stop cleanly:"; cat "$work/e.jsonl"; exit 1; }
echo "installed and ran from $prefix"
