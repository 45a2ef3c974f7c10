// The engine's frame: preparation, reset and the block loop with its output stage and reports.
#include "engine/Engine.h"

#include "engine/Dsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace cv
{

namespace
{
constexpr double kTwoPi = 6.28318530717958647692;
constexpr float kClipStart = 0.9f;
constexpr float kMeterFall = 0.85f;
constexpr float kXfadeGlideSeconds = 0.03f;
constexpr float kMainGainSeconds = 0.02f;
constexpr double kTrackSmoothSeconds = 0.002;

template <size_t N>
void zero (float (&buffer)[N], int count)
{
    std::fill (buffer, buffer + count, 0.0f);
}
} // namespace

float softClip (float x)
{
    const float a = std::abs (x);
    if (a <= kClipStart)
        return x;
    return std::copysign (kClipStart + 0.1f * saturate ((a - kClipStart) * 10.0f), x);
}

Engine::Engine()
{
    for (int i = 0; i <= kWindowSize; ++i)
    {
        const double s = std::sin (0.5 * kTwoPi * i / kWindowSize);
        window[i] = (float) (s * s);
    }
}

void Engine::prepare (double hostRate)
{
    sampleRate = hostRate > 0.0 ? hostRate : 44100.0;
    invSampleRate = (float) (1.0 / sampleRate);
    warpWindow = std::max ((int32_t) std::lround (0.043 * sampleRate), (int32_t) 256);
    delay.prepare (sampleRate);
    reverb.prepare (sampleRate);
    reset();
}

void Engine::reset()
{
    for (auto& tr : tracks)
    {
        for (auto& v : tr.voices)
            v.active = false;
        for (auto& g : tr.grains)
            g.owner = -1;
        tr.ic1L = tr.ic2L = tr.ic1R = tr.ic2R = 0.0f;
        tr.heldL = tr.heldR = 0.0f;
        tr.holdCounter = 1.0f;
        tr.filterEnv = 0.0f;
        tr.lfoPhase = 0.0;
        tr.lfoCycle = 0;
        tr.lfoValue = 0.0f;
        std::fill (std::begin (tr.gains), std::end (tr.gains), 0.0f);
        tr.cutoffG = -1.0f;
        tr.slicedSample = nullptr;
        tr.slicedCount = -1;
        tr.lockMask = 0;
        tr.sceneHeld = ~0u;
        tr.plainValid = false;
        tr.sinceControl = 0;
        tr.currentSample = nullptr;
    }
    delay.clear();
    reverb.reset();
    xfadeSmoothed = -1.0f;
    mainGainSmoothed = -1.0f;
    wasPlaying = false;
    sampleClock = 0;
}

void Engine::blockSettings (const EngineParams& params, int numSamples)
{
    // Crossfader: a 30 ms glide at block rate, a jump on the first block.
    const float target = std::clamp (params.global[gp::xfade], 0.0f, 1.0f);
    if (xfadeSmoothed >= 0.0f)
        xfadeSmoothed += (target - xfadeSmoothed)
                       * std::min ((float) numSamples / ((float) sampleRate * kXfadeGlideSeconds), 1.0f);
    else
        xfadeSmoothed = target;

    // The six scene-held globals morph like the track values; xfade, swing and dlyTime never do.
    std::copy (params.global, params.global + kNumGlobalParams, globals);
    if (scenes != nullptr)
        for (int j = 0; j < kSceneGlobalCount; ++j)
            globals[kSceneGlobalParams[j]] = sceneMorph (kSceneGlobalBase + j, globals[kSceneGlobalParams[j]], xfadeSmoothed);
    if (scenes != nullptr)
        for (int t = 0; t < kNumTracks; ++t)
            tracks[t].sceneHeld = heldSceneValues (t);

    const int time = std::clamp ((int) std::lround (globals[gp::dlyTime] * 11.0f), 0, kNumDelayTimes - 1);
    effects.delayTime = (float) (sampleRate * kDelayBeats[time] * 60.0 / bpm);
    effects.feedback = globals[gp::dlyFdbk] * 0.98f;
    effects.tone = 2.0f * globals[gp::dlyTone] - 1.0f;
    effects.width = std::clamp (globals[gp::dlyWidth], 0.0f, 1.0f);
    effects.reverbSize = globals[gp::revSize] < 0.0f ? 0.25f : 0.25f * std::pow (48.0f, std::min (globals[gp::revSize], 1.0f));
    effects.reverbTone = std::clamp (globals[gp::revTone], 0.0f, 1.0f);
}

int Engine::renderVoices (int t, int from, int to, float* left, float* right, bool cloudsWait)
{
    auto& tr = tracks[t];
    int lastEnd = -1;
    for (int i = 0; i < kVoicesPerTrack; ++i)
    {
        auto& v = tr.voices[i];
        if (! v.active || v.sample == nullptr)
            continue;
        if (v.sample != tr.currentSample && v.fadeStep == 0.0f)
            startFade (v);
        if (v.grain)
        {
            renderCloud (tr, v, i, left + from, right + from, to - from, from, cloudsWait);
        }
        else
        {
            const int ended = renderVoice (v, left + from, right + from, to - from);
            if (! v.active)
                lastEnd = std::max (lastEnd, from + ended);
        }
    }
    return lastEnd;
}

bool Engine::ChannelSettings::sameBits (const ChannelSettings& o) const
{
    const auto bits = [] (float f)
    {
        uint32_t u;
        std::memcpy (&u, &f, sizeof (u));
        return u;
    };
    bool same = filterType == o.filterType && bits (damping) == bits (o.damping)
                && bits (cutoffTarget) == bits (o.cutoffTarget);
    for (int n = 0; n < 4; ++n)
        same = same && bits (gainTargets[n]) == bits (o.gainTargets[n]);
    return same;
}

int Engine::voicesReach (int t, const Block& b, int chunkStart, int end, int chunkLength)
{
    auto& tr = tracks[t];
    if (! voicesAhead || end >= chunkLength || ! b.controlled[t])
        return end;
    // A cloud frees its grains call by call, so its calls keep to the segments.
    bool any = false;
    for (const auto& v : tr.voices)
    {
        if (! v.active || v.sample == nullptr)
            continue;
        if (v.grain)
            return end;
        any = true;
    }
    if (! any || ! passesLeaveVoices (tr))
        return end;
    // On to the next event, which may trigger or release a voice.
    int reach = chunkLength;
    if (b.cursor[t] < numEvents)
        reach = std::min (reach, events[b.cursor[t]].offset - chunkStart);
    return std::max (reach, end);
}

void Engine::renderTrackChunk (int t, Block& b, int chunkStart, int chunkLength)
{
    auto& tr = tracks[t];
    const double controlBeatsPerSample = (double) bpm / (60.0 * sampleRate);
    int& cursor = b.cursor[t];
    numSegments[t] = 0;
    chunkClock = sampleClock + chunkStart;
    // A channel asleep at the start of the chunk sleeps on while nothing sounds and its reducer
    // holds nothing: those segments need no input.
    bool asleep = sleepOnSilence && filterQuiet (tr);
    // The voices are rendered up to here, and the last of them that ended on the way ended
    // here: until then, a segment starts with something sounding, as it would have had its
    // voices been rendered segment by segment.
    int rendered = 0, lastEnd = -1;

    for (int v = 0; v < chunkLength;)
    {
        // Events reached at this position, in list order. A trigger may free grains and give
        // their voice a new sample: what waits of the clouds mixes first.
        if (cursor < numEvents && events[cursor].offset <= chunkStart + v)
            mixCloudsAhead (t, v);
        while (cursor < numEvents && events[cursor].offset <= chunkStart + v)
            handleEvent (t, events[cursor++], b);

        // The control grid follows the sample clock, not the block boundaries.
        const int g = (int) ((sampleClock + chunkStart + v) % kControlGrid);
        if (g == 0 || tr.sinceControl > kControlGrid - 1)
        {
            control (t, *b.params, b.ppqStart + (chunkStart + v) * controlBeatsPerSample, true, tr.sinceControl);
            tr.sinceControl = 0;
            b.controlled[t] = true;
        }

        int end = std::min (v - g + kControlGrid, chunkLength);
        if (cursor < numEvents)
            end = std::min (end, events[cursor].offset - chunkStart);
        end = std::max (end, v + 1);

        if (channelsTogether)
        {
            // The filter and the gains wait for mixChannels; the reducer and the colour stages
            // change at the control pass, so they run now. Silence stays silence through them
            // when the reducer holds nothing, so a segment the channel sleeps through is the
            // same either way.
            const bool sound = sounding (tr) || lastEnd >= v, holds = reducerHolds (tr);
            const ChannelSettings settings { tr.filterType, tr.damping, tr.cutoffTarget,
                                             { tr.gainTargets[0], tr.gainTargets[1], tr.gainTargets[2], tr.gainTargets[3] } };
            asleep = asleep && ! sound && ! holds;
            // Segments with the same settings that are both asleep, or both sounding, are one:
            // the smoothers and the filter step the same over them whole or in parts. (A segment
            // with nothing sounding may clear its filter's settled states as it starts.)
            ChannelSegment* last = numSegments[t] > 0 ? &segments[t][numSegments[t] - 1] : nullptr;
            if (last != nullptr && (asleep || (sound && last->sounding && mergeSounding))
                && last->settings.sameBits (settings))
                last->to = end;
            else
                segments[t][numSegments[t]++] = { v, end, sound, holds, settings };
            if (asleep)
            {
                mixCloudsAhead (t, v);
                idleReducer (tr, end - v);
            }
            else
            {
                if (rendered <= v)
                {
                    const bool cloudsWait = cloudsAhead (tr);
                    if (! cloudsWait)
                        mixCloudsAhead (t, v);
                    rendered = voicesReach (t, b, chunkStart, end, chunkLength);
                    std::fill (channelInL[t] + v, channelInL[t] + rendered, 0.0f);
                    std::fill (channelInR[t] + v, channelInR[t] + rendered, 0.0f);
                    if (cloudsWait)
                        waitForClouds (tr, v, rendered);
                    lastEnd = renderVoices (t, v, rendered, channelInL[t], channelInR[t], cloudsWait);
                }
                colourSegment (tr, channelInL[t], channelInR[t], v, end);
            }
        }
        else if (! sleepOnSilence || sounding (tr) || ! channelAtRest (tr))
        {
            std::fill (trackL + v, trackL + end, 0.0f);
            std::fill (trackR + v, trackR + end, 0.0f);
            renderVoices (t, v, end, trackL, trackR);
            trackChannel (tr, v, end, b.c2, b.peak[t]);
        }
        else
        {
            idleChannel (tr, end - v, b.c2);
        }

        tr.sinceControl += end - v;
        v = end;
    }
    mixCloudsAhead (t, chunkLength);
}

namespace
{
// One output sample through the soft clipper: stereo, or the mono sum when there is no right.
inline void storeClipped (float l, float r, float* left, float* right, int at)
{
    l = softClip (l);
    r = softClip (r);
    if (right != nullptr)
    {
        left[at] = l;
        right[at] = r;
    }
    else
    {
        left[at] = 0.5f * (l + r);
    }
}

// Four samples of one side with a settled gain, when all of them are finite and below the
// clipper's knee: then the clipper passes them unchanged and the sum is the same as one by one.
// False leaves the four to the sample-by-sample path.
bool quietQuad (const float* mix, const float* delayOut, const float* reverbOut, __m128 gain, __m128& out)
{
    const __m128 sum = _mm_add_ps (_mm_add_ps (_mm_loadu_ps (mix), _mm_loadu_ps (delayOut)), _mm_loadu_ps (reverbOut));
    out = _mm_mul_ps (gain, sum);
    const __m128 magnitude = _mm_and_ps (out, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    return _mm_movemask_ps (_mm_cmple_ps (magnitude, _mm_set1_ps (kClipStart))) == 0xf; // NaN compares false
}
} // namespace

void Engine::writeOutput (float* left, float* right, int offset, int length, float mainGainTarget, float c20)
{
    // The gain lives in a local for the chunk: the output stores could otherwise alias it.
    float gain = mainGainSmoothed;
    int i = 0;
    // A settled gain no longer moves with each step, so stereo output can go four at a time.
    if (right != nullptr && gain + (mainGainTarget - gain) * c20 == gain)
    {
        const __m128 g = _mm_set1_ps (gain);
        for (; i + 4 <= length; i += 4)
        {
            __m128 l, r;
            if (! quietQuad (mixL + i, delayOutL + i, reverbOutL + i, g, l)
                || ! quietQuad (mixR + i, delayOutR + i, reverbOutR + i, g, r))
                break;
            _mm_storeu_ps (left + offset + i, l);
            _mm_storeu_ps (right + offset + i, r);
        }
    }
    for (; i < length; ++i)
    {
        gain += (mainGainTarget - gain) * c20;
        float l = gain * (mixL[i] + delayOutL[i] + reverbOutL[i]);
        float r = gain * (mixR[i] + delayOutR[i] + reverbOutR[i]);
        if (! std::isfinite (l) || ! std::isfinite (r))
        {
            // A runaway effect or a bad value must not keep the output stuck in noise.
            delay.clear();
            reverb.reset();
            l = r = 0.0f;
        }
        storeClipped (l, r, left, right, offset + i);
    }
    mainGainSmoothed = gain;
}

namespace
{
// Four samples of one side of a track's own mix through their gains, when all of them are
// finite and below the clipper's knee: the clipper would pass them unchanged.
bool quietQuad (const float* mix, const float* gains, __m128& out)
{
    out = _mm_mul_ps (_mm_loadu_ps (gains), _mm_loadu_ps (mix));
    const __m128 magnitude = _mm_and_ps (out, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    return _mm_movemask_ps (_mm_cmple_ps (magnitude, _mm_set1_ps (kClipStart))) == 0xf; // NaN compares false
}
} // namespace

void Engine::writeTrackOutput (int t, float* left, float* right, int offset, int length) const
{
    int i = 0;
    for (; i + 4 <= length; i += 4)
    {
        __m128 l, r;
        if (! quietQuad (trackMixL[t] + i, mainGains + i, l) || ! quietQuad (trackMixR[t] + i, mainGains + i, r))
            break;
        if (right != nullptr)
        {
            _mm_storeu_ps (left + offset + i, l);
            _mm_storeu_ps (right + offset + i, r);
        }
        else
        {
            _mm_storeu_ps (left + offset + i, _mm_mul_ps (_mm_set1_ps (0.5f), _mm_add_ps (l, r)));
        }
    }
    for (; i < length; ++i)
    {
        float l = mainGains[i] * trackMixL[t][i];
        float r = mainGains[i] * trackMixR[t][i];
        if (! std::isfinite (l) || ! std::isfinite (r))
            l = r = 0.0f;
        storeClipped (l, r, left, right, offset + i);
    }
}

void Engine::writeReports (const float* blockPeaks)
{
    for (int t = 0; t < kNumTracks; ++t)
    {
        auto& tr = tracks[t];
        auto& rep = reports[t];
        rep.meter.store (std::max (blockPeaks[t], rep.meter.load (std::memory_order_relaxed) * kMeterFall),
                         std::memory_order_relaxed);

        const Voice* newest = nullptr;
        for (const auto& v : tr.voices)
            if (v.active && v.fadeStep == 0.0f && (newest == nullptr || v.serial > newest->serial))
                newest = &v;
        const bool hasPlayhead = newest != nullptr && newest->sample != nullptr && newest->sample->length >= 1;
        rep.playhead.store (hasPlayhead ? (float) (newest->pos / newest->sample->length) : -1.0f,
                            std::memory_order_relaxed);

        int k = 0;
        for (const auto& g : tr.grains)
        {
            if (k >= kReportGrains)
                break;
            if (g.owner < 0)
                continue;
            const auto& owner = tr.voices[g.owner];
            if (owner.sample == nullptr || owner.sample->length <= 0)
                continue;
            rep.grainPos[k] = (float) (g.pos / owner.sample->length);
            rep.grainAmp[k] = owner.fadeGain * owner.env * skewedWindow (std::min (g.phase, 0.999f), g.skew);
            ++k;
        }
        std::fill (rep.grainPos + k, rep.grainPos + kReportGrains, -1.0f);
    }
}

void Engine::process (float* left, float* right, int numSamples, const Transport& transport,
                      const EngineParams& params, const Event* incoming, int numIncoming)
{
    Outputs outputs;
    outputs.left = left;
    outputs.right = right;
    process (outputs, numSamples, transport, params, incoming, numIncoming);
}

void Engine::process (const Outputs& outputs, int numSamples, const Transport& transport, const EngineParams& params,
                      const Event* incoming, int numIncoming)
{
    float* const left = outputs.left;
    float* const right = outputs.right;
    if (left == nullptr || numSamples <= 0)
        return;
    bool anyOwnOutput = false;
    for (int t = 0; t < kNumTracks; ++t)
    {
        ownOutput[t] = outputs.trackLeft[t] != nullptr;
        anyOwnOutput = anyOwnOutput || ownOutput[t];
    }

    Block block;
    block.params = &params;
    block.numSamples = numSamples;
    block.ppqStart = transport.ppq;
    // The processor always passes a usable tempo; anything else plays at 120 rather than
    // poisoning the step clock.
    block.hostBpm = std::isfinite (transport.bpm) && transport.bpm > 0.0 ? transport.bpm : 120.0;

    // Block preparation: tempo, samples and slices, transport stop, the event list.
    numTriggers = 0;
    prepareBlock (block, transport.playing);
    buildEventList (incoming, incoming != nullptr ? numIncoming : 0, block);

    // Block-rate settings.
    blockSettings (params, numSamples);
    const float master = globals[gp::master] / 0.8f;
    const float mainGainTarget = master * master;
    if (mainGainSmoothed < 0.0f)
        mainGainSmoothed = mainGainTarget;
    block.c2 = 1.0f - (float) std::exp (-1.0 / (sampleRate * kTrackSmoothSeconds));
    const float c20 = 1.0f - (float) std::exp (-1.0 / (sampleRate * kMainGainSeconds));

    // Chunks.
    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += kChunk)
    {
        const int length = std::min (kChunk, numSamples - chunkStart);
        zero (mixL, length);
        zero (mixR, length);
        zero (delaySendL, length);
        zero (delaySendR, length);
        zero (reverbSendL, length);
        zero (reverbSendR, length);
        for (int t = 0; t < kNumTracks; ++t)
            if (ownOutput[t])
            {
                zero (trackMixL[t], length);
                zero (trackMixR[t], length);
            }

        for (int t = 0; t < kNumTracks; ++t)
            renderTrackChunk (t, block, chunkStart, length);
        if (channelsTogether)
            mixChannels (block, length);

        delay.process (delaySendL, delaySendR, delayOutL, delayOutR, length, effects.delayTime, effects.feedback,
                       effects.tone, effects.width);
        reverb.process (reverbSendL, reverbSendR, reverbOutL, reverbOutR, length, effects.reverbSize,
                        effects.reverbTone);

        if (anyOwnOutput)
        {
            // The main gain steps as writeOutput steps it, sample by sample.
            float gain = mainGainSmoothed;
            for (int i = 0; i < length; ++i)
                mainGains[i] = gain += (mainGainTarget - gain) * c20;
            for (int t = 0; t < kNumTracks; ++t)
                if (ownOutput[t])
                    writeTrackOutput (t, outputs.trackLeft[t], outputs.trackRight[t], chunkStart, length);
        }
        writeOutput (left, right, chunkStart, length, mainGainTarget, c20);
    }

    writeReports (block.peak);
    sampleClock += numSamples;
}

} // namespace cv
