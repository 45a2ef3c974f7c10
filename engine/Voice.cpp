// The voice renderer: sample reads, loops, time-stretch and envelopes.
#include "engine/Dsp.h"
#include "engine/Engine.h"
#include "engine/VoiceParts.h"
#include "engine/VoiceVectors.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace cv
{

using namespace voice;

namespace
{
constexpr float kEndFadeSeconds = 0.002f;
constexpr double kHeadGateSeconds = 0.001;
} // namespace

float Engine::windowAt (float phase) const
{
    const float x = phase * (float) kWindowSize;
    const int j = std::clamp ((int) x, 0, kWindowSize - 1);
    return window[j] + (x - (float) j) * (window[j + 1] - window[j]);
}

namespace
{
// The most samples one steady run covers; its envelope gains are worked out first.
constexpr int kRunMax = 64;
// How far a steady run keeps from an edge (frames) or a window's wrap (phase): far above the
// rounding of the sums that move positions and phases over a run, so every sample at which
// an edge could be reached goes through the per-sample path.
constexpr double kRunFrameMargin = 1.0e-3;
constexpr double kRunPhaseMargin = 1.0e-5;

// What every sample of one renderVoice call shares.
struct VoiceCall
{
    Channels in;
    float endFadeSamples;
    float headStep;
    double gateScale;
    double perHeadStep; // 1 / headStep
    double gateFrames;  // 1 / gateScale: where a head's gate starts closing
};

// The number of samples j = 0, 1, ... (up to cap) for which first - j * fall stays at or
// above floor, given perFall = 1 / fall (infinite for a fall of 0). The reciprocal's rounding
// is far below the margins the callers keep.
int runWhile (double first, double perFall, double floor, int cap)
{
    if (! (first >= floor))
        return 0;
    const double n = std::floor ((first - floor) * perFall) + 1.0; // NaN for 0 x infinity: no limit
    return n < (double) cap ? (int) n : cap;
}

// Samples for which a position starting at pos and moving by 1 / perStep each sample in its
// direction stays short of limit: below it forwards, above it backwards.
int runTo (double pos, double limit, bool forward, double perStep, int cap)
{
    return runWhile (forward ? limit - pos : pos - limit, perStep, kRunFrameMargin, cap);
}

// Samples from the voice's position on in which nothing but the reads and the envelope moves:
// the anchor neither reaches an edge of the window or of the stretch's segment, nor the loop
// seam, nor the end fade; each head's window neither wraps nor reaches the gate at the
// segment's edges; every read keeps its four frames inside the sample, clear of the edges
// where frames read as zero (floor (p) + 2 < length). Every limit ahead of a position is
// folded into one: the nearest.
int steadyRun (const Engine::Voice& v, const VoiceCall& call, int cap)
{
    const bool forward = v.dir > 0;
    const auto nearest = [forward] (double a, double b) { return forward ? std::min (a, b) : std::max (a, b); };
    const double x = v.pos, lastFrame = call.in.length - 2.0;
    const double advance = v.warp ? v.warpRate : v.rate;
    const double lo = v.warp ? std::max (v.start, v.segStart) : v.start;
    const double hi = v.warp ? std::min (v.end, v.segEnd) : v.end;
    if (x < lo || x >= hi)
        return 0;

    // The anchor: where the next sample would cross an edge, then the end fade and the seam.
    double limit = forward ? hi - advance : lo + advance;
    if (v.warp || v.loopMode == kLoopOff)
    {
        const double fadeFrames = ((double) call.endFadeSamples + 1.0) * std::max (advance, 0.000001);
        limit = nearest (limit, v.warp ? (forward ? v.segEnd - fadeFrames : v.segStart + fadeFrames)
                                       : (forward ? v.end - fadeFrames : v.start + fadeFrames));
    }
    if (! v.warp)
    {
        if (v.loopMode == kLoopOn && v.loopFade > 1.0)
            limit = nearest (limit, forward ? v.end - v.loopFade : v.start + v.loopFade);
        if (forward ? x < 1.0 : x >= lastFrame)
            return 0;
        return runTo (x, nearest (limit, forward ? lastFrame : 1.0), forward, 1.0 / advance, cap);
    }
    const int n = runTo (x, limit, forward, 1.0 / advance, cap);

    // The heads move together: the one ahead meets the sample's edge or the gate first, the
    // one behind must have cleared the sample's start; the later phase wraps first.
    const double p0 = v.headPos[0], p1 = v.headPos[1];
    const double ahead = forward ? std::max (p0, p1) : std::min (p0, p1);
    const double behind = forward ? std::min (p0, p1) : std::max (p0, p1);
    if (forward ? behind < 1.0 : behind >= lastFrame)
        return 0;
    const double headLimit = forward ? std::min (lastFrame, v.segEnd - call.gateFrames)
                                     : std::max (1.0, v.segStart + call.gateFrames);
    const int heads = runTo (ahead, headLimit, forward, 1.0 / v.rate, n);
    const double early = std::min (v.headPhase[0], v.headPhase[1]), late = std::max (v.headPhase[0], v.headPhase[1]);
    return early >= 0.0 ? runWhile (1.0 - late - call.headStep, call.perHeadStep, kRunPhaseMargin, heads) : 0;
}

// The envelope, the fade and the start ramp over n samples, as each sample's gain; returns
// how many samples sound before the voice ends (n when it sounds on).
int envelopeGains (Engine::Voice& v, float* gain, int n)
{
    int j = 0;
    if (v.envStage == kHold && v.fadeStep == 0.0f && v.rampGain >= 1.0f)
    {
        // Held at a steady level: only the hold count moves.
        j = v.holdLeft > 0 ? std::min (n, (int) v.holdLeft) : n;
        std::fill (gain, gain + j, v.env * v.velGain * v.fadeGain * v.rampGain);
        if (v.holdLeft > 0 && (v.holdLeft -= j) == 0)
            v.envStage = kRelease;
    }
    for (; j < n; ++j)
    {
        if (! stepEnvelope (v))
            return j;
        if (v.rampGain < 1.0f)
            v.rampGain = std::min (v.rampGain + v.rampStep, 1.0f);
        gain[j] = v.env * v.velGain * v.fadeGain * v.rampGain;
    }
    return n;
}

// A steady run of a plain voice: one read at the anchor, which moves at the rate.
void plainRun (Engine::Voice& v, const VoiceCall& call, const float* gain, float* left, float* right, int n)
{
    double x = v.pos;
    const double advance = v.dir * (double) v.rate;
    for (int j = 0; j < n; ++j)
    {
        float sL, sR;
        call.in.read (x, sL, sR);
        left[j] += sL * gain[j];
        right[j] += sR * gain[j];
        x += advance;
    }
    v.pos = x;
}

// A steady run of a stretched voice: both heads read through their windows at the rate; the
// anchor moves at the tempo ratio.
void stretchRun (const Engine& e, Engine::Voice& v, const VoiceCall& call, const float* gain, float* left,
                 float* right, int n)
{
    double p0 = v.headPos[0], p1 = v.headPos[1], x = v.pos;
    float q0 = v.headPhase[0], q1 = v.headPhase[1];
    const float step = v.dir * v.rate;
    const double advance = v.dir * (double) v.warpRate;
    for (int j = 0; j < n; ++j)
    {
        float sL = 0.0f, sR = 0.0f, hL, hR;
        call.in.read (p0, hL, hR);
        const float w0 = e.windowAt (q0);
        sL += hL * w0;
        sR += hR * w0;
        call.in.read (p1, hL, hR);
        const float w1 = e.windowAt (q1);
        sL += hL * w1;
        sR += hR * w1;
        p0 += step;
        p1 += step;
        q0 += call.headStep;
        q1 += call.headStep;
        left[j] += sL * gain[j];
        right[j] += sR * gain[j];
        x += advance;
    }
    v.headPos[0] = p0, v.headPos[1] = p1, v.pos = x;
    v.headPhase[0] = q0, v.headPhase[1] = q1;
}

using PlainRun = void (*) (Engine::Voice&, const VoiceCall&, const float*, float*, float*, int);
using StretchRun = void (*) (const Engine&, Engine::Voice&, const VoiceCall&, const float*, float*, float*, int);

#if CV_VECTOR_READS
// The steady runs four samples at a time; the last few go through the one-sample runs.
void plainRun4 (Engine::Voice& v, const VoiceCall& call, const float* gain, float* left, float* right, int n)
{
    const double advance = v.dir * (double) v.rate;
    const bool mono = call.in.right == call.in.left;
    double x = v.pos;
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        const Frames4 at (x, advance);
        const Cubic4 cubic (at.f);
        const __m128 sL = cubic.apply (call.in.left, at.i);
        addOut4 (left + j, right + j, gain + j, sL, mono ? sL : cubic.apply (call.in.right, at.i));
    }
    v.pos = x;
    if (j < n)
        plainRun (v, call, gain + j, left + j, right + j, n - j);
}

void stretchRun4 (const Engine& e, Engine::Voice& v, const VoiceCall& call, const float* gain, float* left,
                  float* right, int n)
{
    const double step = v.dir * v.rate, advance = v.dir * (double) v.warpRate;
    const bool mono = call.in.right == call.in.left;
    double pos[2] = { v.headPos[0], v.headPos[1] }, x = v.pos;
    float phase[2] = { v.headPhase[0], v.headPhase[1] };
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        __m128 sL = _mm_setzero_ps(), sR = _mm_setzero_ps();
        for (int h = 0; h < 2; ++h)
        {
            const Frames4 at (pos[h], step);
            const Cubic4 cubic (at.f);
            const __m128 w = hann4 (e.window, phases4 (phase[h], call.headStep));
            const __m128 hL = cubic.apply (call.in.left, at.i);
            const __m128 hR = mono ? hL : cubic.apply (call.in.right, at.i);
            sL = _mm_add_ps (sL, _mm_mul_ps (hL, w));
            sR = _mm_add_ps (sR, _mm_mul_ps (hR, w));
        }
        addOut4 (left + j, right + j, gain + j, sL, sR);
        for (int k = 0; k < 4; ++k)
            x += advance;
    }
    v.headPos[0] = pos[0], v.headPos[1] = pos[1], v.pos = x;
    v.headPhase[0] = phase[0], v.headPhase[1] = phase[1];
    if (j < n)
        stretchRun (e, v, call, gain + j, left + j, right + j, n - j);
}
#endif

