#!/usr/bin/env bash
# Runs corvane-render as a user would: good renders produce a WAV and a summary line; bad input
# gets one clear line, a non-zero exit and no file under the output name.
set -u
render=$1
source "$(dirname "$0")/script_test.sh"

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

# Byte offset of a WAV file's sample data (just past the "data" chunk header).
data_offset() { echo $(( $(grep -obUaF data "$1" | head -n 1 | cut -d: -f1) + 8 )); }

# --tail renders on past the last bar: 0.5 s more is 24000 more stereo 16-bit frames at 48 kHz,
# and with the transport stopped the echoes of "Dub Stabs" still sound there.
"$render" --kit-name "dub stabs" --bars 1 --tail 0 --out "$dir/dry.wav" >/dev/null || fail "tail 0"
"$render" --kit-name "dub stabs" --bars 1 --tail 0.5 --out "$dir/tail.wav" >/dev/null || fail "tail 0.5"
[ $(( $(stat -c %s "$dir/tail.wav") - $(stat -c %s "$dir/dry.wav") )) -eq 96000 ] || fail "--tail 0.5 did not add 0.5 s"
loudest=$(tail -c 96000 "$dir/tail.wav" | od -An -v -t d2 | tr -s ' ' '\n' | awk '{ v = $1 < 0 ? -$1 : $1; if (v > m) m = v } END { print m + 0 }')
[ "$loudest" -gt 100 ] || fail "the tail is silent (largest value $loudest): nothing rang out"

# --automate moves the crossfader over the render: scene B's filters and sends change the sound.
"$render" --kit-name "crossfader dub" --bars 1 --tail 0 --out "$dir/a.wav" >/dev/null || fail "crossfader dub"
"$render" --kit-name "crossfader dub" --bars 1 --tail 0 --automate xfade=0:1 --automate t1_cutoff=1:0.5 \
    --out "$dir/morph.wav" >/dev/null || fail "--automate"
cmp -s "$dir/a.wav" "$dir/morph.wav" && fail "--automate xfade=0:1 changed nothing"
"$render" --kit-name "crossfader dub" --bars 1 --tail 0 --automate xfade=0:0 --out "$dir/a2.wav" >/dev/null
cmp -s "$dir/a.wav" "$dir/a2.wav" || fail "a move from 0 to 0 is not the unmoved render (or renders are not repeatable)"

# 16-bit output is rounded with triangular dither: against the float render of the same kit the
# error has no offset (truncation gives -0.5 step) and an RMS near 0.5 step (plain rounding
# gives 0.29, truncation 0.58).
"$render" --kit 3 --bars 1 --tail 0 --bits 32 --out "$dir/float.wav" >/dev/null || fail "32-bit render"
paste <(od -An -v -t d2 -j "$(data_offset "$dir/kit3.wav")" -N 371612 "$dir/kit3.wav" | tr -s ' ' '\n' | grep .) \
      <(od -An -v -t f4 -j "$(data_offset "$dir/float.wav")" -N 743224 "$dir/float.wav" | tr -s ' ' '\n' | grep .) \
    > "$dir/pairs" || fail "could not read the renders back"
stats=$(awk '$2 < 0.99 && $2 > -0.99 { e = $1 - $2 * 32768; s += e; q += e * e; n++ }
             END { if (n > 0) printf "%d %.4f %.4f", n, s / n, sqrt (q / n) }' "$dir/pairs")
read -r count mean rms <<< "$stats"
[ "${count:-0}" -gt 100000 ] || fail "too few samples compared: $stats"
awk -v m="${mean:-9}" -v r="${rms:-9}" 'BEGIN { exit !(m > -0.05 && m < 0.05 && r > 0.4 && r < 0.6) }' \
    || fail "16-bit error has mean $mean and RMS $rms steps: not TPDF-dithered rounding"

# --stems: each track on its own output and the main output with the delay and reverb returns,
# from one render, the same length; together they are the mix (up to the order of the sums).
"$render" --kit-name "dub stabs" --bars 1 --tail 0.5 --bits 32 --out "$dir/mix.wav" >/dev/null || fail "mix for stems"
summary=$("$render" --kit-name "dub stabs" --bars 1 --tail 0.5 --bits 32 --stems "$dir/stems") || fail "--stems"
printf '%s' "$summary" | grep -q "main.wav and track1.wav .. track3.wav" || fail "stems summary: $summary"
for stem in main track1 track2 track3; do
    [ "$(stat -c %s "$dir/stems/$stem.wav")" -eq "$(stat -c %s "$dir/mix.wav")" ] \
        || fail "$stem.wav is not as long as the mix"
done
floats() { od -An -v -t f4 -j "$(data_offset "$1")" "$1" | tr -s ' ' '\n' | grep .; }
worst=$(paste <(floats "$dir/mix.wav") <(floats "$dir/stems/main.wav") <(floats "$dir/stems/track1.wav") \
              <(floats "$dir/stems/track2.wav") <(floats "$dir/stems/track3.wav") \
        | awk '{ e = $1 - ($2 + $3 + $4 + $5); if (e < 0) e = -e; if (e > w) w = e; if ($2 != 0) echoes = 1 }
               END { printf "%.9f %d", w, echoes }')
read -r difference echoes <<< "$worst"
awk -v d="$difference" 'BEGIN { exit !(d < 0.000001) }' || fail "the stems do not add up to the mix: $difference"
[ "$echoes" = 1 ] || fail "main.wav has no echoes of the tracks"

# --midi-out: the sequencer's hits as a standard MIDI file, beside the audio or on its own.
summary=$("$render" --kit-name "ratchet rolls" --bars 2 --midi-out "$dir/rolls.mid" --out "$dir/rolls.wav") \
    || fail "--midi-out with --out"
printf '%s' "$summary" | grep -q "rolls.wav, .*rolls.mid: " || fail "MIDI summary: $summary"
[ "$(head -c 4 "$dir/rolls.mid")" = "MThd" ] || fail "rolls.mid is not a MIDI file"
"$render" --kit-name "ratchet rolls" --bars 2 --midi-out "$dir/alone.mid" >/dev/null || fail "--midi-out alone"
cmp -s "$dir/rolls.mid" "$dir/alone.mid" || fail "the MIDI file depends on whether audio was written"

expect_error "unknown parameter" "t1_cutoff" --param t1_cutof=0.3 --out "$dir/out.wav"
expect_error "unknown automated parameter" "xfade" --automate xfad=0:1 --out "$dir/out.wav"
expect_error "automation without a range" "ID=FROM:TO" --automate xfade=0.5 --out "$dir/out.wav"
expect_error "automation beyond 1" "normalised" --automate xfade=0:2 --out "$dir/out.wav"
expect_error "negative tail" "--tail" --tail -1 --out "$dir/out.wav"
expect_error "kit out of range" "--kit" --kit 13 --out "$dir/out.wav"
expect_error "unknown kit name" "no kit named" --kit-name "Nope" --out "$dir/out.wav"
expect_error "missing sample file" "Can't read" --sample "1=$dir/none.wav" --out "$dir/out.wav"
expect_error "not a preset" "not a Corvane preset" --preset "$dir/note.mid" --out "$dir/out.wav"
XDG_DATA_HOME="$dir/data" expect_error "unknown preset name" "nor a preset of that name" \
    --preset "Nothing Saved" --out "$dir/out.wav"
expect_error "no output" "--out FILE.wav, --stems DIR or --midi-out FILE.mid" --kit 1
expect_error "bad bits" "--bits" --bits 8 --out "$dir/out.wav"

finish
