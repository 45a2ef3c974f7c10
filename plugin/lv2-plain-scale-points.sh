#!/usr/bin/env bash
# JUCE 7.0.5 writes an LV2 parameter's scale points as normalised values (0 to 1) while the
# parameter's range and every value the host sends are plain (SLICES 1 to 64, a filter type 0
# to 2): a host's menu entry "HP" would send 1, which is "BP". Rewrites each scale point of the
# bundle's dsp.ttl as the plain value it stands for, minimum + value x (maximum - minimum),
# rounded: every parameter with scale points steps in whole units.
#     lv2-plain-scale-points.sh <bundle folder>
set -euo pipefail
ttl="${1:?bundle folder}/dsp.ttl"
awk '
    /^plug:/ { low = 0; high = 1 }
    /^\tlv2:minimum / { low = $2 + 0 }
    /^\tlv2:maximum / { high = $2 + 0 }
    /^\t\trdf:value / {
        v = low + $2 * (high - low)
        printf "\t\trdf:value %d ;\n", (v < 0 ? v - 0.5 : v + 0.5)
        next
    }
    { print }
' "$ttl" > "$ttl.plain"
mv "$ttl.plain" "$ttl"
