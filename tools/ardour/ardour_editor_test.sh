#!/bin/bash
# ardour_editor_test.sh BUNDLE.vst3 OUT.png
# ardour_editor_test.sh --skip REASON      (exits 77, the test runner's "skipped")
#
# Opens the plug-in's own editor in Ardour 7's GUI (Debian package `ardour`)
# under a private Xvfb, with nobody at the screen, checks that the window holds
# the plug-in's X11 view (not Ardour's generic sliders) and saves a screenshot
# of the plug-in window to OUT.png. About 20 s.
#
# How: the bundle is scanned into a private Ardour cache, ardour7-lua makes a
# session with one track carrying the plug-in, the session file is told to
# reopen the plug-in's window (custom UI) at load, and Ardour's GUI opens it
# on the Dummy backend.
#
# Environment (all optional):
#   PLUGIN          plug-in name or VST3 class UID inside the bundle
#                   (default: the first class the Ardour scanner reports)
#   CHANNELS        audio channels of the track carrying the plug-in (2)
#   SCREEN          Xvfb screen geometry (1920x1200x24)
#   EDITOR_TIMEOUT  seconds to wait for the plug-in window and its view (180: a loaded machine is slow)
#   SETTLE          seconds between window map and screenshot (2)
#   KEEP_TMP=1      keep the temp folder (always kept on failure)
#   FULL_SHOT=PATH  also save a screenshot of the whole screen
#   DISPLAY_BASE    first X display number to try (77)
#   CUSTOM_UI=0     ask for Ardour's generic GUI (self-test of exit code 7)
#   SCALE_CYCLES=N  then choose 2x, 1.5x, 2x, 0.75x from the editor's settings menu (a click on its
#                   button, arrow keys and Return), N times: after each the view's window must have
#                   the size of Ardour's socket, the picture the scale that fits it, and a click on
#                   the Range slider's centre may change the picture only in the Range column.
#                   Screenshots of the first cycle go next to OUT.
#
# Exit codes: 0 ok, 2 usage, 3 scan/session failed, 4 Xvfb failed,
#   5 Ardour exited early, 6 editor window never appeared,
#   7 Ardour showed its generic GUI instead of the plug-in's editor,
#   8 screenshot failed, 9 the window holds no view of the plug-in,
#   10 a scale step failed (SCALE_CYCLES), 77 skipped.
set -u

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
T0=$(date +%s.%N)

die () { local code=$1; shift; echo "ardour_editor_test: ERROR: $*" >&2; exit "$code"; }
log () { echo "ardour_editor_test: [$(awk -v a="$(date +%s.%N)" -v b="$T0" 'BEGIN{printf "%5.1fs", a-b}')] $*" >&2; }

if [ "${1:-}" = "--skip" ]; then
	echo "SKIPPED: ${2:-no reason given}"
	exit 77
fi

