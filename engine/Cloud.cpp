// Grain clouds: a voice in GRAIN mode starts short windowed grains around a moving scan point,
// scattered, detuned and panned by its own repeatable random stream.
#include "engine/Engine.h"
#include "engine/VoiceParts.h"
#include "engine/VoiceVectors.h"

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
constexpr double kPhaseRounding = 0x1p-23; // above the rounding of one step of a phase below 1

struct GrainCourse
{
    int count = 0;
    int rising = 0;
    bool finished = false;
};

inline __attribute__ ((always_inline)) GrainCourse courseOf (const Engine::Grain& grain, int n)
{
    GrainCourse course;
    course.count = std::max (n, 0);
    // Mostly both events are further away than the phase can go in n steps, each rounded by
    // less than kPhaseRounding: then nothing needs stepping.
    const double reach = grain.phase + n * (grain.phaseStep + kPhaseRounding);
    if (reach < grain.skew)
    {
        course.rising = course.count;
        return course;
    }
    if (grain.phase >= grain.skew && reach < 1.0)
        return course;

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
void addSpan (const float* window, const Channels& in, GrainCursor& cursor, int k0, int k1, const WindowHalf& half,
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

using SpanMix = void (*) (const float*, const Channels&, GrainCursor&, int, int, const WindowHalf&, float, float, float*,
                          float*);

#if CV_VECTOR_READS
// The skewed window at four phases of one half.
inline __m128 skewed4 (const float* window, __m128 phase, const WindowHalf& half)
{
    const __m128 x = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (phase, _mm_set1_ps (half.from)), _mm_set1_ps (half.slope)),
                                 _mm_set1_ps (half.base));
    const __m128i j = _mm_min_epi32 (_mm_max_epi32 (_mm_cvttps_epi32 (x), _mm_setzero_si128()),
                                     _mm_set1_epi32 (kWindowSize - 1));
    return tableAt4 (window, x, j);
}

// addSpan<true> four samples at a time: the same values, lane by lane (VoiceVectors.h).
void addSpan4 (const float* window, const Channels& in, GrainCursor& cursor, int k0, int k1, const WindowHalf& half,
               float gainL, float gainR, float* outL, float* outR)
{
    const __m128 gL = _mm_set1_ps (gainL), gR = _mm_set1_ps (gainR);
    const bool stereo = in.right != in.left;
    float phase = cursor.phase;
    double pos = cursor.pos;
    int k = k0;
    for (; k + 4 <= k1; k += 4)
    {
        const __m128 a = skewed4 (window, phases4 (phase, cursor.step), half);
        const Frames4 frames (pos, cursor.rate);
        const Cubic4 cubic (frames.f);
        const __m128 sL = cubic.apply (in.left, frames.i);
        const __m128 sR = stereo ? cubic.apply (in.right, frames.i) : sL;
        _mm_storeu_ps (outL + k, _mm_add_ps (_mm_loadu_ps (outL + k), _mm_mul_ps (_mm_mul_ps (sL, a), gL)));
        _mm_storeu_ps (outR + k, _mm_add_ps (_mm_loadu_ps (outR + k), _mm_mul_ps (_mm_mul_ps (sR, a), gR)));
    }
    cursor.phase = phase;
    cursor.pos = pos;
    if (k < k1)
        addSpan<true> (window, in, cursor, k, k1, half, gainL, gainR, outL, outR);
}
#endif

#if CV_WIDE_READS
// Where eight phases of one half read the table: the positions, and the entries below them.
struct SkewedAt8
{
    __m256 x;
    __m256i j;

    CV_WIDE SkewedAt8 (__m256 phase, const WindowHalf& half)
        : x (_mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (phase, _mm256_set1_ps (half.from)), _mm256_set1_ps (half.slope)),
                            _mm256_set1_ps (half.base))),
          j (_mm256_min_epi32 (_mm256_max_epi32 (_mm256_cvttps_epi32 (x), _mm256_setzero_si256()),
                               _mm256_set1_epi32 (kWindowSize - 1)))
    {
    }
};

CV_WIDE inline __m256 skewed8 (const float* window, __m256 phase, const WindowHalf& half)
{
    const SkewedAt8 at (phase, half);
    return tableAt8 (window, at.x, at.j);
}

// The same where eight samples of the window move over six entries of the table at the most:
// one row of the table serves them (VoiceVectors.h).
CV_WIDE inline __m256 skewedNear8 (const float* window, __m256 phase, const WindowHalf& half)
{
    const SkewedAt8 at (phase, half);
    return tableAtNear8 (window, at.x, at.j);
}

