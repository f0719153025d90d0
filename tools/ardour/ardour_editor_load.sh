#!/bin/bash
# ardour_editor_load.sh measure BUNDLE.vst3 [OUTDIR]   what the editor costs Ardour (run by hand)
# ardour_editor_load.sh repaint BUNDLE.vst3 [OUTDIR]   Ardour keeps repainting with two editors open
# ardour_editor_load.sh --skip REASON                  (exits 77, the test runner's "skipped")
#
# Ardour 7's GUI (Debian package `ardour`) under a private Xvfb, Mesa's software GL, on a session of three
# mono tracks, each [Talk Generator] -> plug-in: a speech-like signal plays on every track whether or not
# the transport rolls, and the transport rolls (Ardour's clock and meters change all the time).
#
# measure: three runs of Ardour on the same session, the figures printed at the end:
#   none     no plug-in window open: Ardour's CPU over MEASURE_S seconds
#   one      the editor of Talk1 open: CPU over MEASURE_S; then its window is closed (Ardour hides it)
#            and CPU over MEASURE_S again
#   two      the editors of Talk1 and Talk2 open: whether Ardour's main window still repaints, and CPU
#   silent   a second session where Talk1 is silent, its editor open: CPU over MEASURE_S
# repaint: the run "two" only; exit 0 when Ardour's main window changes between two screenshots
#   SHOT_GAP seconds apart (tried up to REPAINT_TRIES times, for a loaded machine), 1 when it never does.
#
# Environment (all optional): MEASURE_S (20), SETTLE (4), SHOT_GAP (2), REPAINT_TRIES (5),
#   EDITOR_TIMEOUT (180), SCREEN (2700x1400x24), DISPLAY_BASE (77), KEEP_TMP=1.
# Exit codes: 0 ok, 1 Ardour stopped repainting (repaint), 2 usage, 3 scan/session failed, 4 Xvfb failed,
#   5 Ardour exited early, 6 a window never appeared, 77 skipped.
set -u

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
T0=$(date +%s.%N)
die () { local code=$1; shift; echo "ardour_editor_load: ERROR: $*" >&2; exit "$code"; }
log () { echo "ardour_editor_load: [$(awk -v a="$(date +%s.%N)" -v b="$T0" 'BEGIN{printf "%5.1fs", a-b}')] $*" >&2; }

if [ "${1:-}" = "--skip" ]; then
	echo "SKIPPED: ${2:-no reason given}"
	exit 77
fi
[ $# -ge 2 ] || die 2 "usage: $0 measure|repaint BUNDLE.vst3 [OUTDIR]"
MODE=$1
case "$MODE" in measure|repaint) ;; *) die 2 "mode must be measure or repaint: $MODE" ;; esac
BUNDLE=$(readlink -f "$2") || die 2 "bad bundle path: $2"
[ -d "$BUNDLE" ] || die 2 "not a directory: $BUNDLE"
for tool in Xvfb xdotool xwininfo import compare ardour ardour7-lua python3; do
	command -v "$tool" >/dev/null || die 2 "missing tool: $tool"
done
SCANNER=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$SCANNER" ] || die 2 "missing $SCANNER (Debian package ardour 7)"

MEASURE_S=${MEASURE_S:-20}
SETTLE=${SETTLE:-4}
SHOT_GAP=${SHOT_GAP:-2}
REPAINT_TRIES=${REPAINT_TRIES:-5}
EDITOR_TIMEOUT=${EDITOR_TIMEOUT:-180}
SCREEN=${SCREEN:-2700x1400x24}

TMP=$(mktemp -d "${TMPDIR:-/tmp}/sorvo-ardour-load.XXXXXX")
OUTDIR=$(readlink -m "${3:-$TMP/out}")
mkdir -p "$OUTDIR" || die 2 "cannot create $OUTDIR"
XVFB_PID= ; ARDOUR_PID= ; OK=0

