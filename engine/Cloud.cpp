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

// How many of the next n samples a grain sounds, and how many of those lie in the window's
// rising half. The phase is stepped alone, exactly as the mix steps it: it only grows, so the
// rising samples come first, and the grain ends after the sample whose step takes it to 1.
struct GrainCourse
{
    int count = 0;
    int rising = 0;
    bool finished = false;
};

GrainCourse courseOf (const Engine::Grain& grain, int n)
{
    GrainCourse course;
    course.count = std::max (n, 0);
    float phase = grain.phase;
    for (int k = 0; k < n; ++k)
    {
        course.rising += phase < grain.skew ? 1 : 0;
        phase += grain.phaseStep;
        if (phase >= 1.0f)
        {
            course.count = k + 1;
            course.finished = true;
            break;
        }
    }
    return course;
}

// Whether every read of a grain's next `count` samples, frames floor(pos) - 1 .. floor(pos) + 2,
// lies inside the sample. The position moves one way, so its ends bound the rest; a frame of
// slack covers the rounding of its running sum.
bool readsInside (const Engine::Grain& grain, int count, int length)
{
    const double last = grain.pos + (count - 1) * (double) grain.rate;
    return std::min (grain.pos, last) - 1.0 >= 1.0 && std::max (grain.pos, last) + 1.0 < length - 2.0;
}

// A grain's running phase and position, stepped one sample at a time through the mix.
struct GrainCursor
{
    float phase, step;
    double pos, rate;
};

// One half of the skewed window as a line into the table: x = (phase - from) * slope + base.
// The rising half (from 0, base 0) gives phase * slope exactly.
struct WindowHalf
{
    float from, slope, base;
};

// Adds samples [k0, k1) of a grain, all in one window half, and moves its cursor on.
// `Inside`: every read lies inside the sample, so the frames need no bounds check.
template <bool Inside>
void addSpan (const float* window, const Channels& in, GrainCursor& cursor, int k0, int k1, WindowHalf half,
              float gainL, float gainR, float* outL, float* outR)
{
    // Locals, so the running phase and position stay in registers while the mix is written.
    const float step = cursor.step;
    const double rate = cursor.rate;
    float phase = cursor.phase;
    double pos = cursor.pos;
    for (int k = k0; k < k1; ++k)
    {
        const float x = (phase - half.from) * half.slope + half.base;
        const int j = std::clamp ((int) x, 0, kWindowSize - 1);
        const float a = window[j] + (x - (float) j) * (window[j + 1] - window[j]);
        float sL, sR;
        if constexpr (Inside)
        {
            const double fl = std::floor (pos);
            const int i = (int) fl;
            const CubicWeights cubic ((float) (pos - fl));
            sL = cubic.applyInside (in.left, i);
            sR = cubic.applyInside (in.right, i); // a mono sample reads the same frames again
        }
        else
        {
            in.read (pos, sL, sR);
        }
        outL[k] += sL * a * gainL;
        outR[k] += sR * a * gainR;
        phase += step;
        pos += rate;
    }
    cursor.phase = phase;
    cursor.pos = pos;
}

using SpanMix = void (*) (const float*, const Channels&, GrainCursor&, int, int, WindowHalf, float, float, float*,
                          float*);

// Adds a grain's next course.count samples: its rising span, then its falling span.
void addGrain (SpanMix mix, const float* window, const Channels& in, Engine::Grain& grain, const GrainCourse& course,
               float* outL, float* outR)
{
    const float skew = grain.skew;
    const WindowHalf rising { 0.0f, (float) kHalfWindow / skew, 0.0f };
    const WindowHalf falling { skew, (float) kHalfWindow / (1.0f - skew), (float) kHalfWindow };
    GrainCursor cursor { grain.phase, grain.phaseStep, grain.pos, grain.rate };
    mix (window, in, cursor, 0, course.rising, rising, grain.gainL, grain.gainR, outL, outR);
    mix (window, in, cursor, course.rising, course.count, falling, grain.gainL, grain.gainR, outL, outR);
    grain.phase = cursor.phase;
    grain.pos = cursor.pos;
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
    // The scan's move per sample; only a PING turn changes it.
    float scanStep = (float) (v.dir * v.scanDir) * tr.scanSpeed * v.warpRate;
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

        v.scan += scanStep;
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
            scanStep = (float) (v.dir * v.scanDir) * tr.scanSpeed * v.warpRate;
        }
        else
        {
            v.emitting = false;
            v.scan = std::clamp (v.scan, 0.0, g);
        }
    }
    v.pos = v.start + v.scan;

    // Phase 2: the voice's grains, each mixed in spans that need no per-sample decision.
    std::fill (cloudL, cloudL + numSamples, 0.0f);
    std::fill (cloudR, cloudR + numSamples, 0.0f);
    for (auto& grain : tr.grains)
    {
        if (grain.owner != voiceIndex)
            continue;
        const int from = grain.startOffset;
        grain.startOffset = 0;
        const GrainCourse course = courseOf (grain, rendered - from);
        if (course.count > 0)
        {
            const SpanMix mix = readsInside (grain, course.count, in.length) ? addSpan<true> : addSpan<false>;
            addGrain (mix, window, in, grain, course, cloudL + from, cloudR + from);
        }
        if (course.finished || ended)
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
