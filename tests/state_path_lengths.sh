#!/usr/bin/env bash
# Runs the state tests from folders whose full paths are every length from 20 to 120 characters.
# The tests embed their temporary folder's path in the states they save, so its length moves
# which bytes their mutations hit; a fault that shows at one length must not hide at another.
#   tests/state_path_lengths.sh <corvane_tests> [first length] [last length]
set -euo pipefail
tests=$(realpath "$1")
first=${2:-20}
last=${3:-120}
root=$(mktemp -d /tmp/cv.XXXXXX)
trap 'rm -rf "$root"' EXIT

failed=()
for length in $(seq "$first" "$last"); do
    # Segments of "/d..." of at most 41 characters, none shorter than 2.
    dir=$root
    left=$(( length - ${#root} ))
    while [ "$left" -gt 0 ]; do
        take=$(( left > 41 ? 41 : left ))
        [ $(( left - take )) -eq 1 ] && take=$(( take - 1 ))
        dir="$dir/$(head -c $(( take - 1 )) /dev/zero | tr '\0' d)"
        left=$(( left - take ))
    done
    [ ${#dir} -eq "$length" ] || { echo "cannot make a path of $length characters" >&2; exit 2; }
    mkdir -p "$dir"
    if (cd "$dir" && HOME=$PWD TMPDIR=$PWD "$tests" --gtest_filter='StateTest.*' --gtest_brief=1 >"$dir.log" 2>&1); then
        echo "path length $length: passed"
    else
        echo "path length $length: FAILED"; tail -20 "$dir.log"
        failed+=("$length")
    fi
done
[ ${#failed[@]} -eq 0 ] || { echo "failed at path lengths: ${failed[*]}" >&2; exit 1; }
echo "state tests passed at every path length from $first to $last"