stop_ardour () {
	if [ -n "$ARDOUR_PID" ] && kill -0 "$ARDOUR_PID" 2>/dev/null; then
		# Ardour runs in its own process group (setsid): end that group only.
		kill -TERM -- "-$ARDOUR_PID" 2>/dev/null
		for _ in $(seq 1 30); do kill -0 "$ARDOUR_PID" 2>/dev/null || break; sleep 0.5; done
		kill -KILL -- "-$ARDOUR_PID" 2>/dev/null
	fi
	ARDOUR_PID=
}
cleanup () {
	stop_ardour
	if [ -n "$XVFB_PID" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
		kill -TERM "$XVFB_PID" 2>/dev/null
		for _ in $(seq 1 20); do kill -0 "$XVFB_PID" 2>/dev/null || break; sleep 0.25; done
		kill -KILL "$XVFB_PID" 2>/dev/null
	fi
	if [ "$OK" = 1 ] && [ "${KEEP_TMP:-0}" != 1 ]; then
		rm -rf "$TMP"
	else
		echo "ardour_editor_load: logs kept in $TMP" >&2
	fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- private HOME, the bundle scanned into Ardour's cache, the generator script -----------------------
export HOME=$TMP/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_DATA_HOME=$HOME/.local/share XDG_RUNTIME_DIR=$TMP/run
export SORVOLITH_UPDATES_URL=http://127.0.0.1:9/updates.json
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset VST3_PATH
cp "$HERE/scripts/talk_generator.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"
B=$HOME/.vst3/$(basename "$BUNDLE")
cp -rL "$BUNDLE" "$B" || die 3 "cannot copy bundle"
find "$B" -exec touch -h -d '-1 hour' {} +
touch "$XDG_CONFIG_HOME/ardour7/.a7"
cat > "$XDG_CONFIG_HOME/ardour7/config" <<XML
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
XML
log "scanning $B"
LD_LIBRARY_PATH=/usr/lib/ardour7 ARDOUR_DATA_PATH=/usr/share/ardour7 \
ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH=/usr/lib/ardour7 \
	timeout -k 5 180 "$SCANNER" -f -v "$B" > "$TMP/scan.log" 2>&1
CACHE=$(ls "$XDG_CACHE_HOME"/ardour7/vst/*.v3i 2>/dev/null | head -1)
[ -n "$CACHE" ] || die 3 "ardour-vst3-scanner produced no cache file (see $TMP/scan.log)"
PLUGIN=$(grep -o '<VST3Info uid="[^"]*" name="[^"]*"' "$CACHE" | head -1 | sed 's/.* name="\([^"]*\)"/\1/')
[ -n "$PLUGIN" ] || die 3 "no plug-in class in $CACHE"

# make_session DIR [silent1]: the session in DIR (Talk1 silent with silent1); it becomes $SESSION, and
# WINDOW_NAME holds its editors' window names.
declare -a WINDOW_NAME
make_session () {
	SESSION=$1
	local log=$SESSION.log k rid pid
	timeout -k 5 300 ardour7-lua "$HERE/load_session.lua" "$SESSION" load "$PLUGIN" ${2:-} > "$log" 2>&1
	grep -q '^HARNESS: saved' "$log" && [ -f "$SESSION/load.ardour" ] \
		|| { tail -20 "$log" >&2; die 3 "session creation failed (see $log)"; }
	for k in 1 2 3; do
		read -r rid pid < <(sed -n "s/^HARNESS: track $k //p" "$log")
		WINDOW_NAME[$k]="P-$rid-$pid"
	done
	cp "$SESSION/load.ardour" "$SESSION.pristine"
}
make_session "$TMP/session"

# The session file asks Ardour to reopen the editors of the first N tracks at load, as if they were left
# open when it was saved.
session_with_editors () {
	local n=$1 extra="" k
	for k in $(seq 1 "$n"); do
		extra="$extra      <Window name=\"${WINDOW_NAME[$k]}\" visible=\"1\" custom-ui=\"1\" x-off=\"0\" y-off=\"0\"/>\n"
	done
	cp "$SESSION.pristine" "$SESSION/load.ardour"
	[ "$n" -gt 0 ] && sed -i "s#^</Session>#  <Extra>\n    <UI>\n$extra    </UI>\n  </Extra>\n</Session>#" "$SESSION/load.ardour"
	return 0
}

# --- Xvfb, once for all runs ----------------------------------------------------------------------------
{ exec 8<>/tmp/.sorvo-xvfb-start.lock; } 2>/dev/null || exec 8</tmp/.sorvo-xvfb-start.lock
flock 8
DISP=
for n in $(seq "${DISPLAY_BASE:-77}" $(( ${DISPLAY_BASE:-77} + 40 ))); do
	[ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
	: > "$TMP/display"
	Xvfb ":$n" -displayfd 3 -screen 0 "$SCREEN" -nolisten tcp -noreset 3> "$TMP/display" 8>&- > "$TMP/xvfb.log" 2>&1 &
	XVFB_PID=$!
	for _ in $(seq 1 240); do [ -s "$TMP/display" ] && break; kill -0 "$XVFB_PID" 2>/dev/null || break; sleep 0.25; done
	if [ -s "$TMP/display" ] && kill -0 "$XVFB_PID" 2>/dev/null; then DISP=$n; break; fi
	kill -KILL "$XVFB_PID" 2>/dev/null; XVFB_PID=
done
exec 8>&-
[ -n "$DISP" ] || die 4 "Xvfb did not start (see $TMP/xvfb.log)"
export DISPLAY=:$DISP
log "Xvfb on $DISPLAY"

# --- one Ardour run ---------------------------------------------------------------------------------
MAIN= ; declare -a PLUGWIN
# start_ardour N: Ardour on the session with the editors of the first N tracks open, transport rolling.
start_ardour () {
	local n=$1 run=$2
	session_with_editors "$n"
	ARDOUR_TRY_AUTOSTART_ENGINE=1 setsid ardour --no-announcements --no-splash "$SESSION/load.ardour" \
		> "$TMP/ardour-$run.log" 2>&1 &
	ARDOUR_PID=$!
	sleep 0.5
	[ "$(ps -o pgid= -p "$ARDOUR_PID" 2>/dev/null | tr -d ' ')" = "$ARDOUR_PID" ] \
		|| die 5 "could not start Ardour in its own process group"
	local deadline=$(( $(date +%s) + EDITOR_TIMEOUT )) k
	MAIN=
	PLUGWIN=()
	while [ "$(date +%s)" -lt "$deadline" ]; do
		kill -0 "$ARDOUR_PID" 2>/dev/null || { tail -15 "$TMP/ardour-$run.log" >&2; die 5 "Ardour exited early ($run)"; }
		MAIN=$(xdotool search --onlyvisible --name '^load - Ardour' 2>/dev/null | head -1)
		local found=0
		for k in $(seq 1 "$n"); do
			PLUGWIN[$k]=$(xdotool search --onlyvisible --name "^Talk$k: " 2>/dev/null | head -1)
			[ -n "${PLUGWIN[$k]}" ] && found=$(( found + 1 ))
		done
		[ -n "$MAIN" ] && [ "$found" -eq "$n" ] && break
		sleep 0.5
	done
	[ -n "$MAIN" ] || { xwininfo -root -children | grep '^ *0x' | grep -v 'has no name' >&2; die 6 "Ardour's main window never appeared ($run)"; }
	for k in $(seq 1 "$n"); do
		[ -n "${PLUGWIN[$k]}" ] || die 6 "the editor of Talk$k never appeared ($run)"
		# Side by side to the right of Ardour's window (no window manager places them).
		xdotool windowmove "${PLUGWIN[$k]}" $(( 1950 + (k - 1) * 40 )) $(( (k - 1) * 480 )) 2>/dev/null
	done
	# Roll the transport: the space bar in Ardour's main window.
	xdotool windowraise "$MAIN" 2>/dev/null
	xdotool windowfocus --sync "$MAIN" 2>/dev/null
	xdotool key --window "$MAIN" space 2>/dev/null
	xdotool key space 2>/dev/null
	sleep "$SETTLE"
	log "run $run: Ardour pid $ARDOUR_PID, main window $MAIN, $n editor(s) open"
}

# cpu_over SECONDS: Ardour's CPU (all threads) over the interval, % of one core.
cpu_over () {
	local s=$1 hz a b
	hz=$(getconf CLK_TCK)
	a=$(awk '{print $14+$15}' "/proc/$ARDOUR_PID/stat")
	sleep "$s"
	b=$(awk '{print $14+$15}' "/proc/$ARDOUR_PID/stat")
	awk -v a="$a" -v b="$b" -v s="$s" -v hz="$hz" 'BEGIN{printf "%.1f", (b-a)/hz/s*100}'
}

# repaints: whether Ardour's main window changes between two shots SHOT_GAP apart (a few tries).
repaints () {
	local run=$1 i diff
	for i in $(seq 1 "$REPAINT_TRIES"); do
		import -window "$MAIN" "$OUTDIR/ardour-$run-a.png" 2>/dev/null || continue
		sleep "$SHOT_GAP"
		import -window "$MAIN" "$OUTDIR/ardour-$run-b.png" 2>/dev/null || continue
		diff=$(compare -metric AE "$OUTDIR/ardour-$run-a.png" "$OUTDIR/ardour-$run-b.png" null: 2>&1 | awk '{print $1}')
		log "run $run: $diff pixels of Ardour's window changed in ${SHOT_GAP}s (try $i)"
		case "$diff" in ''|*[!0-9.e+]*) continue ;; esac
		awk -v d="$diff" 'BEGIN{exit !(d > 0)}' && return 0
	done
	return 1
}

if [ "$MODE" = measure ]; then
	start_ardour 0 none
	CPU_NONE=$(cpu_over "$MEASURE_S"); log "no editor open: $CPU_NONE %"
	stop_ardour
	start_ardour 1 one
	CPU_OPEN=$(cpu_over "$MEASURE_S"); log "one editor open: $CPU_OPEN %"
	import -window "${PLUGWIN[1]}" "$OUTDIR/editor-open.png" 2>/dev/null
	python3 "$HERE/close_window.py" "${PLUGWIN[1]}"
	sleep "$SETTLE"
	xdotool search --onlyvisible --name "^Talk1: " >/dev/null 2>&1 && log "warning: the editor's window is still visible"
	CPU_HIDDEN=$(cpu_over "$MEASURE_S"); log "editor closed (hidden): $CPU_HIDDEN %"
	stop_ardour
fi
start_ardour 2 two
REPAINT=no
repaints two && REPAINT=yes
CPU_TWO=$(cpu_over "$MEASURE_S")
stop_ardour
if [ "$MODE" = measure ]; then
	# The same session with Talk1 silent and its editor open.
	make_session "$TMP/session-silent" silent1
	start_ardour 1 silent
	CPU_SILENT=$(cpu_over "$MEASURE_S"); log "one editor open on a silent track: $CPU_SILENT %"
	import -window "${PLUGWIN[1]}" "$OUTDIR/editor-silent.png" 2>/dev/null
	stop_ardour
fi

if [ "$MODE" = measure ]; then
	echo "Ardour CPU over ${MEASURE_S}s, % of one core (llvmpipe, 1x, three talking tracks, transport rolling):"
	echo "  no editor open:            $CPU_NONE"
	echo "  one editor open:           $CPU_OPEN   (above none: $(awk -v a="$CPU_OPEN" -v b="$CPU_NONE" 'BEGIN{printf "%+.1f", a-b}'))"
	echo "  after its window closed:   $CPU_HIDDEN   (above none: $(awk -v a="$CPU_HIDDEN" -v b="$CPU_NONE" 'BEGIN{printf "%+.1f", a-b}'))"
	echo "  two editors open:          $CPU_TWO"
	echo "  one editor open, its track silent (Talk2 and Talk3 talking): $CPU_SILENT   (above none: $(awk -v a="$CPU_SILENT" -v b="$CPU_NONE" 'BEGIN{printf "%+.1f", a-b}'))"
	echo "Ardour's window repaints with two editors open: $REPAINT (screenshots in $OUTDIR)"
fi
[ "$REPAINT" = yes ] || die 1 "Ardour's main window did not change in ${REPAINT_TRIES} tries of ${SHOT_GAP}s with two editors open"
OK=1
[ "$MODE" = measure ] && [ -z "${3:-}" ] && KEEP_TMP=1
log "done"
exit 0
