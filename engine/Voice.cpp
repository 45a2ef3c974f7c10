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
bool reducerTakes (Engine::Track& tr, float period)
{
    tr.holdCounter += 1.0f;
    if (tr.holdCounter < period)
        return false;
    tr.holdCounter -= period;
    return true;
}

float smoothed (float value, float target, float c2) { return value + (target - value) * c2; }

void smoothGains (Engine::Track& tr, float c2)
{
    for (int n = 0; n < 4; ++n)
        tr.gains[n] = smoothed (tr.gains[n], tr.gainTargets[n], c2);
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

void Engine::trackChannel (Track& tr, int from, int to, float c2, float& peak)
{
    // Per-segment constants: the colour stages only change at the control pass.
    const bool reduce = reducing (tr);
    const float period = reducerPeriod (tr, sampleRate);
    const bool crush = tr.bits > 0.001f;
    const float levels = std::exp2 (15.0f - 14.0f * tr.bits);
    const bool drive = tr.drive > 0.001f;
    const float driveGain = 1.0f + 24.0f * tr.drive * tr.drive;
    const float driveNorm = 0.5f / saturate (0.5f * driveGain);
    const float driveMix = std::min (10.0f * tr.drive, 1.0f);
    const float k = tr.damping;

    auto colour = [&] (float x)
    {
        if (crush)
            x = std::round (x * levels) / levels;
        if (drive)
            x += (driveNorm * saturate (driveGain * x) - x) * driveMix;
        return x;
    };

    auto filter = [&] (float x, float& s1, float& s2, float a1, float a2, float g)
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
        return tr.filterType == kLowPass ? lp : tr.filterType == kBandPass ? k * bp : x - k * bp - lp;
    };

    for (int i = from; i < to; ++i)
    {
        float inL = trackL[i], inR = trackR[i];
        if (reduce)
        {
            if (reducerTakes (tr, period))
            {
                tr.heldL = inL;
                tr.heldR = inR;
            }
            inL = tr.heldL;
            inR = tr.heldR;
        }
        inL = colour (inL);
        inR = colour (inR);

        tr.cutoffG = smoothed (tr.cutoffG, tr.cutoffTarget, c2);
        const float g = tr.cutoffG;
        const float a1 = 1.0f / (1.0f + g * (g + k));
        const float a2 = g * a1;
        const float yL = filter (inL, tr.ic1L, tr.ic2L, a1, a2, g);
        const float yR = filter (inR, tr.ic1R, tr.ic2R, a1, a2, g);

        smoothGains (tr, c2);
        const float outL = yL * tr.gains[0], outR = yR * tr.gains[1];
        mixL[i] += outL;
        mixR[i] += outR;
        delaySendL[i] += yL * tr.gains[2];
        delaySendR[i] += yR * tr.gains[2];
        reverbSendL[i] += yL * tr.gains[3];
        reverbSendR[i] += yR * tr.gains[3];
        peak = std::max (peak, std::max (std::abs (outL), std::abs (outR)));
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
            reducerTakes (tr, period); // what it takes is the zero it already holds
        if (! settled)
        {
            tr.cutoffG = smoothed (tr.cutoffG, tr.cutoffTarget, c2);
            smoothGains (tr, c2);
        }
    }
}

} // namespace cv