#if CV_WIDE_READS
// Eight at a time, on processors with AVX2; the rest go four at a time.
CV_WIDE void plainRun8 (Engine::Voice& v, const VoiceCall& call, const float* gain, float* left, float* right, int n)
{
    const double advance = v.dir * (double) v.rate;
    const bool mono = call.in.right == call.in.left;
    double x = v.pos;
    int j = 0;
    for (; j + 8 <= n; j += 8)
    {
        const Frames8 at (x, advance);
        const Cubic8 cubic (at.f);
        const __m256 sL = cubic.apply (call.in.left, at.i);
        addOut8 (left + j, right + j, gain + j, sL, mono ? sL : cubic.apply (call.in.right, at.i));
    }
    v.pos = x;
    if (j < n)
        plainRun4 (v, call, gain + j, left + j, right + j, n - j);
}

CV_WIDE void stretchRun8 (const Engine& e, Engine::Voice& v, const VoiceCall& call, const float* gain, float* left,
                          float* right, int n)
{
    const double step = v.dir * v.rate, advance = v.dir * (double) v.warpRate;
    const bool mono = call.in.right == call.in.left;
    double pos[2] = { v.headPos[0], v.headPos[1] }, x = v.pos;
    float phase[2] = { v.headPhase[0], v.headPhase[1] };
    // The phases only rise; the margin to six entries is far above their rounding.
    const bool near = 7.0f * (float) kWindowSize * call.headStep < kNearReach;
    int j = 0;
    for (; j + 8 <= n; j += 8)
    {
        __m256 sL = _mm256_setzero_ps(), sR = _mm256_setzero_ps();
        for (int h = 0; h < 2; ++h)
        {
            const Frames8 at (pos[h], step);
            const Cubic8 cubic (at.f);
            const __m256 q = phases8 (phase[h], call.headStep);
            const __m256 w = near ? hannNear8 (e.window, q) : hann8 (e.window, q);
            const __m256 hL = cubic.apply (call.in.left, at.i);
            const __m256 hR = mono ? hL : cubic.apply (call.in.right, at.i);
            sL = _mm256_add_ps (sL, _mm256_mul_ps (hL, w));
            sR = _mm256_add_ps (sR, _mm256_mul_ps (hR, w));
        }
        addOut8 (left + j, right + j, gain + j, sL, sR);
        for (int k = 0; k < 8; ++k)
            x += advance;
    }
    v.headPos[0] = pos[0], v.headPos[1] = pos[1], v.pos = x;
    v.headPhase[0] = phase[0], v.headPhase[1] = phase[1];
    if (j < n)
        stretchRun4 (e, v, call, gain + j, left + j, right + j, n - j);
}
#endif

