#!/usr/bin/env bash
# The standalone app driven as a user would drive it, with real X input on a virtual screen of
# its own: click a step key and a mute key on the panel, save a preset through the SAVE key's
# dialog by typing its name, and check that the preset file holds that step and that mute.
#   standalone_test.sh APP PROBE
# APP is the built standalone app, PROBE corvane_standalone_probe (tests/standalone/Probe.cpp),
# which gives the layout's positions, the window's size and a preset's state. The app runs with
# a home and data folder of its own: the preset lands in a temporary folder, never the user's.
set -u
app=$1
probe=$2
source "$(dirname "$0")/script_test.sh"
source "$(dirname "$0")/standalone_app.sh"

readonly preset="Night Shift"

start_screen
"$probe" state >"$dir/before" || die "the probe cannot read a fresh instrument's state"
start_app

# Step 5 of track 1 (the top row of the grid), then the MUTE key of track 2.
grep -qx "t1.step5 off" "$dir/before" || die "step 5 of track 1 is already on in a fresh instrument"
grep -qx "t2.mute off" "$dir/before" || die "track 2 is already muted in a fresh instrument"
click step 0 4
click key mute2

# SAVE opens the save dialog; the name typed replaces the suggested one and Return saves.
click key save
save_preset_named "$preset"
stop_app

# The preset holds exactly the two changes the clicks made.
"$probe" state "$file" >"$dir/after" || die "the saved preset does not restore"
changes=$(diff "$dir/before" "$dir/after" | grep '^>' | sed 's/^> //' | tr '\n' ' ')
[ "$changes" = "t1.step5 on t2.mute on " ] || fail "the preset changed [$changes], expected [t1.step5 on t2.mute on]"

finish
