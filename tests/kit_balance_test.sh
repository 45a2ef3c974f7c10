#!/usr/bin/env bash
# "Frozen Stabs" as a mix: its frozen stab (track 2) sits within 6 dB of integrated loudness of
# its drums (tracks 1 and 3), rendered as `make run` renders the kit and measured by
# corvane-measure (ITU-R BS.1770 loudness).
set -u
render=$1
measure=$2
source "$(dirname "$0")/script_test.sh"

common=(--kit-name "frozen stabs" --bpm 124 --bars 4)
"$render" "${common[@]}" --param t1_mute=1 --param t3_mute=1 --out "$dir/stab.wav" >/dev/null || fail "stab render"
"$render" "${common[@]}" --param t2_mute=1 --out "$dir/drums.wav" >/dev/null || fail "drums render"

# The loudness column of each file's row.
loudness() { "$measure" "$dir/$1.wav" | awk -v f="$1.wav" '$1 == f { print $5 }'; }
stab=$(loudness stab)
drums=$(loudness drums)
echo "stab $stab LUFS, drums $drums LUFS"
awk -v s="${stab:-x}" -v d="${drums:-x}" 'BEGIN { x = s - d; exit !(s ~ /^-[0-9.]+$/ && d ~ /^-[0-9.]+$/ && x <= 6 && x >= -6) }' \
    || fail "the stab ($stab LUFS) is not within 6 dB of the drums ($drums LUFS)"

finish
