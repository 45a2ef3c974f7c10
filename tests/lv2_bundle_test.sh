#!/usr/bin/env bash
# The LV2 bundle as a host reads it: every scale point lies inside its parameter's range (a host's
# menu entry sends its value as it stands), stepped parameters list each of their values, and
# each parameter belongs to its group ("Track 1" to "Track 3", "Global").
#     lv2_bundle_test.sh <bundle folder>
set -euo pipefail
ttl="${1:?bundle folder}/dsp.ttl"
[ -f "$ttl" ] || { echo "no $ttl"; exit 1; }

awk '
    function fail(why) { print why; failures++ }
    /^plug:[a-zA-Z0-9_]+$/ { name = substr($1, 6); low = ""; high = ""; points[name] = ""; next }
    /^\tpg:group / { group[name] = $2 }
    /a lv2:OutputPort , lv2:AudioPort/ { audioOut++ }
    /^\tlv2:minimum / { low = $2 + 0 }
    /^\tlv2:maximum / { high = $2 + 0 }
    /^\t\trdfs:label / { label = $0; sub(/^\t\trdfs:label "/, "", label); sub(/" ;$/, "", label) }
    /^\t\trdf:value / {
        v = $2 + 0
        if (v < low || v > high) fail(name ": scale point \"" label "\" at " v ", outside " low " to " high)
        points[name] = points[name] label "=" v ";"
    }
    END {
        if (points["t1_fType"] != "LP=0;BP=1;HP=2;") fail("t1_fType scale points: " points["t1_fType"])
        if (points["t2_reverse"] != "Off=0;On=1;") fail("t2_reverse scale points: " points["t2_reverse"])
        n = split(points["t3_slices"], slices, ";") - 1
        if (n != 64 || slices[1] != "1=1" || slices[47] != "47=47" || slices[64] != "64=64")
            fail("t3_slices scale points: " n " of them, " slices[1] " ... " slices[64])
        if (split(points["t1_pitch"], pitch, ";") - 1 != 49 || pitch[1] != "-24 st=-24") fail("t1_pitch scale points")
        if (points["t1_cutoff"] != "") fail("t1_cutoff has scale points")
        for (p in group)
        {
            want = p ~ /^t[123]_/ ? "plug:paramgroup_track" substr(p, 2, 1) : "plug:paramgroup_global"
            if (group[p] != want) fail(p " in " group[p] ", not " want)
            count++
        }
        if (count != 141) fail(count " parameters in groups, not 141")
        if (audioOut != 2) fail(audioOut " audio outputs: LV2 keeps its one stereo output")
        exit failures > 0
    }
' "$ttl"
echo "The LV2 bundle's scale points and groups are as a host needs them."
