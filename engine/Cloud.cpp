// Grain clouds: a voice in GRAIN mode starts short windowed grains around a moving scan point,
// scattered, detuned and panned by its own repeatable random stream.
#include "engine/Engine.h"
#include "engine/VoiceParts.h"

#include <algorithm>
#include <cmath>

namespace cv
{

using namespace voice;

namespace
{
constexpr int kHalfWindow = kWindowSize / 2;

uint32_t lcg (uint32_t x) { return 1664525u * x + 1013904223u; }

float unit (uint32_t x) { return (float) (x >> 8) / 16777216.0f; }

bool ownsGrains (const Engine::Track& tr, int voiceIndex)
{
    for (const auto& g : tr.grains)
        if (g.owner == voiceIndex)
            return true;
    return false;
}
} // namespace

float Engine::skewedWindow (float phase, float skew) const
{
    // The rising half of the Hann table spans [0, skew), the falling half [skew, 1).
    const float x = phase < skew ? phase * (float) kHalfWindow / skew
                                 : (phase - skew) * (float) kHalfWindow / (1.0f - skew) + (float) kHalfWindow;
    const int j = std::clamp ((int) x, 0, kWindowSize - 1);
    return window[j] + (x - (float) j) * (window[j + 1] - window[j]);
}

void Engine::renderCloud (Track& tr, Voice& v, int voiceIndex, float* left, float* right, int numSamples)
{
    if (numSamples < 1 || v.sample == nullptr)
        return;
    const Channels in (*v.sample);
    const double g = v.end - v.start;
    const double h = std::max (g, 1.0);
    const double sampleSR = v.sample->sampleRate;
    const double lastFrame = (double) v.sample->length - 1.0;

    // Phase 1: the voice envelope per sample, grain starts and the scan.
    int rendered = numSamples;
    bool ended = false;
    for (int i = 0; i < numSamples; ++i)
    {
        if (! stepEnvelope (v))
        {
            ended = true;
            rendered = i;
            std::fill (cloudGain + i, cloudGain + numSamples, 0.0f);
            break;
        }
        cloudGain[i] = v.env * v.velGain * v.fadeGain;
        if (! v.emitting)
            continue;

        v.grainCountdown -= 1.0f;
        if (v.grainCountdown <= 0.0f)
        {
            const uint32_t x1 = lcg (v.rng), x2 = lcg (x1), x3 = lcg (x2), x4 = lcg (x3);
            v.rng = x4;
            v.grainCountdown += tr.grainInterval * (1.0f + tr.grainJitter * (2.0f * unit (x4) - 1.0f));

            Grain* grain = nullptr;
            for (auto& candidate : tr.grains)
                if (candidate.owner < 0)
                {
                    grain = &candidate;
                    break;
                }
            if (grain != nullptr)
            {
                const float semis = tr.pitchSemis + v.semis + tr.grainDetune * (2.0f * unit (x2) - 1.0f);
                const float rate = (float) (std::exp2 (semis / 12.0) * v.dir * sampleSR / sampleRate);
                const double spray = std::max (h, sampleSR) * tr.grainSpray * (unit (x1) - 0.5f);
                double offset = std::fmod (spray + v.scan, h);
                if (offset < 0.0)
                    offset += h;
                double p = v.start + offset;
                const double margin = tr.grainSize * std::abs (rate) + 4.0;
                if (lastFrame > margin)
                    p = rate >= 0.0f ? std::min (p, lastFrame - margin) : std::max (p, margin);
                const float q = tr.grainSpread * (2.0f * unit (x3) - 1.0f);

                grain->owner = voiceIndex;
                grain->startOffset = i;
                grain->rate = rate;
                grain->pos = p;
                grain->phase = 0.0f;
                grain->phaseStep = 1.0f / tr.grainSize;
                grain->skew = tr.grainSkew;
                grain->gainL = std::min (1.0f - q, 1.0f) * tr.grainGain;
                grain->gainR = std::min (1.0f + q, 1.0f) * tr.grainGain;
            }
        }

        v.scan += v.dir * v.scanDir * tr.scanSpeed * v.warpRate;
        if (v.scan >= 0.0 && v.scan < g)
            continue;
        if (v.loopMode == kLoopOn)
        {
            v.scan = std::fmod (v.scan, g);
            if (v.scan < 0.0)
                v.scan += g;
        }
        else if (v.loopMode == kLoopPing)
        {
            v.scan = v.scan < 0.0 ? -v.scan : 2.0 * g - v.scan;
            v.scan = std::clamp (v.scan, 0.0, std::max (g - 0.001, 0.0));
            v.scanDir = -v.scanDir;
        }
        else
        {
            v.emitting = false;
            v.scan = std::clamp (v.scan, 0.0, g);
        }
    }
    v.pos = v.start + v.scan;

    // Phase 2: the voice's grains.
    std::fill (cloudL, cloudL + numSamples, 0.0f);
    std::fill (cloudR, cloudR + numSamples, 0.0f);
    for (auto& grain : tr.grains)
    {
        if (grain.owner != voiceIndex)
            continue;
        const int from = grain.startOffset;
        grain.startOffset = 0;
        // Locals, so the running phase and position stay in registers while the mix is written.
        const float skew = grain.skew;
        const float rise = (float) kHalfWindow / skew; // the skewed window's two slopes
        const float fall = (float) kHalfWindow / (1.0f - skew);
        const float step = grain.phaseStep, gainL = grain.gainL, gainR = grain.gainR;
        const double rate = grain.rate;
        float phase = grain.phase;
        double pos = grain.pos;
        bool finished = false;
        for (int i = from; i < rendered && ! finished; ++i)
        {
            const float x = phase < skew ? phase * rise : (phase - skew) * fall + (float) kHalfWindow;
            const int j = std::clamp ((int) x, 0, kWindowSize - 1);
            const float a = window[j] + (x - (float) j) * (window[j + 1] - window[j]);
            float sL, sR;
            in.read (pos, sL, sR);
            cloudL[i] += sL * a * gainL;
            cloudR[i] += sR * a * gainR;
            phase += step;
            pos += rate;
            finished = phase >= 1.0f;
        }
        grain.phase = phase;
        grain.pos = pos;
        if (finished)
            grain.owner = -1;
        if (ended)
            grain.owner = -1;
    }

    // Phase 3: the voice envelope shapes the sum of its grains.
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] += cloudGain[i] * cloudL[i];
        right[i] += cloudGain[i] * cloudR[i];
    }

    if (ended || (! v.emitting && ! ownsGrains (tr, voiceIndex)))
        v.active = false;
}

} // namespace cv
