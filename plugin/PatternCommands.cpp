// Commands that rewrite one track's pattern as a whole: clear, copy, paste, undo and the two
// dice rolls. Message thread; the audio thread keeps playing while every field is rewritten
// atomically.
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

// The rand48 generator: only the low 48 bits of the state matter, a draw is bits 16..47.
struct Rand48
{
    // Bits 48 and up fill with overflow from the multiply but never affect a draw, because carries
    // only move upwards and drawOf cuts them off.
    uint64_t x;

    static uint64_t advance (uint64_t s) { return s * 0x5DEECE66DULL + 11u; }
    static uint32_t drawOf (uint64_t s) { return (uint32_t) (s >> 16); }

    uint32_t next() { return drawOf (x = advance (x)); }
    // The draw one step ahead, leaving the state where it is.
    uint32_t peek() const { return drawOf (advance (x)); }
    // Moves two steps on (skipping a peeked draw) and returns the draw there.
    uint32_t skipPeeked() { return drawOf (x = advance (advance (x))); }
};

// The largest draws divide to a double just under 1 that rounds up to 1.0f as a float, so the cap
// keeps the result in 0 to below 1.
float unit (uint32_t d) { return std::min ((float) ((double) d / 4294967296.0), 0.9999999f); }

// Scales the draw to 0..n-1 by its high bits, without a modulo: for n = 6, a draw of 0x80000000
// gives 3.
int below (uint32_t d, int n) { return (int) (((uint64_t) d * (uint64_t) n) >> 32); }

constexpr int kReverseSlot = 3;
constexpr int kPitchSlot = 0;
constexpr float kOctaveUp = 0.75f;
constexpr float kOctaveDown = 0.25f;

} // namespace

// Holds one entry per track, so each new edit replaces the last. It must run before the edit, and
// t must already be in range.
void CorvaneProcessor::rememberForUndo (int t)
{
    undo[t].copyFrom (pattern.tracks[t]);
    undoValid[t] = true;
}

void CorvaneProcessor::clearTrack (int t)
{
    rememberForUndo (t);
    pattern.tracks[t].clear();
    presetIndex = -1;
}

void CorvaneProcessor::copyTrack (int t)
{
    clipboard.copyFrom (pattern.tracks[t]);
    clipboardValid = true;
}

// With nothing copied it returns before rememberForUndo, so the track's undo entry survives. All
// tracks share the clipboard, so a copy can go to another track.
bool CorvaneProcessor::pasteTrack (int t)
{
    if (! clipboardValid)
        return false;
    rememberForUndo (t);
    pattern.tracks[t].copyFrom (clipboard);
    presetIndex = -1;
    return true;
}

bool CorvaneProcessor::undoTrack (int t)
{
    if (! undoValid[t])
        return false;
    // A swap, so a second undo redoes the edit.
    auto swap = std::make_unique<cv::TrackPattern>();
    swap->copyFrom (pattern.tracks[t]);
    pattern.tracks[t].copyFrom (undo[t]);
    undo[t].copyFrom (*swap);
    return true;
}

