#pragma once

// Pieces shared by the plain voice renderer and the grain cloud: sample reads and the
// voice envelope.
#include "engine/Engine.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace cv::voice
{

enum LoopMode : int32_t { kLoopOff = 0, kLoopOn = 1, kLoopPing = 2 };
enum EnvStage : int32_t { kAttack = 0, kHold = 1, kRelease = 2 };

constexpr float kEnvFloor = 0.0001f; // -80 dB: a released voice ends here

// Whether adding `step` to `pos` n times over, one sum after another as the one-sample paths
// do, gives exactly pos + k step at every k up to n (a power of two). It does when pos and
// step are whole numbers of pos's ulp and every sum stays in pos's binade: then no sum rounds,
// k step is exact too, and the sums can be worked out side by side instead of in a chain.
inline bool exactSteps (double pos, double step, int n)
{
    const double last = pos + n * step;
    uint64_t p, q, s;
    std::memcpy (&p, &pos, sizeof p);
    std::memcpy (&q, &last, sizeof q);
    std::memcpy (&s, &step, sizeof s);
    const int exponent = (int) (p >> 52); // the sign is clear for a positive pos
    if (! (pos > 0.0) || (q >> 52) != (p >> 52) || exponent == 0 || exponent == 0x7ff)
        return false;
    if (step == 0.0)
        return true;
    const int stepExponent = (int) ((s >> 52) & 0x7ff);
    const uint64_t significand = (s & ((uint64_t { 1 } << 52) - 1)) | (uint64_t { 1 } << 52);
    // The step's lowest set bit, as an exponent of the same bias, against pos's ulp.
    return stepExponent != 0 && stepExponent + __builtin_ctzll (significand) >= exponent;
}

// A float's biased exponent; the sign is clear for a positive value.
inline int floatExponent (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (int) (bits >> 23);
}

// How a step moves a positive phase within its binade. Every float there is a whole number of
// ulps, so each sum rounds the step to the same `whole` number of them, unless the step lies
// exactly halfway between two (a tie rounds to even, which depends on the phase): then, and
// for a phase that is zero, subnormal or not finite, `even` is false. The ulp and its inverse
// are powers of two: scaling by them is exact.
struct PhaseUlps
{
    bool even = false;
    float ulp = 0.0f, perUlp = 0.0f, whole = 0.0f;
};

inline PhaseUlps phaseUlps (float phase, float step)
{
    PhaseUlps u;
    const int exponent = floatExponent (phase);
    if (! (phase > 0.0f) || exponent <= 23 || exponent == 0xff)
        return u;
    const uint32_t ulpBits = (uint32_t) (exponent - 23) << 23, inverseBits = (uint32_t) (277 - exponent) << 23;
    std::memcpy (&u.ulp, &ulpBits, sizeof u.ulp);
    std::memcpy (&u.perUlp, &inverseBits, sizeof u.perUlp);
    const float ulps = step * u.perUlp;
    u.whole = std::rint (ulps);
    u.even = std::abs (ulps - u.whole) != 0.5f;
    return u;
}

// Whether adding a rising `step` to `phase` n times over, one float sum after another, moves
// it on by the same `increment` every time: it does while the phase stays in its binade and
// the step does not tie (phaseUlps). Then phase + k increment are the chain's very sums.
inline bool evenPhaseSteps (float phase, float step, int n, float& increment)
{
    if (! (step > 0.0f))
        return false;
    const PhaseUlps u = phaseUlps (phase, step);
    if (! u.even)
        return false;
    increment = u.whole * u.ulp;
    return floatExponent (phase + (float) n * increment) == floatExponent (phase);
}

// How many steps of a rising `step` take a phase from 0 to 1 or past it, each a float sum as
// the mix adds them, or -1 when it stops short (a step below half an ulp, or one that ties and
// rounds back, adds nothing). Within a binade the steps add the same whole number of ulps
// (phaseUlps), so only the first step, the step out of each binade and steps that tie are
// taken one at a time.
inline int64_t phaseStepsToOne (float step)
{
    if (! (step > 0.0f))
        return -1;
    float phase = 0.0f;
    int64_t steps = 0;
    while (phase < 1.0f)
    {
        if (const PhaseUlps u = phaseUlps (phase, step); u.even)
        {
            if (u.whole == 0.0f)
                return -1;
            // Ulps up to the binade's top (twice its first value): the whole steps that stay
            // below it.
            const int64_t room = (int64_t) (16777216.0f - phase * u.perUlp);
            const int64_t inside = (room - 1) / (int64_t) u.whole;
            phase += (float) (inside * (int64_t) u.whole) * u.ulp;
            steps += inside;
        }
        const float next = phase + step;
        if (next == phase)
            return -1; // every later step ties the same way
        phase = next;
        ++steps;
    }
    return steps;
}

inline float frameAt (const float* d, int len, int i) { return i >= 0 && i < len ? d[i] : 0.0f; }

// Catmull-Rom through frames i-1 .. i+2 at fraction f; frames outside the sample read as zero.
inline float interpolateAt (const float* d, int len, int i, float f)
{
    float ym1, y0, y1, y2;
    if (i >= 1 && i + 2 < len)
    {
        ym1 = d[i - 1];
        y0 = d[i];
        y1 = d[i + 1];
        y2 = d[i + 2];
    }
    else
    {
        ym1 = frameAt (d, len, i - 1);
        y0 = frameAt (d, len, i);
        y1 = frameAt (d, len, i + 1);
        y2 = frameAt (d, len, i + 2);
    }
    const float c1 = 0.5f * (y1 - ym1);
    const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
    const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    return ((c3 * f + c2) * f + c1) * f + y0;
}

inline float interpolate (const float* d, int len, double x)
{
    const double fl = std::floor (x);
    return interpolateAt (d, len, (int) fl, (float) (x - fl));
}

// The four Catmull-Rom weights of frames i-1 .. i+2 at fraction f: the same cubic as
// interpolateAt, worked out once and shared by both channels of a stereo read.
struct CubicWeights
{
    float w[4];

    explicit CubicWeights (float f)
    {
        const float f2 = f * f, f3 = f2 * f;
        w[0] = -0.5f * f + f2 - 0.5f * f3;
        w[1] = 1.0f - 2.5f * f2 + 1.5f * f3;
        w[2] = 0.5f * f + 2.0f * f2 - 1.5f * f3;
        w[3] = -0.5f * f2 + 0.5f * f3;
    }

    // Frames i-1 .. i+2, all inside the sample.
    float applyInside (const float* d, int i) const
    {
        return w[0] * d[i - 1] + w[1] * d[i] + w[2] * d[i + 1] + w[3] * d[i + 2];
    }

    float apply (const float* d, int len, int i) const
    {
        if (i >= 1 && i + 2 < len)
            return applyInside (d, i);
        return w[0] * frameAt (d, len, i - 1) + w[1] * frameAt (d, len, i) + w[2] * frameAt (d, len, i + 1)
               + w[3] * frameAt (d, len, i + 2);
    }
};

// A sample's one or two channels; a mono sample feeds both sides.
struct Channels
{
    const float* left;
    const float* right;
    int length;

    explicit Channels (const SampleData& s)
        : left (s.buffer.getReadPointer (0)),
          right (s.buffer.getNumChannels() > 1 ? s.buffer.getReadPointer (1) : left),
          length (s.length)
    {
    }

    void read (double x, float& l, float& r) const
    {
        const double fl = std::floor (x);
        const int i = (int) fl;
        const CubicWeights cubic ((float) (x - fl));
        l = cubic.apply (left, length, i);
        r = right == left ? l : cubic.apply (right, length, i);
    }
};

// A voice's envelope and fade as locals of a loop over samples: the loop's stores to its
// output buffers could alias the voice's own fields, which would then go through memory on
// every sample. Taken from the voice before the loop and stored back after it.
struct Envelope
{
    int32_t envStage;
    int32_t holdLeft;
    float env;
    float attackStep;
    float releaseCoef;
    float fadeGain;
    float fadeStep;

    static Envelope of (const Engine::Voice& v)
    {
        return { v.envStage, v.holdLeft, v.env, v.attackStep, v.releaseCoef, v.fadeGain, v.fadeStep };
    }

    void storeTo (Engine::Voice& v) const
    {
        v.envStage = envStage;
        v.holdLeft = holdLeft;
        v.env = env;
        v.fadeGain = fadeGain;
    }
};

// One sample of the attack/hold/release envelope and the steal/sample-change fade, of a voice
// or of its Envelope. Returns false when the voice has ended.
template <typename V>
inline bool stepEnvelope (V& v)
{
    if (v.envStage == kHold)
    {
        if (v.holdLeft > 0 && --v.holdLeft == 0)
            v.envStage = kRelease;
    }
    else if (v.envStage == kRelease)
    {
        v.env *= v.releaseCoef;
        if (v.env < kEnvFloor)
            return false;
    }
    else
    {
        v.env += v.attackStep;
        if (v.env >= 1.0f)
        {
            v.env = 1.0f;
            v.envStage = kHold;
        }
    }

    if (v.fadeStep != 0.0f)
    {
        v.fadeGain += v.fadeStep;
        if (v.fadeGain <= 0.0f)
            return false;
    }
    return true;
}

} // namespace cv::voice
