#!/usr/bin/env bash
# The factory samples come from their generator alone: a run writes exactly the bytes in
# resources/ (which an earlier run wrote and the plug-in compiles in).
set -u
generator=$1
committed=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

"$generator" "$dir" >/dev/null || { echo "FAIL: the generator failed"; exit 1; }
for name in break pulse hats stab texture; do
    cmp -s "$dir/$name.wav" "$committed/$name.wav" \
        || { echo "FAIL: resources/$name.wav is not what the generator writes"; failures=$((failures + 1)); }
done

if [ $failures -eq 0 ]; then
    echo "1 passed, 0 failed"
else
    echo "0 passed, 1 failed"
    exit 1
fi
