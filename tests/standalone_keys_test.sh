#!/usr/bin/env bash
# The standalone app played without a mouse, with real X key presses on a virtual screen of its
# own: Tab to CUTOFF, Home and an arrow up, then Shift+Tab back to the SAVE key, Return, type a
# name and Return again; the saved preset holds the cutoff one step up from its lowest value and
# nothing else changed.
#   standalone_keys_test.sh APP PROBE
# APP is the built standalone app, PROBE corvane_standalone_probe (tests/standalone/Probe.cpp),
# which counts the Tab presses in the panel's own order and reads the saved preset.
set -u
app=$1
probe=$2
source "$(dirname "$0")/script_test.sh"
source "$(dirname "$0")/standalone_app.sh"

readonly preset="By Keys"

start_screen
"$probe" state >"$dir/before" || die "the probe cannot read a fresh instrument's state"
[ "$("$probe" param t1_cutoff)" = "1.0000" ] || die "a fresh instrument's cutoff is not fully open"
to_cutoff=$("$probe" tabs widget:cutoff) || die "the probe knows no CUTOFF stop"
to_save=$("$probe" tabs key:save) || die "the probe knows no SAVE stop"
start_app

# The window takes the X keyboard focus; while no control has the keys, the first Tab goes to
# the panel's first control.
xdotool windowfocus --sync "$window" 2>/dev/null || die "xdotool could not focus the window"
window_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ]; }
wait_for window_focused || die "the window never took the keyboard focus"

presses() { # key count: the key that many times
    local keys=()
    for _ in $(seq "$2"); do keys+=("$1"); done
    xdotool key --delay 30 "${keys[@]}" || die "xdotool could not press $1"
}
presses Tab "$to_cutoff"
xdotool key --delay 60 Home Up || die "xdotool could not press Home and Up"
presses shift+Tab $((to_cutoff - to_save))
xdotool key Return || die "xdotool could not press Return"
save_preset_named "$preset"
stop_app

# Home takes the cutoff to its lowest value and the arrow one hundredth of its range up.
cutoff=$("$probe" param t1_cutoff "$file") || die "the saved preset does not restore"
[ "$cutoff" = "0.0100" ] || fail "the cutoff was saved at $cutoff, expected 0.0100 (one step up from the lowest)"
"$probe" state "$file" >"$dir/after" || die "the saved preset does not restore"
changes=$(diff "$dir/before" "$dir/after" | grep '^>' | sed 's/^> //' | tr '\n' ' ')
[ -z "$changes" ] || fail "the keys changed [$changes] as well"

finish