// The same eight samples at a time, for processors with AVX2.
CV_WIDE void addSpan8 (const float* window, const Channels& in, GrainCursor& cursor, int k0, int k1, const WindowHalf& half,
                       float gainL, float gainR, float* outL, float* outR)
{
    const __m256 gL = _mm256_set1_ps (gainL), gR = _mm256_set1_ps (gainR);
    const bool stereo = in.right != in.left;
    // The phase only rises; the margin to six entries is far above its rounding.
    const bool near = 7.0f * cursor.step * half.slope < kNearReach;
    float phase = cursor.phase;
    double pos = cursor.pos;
    int k = k0;
    for (; k + 8 <= k1; k += 8)
    {
        const __m256 q = phases8 (phase, cursor.step);
        const __m256 a = near ? skewedNear8 (window, q, half) : skewed8 (window, q, half);
        const Frames8 frames (pos, cursor.rate);
        const Cubic8 cubic (frames.f);
        const __m256 sL = cubic.apply (in.left, frames.i);
        const __m256 sR = stereo ? cubic.apply (in.right, frames.i) : sL;
        _mm256_storeu_ps (outL + k, _mm256_add_ps (_mm256_loadu_ps (outL + k), _mm256_mul_ps (_mm256_mul_ps (sL, a), gL)));
        _mm256_storeu_ps (outR + k, _mm256_add_ps (_mm256_loadu_ps (outR + k), _mm256_mul_ps (_mm256_mul_ps (sR, a), gR)));
    }
    cursor.phase = phase;
    cursor.pos = pos;
    if (k < k1)
        addSpan4 (window, in, cursor, k, k1, half, gainL, gainR, outL, outR);
}
#endif

#if CV_WIDEST_READS
// The same sixteen samples at a time, for processors with AVX-512, where the grain's reads
// move slowly enough to share a row of frames and its window a row of the table
// (VoiceVectors.h); else eight at a time.
CV_WIDEST void addSpan16 (const float* window, const Channels& in, GrainCursor& cursor, int k0, int k1,
                          const WindowHalf& half, float gainL, float gainR, float* outL, float* outR)
{
    const __m512 gL = _mm512_set1_ps (gainL), gR = _mm512_set1_ps (gainR);
    const bool stereo = in.right != in.left;
    // The phase only rises; the margin to the row's reach is far above its rounding.
    const bool near = 15.0f * cursor.step * half.slope < kNearReach16;
    const __m512 from = _mm512_set1_ps (half.from), slope = _mm512_set1_ps (half.slope), base = _mm512_set1_ps (half.base);
    float phase = cursor.phase;
    double pos = cursor.pos;
    int k = k0;
    if (std::abs (cursor.rate) < kRowStep && near)
        for (; k + 16 <= k1; k += 16)
        {
            const __m512 x = _mm512_add_ps (_mm512_mul_ps (_mm512_sub_ps (phases16 (phase, cursor.step), from), slope), base);
            const __m512i j = _mm512_min_epi32 (_mm512_max_epi32 (_mm512_cvttps_epi32 (x), _mm512_setzero_si512()),
                                                _mm512_set1_epi32 (kWindowSize - 1));
            const __m512 a = tableAtNear16 (window, x, j);
            const Cubic16 cubic (Frames16 (pos, cursor.rate));
            const __m512 sL = cubic.apply (in.left, in.length);
            const __m512 sR = stereo ? cubic.apply (in.right, in.length) : sL;
            _mm512_storeu_ps (outL + k, _mm512_add_ps (_mm512_loadu_ps (outL + k), _mm512_mul_ps (_mm512_mul_ps (sL, a), gL)));
            _mm512_storeu_ps (outR + k, _mm512_add_ps (_mm512_loadu_ps (outR + k), _mm512_mul_ps (_mm512_mul_ps (sR, a), gR)));
        }
    cursor.phase = phase;
    cursor.pos = pos;
    if (k < k1)
        addSpan8 (window, in, cursor, k, k1, half, gainL, gainR, outL, outR);
}
#endif

const int kWidestReadLanes = Engine::widestReadLanes();

// The mix of spans whose reads lie inside the sample, `lanes` samples at a time (at most the
// widest this processor has).
SpanMix insideMix (int lanes)
{
    const int width = std::min (lanes, kWidestReadLanes);
#if CV_WIDEST_READS
    if (width >= 16)
        return addSpan16;
#endif
#if CV_WIDE_READS
    if (width >= 8)
        return addSpan8;
#endif
#if CV_VECTOR_READS
    if (width >= 4)
        return addSpan4;
#endif
    (void) width;
    return addSpan<true>;
}