#if CV_WIDEST_READS
// Sixteen at a time, on processors with AVX-512, where the reads move slowly enough to share
// a row of frames (and the stretch's window a row of its table); the rest go eight at a time.
CV_WIDEST void plainRun16 (Engine::Voice& v, const VoiceCall& call, const float* gain, float* left, float* right,
                           int n)
{
    const double advance = v.dir * (double) v.rate;
    const bool mono = call.in.right == call.in.left;
    double x = v.pos;
    int j = 0;
    if (std::abs (advance) < kRowStep)
        for (; j + 16 <= n; j += 16)
        {
            const Cubic16 cubic (Frames16 (x, advance));
            const __m512 sL = cubic.apply (call.in.left, call.in.length);
            addOut16 (left + j, right + j, gain + j, sL, mono ? sL : cubic.apply (call.in.right, call.in.length));
        }
    v.pos = x;
    if (j < n)
        plainRun8 (v, call, gain + j, left + j, right + j, n - j);
}

CV_WIDEST void stretchRun16 (const Engine& e, Engine::Voice& v, const VoiceCall& call, const float* gain,
                             float* left, float* right, int n)
{
    const double step = v.dir * v.rate, advance = v.dir * (double) v.warpRate;
    const bool mono = call.in.right == call.in.left;
    double pos[2] = { v.headPos[0], v.headPos[1] }, x = v.pos;
    float phase[2] = { v.headPhase[0], v.headPhase[1] };
    // The phases only rise; the margin to the row's reach is far above their rounding.
    const bool near = 15.0f * (float) kWindowSize * call.headStep < kNearReach16;
    int j = 0;
    if (std::abs (step) < kRowStep && near)
        for (; j + 16 <= n; j += 16)
        {
            __m512 sL = _mm512_setzero_ps(), sR = _mm512_setzero_ps();
            for (int h = 0; h < 2; ++h)
            {
                const Cubic16 cubic (Frames16 (pos[h], step));
                const __m512 w = hannNear16 (e.window, phases16 (phase[h], call.headStep));
                const __m512 hL = cubic.apply (call.in.left, call.in.length);
                const __m512 hR = mono ? hL : cubic.apply (call.in.right, call.in.length);
                sL = _mm512_add_ps (sL, _mm512_mul_ps (hL, w));
                sR = _mm512_add_ps (sR, _mm512_mul_ps (hR, w));
            }
            addOut16 (left + j, right + j, gain + j, sL, sR);
            for (int k = 0; k < 16; ++k)
                x += advance;
        }
    v.headPos[0] = pos[0], v.headPos[1] = pos[1], v.pos = x;
    v.headPhase[0] = phase[0], v.headPhase[1] = phase[1];
    if (j < n)
        stretchRun8 (e, v, call, gain + j, left + j, right + j, n - j);
}
#endif

