// The voice renderer and the track channel: sample reads, loops, time-stretch and envelopes,
// then reducer, crusher, drive, filter and gains per sample.
#include "engine/Dsp.h"
#include "engine/Engine.h"
#include "engine/VoiceParts.h"

#include <algorithm>
#include <cmath>

namespace cv
{

using namespace voice;

namespace
{
constexpr float kEndFadeSeconds = 0.002f;
constexpr double kHeadGateSeconds = 0.001;

enum FilterType : int32_t { kLowPass = 0, kBandPass = 1, kHighPass = 2 };

bool reducing (const Engine::Track& tr) { return tr.down > 0.001f; }

float reducerPeriod (const Engine::Track& tr, double sampleRate)
{
    return (1.0f + 39.0f * tr.down * tr.down) * (float) (sampleRate / 48000.0);
}

// One sample of the reducer's phase; true when it takes a new sample to hold.
bool reducerTakes (float& holdCounter, float period)
{
    holdCounter += 1.0f;
    if (holdCounter < period)
        return false;
    holdCounter -= period;
    return true;
}

float smoothed (float value, float target, float c2) { return value + (target - value) * c2; }

void smoothGains (float* gains, const float* targets, float c2)
{
    for (int n = 0; n < 4; ++n)
        gains[n] = smoothed (gains[n], targets[n], c2);
}

// The smoothers have reached the value at which a step no longer moves them.
bool smoothersSettled (const Engine::Track& tr, float c2)
{
    for (int n = 0; n < 4; ++n)
        if (smoothed (tr.gains[n], tr.gainTargets[n], c2) != tr.gains[n])
            return false;
    return smoothed (tr.cutoffG, tr.cutoffTarget, c2) == tr.cutoffG;
}

} // namespace

float Engine::windowAt (float phase) const
{
    const float x = phase * (float) kWindowSize;
    const int j = std::clamp ((int) x, 0, kWindowSize - 1);
    return window[j] + (x - (float) j) * (window[j + 1] - window[j]);
}

void Engine::renderVoice (Voice& v, float* left, float* right, int numSamples)
{
    if (numSamples < 1 || ! v.active || v.sample == nullptr)
        return;
    const Channels in (*v.sample);
    const float endFadeSamples = (float) sampleRate * kEndFadeSeconds;
    const float headStep = 1.0f / (float) warpWindow;
    const double gateScale = 1.0 / (kHeadGateSeconds * v.sample->sampleRate);

    for (int i = 0; i < numSamples; ++i)
    {
        // 1, 2. Envelope, then the fade-out for stealing and sample changes.
        if (! stepEnvelope (v))
        {
            v.active = false;
            return;
        }

        // 3. Start ramp.
        if (v.rampGain < 1.0f)
            v.rampGain = std::min (v.rampGain + v.rampStep, 1.0f);

        // 4. Read at the anchor, or through the two stretch heads around it.
        const double x = v.pos;
        float sL = 0.0f, sR = 0.0f;
        if (! v.warp)
        {
            in.read (x, sL, sR);
            if (v.loopMode == kLoopOn && v.loopFade > 1.0)
            {
                double fadeIn = -1.0, from = 0.0;
                if (v.dir > 0 && x > v.end - v.loopFade)
                {
                    fadeIn = x - (v.end - v.loopFade);
                    from = v.start + fadeIn;
                }
                else if (v.dir < 0 && x < v.start + v.loopFade)
                {
                    fadeIn = v.start + v.loopFade - x;
                    from = v.end - fadeIn;
                }
                if (fadeIn >= 0.0)
                {
                    float oL, oR;
                    in.read (from, oL, oR);
                    const float w = (float) std::min (fadeIn / v.loopFade, 1.0);
                    sL += (oL - sL) * w;
                    sR += (oR - sR) * w;
                }
            }
        }
        else
        {
            for (int h = 0; h < 2; ++h)
            {
                float hL, hR;
                in.read (v.headPos[h], hL, hR);
                // A head that reaches the segment's edge (only in a segment shorter than its
                // window) fades out there rather than play the next attack early.
                const double edgeFrames = v.dir > 0 ? v.segEnd - v.headPos[h] : v.headPos[h] - v.segStart;
                const float w = windowAt (v.headPhase[h]) * (float) std::clamp (edgeFrames * gateScale, 0.0, 1.0);
                sL += hL * w;
                sR += hR * w;
                v.headPos[h] += v.dir * v.rate;
                v.headPhase[h] += headStep;
            }
            // A head whose window has closed starts again near the anchor, matched against
            // what the other head reads next.
            for (int h = 0; h < 2; ++h)
                if (v.headPhase[h] >= 1.0f)
                {
                    v.headPhase[h] -= 1.0f;
                    v.headPos[h] = warpJump (v, h, x);
                }
        }

        // 5. A one-shot fades out over the last 2 ms of its window; a stretched voice also
        // before each attack it reaches, where its heads start afresh.
        const double advance = v.warp ? v.warpRate : v.rate;
        float u = 1.0f;
        if (v.loopMode == kLoopOff || v.warp)
        {
            const double framesLeft = v.warp ? (v.dir < 0 ? x - v.segStart : v.segEnd - x)
                                             : (v.dir < 0 ? x - v.start : v.end - x);
            const float samplesLeft = (float) (framesLeft / std::max (advance, 0.000001));
            if (samplesLeft < endFadeSamples)
                u = std::max (samplesLeft / endFadeSamples, 0.0f);
        }

        // 6. Output.
        const float a = u * v.env * v.velGain * v.fadeGain * v.rampGain;
        left[i] += sL * a;
        right[i] += sR * a;

        // 7. Advance the anchor and apply the loop mode at the window's edges.
        double next = x + v.dir * advance;
        bool turned = false; // wrapped round or bounced back
        if (v.dir < 0 && next < v.start)
        {
            if (v.loopMode == kLoopOff)
            {
                v.active = false;
                return;
            }
            if (v.loopMode == kLoopOn)
            {
                next = v.end - (v.warp ? 0.0 : v.loopFade) - (v.start - next);
            }
            else
            {
                next = v.start + (v.start - next);
                v.dir = 1;
            }
            turned = true;
        }
        else if (v.dir > 0 && next >= v.end)
        {
            if (v.loopMode == kLoopOff)
            {
                v.active = false;
                return;
            }
            if (v.loopMode == kLoopOn)
            {
                // A stretched loop has no seam crossfade to skip: it starts again on the
                // slice's first frame.
                next = v.start + (v.warp ? 0.0 : v.loopFade) + (next - v.end);
            }
            else
            {
                next = v.end - (next - v.end);
                v.dir = -1;
            }
            turned = true;
        }
        if (next < v.start || next >= v.end)
            next = std::clamp (next, v.start, std::max (v.end - 0.001, v.start));

        // The anchor turned at an edge of the window or passed an attack: the heads start
        // afresh on it, behind the same short ramp as a new voice.
        if (v.warp && (turned || next < v.segStart || next >= v.segEnd))
        {
            alignWarpHeads (v, next);
            v.rampGain = 0.0f;
        }
        v.pos = next;
    }
}

namespace
{
// The colour stages of a channel segment: they only change at the control pass.
struct Colour
{
    bool crush, drive;
    float levels, driveGain, driveNorm, driveMix;

