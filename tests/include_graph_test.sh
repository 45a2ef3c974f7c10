#!/usr/bin/env bash
# The tree's floors only look down: samples/ <- engine/ <- plugin/ <- editor/ <- tools/, bench/,
# fuzz/ (an arrow: "may be included by"). A file includes only its own floor and those below.
# And the audio engine needs no JUCE module beyond what samples/SampleData.h brings
# (juce_core and juce_audio_basics), whatever it includes on the way.
#     include_graph_test.sh <source tree>
set -euo pipefail
cd "${1:?source tree}"

floor() {
    case "$1" in
        samples) echo 0 ;;
        engine) echo 1 ;;
        plugin) echo 2 ;;
        editor) echo 3 ;;
        tools | bench | fuzz) echo 4 ;;
        *) echo -1 ;;
    esac
}

failures=0
for dir in samples engine plugin editor tools bench fuzz; do
    own=$(floor "$dir")
    while IFS= read -r hit; do
        file=${hit%%:*}
        target=$(sed -E 's/.*#include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$hit")
        theirs=$(floor "$target")
        if [ "$theirs" -gt "$own" ]; then
            echo "$file includes $target/, a floor above its own: ${hit#*:}"
            failures=$((failures + 1))
        fi
    done < <(grep -rnE '^[[:space:]]*#include[[:space:]]*"[^/"]+/' "$dir" --include='*.h' --include='*.cpp' || true)
done

# Every JUCE module an engine file reaches through the tree's own headers.
declare -A seen=()
reach() {
    local file=$1
    [ -n "${seen[$file]:-}" ] && return 0
    seen[$file]=1
    local header
    while IFS= read -r header; do
        [ -f "$header" ] && reach "$header"
    done < <(sed -nE 's/^[[:space:]]*#include[[:space:]]*"([^"]+)".*/\1/p' "$file")
    sed -nE "s|^[[:space:]]*#include[[:space:]]*<(juce_[a-z_]+)/.*|\1 $file|p" "$file"
}
allowed="juce_core juce_audio_basics"
for file in engine/*.h engine/*.cpp; do
    seen=()
    while read -r module from; do
        if ! grep -qw "$module" <<<"$allowed"; then
            echo "$file reaches $module (through $from): the engine needs only $allowed"
            failures=$((failures + 1))
        fi
    done < <(reach "$file")
done

if [ "$failures" -gt 0 ]; then
    echo "$failures include(s) against the floors"
    exit 1
fi
echo "The includes run one way."