// Rolls new hits for the steps within the sequence length; steps beyond it stay as they are. Draws
// come from one sequence, so adding or reordering one changes everything rolled after it.
void CorvaneProcessor::dice (int t)
{
    t = std::clamp (t, 0, cv::kNumTracks - 1);
    rememberForUndo (t);

    // The counter makes two rolls within the same millisecond start from different seeds.
    Rand48 rng { (uint64_t) (++diceCounter) * 7919u + millis() };
    int32_t bounds[cv::kMaxSlices + 1];
    const int slices = slicesFor (t, bounds);
    // Decodes to 1..64 steps: a value of 0.238 gives 15, hence 16 steps.
    const int len = std::clamp ((int) std::lround (trackParams[t][cv::tp::seqLen]->getValue() * 63.0f), 0, 63) + 1;

    auto& steps = pattern.tracks[t].steps;
    // One active step within the length is enough to keep the rhythm; only an empty pattern gets
    // new on and off states.
    bool keep = false;
    for (int i = 0; i < len; ++i)
        keep = keep || steps[i].on.load();

    for (int i = 0; i < len; ++i)
    {
        auto& s = steps[i];
        const bool onBeat = i % 4 == 0;
        if (! keep)
        {
            // Strong downbeats, sparser eighths, sparser still on the odd sixteenths.
            const float p = onBeat ? 0.85f : (i % 2 == 1 ? 0.3f : 0.45f);
            s.on = unit (rng.next()) < p;
        }
        if (! s.on.load())
            continue;

        // Seven times in ten the slice follows the step, so step 10 of a sample with 8 slices
        // plays slice 2; otherwise it is a random one.
        s.slice = unit (rng.next()) < 0.7f ? i % slices : below (rng.next(), slices);

        const uint32_t a = rng.next();
        if (onBeat)
        {
            s.vel = 110 + below (a, 18);
            s.retrig = 1;
            s.chance = 100;
        }
        else
        {
            const bool soft = unit (a) < 0.25f;
            // Soft hits land on 55..79 and the others on 85..114, all below the downbeats'
            // 110..127 except for a small overlap.
            s.vel = soft ? 55 + below (rng.next(), 25) : 85 + below (rng.next(), 30);
            s.retrig = unit (rng.next()) < 0.12f ? 2 + below (rng.next(), 3) : 1;
            s.chance = unit (rng.next()) < 0.1f ? 50 + 5 * below (rng.next(), 6) : 100;
        }

        s.clearLocks();
        if (unit (rng.peek()) < 0.08f)
            s.writeLock (kReverseSlot, 1.0f);
        // Runs whether or not the reverse lock was written, stepping past the peeked draw so the
        // two locks are decided by different draws.
        if (unit (rng.skipPeeked()) < 0.05f)
        {
            rng.next();
            s.writeLock (kPitchSlot, (rng.x >> 46) & 1u ? kOctaveUp : kOctaveDown);
        }
    }
    presetIndex = -1;
}

// The gesture lets a host record the change as one complete edit, as if a control had been moved
// by hand.
void CorvaneProcessor::setTrackParamAsHost (int t, int index, float value)
{
    auto* p = trackParams[t][index];
    p->beginChangeGesture();
    p->setValueNotifyingHost (std::clamp (value, 0.0f, 1.0f));
    p->endChangeGesture();
}

// Changes parameters only, not the pattern, so it leaves the track's undo entry alone.
void CorvaneProcessor::diceGrain (int t)
{
    t = std::clamp (t, 0, cv::kNumTracks - 1);
    Rand48 rng { (uint64_t) (++diceCounter) * 104729u + millis() };

    const float h = unit (rng.next());
    float scan = 0.5f; // frozen
    if (h >= 0.3f)
    {
        const float m = unit (rng.next());
        // Three bands, each stretched by m: 0.57..0.70, 0.80..0.88 or 0.22..0.43, chosen with odds
        // of 30, 20 and 20 percent; the remaining 30 percent stay at 0.5.
        scan = h < 0.6f ? 0.57f + 0.13f * m : h < 0.8f ? 0.8f + 0.08f * m : 0.22f + 0.21f * m;
    }
    // Only peeked here and used for the detune further down; the skipPeeked for the grain size
    // must be the next draw, or both would share one value.
    const float d = unit (rng.peek());

    namespace tp = cv::tp;
    setTrackParamAsHost (t, tp::grain, 1.0f);
    setTrackParamAsHost (t, tp::grSize, 0.3f + 0.55f * unit (rng.skipPeeked()));
    setTrackParamAsHost (t, tp::grDensity, 0.35f + 0.5f * unit (rng.next()));
    const float a = unit (rng.next());
    const float b = unit (rng.next());
    setTrackParamAsHost (t, tp::grSpray, a < 0.3f ? 0.1f * b : 0.15f + 0.55f * b);
    setTrackParamAsHost (t, tp::grScan, scan);
    float detune = 0.0f;
    if (d >= 0.5f)
    {
        const float w = unit (rng.next());
        // Half the rolls have no detune, 30 percent get 0.05..0.20 and 20 percent 0.25..0.50.
        detune = d < 0.8f ? 0.05f + 0.15f * w : 0.25f + 0.25f * w;
    }
    setTrackParamAsHost (t, tp::grDetune, detune);
    setTrackParamAsHost (t, tp::grSpread, 0.2f + 0.7f * unit (rng.next()));
    const float c = unit (rng.next());
    setTrackParamAsHost (t, tp::grShape, c < 0.3f ? 0.5f : 0.2f + 0.6f * unit (rng.next()));
    presetIndex = -1;
}
