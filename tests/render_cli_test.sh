#!/usr/bin/env bash
# Runs corvane-render as a user would: good renders produce a WAV and a summary line; bad input
# gets one clear line, a non-zero exit and no file under the output name.
set -u
render=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_error() {
    local what=$1 pattern=$2; shift 2
    local out
    out=$("$render" "$@" 2>&1 >/dev/null)
    local status=$?
    [ $status -ne 0 ] || fail "$what: exit status 0"
    [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "$what: expected one line, got: $out"
    printf '%s' "$out" | grep -q -- "$pattern" || fail "$what: '$out' does not mention '$pattern'"
    [ ! -e "$dir/out.wav" ] || fail "$what: left $dir/out.wav behind"
    ls -A "$dir" | grep -q part && fail "$what: left a partial file"
}

# A kit by number and by name, mono and 24-bit.
summary=$("$render" --kit 3 --bars 1 --out "$dir/kit3.wav") || fail "kit 3 did not render"
printf '%s' "$summary" | grep -q "peak" || fail "no summary line: $summary"
[ "$(head -c 4 "$dir/kit3.wav")" = "RIFF" ] || fail "kit 3 is not a WAV file"
"$render" --kit-name "dub stabs" --bars 1 --mono --bits 24 --out "$dir/dub.wav" >/dev/null || fail "kit by name"
[ -s "$dir/dub.wav" ] || fail "kit by name wrote nothing"

# A user sample on track 2 with a parameter, then the same through a MIDI file.
"$render" --kit 2 --bars 1 --sample "2=$dir/kit3.wav" --param t2_cutoff=0.5 --out "$dir/user.wav" >/dev/null \
    || fail "user sample render"
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\14\0\220\44\100\140\200\44\0\0\377\57\0' > "$dir/note.mid"
summary=$("$render" --bars 1 --midi "$dir/note.mid" --out "$dir/midi.wav") || fail "MIDI render"
printf '%s' "$summary" | grep -q "peak -inf" && fail "the MIDI note made no sound: $summary"

expect_error "unknown parameter" "t1_cutoff" --param t1_cutof=0.3 --out "$dir/out.wav"
expect_error "kit out of range" "--kit" --kit 13 --out "$dir/out.wav"
expect_error "unknown kit name" "no kit named" --kit-name "Nope" --out "$dir/out.wav"
expect_error "missing sample file" "Can't read" --sample "1=$dir/none.wav" --out "$dir/out.wav"
expect_error "not a preset" "not a Corvane preset" --preset "$dir/note.mid" --out "$dir/out.wav"
expect_error "no output" "--out" --kit 1
expect_error "bad bits" "--bits" --bits 8 --out "$dir/out.wav"

if [ $failures -eq 0 ]; then
    echo "1 passed, 0 failed"
else
    echo "0 passed, 1 failed"
    exit 1
fi