// The runs by width: one, four, eight and sixteen samples at a time (the widest available
// where the build or the processor lacks one).
#if CV_WIDEST_READS
constexpr StretchRun kStretchRuns[] = { stretchRun, stretchRun4, stretchRun8, stretchRun16 };
constexpr PlainRun kPlainRuns[] = { plainRun, plainRun4, plainRun8, plainRun16 };
#elif CV_WIDE_READS
constexpr StretchRun kStretchRuns[] = { stretchRun, stretchRun4, stretchRun8, stretchRun8 };
constexpr PlainRun kPlainRuns[] = { plainRun, plainRun4, plainRun8, plainRun8 };
#elif CV_VECTOR_READS
constexpr StretchRun kStretchRuns[] = { stretchRun, stretchRun4, stretchRun4, stretchRun4 };
constexpr PlainRun kPlainRuns[] = { plainRun, plainRun4, plainRun4, plainRun4 };
#else
constexpr StretchRun kStretchRuns[] = { stretchRun, stretchRun, stretchRun, stretchRun };
constexpr PlainRun kPlainRuns[] = { plainRun, plainRun, plainRun, plainRun };
#endif

// One sample of a voice with every check: where a run cannot go. False when the voice ends.
bool voiceSample (Engine& e, Engine::Voice& v, const VoiceCall& call, float& left, float& right)
{
    // 1, 2. Envelope, then the fade-out for stealing and sample changes.
    if (! stepEnvelope (v))
        return false;

    // 3. Start ramp.
    if (v.rampGain < 1.0f)
        v.rampGain = std::min (v.rampGain + v.rampStep, 1.0f);

    // 4. Read at the anchor, or through the two stretch heads around it.
    const auto& in = call.in;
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
            const float w = e.windowAt (v.headPhase[h]) * (float) std::clamp (edgeFrames * call.gateScale, 0.0, 1.0);
            sL += hL * w;
            sR += hR * w;
            v.headPos[h] += v.dir * v.rate;
            v.headPhase[h] += call.headStep;
        }
        // A head whose window has closed starts again near the anchor, matched against
        // what the other head reads next.
        for (int h = 0; h < 2; ++h)
            if (v.headPhase[h] >= 1.0f)
            {
                v.headPhase[h] -= 1.0f;
                v.headPos[h] = e.warpJump (v, h, x);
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
        if (samplesLeft < call.endFadeSamples)
            u = std::max (samplesLeft / call.endFadeSamples, 0.0f);
    }

    // 6. Output.
    const float a = u * v.env * v.velGain * v.fadeGain * v.rampGain;
    left += sL * a;
    right += sR * a;

    // 7. Advance the anchor and apply the loop mode at the window's edges.
    double next = x + v.dir * advance;
    bool turned = false; // wrapped round or bounced back
    if (v.dir < 0 && next < v.start)
    {
        if (v.loopMode == kLoopOff)
            return false;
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
            return false;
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
        e.alignWarpHeads (v, next);
        v.rampGain = 0.0f;
    }
    v.pos = next;
    return true;
}
} // namespace