[ $# -eq 2 ] || die 2 "usage: $0 BUNDLE.vst3 OUT.png"
BUNDLE=$(readlink -f "$1") || die 2 "bad bundle path: $1"
OUT=$(readlink -m "$2")
case "$OUT" in *.png) ;; *) die 2 "OUT must end in .png: $2" ;; esac
[ -d "$BUNDLE" ] || die 2 "not a directory: $BUNDLE"
case "$BUNDLE" in *.vst3) ;; *) die 2 "bundle name must end in .vst3: $BUNDLE" ;; esac
ls "$BUNDLE"/Contents/x86_64-linux/*.so >/dev/null 2>&1 \
	|| die 2 "no Contents/x86_64-linux/*.so in $BUNDLE"
mkdir -p "$(dirname "$OUT")" || die 2 "cannot create $(dirname "$OUT")"

for tool in Xvfb xdotool xprop xwininfo import identify ardour ardour7-lua; do
	command -v "$tool" >/dev/null || die 2 "missing tool: $tool (apt-get install xvfb xdotool x11-utils imagemagick ardour)"
done
SCANNER=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$SCANNER" ] || die 2 "missing $SCANNER (Debian package ardour 7)"

CHANNELS=${CHANNELS:-2}
SCREEN=${SCREEN:-1920x1200x24}
EDITOR_TIMEOUT=${EDITOR_TIMEOUT:-180}
SETTLE=${SETTLE:-2}
TRACK=PluginTrack

TMP=$(mktemp -d "${TMPDIR:-/tmp}/sorvo-ardour-editor.XXXXXX")
XVFB_PID= ; ARDOUR_PID= ; OK=0

cleanup () {
	if [ -n "$ARDOUR_PID" ] && kill -0 "$ARDOUR_PID" 2>/dev/null; then
		# Ardour runs in its own process group (setsid): end that group only.
		kill -TERM -- "-$ARDOUR_PID" 2>/dev/null
		for _ in $(seq 1 30); do kill -0 "$ARDOUR_PID" 2>/dev/null || break; sleep 0.5; done
		kill -KILL -- "-$ARDOUR_PID" 2>/dev/null
	fi
	if [ -n "$XVFB_PID" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
		kill -TERM "$XVFB_PID" 2>/dev/null
		for _ in $(seq 1 20); do kill -0 "$XVFB_PID" 2>/dev/null || break; sleep 0.25; done
		kill -KILL "$XVFB_PID" 2>/dev/null
	fi
	if [ "$OK" = 1 ] && [ "${KEEP_TMP:-0}" != 1 ]; then
		rm -rf "$TMP"
	else
		echo "ardour_editor_test: logs kept in $TMP" >&2
	fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- 1. private HOME / XDG dirs ------------------------------------------------
export HOME=$TMP/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_DATA_HOME=$HOME/.local/share XDG_RUNTIME_DIR=$TMP/run
# The plug-in's update check only ever reaches a closed local port.
export SORVOLITH_UPDATES_URL=http://127.0.0.1:9/updates.json
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME/ardour7" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset VST3_PATH

# ~/.vst3 is on Ardour's default VST3 path.  The copy must be OLDER than the
# scanner's cache file, or Ardour treats the cache as stale (strict mtime <).
B=$HOME/.vst3/$(basename "$BUNDLE")
cp -rL "$BUNDLE" "$B" || die 3 "cannot copy bundle"
find "$B" -exec touch -h -d '-1 hour' {} +

# Been-here marker (skips the new-user wizard) and a config that makes the
# Dummy backend visible and auto-starts it (no Audio/MIDI Setup dialog).
touch "$XDG_CONFIG_HOME/ardour7/.a7"
cat > "$XDG_CONFIG_HOME/ardour7/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="" lru="$(date +%s)">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF

# --- 2. scan the plug-in into Ardour's VST3 cache --------------------------------
log "scanning $B"
LD_LIBRARY_PATH=/usr/lib/ardour7 ARDOUR_DATA_PATH=/usr/share/ardour7 \
ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH=/usr/lib/ardour7 \
	timeout -k 5 180 "$SCANNER" -f -v "$B" > "$TMP/scan.log" 2>&1
CACHE=$(ls "$XDG_CACHE_HOME"/ardour7/vst/*.v3i 2>/dev/null | head -1)
[ -n "$CACHE" ] || { tail -20 "$TMP/scan.log" >&2; die 3 "ardour-vst3-scanner produced no cache file (see $TMP/scan.log)"; }
if [ -z "${PLUGIN:-}" ]; then
	PLUGIN=$(grep -o '<VST3Info uid="[^"]*" name="[^"]*"' "$CACHE" | head -1 | sed 's/.* name="\([^"]*\)"/\1/')
fi
[ -n "$PLUGIN" ] || die 3 "no plug-in class found in $CACHE"
log "plug-in: $PLUGIN"

# --- 3. headless session with the plug-in on a track -----------------------------
SESSION=$TMP/session
timeout -k 5 300 ardour7-lua "$HERE/editor_session.lua" "$SESSION" harness "$PLUGIN" "$CHANNELS" \
	> "$TMP/session.log" 2>&1
grep '^HARNESS' "$TMP/session.log" >&2
RID=$(sed -n 's/^HARNESS: route-id //p' "$TMP/session.log")
PID_=$(sed -n 's/^HARNESS: processor-id //p' "$TMP/session.log")
STATE=$SESSION/harness.ardour
[ -n "$RID" ] && [ -n "$PID_" ] && grep -q '^HARNESS: saved' "$TMP/session.log" && [ -f "$STATE" ] \
	|| die 3 "session creation failed (see $TMP/session.log)"
grep -q '<Extra>' "$STATE" && die 3 "unexpected <Extra> already in $STATE"
# Ask Ardour to re-open the plug-in's window at load time, as if it had been
# left open when the session was saved (custom-ui=1: the plug-in's own editor).
sed -i "s#^</Session>#  <Extra>\n    <UI>\n      <Window name=\"P-$RID-$PID_\" visible=\"1\" custom-ui=\"${CUSTOM_UI:-1}\" x-off=\"0\" y-off=\"0\"/>\n    </UI>\n  </Extra>\n</Session>#" "$STATE"
grep -q "P-$RID-$PID_" "$STATE" || die 3 "could not patch $STATE"

# --- 4. Xvfb on a free display, from :${DISPLAY_BASE:-77} up ----------------------
# Xvfb takes /tmp/.X<n>-lock atomically; if another server wins the race it
# exits and we try the next number.  -displayfd reports when it is ready.
# Two servers started at once on one number can both come up on it, so every starter of ours (the
# C++ test host too) holds this lock from choosing a number until the server is ready.
{ exec 8<>/tmp/.sorvo-xvfb-start.lock; } 2>/dev/null || exec 8</tmp/.sorvo-xvfb-start.lock  # (a bare exec 2>/dev/null would silence the rest)
flock 8
DISP=
for n in $(seq "${DISPLAY_BASE:-77}" $(( ${DISPLAY_BASE:-77} + 40 ))); do
	[ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
	: > "$TMP/display"
	Xvfb ":$n" -displayfd 3 -screen 0 "$SCREEN" -nolisten tcp -noreset 3> "$TMP/display" 8>&- > "$TMP/xvfb.log" 2>&1 &
	XVFB_PID=$!
	for _ in $(seq 1 60); do [ -s "$TMP/display" ] && break; kill -0 "$XVFB_PID" 2>/dev/null || break; sleep 0.25; done
	if [ -s "$TMP/display" ] && kill -0 "$XVFB_PID" 2>/dev/null; then DISP=$n; break; fi
	kill -KILL "$XVFB_PID" 2>/dev/null; XVFB_PID=
done
exec 8>&-
[ -n "$DISP" ] || die 4 "Xvfb did not start on any display from :${DISPLAY_BASE:-77} (see $TMP/xvfb.log)"
export DISPLAY=:$DISP
log "Xvfb pid $XVFB_PID on $DISPLAY"

# --- 5. Ardour GUI on the session --------------------------------------------------
ARDOUR_TRY_AUTOSTART_ENGINE=1 setsid ardour --no-announcements --no-splash "$STATE" > "$TMP/ardour.log" 2>&1 &
ARDOUR_PID=$!
sleep 0.5
# setsid only forks when the caller leads a process group; then $! is not Ardour.
[ "$(ps -o pgid= -p "$ARDOUR_PID" 2>/dev/null | tr -d ' ')" = "$ARDOUR_PID" ] \
	|| die 5 "could not start Ardour in its own process group (run this script without job control tricks)"
log "ardour pid $ARDOUR_PID"

fail_dump () {
	import -window root "${OUT%.png}.fail.png" 2>/dev/null && echo "ardour_editor_test: screen saved to ${OUT%.png}.fail.png" >&2
	echo "--- top-level windows:" >&2
	xwininfo -root -children 2>/dev/null | grep '^ *0x' | grep -v 'has no name' >&2
	echo "--- last lines of $TMP/ardour.log:" >&2
	tail -15 "$TMP/ardour.log" >&2
}

WID=
deadline=$(( $(date +%s) + EDITOR_TIMEOUT ))
while [ "$(date +%s)" -lt "$deadline" ]; do
	kill -0 "$ARDOUR_PID" 2>/dev/null || { fail_dump; die 5 "Ardour exited before the editor appeared"; }
	WID=$(xdotool search --onlyvisible --name "^$TRACK: " 2>/dev/null | head -1)
	[ -n "$WID" ] && break
	if xdotool search --onlyvisible --name '^Audio/MIDI Setup$' >/dev/null 2>&1; then
		fail_dump; die 6 "Ardour shows the Audio/MIDI Setup dialog: Dummy backend did not auto-start"
	fi
	sleep 0.5
done
[ -n "$WID" ] || { fail_dump; die 6 "plug-in editor window did not appear within ${EDITOR_TIMEOUT}s"; }
log "plug-in window $WID: $(xdotool getwindowname "$WID")"

# Ardour's generic (slider) GUI sets WM_CLASS "ardour_plugin_editor"; the
# window hosting the plug-in's own X11 editor keeps Ardour's default class.
if xprop -id "$WID" WM_CLASS | grep -q ardour_plugin_editor; then
	fail_dump; die 7 "Ardour opened its generic GUI: the plug-in offered no editor (IEditController::createView)"
fi
# The plug-in's view is a child window somewhere inside Ardour's, named after the plug-in; on a loaded
# machine it may come a while after Ardour's window.
VIEW=
while [ "$(date +%s)" -lt "$deadline" ]; do
	xwininfo -tree -id "$WID" 2>/dev/null | grep -q "\"$PLUGIN\"" && { VIEW=1; break; }
	kill -0 "$ARDOUR_PID" 2>/dev/null || break
	sleep 0.5
done
[ -n "$VIEW" ] || { fail_dump; die 9 "no window of the plug-in's view inside Ardour's plug-in window"; }

# Only the screenshot waits a fixed time (for the view's first frames); nothing is judged by it.
sleep "$SETTLE"
xdotool windowraise "$WID" 2>/dev/null; sleep 0.3
kill -0 "$ARDOUR_PID" 2>/dev/null || { fail_dump; die 5 "Ardour exited after opening the editor (plug-in crash?)"; }
import -window "$WID" "$OUT" 2>"$TMP/import.log" && [ -s "$OUT" ] || { fail_dump; die 8 "screenshot failed (see $TMP/import.log)"; }
[ -n "${FULL_SHOT:-}" ] && import -window root "$FULL_SHOT"
log "saved $OUT ($(identify -format '%wx%h, %k colours' "$OUT"))"

# --- 6. scale steps from the settings menu (SCALE_CYCLES) -------------------------
# Design coordinates (542 x 428 at scale 1) of what is clicked: the menu button and the Range slider's
# centre; the Range column (slider and value text), and the controls of every other parameter, which a
# click on Range must leave as they are (the group's gain and ride displays follow Range: not checked).
MENU_X=509.3 MENU_Y=16 RANGE_X=138 RANGE_Y=225
RANGE_BOX="104 120 172 330"
OTHER_BOXES=("176 128 232 328" "244 128 300 328" "338 128 394 328" "14 110 94 362" "160 336 280 360"
	"336 336 424 360" "256 43 514 73" "488 386 518 416")
ACCENT_ITEMS=6   # the settings menu's accent items come before its window items
geom () { xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4}
	/Width:/{w=$2} /Height:/{h=$2} END{print w, h, x, y}'; }
# The draw scale the editor takes in a window of w x h pixels (its fitting rule, platform scale 1).
fit_scale () { awk -v w="$1" -v h="$2" 'function r(x){return int(x + 0.5)} BEGIN{
	a = 542 / 428; w = w < 407 ? 407 : (w > 1084 ? 1084 : w); h = h < 321 ? 321 : (h > 856 ? 856 : h)
	if (w / h > a) w = r(h * a); else h = r(w / a)
	k = w / 542; if (h / 428 < k) k = h / 428; printf "%.4f", k }'; }
at () { awk -v o="$1" -v d="$2" -v k="$3" 'BEGIN{printf "%d", o + d * k}'; }
# Pixels that differ between $TMP/before.png and $TMP/after.png inside a design box "l t r b" at scale k.
region_changed () {
	local g; g=$(echo "$1" | awk -v k="$2" '{printf "%dx%d+%d+%d", ($3-$1)*k, ($4-$2)*k, $1*k, $2*k}')
	convert "$TMP/before.png" -crop "$g" +repage "$TMP/b.png"
	convert "$TMP/after.png" -crop "$g" +repage "$TMP/a.png"
	compare -metric AE -fuzz 6% "$TMP/b.png" "$TMP/a.png" null: 2>&1 | awk '{printf "%d", $1}'
}
if [ "${SCALE_CYCLES:-0}" -gt 0 ]; then
	CID=$(xwininfo -tree -id "$WID" 2>/dev/null | grep "\"$PLUGIN\"" | head -1 | awk '{print $1}')
	SOCKET=$(xwininfo -children -id "$CID" 2>/dev/null | awk '/Parent window id:/{print $4}')
	[ -n "$CID" ] && [ -n "$SOCKET" ] || { fail_dump; die 10 "cannot find the view's window and its parent"; }
	read -r W0 H0 _ _ <<< "$(geom "$SOCKET")"
	log "view window $CID in Ardour's socket $SOCKET (${W0}x${H0})"
	SHOTS=${OUT%.png}
	FIRST_CHANGE=0
	for cycle in $(seq 1 "$SCALE_CYCLES"); do
		for want in 2 1.5 2 0.75; do
			case $want in 0.75) item=0 ;; 1) item=1 ;; 1.25) item=2 ;; 1.5) item=3 ;; 2) item=4 ;; esac
			read -r cw ch cx cy <<< "$(geom "$CID")"
			k=$(fit_scale "$cw" "$ch")
			xdotool mousemove "$(at "$cx" "$MENU_X" "$k")" "$(at "$cy" "$MENU_Y" "$k")" click 1
			sleep 0.4
			for _ in $(seq 0 $(( ACCENT_ITEMS + item ))); do xdotool key Down; done
			xdotool key Return
			# Settled: the view's window has the socket's size and the editor the scale that fits it. Ardour
			# 7.3 never makes its socket smaller than the size the view had when it opened (its size request
			# stays that one): a smaller scale then gives way to the one that fills that socket.
			aw=$(awk -v s="$want" 'BEGIN{printf "%d", 542 * s + 0.5}'); ah=$(awk -v s="$want" 'BEGIN{printf "%d", 428 * s + 0.5}')
			if [ "$aw" -lt "$W0" ] && [ "$ah" -lt "$H0" ]; then aw=$W0; ah=$H0; fi
			ok=0
			for _ in $(seq 1 60); do
				sleep 0.25
				read -r cw ch cx cy <<< "$(geom "$CID")"
				read -r sw sh _ _ <<< "$(geom "$SOCKET")"
				k=$(fit_scale "$cw" "$ch")
				if [ "$cw" = "$sw" ] && [ "$ch" = "$sh" ] && [ "$sw" = "$aw" ] && [ "$sh" = "$ah" ]; then
					ok=1; break
				fi
			done
			log "cycle $cycle: ${want}x -> view ${cw}x${ch}, socket ${sw}x${sh}, fitted scale $k"
			[ "$ok" = 1 ] || { fail_dump; die 10 "after choosing ${want}x the view is ${cw}x${ch} (scale $k) in a ${sw}x${sh} socket"; }
			# The picture is drawn at that scale from the window's top-left corner: the field panel's top
			# edge (grey 20 under the background's grey 10) lies where the scale puts it.
			for _ in $(seq 1 12); do
				sleep 0.25
				import -window "$CID" "$TMP/shot.png" 2>/dev/null
				above=$(convert "$TMP/shot.png" -crop "1x1+$(at 0 20 "$k")+$(at 0 84 "$k")" -format '%[fx:int(255*r+0.5)]' info:)
				below=$(convert "$TMP/shot.png" -crop "1x1+$(at 0 20 "$k")+$(at 0 92 "$k")" -format '%[fx:int(255*r+0.5)]' info:)
				[ "$above" = 10 ] && [ "$below" = 20 ] && break
			done
			[ "$above" = 10 ] && [ "$below" = 20 ] \
				|| { fail_dump; die 10 "at ${want}x the picture is not drawn at scale $k (greys $above and $below)"; }
			sleep 0.5
			# A click on the Range slider's centre changes nothing outside the Range column.
			rx=$(at "$cx" "$RANGE_X" "$k"); ry=$(at "$cy" "$RANGE_Y" "$k")
			xdotool mousemove "$rx" "$ry"; sleep 0.5
			import -window "$CID" "$TMP/before.png" 2>/dev/null
			xdotool click 1; sleep 0.8
			xdotool mousemove "$rx" "$ry"; sleep 0.3
			import -window "$CID" "$TMP/after.png" 2>/dev/null
			changed=$(region_changed "$RANGE_BOX" "$k")
			log "cycle $cycle: ${want}x, Range click changed $changed pixels of the Range column"
			[ "$changed" -gt 0 ] && FIRST_CHANGE=1
			for box in "${OTHER_BOXES[@]}"; do
				n=$(region_changed "$box" "$k")
				[ "$n" = 0 ] || { fail_dump; die 10 "a click on Range at ${want}x changed $n pixels of the control at ($box)"; }
			done
			if [ "$cycle" = 1 ]; then cp "$TMP/after.png" "$SHOTS-$want-x.png"; fi
		done
	done
	[ "$FIRST_CHANGE" = 1 ] || { fail_dump; die 10 "no click on the Range slider's centre changed Range"; }
fi

OK=1
log "done"
exit 0
