// The control pass: turns one track's normalised parameters into the values the renderers use.
// It runs every 16 samples and at each trigger, so the transcendental functions live here and
// not in the per-sample paths.
#include "engine/Dsp.h"
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cv
{

const double kLfoSyncBeats[kNumLfoDivisions] = {
    64.0, 32.0, 16.0, 8.0, 4.0, 3.0, 2.0, 1.5, 1.0, 0.75, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125
};

namespace
{
constexpr double kPiD = 3.14159265358979323846;
constexpr float kPi = (float) kPiD;
constexpr int kLfoPitchDest = 0;
constexpr int kLfoSliceDest = 3;

// LFO destinations, by the lfoDest choice; SLICE has no parameter of its own.
constexpr int kLfoDestParams[14] = {
    tp::pitch, tp::start, tp::length, -1, tp::cutoff, tp::reso, tp::drive,
    tp::level, tp::pan, tp::delay, tp::reverb, tp::grSize, tp::grDensity, tp::grSpray
};

int roundInt (float v) { return (int) roundHalfAway (v); }

int choiceIndex (float v, int count) { return std::clamp (roundInt (v * float (count - 1)), 0, count - 1); }

float clamp01 (float v) { return std::clamp (v, 0.0f, 1.0f); }

// base * range^v for the exponential knobs, held at base for negative values.
float expCurve (float base, float range, float v) { return v < 0.0f ? base : base * std::pow (range, std::min (v, 1.0f)); }

constexpr uint32_t kAllSceneValues = (1u << (kSceneTrackParamCount + kSceneGrainCount)) - 1u;

int lowestBit (uint32_t m) { return __builtin_ctz (m); }

// The exponential knobs of the control pass.
float lfoRateCurve (float v) { return expCurve (0.05f, 400.0f, v); }
float cutoffCurve (float v) { return expCurve (20.0f, 1000.0f, v); }
float grainSizeCurve (float v) { return expCurve (0.005f, 200.0f, v); }
float grainDensityCurve (float v) { return expCurve (2.0f, 100.0f, v); }

double semitoneRatio (float semis) { return std::exp2 (semis / 12.0); }

float lfoShapeValue (int shape, double p, float randomNow, float randomNext)
{
    switch (shape)
    {
        case 0: return (float) std::sin (2.0 * kPiD * p);
        case 1: return (float) (p < 0.25 ? 4.0 * p : p < 0.75 ? 2.0 - 4.0 * p : 4.0 * p - 4.0);
        case 2: return (float) (1.0 - 2.0 * p);
        case 3: return (float) (2.0 * p - 1.0);
        case 4: return p < 0.5 ? 1.0f : -1.0f;
        case 5: return randomNow;
        default:
        {
            const float w = (float) (0.5 - 0.5 * std::cos (kPiD * p));
            return randomNow + (randomNext - randomNow) * w;
        }
    }
}

// Scene morph of one value: each scene that holds the value pulls it toward its own.
float morph (float a, float b, float current, float x)
{
    const bool hasA = std::isfinite (a), hasB = std::isfinite (b);
    if (hasA && hasB) return a + (b - a) * x;
    if (hasA) return a + (current - a) * x;
    if (hasB) return current + (b - current) * x;
    return current;
}
} // namespace

namespace
{
// The filter envelope's sweep in octaves, from the envelope and the ENV knob.
float envelopeOctaves (float filterEnv, float fEnv) { return filterEnv * (2.0f * fEnv - 1.0f) * 6.0f; }

// Where the LFO goes, by the lfoDest choice.
int lfoDestination (const float* E) { return std::clamp (roundInt (E[tp::lfoDest] * 13.0f), 0, 13); }

// The LFO's signed depth: a signed square, so the middle of the knob is off.
float lfoAmount (float lfoDepth)
{
    const float depth = 2.0f * lfoDepth - 1.0f;
    return depth * std::abs (depth);
}

} // namespace

float Engine::liveRate (const Track& tr, Voice& v) const
{
    return (float) (v.pitchRatio (tr.pitchSemis + v.semis, semitoneRatio) * v.sample->sampleRate / sampleRate);
}

void Engine::followLive (Track& tr)
{
    const float* E = tr.params;
    for (auto& v : tr.voices)
    {
        if (! v.active || v.sample == nullptr)
            continue;
        // 12. Sounding voices follow the pitch live.
        v.rate = liveRate (tr, v);
        if (! v.grain)
            continue;
        // 14. A sounding cloud's window follows START and LENGTH live.
        const double span = v.sliceEnd - v.sliceStart;
        const double newStart = std::max (std::min (v.sliceStart + E[tp::start] * span, v.sliceEnd - 32.0), 0.0);
        const double newEnd = std::min (newStart + std::max ((v.sliceEnd - newStart) * E[tp::length], 32.0),
                                        (double) v.sample->length);
        if (newEnd > newStart + 2.0)
        {
            v.start = newStart;
            v.end = newEnd;
        }
    }
}

float Engine::lfoRandom (int track, int64_t cycle) const
{
    const uint32_t seed = pattern != nullptr ? (uint32_t) pattern->seed.load (std::memory_order_relaxed) : 1u;
    const uint32_t seedHash = seed * kSeedMultiplier;
    uint32_t trackKey = (uint32_t) track ^ 0x85EB4F37u;
    trackKey *= 0x7FEB352Du;
    trackKey ^= trackKey >> 15;
    trackKey *= 0x846CA68Bu;
    trackKey ^= trackKey >> 16;
    const uint32_t cycleKey = mix32 ((uint32_t) cycle * 0xC2B2AE3Du + 17u);
    return 2.0f * (float) (mix32 (trackKey ^ cycleKey ^ seedHash) >> 8) / 16777216.0f - 1.0f;
}

uint32_t Engine::heldSceneValues (int t) const
{
    auto held = [this] (int slot)
    {
        return std::isfinite (scenes->a[slot].load (std::memory_order_relaxed))
            || std::isfinite (scenes->b[slot].load (std::memory_order_relaxed));
    };
    uint32_t mask = 0;
    for (int j = 0; j < kSceneTrackParamCount; ++j)
        mask |= held (sceneTrackSlot (t, j)) ? 1u << j : 0u;
    for (int g = 0; g < kSceneGrainCount; ++g)
        mask |= held (sceneGrainSlot (t, g)) ? 1u << (kSceneTrackParamCount + g) : 0u;
    return mask;
}

float Engine::sceneMorph (int slot, float current, float x) const
{
    return morph (scenes->a[slot].load (std::memory_order_relaxed), scenes->b[slot].load (std::memory_order_relaxed),
                  current, x);
}

void Engine::decayFilterEnvelope (Track& tr, float fDecay, int n)
{
    const float tau = 4.0f * fDecay * fDecay * fDecay + 0.005f;
    tr.filterEnv *= tr.envDecay (-n / (tau * sampleRate), [] (double x) { return (float) std::exp (x); });
}

bool Engine::passesLeaveVoices (Track& tr)
{
    // Between triggers a pass changes a plain voice through its rate alone, which follows the
    // pitch: that holds still unless the LFO moves it. Its locks, the scenes and the knobs
    // hold still over a block.
    const float* E = tr.params;
    if (lfoDestination (E) == kLfoPitchDest && lfoAmount (E[tp::lfoDepth]) != 0.0f)
        return false;
    for (auto& v : tr.voices)
        if (v.active && v.sample != nullptr && v.rate != liveRate (tr, v))
            return false;
    return true;
}

void Engine::control (int t, const EngineParams& P, double ppq, bool advance, int n)
{
    auto& tr = tracks[t];
    const float* R = P.track[t];
    float* E = tr.params;
    const bool moves = advance && n >= 1;

    // 1. LFO phase. E still holds the previous pass's rate here.
    if (moves)
    {
        if (R[tp::lfoSync] >= 0.5f)
        {
            const double cycleBeats = kLfoSyncBeats[choiceIndex (E[tp::lfoRate], kNumLfoDivisions)];
            if (playing && R[tp::lfoTrig] < 0.5f)
            {
                const double c = ppq / cycleBeats;
                tr.lfoCycle = (int64_t) std::floor (c);
                tr.lfoPhase = c - std::floor (c);
            }
            else
            {
                tr.lfoPhase += (double) bpm / 60.0 * n / cycleBeats / sampleRate;
            }
        }
        else
        {
            tr.lfoPhase += n * (double) tr.lfoRateHz (E[tp::lfoRate], lfoRateCurve) / sampleRate;
        }
        while (tr.lfoPhase >= 1.0)
        {
            tr.lfoPhase -= 1.0;
            ++tr.lfoCycle;
        }
    }

    // 2. A plain track's values follow from its knobs alone (E is R, but for the LFO's
    // destination, which an LFO at zero depth leaves clamped): while the knobs and the
    // envelope's sweep hold still, the rest of the pass would give what it gave last time,
    // but for what its sounding voices take from it, which they take again.
    const bool plain = (tr.lockMask & kLockMaskAll) == 0 && (scenes == nullptr || (tr.sceneHeld & kAllSceneValues) == 0)
                       && lfoAmount (R[tp::lfoDepth]) == 0.0f;
    bool decayed = false;
    if (plain)
    {
        if (moves)
            decayFilterEnvelope (tr, R[tp::fDecay], n);
        decayed = true;
        const float octaves = envelopeOctaves (tr.filterEnv, R[tp::fEnv]);
        if (reusePlainPasses && tr.plainValid && std::memcmp (&octaves, &tr.plainSweep, sizeof (float)) == 0
            && std::memcmp (R, tr.plainKnobs, sizeof (tr.plainKnobs)) == 0)
            return followLive (tr);
    }

    // 3. Effective values start from the raw ones.
    std::copy (R, R + kNumTrackParams, E);

    // 4. Step locks of the current trigger.
    for (uint32_t m = tr.lockMask & kLockMaskAll; m != 0; m &= m - 1)
    {
        const int k = lowestBit (m);
        if (std::isfinite (tr.lockValues[k]))
            E[kLockParams[k]] = tr.lockValues[k];
    }

    // 5. Scene morph: a scene that holds a value wins over the knob and the lock at its side.
    // Only the values a scene held at the start of the block are looked at.
    if (scenes != nullptr)
    {
        const float x = std::max (xfadeSmoothed, 0.0f);
        for (uint32_t m = tr.sceneHeld & kAllSceneValues; m != 0; m &= m - 1)
        {
            const int j = lowestBit (m);
            if (j < kSceneTrackParamCount)
                E[kSceneTrackParams[j]] = sceneMorph (sceneTrackSlot (t, j), E[kSceneTrackParams[j]], x);
            else
            {
                const int g = j - kSceneTrackParamCount;
                E[kSceneGrainParams[g]] = sceneMorph (sceneGrainSlot (t, g), E[kSceneGrainParams[g]], x);
            }
        }
    }

    // 6. LFO value and routing; the depth is a signed square, so the middle of the knob is off
    // and the value, which then moves nothing, is not worked out.
    const int dest = lfoDestination (E);
    const float amount = lfoAmount (E[tp::lfoDepth]);
    if (amount != 0.0f)
    {
        const int shape = choiceIndex (R[tp::lfoShape], 7);
        const float randomNow = shape >= 5 ? lfoRandom (t, tr.lfoCycle) : 0.0f;
        const float randomNext = shape == 6 ? lfoRandom (t, tr.lfoCycle + 1) : 0.0f;
        tr.lfoValue = lfoShapeValue (shape, tr.lfoPhase, randomNow, randomNext);
    }
    tr.lfoSliceOffset = 0;
    if (dest == kLfoSliceDest)
    {
        tr.lfoSliceOffset = roundInt (amount * tr.lfoValue * (float) tr.numSlices);
        tr.lfoPitch = false;
    }
    else
    {
        const int p = kLfoDestParams[dest];
        E[p] = clamp01 (E[p] + amount * tr.lfoValue * 0.5f);
        tr.lfoPitch = dest == kLfoPitchDest && std::abs (amount) > 0.0001f;
    }

    // 7. Transposition.
    tr.pitchSemis = 48.0f * E[tp::pitch] - 24.0f;

    // 8. Filter envelope decay (a plain track's is done above).
    if (moves && ! decayed)
        decayFilterEnvelope (tr, E[tp::fDecay], n);

    // 9. Cutoff, swept up to +-6 octaves by the envelope, kept between 16 Hz and 0.45 x rate.
    const float base = tr.cutoffBase (E[tp::cutoff], cutoffCurve);
    const float octaves = envelopeOctaves (tr.filterEnv, E[tp::fEnv]);
    const float fc = base * tr.envSweep (octaves, [] (float x) { return std::exp2 (x); });
    const float w = fc < 16.0f ? 16.0f * kPi : kPi * std::min (fc, 0.45f * (float) sampleRate);
    tr.cutoffTarget = tr.cutoffTan (w * invSampleRate, [] (float x) { return std::tan (x); });
    if (tr.cutoffG < 0.0f)
        tr.cutoffG = tr.cutoffTarget;

    // 10. Filter shape and the colour stages.
    tr.damping = 2.0f - 1.97f * E[tp::reso];
    tr.filterType = choiceIndex (E[tp::fType], 3);
    tr.drive = E[tp::drive];
    tr.bits = E[tp::bits];
    tr.down = E[tp::down];

    // 11. Gains: mute is read raw so nothing can bring a muted track back; equal-power pan.
    const float level = E[tp::level] / 0.8f;
    const float g = R[tp::mute] >= 0.5f ? 0.0f : level * level;
    const float theta = E[tp::pan] * kPi * 0.5f;
    tr.gainTargets[0] = std::sqrt (2.0f) * g * tr.panCos (theta, [] (float x) { return std::cos (x); });
    tr.gainTargets[1] = std::sqrt (2.0f) * g * tr.panSin (theta, [] (float x) { return std::sin (x); });
    tr.gainTargets[2] = g * E[tp::delay] * E[tp::delay];
    tr.gainTargets[3] = g * E[tp::reverb] * E[tp::reverb];

    // 13. Grain settings.
    const float sizeSec = tr.grainSeconds (E[tp::grSize], grainSizeCurve);
    const float density = tr.grainDensity (E[tp::grDensity], grainDensityCurve);
    tr.grainSize = std::max (sizeSec * (float) sampleRate, 16.0f);
    tr.grainInterval = (float) sampleRate / density;
    tr.grainJitter = 0.12f + 0.4f * E[tp::grSpray];
    const float spray = clamp01 (E[tp::grSpray]);
    tr.grainSpray = spray * spray;
    const float s = E[tp::grScan] < 0.0f ? -1.0f : 2.0f * clamp01 (E[tp::grScan]) - 1.0f;
    tr.scanSpeed = std::abs (s) < 0.02f ? 0.0f : 2.0f * s * std::abs (s);
    const float detune = clamp01 (E[tp::grDetune]);
    tr.grainDetune = 12.0f * detune * detune;
    tr.grainSpread = clamp01 (E[tp::grSpread]);
    tr.grainSkew = 0.5f + (std::max (std::min (E[tp::grShape], 1.0f), 0.0f) - 0.5f) * 0.94f;
    tr.grainGain = 1.0f / std::sqrt (std::max (sizeSec * density * 0.5f, 1.0f));

    tr.plainValid = plain;
    if (plain)
    {
        std::copy (R, R + kNumTrackParams, tr.plainKnobs);
        tr.plainSweep = octaves;
    }

    followLive (tr);
}

} // namespace cv