    float operator() (float x) const
    {
        if (crush)
            x = std::round (x * levels) / levels;
        if (drive)
            x += (driveNorm * saturate (driveGain * x) - x) * driveMix;
        return x;
    }
};

// One channel's state variable filter: a non-finite state is cleared and gives silence.
template <int Type>
float svf (float x, float& s1, float& s2, float a1, float a2, float g, float k)
{
    const float bp = a1 * s1 + a2 * (x - s2);
    const float lp = s2 + g * bp;
    const float n1 = 2.0f * bp - s1;
    const float n2 = 2.0f * lp - s2;
    if (! std::isfinite (n1) || ! std::isfinite (n2))
    {
        s1 = s2 = 0.0f;
        return 0.0f;
    }
    s1 = n1;
    s2 = n2;
    return Type == kLowPass ? lp : Type == kBandPass ? k * bp : x - k * bp - lp;
}

// Where a channel segment writes: the dry mix and the two sends.
struct Buses
{
    float *mixL, *mixR, *delayL, *delayR, *reverbL, *reverbR;
};

// Reducer, colour, filter and gains over [from, to). The track's state is held in locals for the
// segment, so the stores to the buses cannot force it back to memory every sample. With Moving
// false the smoothers have settled, and the filter coefficients are worked out once.
template <int Type, bool Moving>
void channelSegment (Engine::Track& tr, const float* inL, const float* inR, Buses out, int from, int to,
                     const Colour& colour, bool reduce, float period, float c2, float& peak)
{
    const float k = tr.damping;
    float s1L = tr.ic1L, s2L = tr.ic2L, s1R = tr.ic1R, s2R = tr.ic2R;
    float heldL = tr.heldL, heldR = tr.heldR, holdCounter = tr.holdCounter;
    float g = tr.cutoffG;
    float gains[4] = { tr.gains[0], tr.gains[1], tr.gains[2], tr.gains[3] };
    const float targets[4] = { tr.gainTargets[0], tr.gainTargets[1], tr.gainTargets[2], tr.gainTargets[3] };
    const float cutoffTarget = tr.cutoffTarget;
    float a1 = 1.0f / (1.0f + g * (g + k));
    float a2 = g * a1;
    float loudest = peak;

    for (int i = from; i < to; ++i)
    {
        float xL = inL[i], xR = inR[i];
        if (reduce)
        {
            if (reducerTakes (holdCounter, period))
            {
                heldL = xL;
                heldR = xR;
            }
            xL = heldL;
            xR = heldR;
        }
        xL = colour (xL);
        xR = colour (xR);

        if constexpr (Moving)
        {
            g = smoothed (g, cutoffTarget, c2);
            a1 = 1.0f / (1.0f + g * (g + k));
            a2 = g * a1;
        }
        const float yL = svf<Type> (xL, s1L, s2L, a1, a2, g, k);
        const float yR = svf<Type> (xR, s1R, s2R, a1, a2, g, k);

        if constexpr (Moving)
            smoothGains (gains, targets, c2);
        const float outL = yL * gains[0], outR = yR * gains[1];
        out.mixL[i] += outL;
        out.mixR[i] += outR;
        out.delayL[i] += yL * gains[2];
        out.delayR[i] += yR * gains[2];
        out.reverbL[i] += yL * gains[3];
        out.reverbR[i] += yR * gains[3];
        loudest = std::max (loudest, std::max (std::abs (outL), std::abs (outR)));
    }

    tr.ic1L = s1L, tr.ic2L = s2L, tr.ic1R = s1R, tr.ic2R = s2R;
    tr.heldL = heldL, tr.heldR = heldR, tr.holdCounter = holdCounter;
    tr.cutoffG = g;
    std::copy (gains, gains + 4, tr.gains);
    peak = loudest;
}

template <int Type>
void channelSegment (bool moving, Engine::Track& tr, const float* inL, const float* inR, Buses out, int from,
                     int to, const Colour& colour, bool reduce, float period, float c2, float& peak)
{
    if (moving)
        channelSegment<Type, true> (tr, inL, inR, out, from, to, colour, reduce, period, c2, peak);
    else
        channelSegment<Type, false> (tr, inL, inR, out, from, to, colour, reduce, period, c2, peak);
}
} // namespace

void Engine::trackChannel (Track& tr, int from, int to, float c2, float& peak)
{
    const float driveGain = 1.0f + 24.0f * tr.drive * tr.drive;
    const Colour colour { tr.bits > 0.001f, tr.drive > 0.001f,
                          tr.crushLevels (tr.bits, [] (float b) { return std::exp2 (15.0f - 14.0f * b); }),
                          driveGain, 0.5f / saturate (0.5f * driveGain), std::min (10.0f * tr.drive, 1.0f) };
    const bool reduce = reducing (tr);
    const float period = reducerPeriod (tr, sampleRate);
    const bool moving = ! smoothersSettled (tr, c2);
    const Buses out { mixL, mixR, delaySendL, delaySendR, reverbSendL, reverbSendR };

    switch (tr.filterType)
    {
        case kLowPass:  channelSegment<kLowPass> (moving, tr, trackL, trackR, out, from, to, colour, reduce, period, c2, peak); break;
        case kBandPass: channelSegment<kBandPass> (moving, tr, trackL, trackR, out, from, to, colour, reduce, period, c2, peak); break;
        default:        channelSegment<kHighPass> (moving, tr, trackL, trackR, out, from, to, colour, reduce, period, c2, peak); break;
    }
}

bool Engine::sounding (const Track& tr)
{
    for (const auto& v : tr.voices)
        if (v.active && v.sample != nullptr)
            return true;
    return false;
}

bool Engine::channelAtRest (Track& tr)
{
    // Zero in with zero filter states gives exactly zero out of every stage; a reducer that
    // holds a sample would still play it.
    if (reducing (tr) && (tr.heldL != 0.0f || tr.heldR != 0.0f))
        return false;
    for (float* state : { &tr.ic1L, &tr.ic2L, &tr.ic1R, &tr.ic2R })
        if (std::abs (*state) >= kFilterRestFloor)
            return false;
    tr.ic1L = tr.ic2L = tr.ic1R = tr.ic2R = 0.0f;
    return true;
}

void Engine::idleChannel (Track& tr, int n, float c2) const
{
    const bool reduce = reducing (tr);
    const bool settled = smoothersSettled (tr, c2);
    if (! reduce && settled)
        return;
    const float period = reducerPeriod (tr, sampleRate);
    for (int i = 0; i < n; ++i)
    {
        if (reduce)
            reducerTakes (tr.holdCounter, period); // what it takes is the zero it already holds
        if (! settled)
        {
            tr.cutoffG = smoothed (tr.cutoffG, tr.cutoffTarget, c2);
            smoothGains (tr.gains, tr.gainTargets, c2);
        }
    }
}

} // namespace cv