// Adds a grain's next course.count samples: its rising span, then its falling span.
void addGrain (SpanMix mix, const float* window, const Channels& in, Engine::Grain& grain, const GrainCourse& course,
               float* outL, float* outR)
{
    const WindowHalf rising { 0.0f, grain.riseSlope, 0.0f };
    const WindowHalf falling { grain.skew, grain.fallSlope, (float) kHalfWindow };
    GrainCursor cursor { grain.phase, grain.phaseStep, grain.pos, grain.rate };
    if (course.rising > 0)
        mix (window, in, cursor, 0, course.rising, rising, grain.gainL, grain.gainR, outL, outR);
    if (course.count > course.rising)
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

void Engine::renderCloud (Track& tr, Voice& v, int voiceIndex, float* left, float* right, int numSamples, int at,
                          bool cloudsWait)
{
    if (numSamples < 1 || v.sample == nullptr)
        return;
    const Channels in (*v.sample);
    const double g = v.end - v.start;
    const double h = std::max (g, 1.0);
    const double sampleSR = v.sample->sampleRate;
    const double lastFrame = (double) v.sample->length - 1.0;

    // Phase 1: the voice envelope per sample, grain starts and the scan. What changes from one
    // sample to the next lives in locals, which the stores to the gain buffer and the grains
    // cannot touch: so it stays in registers.
    Envelope envelope = Envelope::of (v);
    float countdown = v.grainCountdown;
    double scan = v.scan;
    int32_t scanDir = v.scanDir;
    bool emitting = v.emitting;
    uint32_t rng = v.rng;
    const float velGain = v.velGain;
    int rendered = numSamples;
    bool ended = false;
    float* const gains = cloudsWait ? aheadGain[voiceIndex] + at : cloudGain;
    // The scan's move per sample; only a PING turn changes it.
    float scanStep = (float) (v.dir * scanDir) * tr.scanSpeed * v.warpRate;
    for (int i = 0; i < numSamples; ++i)
    {
        if (! stepEnvelope (envelope))
        {
            ended = true;
            rendered = i;
            std::fill (gains + i, gains + numSamples, 0.0f);
            break;
        }
        gains[i] = envelope.env * velGain * envelope.fadeGain;
        if (! emitting)
            continue;

        countdown -= 1.0f;
        if (countdown <= 0.0f)
        {
            const uint32_t x1 = lcg (rng), x2 = lcg (x1), x3 = lcg (x2), x4 = lcg (x3);
            rng = x4;
            countdown += tr.grainInterval * (1.0f + tr.grainJitter * (2.0f * unit (x4) - 1.0f));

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
                double offset = std::fmod (spray + scan, h);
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
                grain->riseSlope = (float) kHalfWindow / tr.grainSkew;
                grain->fallSlope = (float) kHalfWindow / (1.0f - tr.grainSkew);
                grain->gainL = std::min (1.0f - q, 1.0f) * tr.grainGain;
                grain->gainR = std::min (1.0f + q, 1.0f) * tr.grainGain;
                const int64_t steps = phaseStepsToOne (grain->phaseStep);
                grain->finishAt = steps < 0 ? INT64_MAX : chunkClock + at + i + steps;
                tr.soonestFinish = std::min (tr.soonestFinish, grain->finishAt);
                if (cloudsWait)
                {
                    grain->startOffset = 0;
                    grain->mixFrom = at + i;
                    grain->mixPhase = 0.0f;
                    grain->mixPos = p;
                }
            }
        }

        scan += scanStep;
        if (scan >= 0.0 && scan < g)
            continue;
        if (v.loopMode == kLoopOn)
        {
            scan = std::fmod (scan, g);
            if (scan < 0.0)
                scan += g;
        }
        else if (v.loopMode == kLoopPing)
        {
            scan = scan < 0.0 ? -scan : 2.0 * g - scan;
            scan = std::clamp (scan, 0.0, std::max (g - 0.001, 0.0));
            scanDir = -scanDir;
            scanStep = (float) (v.dir * scanDir) * tr.scanSpeed * v.warpRate;
        }
        else
        {
            emitting = false;
            scan = std::clamp (scan, 0.0, g);
        }
    }
    envelope.storeTo (v);
    v.grainCountdown = countdown;
    v.scan = scan;
    v.scanDir = scanDir;
    v.emitting = emitting;
    v.rng = rng;
    v.pos = v.start + scan;

    if (cloudsWait)
    {
        aheadVoices |= 1u << voiceIndex;
        followGrainsAhead (tr, voiceIndex, v.sample, at, rendered, ended);
        if (ended || (! v.emitting && ! ownsGrains (tr, voiceIndex)))
            v.active = false;
        return;
    }

    // Phase 2: the voice's grains, each mixed in spans that need no per-sample decision.
    std::fill (cloudL, cloudL + numSamples, 0.0f);
    std::fill (cloudR, cloudR + numSamples, 0.0f);
    const SpanMix inside = insideMix (readLanes);
    for (auto& grain : tr.grains)
    {
        if (grain.owner != voiceIndex)
            continue;
        const int from = grain.startOffset;
        grain.startOffset = 0;
        const GrainCourse course = courseOf (grain, rendered - from);
        if (course.count > 0)
        {
            const SpanMix mix = readsInside (grain, course.count, in.length) ? inside : addSpan<false>;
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

namespace
{
// A grain's span [grain.mixFrom, to) of a chunk, from its mix cursor, added to out; returns
// the grain as the mix leaves it.
Engine::Grain mixSpan (const Engine::Grain& waiting, const float* window, const SampleData& sample, int to,
                       SpanMix inside, float* outL, float* outR)
{
    Engine::Grain grain = waiting;
    grain.phase = waiting.mixPhase;
    grain.pos = waiting.mixPos;
    const Channels in (sample);
    const GrainCourse course = courseOf (grain, to - waiting.mixFrom);
    if (course.count > 0)
    {
        const SpanMix mix = readsInside (grain, course.count, in.length) ? inside : addSpan<false>;
        addGrain (mix, window, in, grain, course, outL + waiting.mixFrom, outR + waiting.mixFrom);
    }
    return grain;
}
} // namespace

bool Engine::cloudsAhead (const Track& tr) const
{
    if (! grainsAhead || ! colourAtRest (tr) || numAheadSpans > kAheadSpans - kGrainsPerTrack)
        return false;
    bool any = false;
    for (const auto& v : tr.voices)
    {
        if (! v.active || v.sample == nullptr)
            continue;
        if (! v.grain)
            return false;
        any = true;
    }
    return any;
}

void Engine::waitForClouds (Track& tr, int from, int to)
{
    if (aheadFrom < 0)
    {
        aheadFrom = from;
        for (auto& grain : tr.grains)
            if (grain.owner >= 0)
            {
                grain.mixFrom = from;
                grain.mixPhase = grain.phase;
                grain.mixPos = grain.pos;
            }
    }
    for (int k = 0; k < kVoicesPerTrack; ++k)
    {
        std::fill (aheadGain[k] + from, aheadGain[k] + to, 0.0f);
        std::fill (aheadL[k] + from, aheadL[k] + to, 0.0f);
        std::fill (aheadR[k] + from, aheadR[k] + to, 0.0f);
    }
}

void Engine::followGrainsAhead (Track& tr, int voiceIndex, const SampleData* sample, int at, int rendered, bool ended)
{
    // Mostly no grain finishes in a call: then nothing is looked at.
    const int64_t end = chunkClock + at + rendered;
    if (! ended && tr.soonestFinish > end)
        return;
    int64_t soonest = INT64_MAX;
    for (int s = 0; s < kGrainsPerTrack; ++s)
    {
        auto& grain = tr.grains[s];
        if (grain.owner < 0)
            continue;
        if (grain.owner == voiceIndex && (ended || grain.finishAt <= end))
        {
            const int to = (int) (std::min (grain.finishAt, end) - chunkClock);
            aheadSpans[numAheadSpans++] = { grain, sample, s, voiceIndex, to };
            grain.owner = -1;
            grain.mixFrom = -1;
            continue;
        }
        soonest = std::min (soonest, grain.finishAt);
    }
    tr.soonestFinish = soonest;
}

void Engine::mixWaitingClouds (int t, int at)
{
    auto& tr = tracks[t];
    const SpanMix inside = insideMix (readLanes);
    // Slot by slot, as the segments mix them: a slot's spans never overlap in time, so each
    // sample sums its grains in the order it would have.
    for (int s = 0; s < kGrainsPerTrack; ++s)
    {
        for (int r = 0; r < numAheadSpans; ++r)
        {
            const auto& span = aheadSpans[r];
            if (span.slot == s)
                mixSpan (span.grain, window, *span.sample, span.to, inside, aheadL[span.voice], aheadR[span.voice]);
        }
        auto& grain = tr.grains[s];
        if (grain.owner >= 0 && grain.mixFrom >= 0)
        {
            const auto& owner = tr.voices[grain.owner];
            const Grain mixed = mixSpan (grain, window, *owner.sample, at, inside, aheadL[grain.owner], aheadR[grain.owner]);
            grain.phase = mixed.phase;
            grain.pos = mixed.pos;
            grain.mixFrom = -1;
        }
    }
    // Each voice's envelope shapes the sum of its grains, voice by voice as the segments add them.
    float* left = channelInL[t];
    float* right = channelInR[t];
    for (int k = 0; k < kVoicesPerTrack; ++k)
    {
        if ((aheadVoices & (1u << k)) == 0)
            continue;
        for (int i = aheadFrom; i < at; ++i)
        {
            left[i] += aheadGain[k][i] * aheadL[k][i];
            right[i] += aheadGain[k][i] * aheadR[k][i];
        }
    }
    aheadFrom = -1;
    aheadVoices = 0;
    numAheadSpans = 0;
}

} // namespace cv