int Engine::widestReadLanes()
{
#if CV_WIDE_READS
    __builtin_cpu_init();
#if CV_WIDEST_READS
    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512vl")
        && __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("bmi2"))
        return 16;
#endif
    if (__builtin_cpu_supports ("avx2"))
        return 8;
#endif
#if CV_VECTOR_READS
    return 4;
#else
    return 1;
#endif
}

namespace
{
const int kWidestReadLanes = Engine::widestReadLanes();
}

// Steady runs, where only the reads and the envelope move, take lean loops; the samples
// around every event (an edge, a seam, a wrap, a fade) take the per-sample path.
int Engine::renderVoice (Voice& v, float* left, float* right, int numSamples)
{
    if (numSamples < 1 || ! v.active || v.sample == nullptr)
        return numSamples;
    const float headStep = 1.0f / (float) warpWindow;
    const double gateScale = 1.0 / (kHeadGateSeconds * v.sample->sampleRate);
    const VoiceCall call { Channels (*v.sample), (float) sampleRate * kEndFadeSeconds, headStep, gateScale,
                           1.0 / headStep, 1.0 / gateScale };
    const int width = std::min ((int) readLanes, kWidestReadLanes);
    const int runs = width >= 16 ? 3 : width >= 8 ? 2 : width >= 4 ? 1 : 0;
    const StretchRun stretchRuns = kStretchRuns[runs];
    const PlainRun plainRuns = kPlainRuns[runs];
    float gain[kRunMax];

    for (int i = 0; i < numSamples;)
    {
        const int run = steadyRun (v, call, std::min (numSamples - i, kRunMax));
        if (run == 0)
        {
            if (! voiceSample (*this, v, call, left[i], right[i]))
            {
                v.active = false;
                return i;
            }
            ++i;
            continue;
        }
        const int sounding = envelopeGains (v, gain, run);
        if (v.warp)
            stretchRuns (*this, v, call, gain, left + i, right + i, sounding);
        else
            plainRuns (v, call, gain, left + i, right + i, sounding);
        if (sounding < run)
        {
            v.active = false;
            return i + sounding;
        }
        i += run;
    }
    return numSamples;
}

} // namespace cv
