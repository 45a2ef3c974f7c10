#!/usr/bin/env bash
# The factory samples come from their generator alone: a run writes exactly the bytes in
# resources/ (which an earlier run wrote and the plug-in compiles in).
set -u
generator=$1
committed=$2
source "$(dirname "$0")/script_test.sh"

"$generator" "$dir" >/dev/null || { echo "FAIL: the generator failed"; exit 1; }
for name in break pulse hats stab texture; do
    cmp -s "$dir/$name.wav" "$committed/$name.wav" \
        || fail "resources/$name.wav is not what the generator writes"
done

finish
