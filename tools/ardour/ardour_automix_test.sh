#!/usr/bin/env bash
# Automixing in a real third-party host: Debian's Ardour 7, headless (ardour7-lua, Dummy backend).
# Scans the bundle, builds a session with several mono microphone tracks each holding one instance
# in group A, plays espeak-ng speech into them (talker 1, then talker 2, with crosstalk and room
# noise), records every track's output to WAV, checks that the instances mixed each other, saves with
# changed settings, reopens the session, finds the settings back and checks the mix again.
#
# usage: ardour_automix_test.sh BUNDLE|PLUGIN.so [TRACKS]
#        ardour_automix_test.sh --stand-in [TRACKS]   (Ardour's own amplifier: checks the harness)
#        ardour_automix_test.sh --skip REASON         (exits 77, the test runner's "skipped")
# Environment: SORVO_ARDOUR_KEEP=1 keeps the work folder; SORVO_ARDOUR_TIMEOUT seconds per Ardour
# run (default 120).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
target=${1:?usage: $0 BUNDLE|PLUGIN.so|--stand-in [TRACKS]}
tracks=${2:-4}
limit=${SORVO_ARDOUR_TIMEOUT:-300}
class="SorvoAuto-mixer"

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$target" = "--skip" ]; then
  echo "SKIPPED: ${2:-no reason given}"
  exit 77
fi

for tool in ardour7-lua espeak-ng sox python3 timeout; do
  command -v "$tool" >/dev/null || fail "$tool not found (tools/setup.sh installs it)"
done
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || fail "$scanner not found (tools/setup.sh installs ardour)"

if [ "$target" = "--stand-in" ]; then
  plugin=stand-in
else
  plugin=$class
  # the bundle itself, or the module inside it (.../X.vst3/Contents/x86_64-linux/X.so)
  bundle=$(realpath "$target")
  if [ -f "$bundle" ]; then bundle=$(realpath "$(dirname "$bundle")/../.."); fi
  case "$bundle" in *.vst3) ;; *) fail "$target is not inside a .vst3 bundle" ;; esac
  [ -d "$bundle/Contents/x86_64-linux" ] || fail "$bundle has no Contents/x86_64-linux"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sorvo-ardour.XXXXXX")
cleanup() {
  if [ "${SORVO_ARDOUR_KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Every file Ardour or the plug-in writes stays in $work; the plug-in's update check only ever
# reaches a closed local port.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_HOME=$work/home/.local/share
export SORVOLITH_UPDATES_URL=http://127.0.0.1:9/updates.json
export VST3_PATH=$work/vst3
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_DATA_HOME" \
  "$XDG_CACHE_HOME" "$VST3_PATH" "$work/signals" "$work/run/export"
cp "$here/scripts/test_track_player.lua" "$here/scripts/test_track_recorder.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"

started=$SECONDS
if [ "$plugin" != stand-in ]; then
  # a copy, so the scanner and Ardour see only this bundle and nothing of ~/.vst3
  cp -r "$bundle" "$VST3_PATH/"
  # Ardour trusts the scanner's cache only when it is newer than the module (whole seconds):
  # the fresh copy is dated back so a scan in the same second still counts
  find "$VST3_PATH" -type f -exec touch -d "1 minute ago" {} +
  echo "== scanning $(basename "$bundle")"
  LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 180 "$scanner" -f "$VST3_PATH/$(basename "$bundle")" \
    || fail "ardour-vst3-scanner rejected the bundle"
fi

echo "== speech for $tracks tracks"
python3 "$here/automix_audio.py" make --out "$work/signals" --tracks "$tracks"

# One ardour7-lua run; "--" keeps negative numbers among the arguments away from its options.
# Success needs exit status 0 (a crash while closing counts) and the script's own marker.
ardour_step() {
  local mode=$1 rc=0
  echo "== Ardour: $mode"
  timeout -k 10 "$limit" stdbuf -oL ardour7-lua -- "$here/automix_session.lua" \
    "$mode" "$work/run" "$work/signals" "$plugin" "$tracks" >"$work/$mode.log" 2>&1 || rc=$?
  grep -v "encoder is not available" "$work/$mode.log" || true
  [ "$rc" = 0 ] || fail "ardour7-lua ($mode) exited with status $rc (124: timed out after ${limit}s)"
  [ -f "$work/run/$mode.ok" ] || fail "ardour7-lua ($mode) did not finish its steps"
}

check_mix() {
  local wav=$1 range=$2
  if [ "$plugin" = stand-in ]; then
    python3 "$here/automix_audio.py" check --wav "$wav" --signals "$work/signals" --tracks "$tracks" --flat -6
  else
    python3 "$here/automix_audio.py" check --wav "$wav" --signals "$work/signals" --tracks "$tracks" \
      --range "$range"
  fi
}

ardour_step create
check_mix "$work/run/export/first.wav" 10      # default Range
ardour_step reload
check_mix "$work/run/export/reloaded.wav" 14   # Range 14 was saved with the session
echo "ARDOUR AUTOMIX CHECK PASSED ($tracks tracks, $((SECONDS - started)) s)"
