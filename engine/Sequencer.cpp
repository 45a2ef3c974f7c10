// The sequencer: block preparation, the step clock derived from the host position, the merged
// event list, and the triggers that choose a slice, a play window and a voice.
#include "engine/Engine.h"
#include "samples/Slicing.h"

#include <algorithm>
#include <cmath>

namespace cv
{

namespace
{
// Incoming events past this count are dropped. The copy loop has no other bound, so the event list
// must have room for this many.
constexpr int kMaxIncomingEvents = 1024;
constexpr double kSpeedMultipliers[7] = { 0.125, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0 };

constexpr int kFirstSliceNote = 36;
constexpr int kRootNote = 60;
constexpr float kFadeSeconds = 0.003f;
constexpr float kGrainFadeSeconds = 0.01f;
constexpr float kStartRampSeconds = 0.0005f;
// ln(10000): a gain that decays by this exponent falls to 1/10000, which is 80 dB down.
constexpr float kReleaseLn80dB = 9.2103405f;
constexpr double kHitEpsilon = 1e-6;

int roundInt (float v) { return (int) std::lround (v); }

// A step's length in beats at the track's speed (its raw value).
double stepBeats (const float* R) { return 0.25 / kSpeedMultipliers[std::clamp (roundInt (R[tp::seqSpeed] * 6.0f), 0, 6)]; }

// Integer division rounds towards zero, which would fold the steps just before song start into
// pass 0. Here -1 over 16 gives -1, and floorMod then gives 15.
int64_t floorDiv (int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

int64_t floorMod (int64_t a, int64_t b) { return a - floorDiv (a, b) * b; }

bool releasable (const Engine::Voice& v) { return v.active && v.envStage < 2; }

void release (Engine::Voice& v) { v.envStage = 2; }

// NoteOff before AllNotesOff before everything else at the same offset.
int priority (const Event& e)
{
    return e.type == Event::NoteOff ? 0 : e.type == Event::AllNotesOff ? 1 : 2;
}

bool before (const Event& a, const Event& b)
{
    // Equal events compare false both ways, which keeps the sort stable. If a note-off came after
    // a note-on at the same offset, it could release the voice just started for the same note.
    return a.offset != b.offset ? a.offset < b.offset : priority (a) < priority (b);
}
} // namespace

uint32_t Engine::seedHash() const
{
    const uint32_t seed = pattern != nullptr ? (uint32_t) pattern->seed.load (std::memory_order_relaxed) : 1u;
    return seed * kSeedMultiplier;
}

void Engine::updateSlices (int t, const float* raw)
{
    auto& tr = tracks[t];
    const SampleData* s = tr.currentSample;
    const int count = std::clamp (roundInt (raw[tp::slices] * 63.0f), 0, 63) + 1;
    const int mode = std::lround (raw[tp::sliceMode]) > 0 ? 1 : 0;
    const ManualSlices* manual = slots != nullptr ? &slots[t].manual : nullptr;
    // Read before the bounds are computed: a version bumped during that work differs from the one
    // stored, so the next block computes them again.
    const int version = manual != nullptr ? manual->version.load (std::memory_order_acquire) : 0;
    if (s == tr.slicedSample && count == tr.slicedCount && mode == tr.slicedMode && version == tr.slicedVersion)
        return;

    tr.slicedSample = s;
    tr.slicedCount = count;
    tr.slicedMode = mode;
    tr.slicedVersion = version;
    if (s != nullptr && s->length > 0)
    {
        tr.numSlices = computeSlices (*s, count, mode, manual, tr.sliceBounds);
    }
    else
    {
        tr.numSlices = 1;
        tr.sliceBounds[0] = 0;
        tr.sliceBounds[1] = 1;
    }
}

void Engine::startFade (Voice& v) const
{
    // A step of 0 means no fade, so a negative value also marks the voice as on its way out. At 48
    // kHz, 3 ms gives -1/144 per sample.
    v.fadeStep = -1.0f / ((float) sampleRate * (v.grain ? kGrainFadeSeconds : kFadeSeconds));
}

void Engine::prepareBlock (const Block& b, bool transportPlaying)
{
    bpm = (float) std::clamp (b.hostBpm, 20.0, 999.0);
    playing = transportPlaying;

    for (int t = 0; t < kNumTracks; ++t)
    {
        auto& tr = tracks[t];
        const SampleData* s = slots != nullptr ? slots[t].sample.load (std::memory_order_acquire) : nullptr;
        // Voices hold their own sample pointer and go on reading the old audio through the fade,
        // so that audio must stay alive until they end. Voices already fading keep their pace.
        if (s != tr.currentSample)
        {
            for (auto& v : tr.voices)
                if (v.active && v.fadeStep == 0.0f)
                    v.fadeStep = -1.0f / ((float) sampleRate * kFadeSeconds);
            tr.currentSample = s;
        }
        updateSlices (t, b.params->track[t]);
    }

    if (wasPlaying && ! playing)
        for (auto& tr : tracks)
            for (auto& v : tr.voices)
                if (releasable (v))
                    release (v);
    wasPlaying = playing;
}

// Works out one track's hits in this block from the host position alone, with no counter kept
// between blocks, so a jump or loop in the song needs no reset. Returns false when the event list
// is full, which makes buildEventList skip the remaining tracks.
bool Engine::runStepClock (int t, const Block& b)
{
    const float* R = b.params->track[t];
    const double u = stepBeats (R);
    const int len = std::clamp (roundInt (R[tp::seqLen] * 63.0f), 0, 63) + 1;
    const double swingDelay = u * b.params->global[gp::swing] * 0.5;
    const double beatsPerSample = b.hostBpm / (60.0 * sampleRate);
    const double samplesPerBeat = 1.0 / beatsPerSample;
    const double ppqEnd = b.ppqStart + b.numSamples * beatsPerSample + 1e-9;
    // Starts one step early because a late hit can spill over: full swing adds 0.5 of a step and
    // the last of 8 ratchets 0.875, together 1.375 steps, so going back one step is enough.
    const int64_t first = (int64_t) std::floor (b.ppqStart / u) - 1;
    const int64_t last = (int64_t) std::floor (ppqEnd / u);
    const uint32_t trackKey = mix32 ((uint32_t) t + 0x85EBCA77u);
    const auto& steps = pattern->tracks[t].steps;

    for (int64_t k = first; k <= last; ++k)
    {
        const int64_t pass = floorDiv (k, len);
        const int s = (int) (k - pass * len);
        const auto& step = steps[s];
        if (! step.on.load (std::memory_order_relaxed) || ! conditionPlays (step.cond.load (std::memory_order_relaxed), pass))
            continue;

        const int chance = step.chance.load (std::memory_order_relaxed);
        if (chance <= 99)
        {
            // The draw depends on the absolute step number, the track and the seed, so passes can
            // differ while a replay of the same spot gives the same result. The top 24 bits make r
            // run from 0 to just under 1, so chance 0 never plays. One draw decides for all the
            // step's ratchets.
            const uint32_t stepKey = mix32 ((uint32_t) k * 0xC2B2AE3Du + 17u);
            const double r = (double) (mix32 (trackKey ^ stepKey ^ seedHash()) >> 8) / 16777216.0;
            if (r * 100.0 >= chance)
                continue;
        }

        const int hits = std::clamp (step.retrig.load (std::memory_order_relaxed), 1, 8);
        // Swing goes by the absolute step number, not the pattern step, so with an odd pattern
        // length the delayed steps alternate from pass to pass.
        const double stepStart = (double) k * u + ((k & 1) != 0 ? swingDelay : 0.0);
        const auto velocity = (uint8_t) std::clamp (step.vel.load (std::memory_order_relaxed), 1, 127);
        for (int i = 0; i < hits; ++i)
        {
            const double p = (stepStart + i * u / hits - b.ppqStart) * samplesPerBeat;
            // Both ends shift by the same tolerance, so a hit on the boundary of two adjoining
            // blocks lands in just one. With 512 samples, p = 511.9999999 is left out here and
            // returns in the next block as -0.0000001, played at offset 0.
            if (p < -kHitEpsilon || p >= b.numSamples - kHitEpsilon)
                continue;
            if (numEvents >= kMaxEvents)
                return false;
            Event e;
            e.offset = std::clamp ((int) std::floor (p + kHitEpsilon), 0, b.numSamples - 1);
            e.type = Event::Step;
            e.track = (uint8_t) t;
            e.step = (int8_t) s;
            e.velocity = velocity;
            events[numEvents++] = e;
        }
    }

    reports[t].currentStep.store ((int32_t) floorMod ((int64_t) std::floor (ppqEnd / u - 1e-9), len),
                                  std::memory_order_relaxed);
    return true;
}

void Engine::buildEventList (const Event* incoming, int count, const Block& b)
{
    numEvents = 0;
    for (int i = 0; i < std::min (count, kMaxIncomingEvents); ++i)
    {
        events[numEvents] = incoming[i];
        // clamp needs an upper bound that isn't below the lower one, so a block must hold at least
        // one sample.
        events[numEvents].offset = std::clamp (incoming[i].offset, 0, b.numSamples - 1);
        ++numEvents;
    }

    if (playing && pattern != nullptr)
    {
        for (int t = 0; t < kNumTracks; ++t)
            if (! runStepClock (t, b))
                break;
    }
    else
    {
        for (auto& rep : reports)
            rep.currentStep.store (-1, std::memory_order_relaxed);
    }

    // Stable insertion sort: the list arrives nearly sorted.
    for (int i = 1; i < numEvents; ++i)
    {
        const Event e = events[i];
        int j = i;
        for (; j > 0 && before (e, events[j - 1]); --j)
            events[j] = events[j - 1];
        events[j] = e;
    }
}

void Engine::handleEvent (int t, const Event& e, const Block& b)
{
    auto& tr = tracks[t];
    if (e.type == Event::AllNotesOff)
    {
        for (auto& v : tr.voices)
            if (releasable (v))
                release (v);
        return;
    }
    if (e.track != t)
        return;
    if (e.type == Event::NoteOff)
    {
        // Step and audition voices are never gated and carry note -1, so they run out their
        // envelope whatever keys are let go.
        for (auto& v : tr.voices)
            if (releasable (v) && v.gated && v.note == e.note)
                release (v);
        return;
    }
    if (tr.currentSample != nullptr && tr.currentSample->length >= 2)
        trigger (t, e, b);
}

int Engine::chooseVoice (Track& tr, bool mono)
{
    if (mono)
        for (auto& v : tr.voices)
            if (v.active && v.fadeStep == 0.0f)
                startFade (v);

    int chosen = -1;
    for (int i = 0; i < kVoicesPerTrack && chosen < 0; ++i)
        if (! tr.voices[i].active)
            chosen = i;
    if (chosen < 0)
    {
        // Fading and quiet voices are stolen first.
        float best = 0.0f;
        for (int i = 0; i < kVoicesPerTrack; ++i)
        {
            const auto& v = tr.voices[i];
            // The added 1 puts fading voices first in line: one fading at 0.9 scores 0.9 and goes
            // before a steady one at 0.1, which scores 1.1.
            const float score = v.env * v.fadeGain + (v.fadeStep >= 0.0f ? 1.0f : 0.0f);
            if (chosen < 0 || score < best)
            {
                chosen = i;
                best = score;
            }
        }
    }

    if (! mono)
    {
        // At most five voices keep sounding beside the new one.
        int sounding = 0, oldest = -1;
        for (int i = 0; i < kVoicesPerTrack; ++i)
        {
            const auto& v = tr.voices[i];
            if (i == chosen || ! v.active || v.fadeStep != 0.0f)
                continue;
            ++sounding;
            if (oldest < 0 || v.serial < tr.voices[oldest].serial)
                oldest = i;
        }
        if (sounding >= kVoicesPerTrack - 1)
            startFade (tr.voices[oldest]);
    }

    // Grains refer to their voice by slot, so those of the previous occupant are cut loose before
    // the new voice moves in.
    for (auto& g : tr.grains)
        if (g.owner == chosen)
            g.owner = -1;
    return chosen;
}

void Engine::trigger (int t, const Event& e, const Block& b)
{
    auto& tr = tracks[t];
    const float* R = b.params->track[t];
    const float* E = tr.params;

    // 1. Locks of the step, in force until the track's next trigger.
    tr.lockMask = 0;
    const Step* step = pattern != nullptr && e.type == Event::Step && e.step >= 0
                           ? &pattern->tracks[t].steps[std::min ((int) e.step, kNumSteps - 1)]
                           : nullptr;
    if (step != nullptr)
    {
        // The mask is loaded first, with acquire: a bit set by writeLock then guarantees that its
        // value is visible. A lock being removed can still show its bit over NaN, which the finite
        // test skips.
        const uint32_t mask = step->lockMask.load (std::memory_order_acquire);
        for (int k = 0; k < kNumLockSlots; ++k)
        {
            const float value = step->locks[k].load (std::memory_order_relaxed);
            if ((mask >> k) & 1u && std::isfinite (value))
            {
                tr.lockValues[k] = value;
                tr.lockMask |= 1u << k;
            }
        }
    }

    // 2. LFO retrigger: a new cycle, so RANDOM and SMOOTH draw a new value too.
    if (R[tp::lfoTrig] >= 0.5f)
    {
        tr.lfoPhase = 0.0;
        tr.lfoCycle += 1;
    }

    // 3. The values of this moment.
    control (t, *b.params, b.ppqStart + e.offset * (double) bpm / (60.0 * sampleRate), false, 0);

    // 4, 5. Slice and transposition.
    const int slices = std::max (tr.numSlices, 1);
    const int sliceOffset = std::clamp (roundInt (E[tp::slice] * 63.0f), 0, 63);
    const int loopRaw = roundInt (E[tp::loop] * 2.0f);
    const bool grain = E[tp::grain] >= 0.5f;
    int slice = 0;
    float semis = 0.0f;
    bool gated = false;
    if (e.type == Event::Audition)
    {
        slice = e.slice;
    }
    else if (e.type == Event::Step)
    {
        slice = (step != nullptr ? step->slice.load (std::memory_order_acquire) : 0) + tr.lfoSliceOffset + sliceOffset;
    }
    else if (E[tp::keys] >= 0.5f)
    {
        slice = sliceOffset + tr.lfoSliceOffset;
        semis = (float) (e.note - kRootNote);
        gated = true;
    }
    else
    {
        slice = e.note - kFirstSliceNote;
        if (slice < 0 || slice >= slices)
            return;
        gated = loopRaw > 0 || grain;
    }
    // Wraps in both directions: with 16 slices, 14 + 3 lands on slice 1 and -1 on slice 15.
    slice = (int) floorMod (slice, slices);
    if (logTriggers && e.type != Event::Audition && numTriggers < kMaxEvents)
    {
        // A hit's spacing: its step's length, shared among the step's ratchets.
        const bool sequenced = e.type == Event::Step;
        const int hits = step != nullptr ? std::clamp (step->retrig.load (std::memory_order_relaxed), 1, 8) : 1;
        triggerLog[numTriggers++] = { e.offset, (uint8_t) t, (uint8_t) slice, e.velocity, sequenced,
                                      sequenced ? (float) (stepBeats (R) / hits) : 0.0f };
    }

    // 6. Play window inside the slice.
    const SampleData& sample = *tr.currentSample;
    const double a = tr.sliceBounds[slice];
    const double z = std::min ((double) tr.sliceBounds[slice + 1], (double) sample.length);
    // The start stays 32 frames short of the slice end where the slice is long enough, and the
    // length applies to what is left. For a slice from 1000 to 5000 with both at 0.5, the window
    // is 3000 to 4000.
    const double start = std::max (std::min (a + E[tp::start] * (z - a), z - 32.0), 0.0);
    const double end = std::min (start + std::max ((z - start) * E[tp::length], 32.0), (double) sample.length);
    // Leaves before chooseVoice, so a window too short to play doesn't cut a sounding voice.
    if (end <= start + 2.0)
        return;

    // 7. Voice choice.
    const int index = chooseVoice (tr, E[tp::voice] < 0.5f);
    auto& v = tr.voices[index];

    // 8. Voice initialisation.
    const double sampleSR = sample.sampleRate;
    const bool reversed = E[tp::reverse] >= 0.5f;
    const bool warpOn = E[tp::warp] >= 0.5f;
    const double tempo = slots != nullptr ? slots[t].tempo.load (std::memory_order_relaxed) : 120.0;
    const double ratio = std::clamp ((double) bpm / std::max (tempo, 1.0), 0.125, 8.0);

    v.active = true;
    v.sample = &sample;
    v.note = e.type == Event::NoteOn ? e.note : -1;
    v.gated = e.type == Event::NoteOn && gated;
    v.serial = ++tr.voiceSerial;
    v.start = start;
    v.end = end;
    v.dir = reversed ? -1 : 1;
    v.loopMode = std::clamp (loopRaw, 0, 2);
    // The end itself lies outside the window, so a reversed voice begins just inside it.
    v.pos = reversed ? end - 0.001 : start;
    v.loopFade = loopRaw == 1 ? std::min ((end - start) * 0.25, sampleSR * 0.008) : 0.0;
    v.semis = semis;
    v.rate = (float) (std::exp2 ((semis + tr.pitchSemis) / 12.0) * sampleSR / sampleRate);
    v.warpRate = (float) (ratio * sampleSR / sampleRate);
    if (warpOn && std::abs (ratio - 1.0) <= 0.0001 && std::abs (semis + tr.pitchSemis) <= 0.001f)
    {
        // Song and sample tempo agree: only an LFO on pitch still needs the stretch.
        v.warp = tr.lfoPitch;
        // The tiny remaining ratio goes into the read rate, which keeps time at a pitch error well
        // below a cent.
        if (! tr.lfoPitch)
            v.rate = (float) (ratio * sampleSR / sampleRate);
    }
    else
    {
        v.warp = warpOn;
    }

    // The cube spreads out the short times: 0.5 gives 0.25 s and 1 gives 2 s. Below one sample the
    // ramp is skipped, which also avoids dividing by zero.
    const float attackSamples = 2.0f * E[tp::attack] * E[tp::attack] * E[tp::attack] * (float) sampleRate;
    if (attackSamples < 1.0f)
    {
        v.envStage = 1;
        v.env = 1.0f;
        v.attackStep = 1.0f;
    }
    else
    {
        v.envStage = 0;
        v.env = 0.0f;
        v.attackStep = 1.0f / attackSamples;
    }
    const float h = E[tp::hold];
    // -1 holds without a limit. Below 0.995 the time is finite: 0.5 gives 0.502 s.
    v.holdLeft = h >= 0.995f ? -1 : std::max ((int32_t) ((4.0f * h * h * h + 0.002f) * (float) sampleRate), (int32_t) 1);
    const float r = E[tp::release];
    // The per-sample factor that falls 80 dB over the release time. The added 0.002 s keeps the
    // divisor above zero when r is 0.
    v.releaseCoef = (float) std::exp (-kReleaseLn80dB / ((4.0f * r * r * r + 0.002f) * sampleRate));
    const float vel = (float) std::clamp ((int) e.velocity, 1, 127) / 127.0f;
    const float vs = E[tp::vel];
    // Blends a fixed gain with a velocity curve: at vs = 0.6, velocity 64 gives 0.4 + 0.6 * 0.358,
    // about 0.61.
    v.velGain = (1.0f - vs) + vs * vel * std::sqrt (vel);
    v.fadeGain = 1.0f;
    v.fadeStep = 0.0f;
    v.rampGain = 0.0f;
    v.rampStep = 1.0f / std::max ((float) sampleRate * kStartRampSeconds, 1.0f);
    alignWarpHeads (v, v.pos);
    v.grain = grain;
    if (grain)
    {
        v.warp = false;
        v.sliceStart = a;
        v.sliceEnd = z;
        // Two reversals cancel out: a reversed voice with a negative scan speed begins at the
        // front. A net backward scan begins just inside the far end.
        v.scan = tr.scanSpeed * (reversed ? -1.0f : 1.0f) < 0.0f ? (end - start) - 0.001 : 0.0;
        v.scanDir = 1;
        v.grainCountdown = 0.0f;
        v.warpRate = (float) ((warpOn ? ratio : 1.0) * sampleSR / sampleRate);
        v.emitting = true;
        // The serial sets each voice's random sequence apart from the last, and forcing the low
        // bit keeps the state from being zero.
        v.rng = mix32 (seedHash() ^ ((uint32_t) t + 1u) * 0xC2B2AE3Du ^ mix32 ((uint32_t) v.serial + 0x85EBCA77u)) | 1u;
        v.pos = start + v.scan;
    }

    // 9, 10. The filter envelope restarts with every trigger; the editor learns the slice.
    tr.filterEnv = 1.0f;
    reports[t].lastSlice.store (slice, std::memory_order_relaxed);
}

} // namespace cv
