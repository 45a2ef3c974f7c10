// The track channel: reducer, crusher, drive, filter and gains, one track at a time or, for
// a chunk's segments, the three tracks' filters side by side.
#include "engine/Dsp.h"
#include "engine/Engine.h"
#include "engine/VoiceVectors.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

namespace cv
{

namespace
{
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

// The smoothers have reached the value at which a step no longer moves them: from then on
// every step leaves them as they are.
bool gainsSettled (const Engine::Track& tr, float c2)
{
    for (int n = 0; n < 4; ++n)
        if (smoothed (tr.gains[n], tr.gainTargets[n], c2) != tr.gains[n])
            return false;
    return true;
}

bool cutoffSettled (const Engine::Track& tr, float c2) { return smoothed (tr.cutoffG, tr.cutoffTarget, c2) == tr.cutoffG; }

bool smoothersSettled (const Engine::Track& tr, float c2) { return gainsSettled (tr, c2) && cutoffSettled (tr, c2); }

#if CV_WIDE_READS
// The colour stages and the settled gains go eight samples at a time where AVX2 is there.
const bool kWideChannel = Engine::widestReadLanes() >= 8;
#endif

// The colour stages of a channel segment: they only change at the control pass.
struct Colour
{
    bool crush, drive;
    float levels, driveGain, driveNorm, driveMix;

    float operator() (float x) const
    {
        if (crush)
            x = roundHalfAway (x * levels) / levels;
        if (drive)
            x += (driveNorm * saturate (driveGain * x) - x) * driveMix;
        return x;
    }

#if defined(__SSE4_1__)
    // Four samples at once: the same operations in the same order, so the same bits. The clamp
    // takes the constant first, so a NaN passes through it as it does through std::clamp.
    __m128 operator() (__m128 x) const
    {
        if (crush)
        {
            const __m128 l = _mm_set1_ps (levels), y = _mm_mul_ps (x, l);
            const __m128 t = _mm_round_ps (y, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const __m128 sign = _mm_and_ps (y, _mm_set1_ps (-0.0f));
            const __m128 away = _mm_cmpge_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), _mm_sub_ps (y, t)), _mm_set1_ps (0.5f));
            const __m128 rounded = _mm_blendv_ps (t, _mm_add_ps (t, _mm_or_ps (sign, _mm_set1_ps (1.0f))), away);
            x = _mm_div_ps (rounded, l);
        }
        if (drive)
        {
            __m128 z = _mm_mul_ps (_mm_set1_ps (driveGain), x);
            z = _mm_min_ps (_mm_set1_ps (3.0f), _mm_max_ps (_mm_set1_ps (-3.0f), z));
            const __m128 zz = _mm_mul_ps (z, z);
            const __m128 sat = _mm_div_ps (_mm_mul_ps (z, _mm_add_ps (zz, _mm_set1_ps (27.0f))),
                                           _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_set1_ps (9.0f), z), z), _mm_set1_ps (27.0f)));
            x = _mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_set1_ps (driveNorm), sat), x), _mm_set1_ps (driveMix)));
        }
        return x;
    }
#endif

#if CV_WIDE_READS
    // Eight samples at once, on processors with AVX2: the same operations lane by lane.
    CV_WIDE __m256 operator() (__m256 x) const
    {
        if (crush)
        {
            const __m256 l = _mm256_set1_ps (levels), y = _mm256_mul_ps (x, l);
            const __m256 t = _mm256_round_ps (y, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const __m256 sign = _mm256_and_ps (y, _mm256_set1_ps (-0.0f));
            const __m256 away = _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), _mm256_sub_ps (y, t)),
                                               _mm256_set1_ps (0.5f), _CMP_GE_OQ);
            const __m256 rounded = _mm256_blendv_ps (t, _mm256_add_ps (t, _mm256_or_ps (sign, _mm256_set1_ps (1.0f))), away);
            x = _mm256_div_ps (rounded, l);
        }
        if (drive)
        {
            __m256 z = _mm256_mul_ps (_mm256_set1_ps (driveGain), x);
            z = _mm256_min_ps (_mm256_set1_ps (3.0f), _mm256_max_ps (_mm256_set1_ps (-3.0f), z));
            const __m256 zz = _mm256_mul_ps (z, z);
            const __m256 sat = _mm256_div_ps (_mm256_mul_ps (z, _mm256_add_ps (zz, _mm256_set1_ps (27.0f))),
                                              _mm256_add_ps (_mm256_mul_ps (_mm256_mul_ps (_mm256_set1_ps (9.0f), z), z),
                                                             _mm256_set1_ps (27.0f)));
            x = _mm256_add_ps (x, _mm256_mul_ps (_mm256_sub_ps (_mm256_mul_ps (_mm256_set1_ps (driveNorm), sat), x),
                                                 _mm256_set1_ps (driveMix)));
        }
        return x;
    }

    CV_WIDE int runWide (float* x, int from, int to) const
    {
        int i = from;
        for (; i + 8 <= to; i += 8)
            _mm256_storeu_ps (x + i, (*this) (_mm256_loadu_ps (x + i)));
        return i;
    }
#endif

    // In place over [from, to).
    void run (float* x, int from, int to) const
    {
        int i = from;
#if CV_WIDE_READS
        if (kWideChannel)
            i = runWide (x, i, to);
#endif
#if defined(__SSE4_1__)
        for (; i + 4 <= to; i += 4)
            _mm_storeu_ps (x + i, (*this) (_mm_loadu_ps (x + i)));
#endif
        for (; i < to; ++i)
            x[i] = (*this) (x[i]);
    }
};

// One step of a channel's state variable filter, without the finiteness check: a segment runs
// unchecked and is run again checked only if its states end up non-finite.
template <int Type>
float svfStep (float x, float& s1, float& s2, float a1, float a2, float g, float k)
{
    const float bp = a1 * s1 + a2 * (x - s2);
    const float lp = s2 + g * bp;
    s1 = 2.0f * bp - s1;
    s2 = 2.0f * lp - s2;
    return Type == kLowPass ? lp : Type == kBandPass ? k * bp : x - k * bp - lp;
}

// The same step, checked: a non-finite state is cleared and gives silence.
template <int Type>
float svfChecked (float x, float& s1, float& s2, float a1, float a2, float g, float k)
{
    float n1 = s1, n2 = s2;
    const float y = svfStep<Type> (x, n1, n2, a1, a2, g, k);
    if (! std::isfinite (n1) || ! std::isfinite (n2))
    {
        s1 = s2 = 0.0f;
        return 0.0f;
    }
    s1 = n1;
    s2 = n2;
    return y;
}

using Buses = Engine::Buses;

// The reducer and the colour stages, in place over [from, to). The reducer holds what comes
// in before the colour, so it can run over the whole segment first.
void reduceAndColour (Engine::Track& tr, float* xL, float* xR, int from, int to, const Colour& colour, bool reduce,
                      float period)
{
    if (reduce)
    {
        float heldL = tr.heldL, heldR = tr.heldR, holdCounter = tr.holdCounter;
        for (int i = from; i < to; ++i)
        {
            if (reducerTakes (holdCounter, period))
            {
                heldL = xL[i];
                heldR = xR[i];
            }
            xL[i] = heldL;
            xR[i] = heldR;
        }
        tr.heldL = heldL, tr.heldR = heldR, tr.holdCounter = holdCounter;
    }
    if (colour.crush || colour.drive)
    {
        colour.run (xL, from, to);
        colour.run (xR, from, to);
    }
}

// The filter over [from, to) into yL/yR, its states in locals. With Moving false the cutoff has
// settled and the coefficients are worked out once. Checked, every step guards against a
// non-finite state; unchecked, false comes back when the states end non-finite and nothing is
// stored, so the caller runs the segment again checked.
template <int Type, bool Moving, bool Checked>
bool filterSegment (Engine::Track& tr, const float* xL, const float* xR, float* yL, float* yR, int from, int to,
                    float c2)
{
    const float k = tr.damping, cutoffTarget = tr.cutoffTarget;
    float s1L = tr.ic1L, s2L = tr.ic2L, s1R = tr.ic1R, s2R = tr.ic2R;
    float g = tr.cutoffG;
    float a1 = 1.0f / (1.0f + g * (g + k));
    float a2 = g * a1;
    for (int i = from; i < to; ++i)
    {
        if constexpr (Moving)
        {
            g = smoothed (g, cutoffTarget, c2);
            a1 = 1.0f / (1.0f + g * (g + k));
            a2 = g * a1;
        }
        if constexpr (Checked)
        {
            yL[i] = svfChecked<Type> (xL[i], s1L, s2L, a1, a2, g, k);
            yR[i] = svfChecked<Type> (xR[i], s1R, s2R, a1, a2, g, k);
        }
        else
        {
            yL[i] = svfStep<Type> (xL[i], s1L, s2L, a1, a2, g, k);
            yR[i] = svfStep<Type> (xR[i], s1R, s2R, a1, a2, g, k);
        }
    }
    // A non-finite value stays non-finite through every later step, so finite states at the
    // end mean no step needed the check.
    if (! Checked && ! (std::isfinite (s1L) && std::isfinite (s2L) && std::isfinite (s1R) && std::isfinite (s2R)))
        return false;
    tr.ic1L = s1L, tr.ic2L = s2L, tr.ic1R = s1R, tr.ic2R = s2R;
    tr.cutoffG = g;
    return true;
}

template <int Type, bool Moving>
void filterSegment (Engine::Track& tr, const float* xL, const float* xR, float* yL, float* yR, int from, int to,
                    float c2)
{
    if (! filterSegment<Type, Moving, false> (tr, xL, xR, yL, yR, from, to, c2))
        filterSegment<Type, Moving, true> (tr, xL, xR, yL, yR, from, to, c2);
}

template <bool Moving>
void filterSegment (Engine::Track& tr, const float* xL, const float* xR, float* yL, float* yR, int from, int to, float c2)
{
    switch (tr.filterType)
    {
        case kLowPass:  filterSegment<kLowPass, Moving> (tr, xL, xR, yL, yR, from, to, c2); break;
        case kBandPass: filterSegment<kBandPass, Moving> (tr, xL, xR, yL, yR, from, to, c2); break;
        default:        filterSegment<kHighPass, Moving> (tr, xL, xR, yL, yR, from, to, c2); break;
    }
}

// With a settled cutoff the coefficients are worked out once; a moving one steps every sample.
void filterSegment (Engine::Track& tr, const float* xL, const float* xR, float* yL, float* yR, int from, int to,
                    float c2, bool moving)
{
    if (moving)
        filterSegment<true> (tr, xL, xR, yL, yR, from, to, c2);
    else
        filterSegment<false> (tr, xL, xR, yL, yR, from, to, c2);
}

// One filtered sample into the mix and the sends; returns the louder side of what reaches the mix.
inline float addToBuses (Buses out, int i, float yL, float yR, const float* gains)
{
    const float outL = yL * gains[0], outR = yR * gains[1];
    out.mixL[i] += outL;
    out.mixR[i] += outR;
    out.delayL[i] += yL * gains[2];
    out.delayR[i] += yR * gains[2];
    out.reverbL[i] += yL * gains[3];
    out.reverbR[i] += yR * gains[3];
    return std::max (std::abs (outL), std::abs (outR));
}

// The gains over [from, to): the filtered signal into the mix and the sends, and the peak of
// what reaches the mix. Moving gains step one sample at a time.
void movingGainSegment (Engine::Track& tr, const float* yL, const float* yR, Buses out, int from, int to, float c2,
                        float& peak)
{
    float gains[4] = { tr.gains[0], tr.gains[1], tr.gains[2], tr.gains[3] };
    const float targets[4] = { tr.gainTargets[0], tr.gainTargets[1], tr.gainTargets[2], tr.gainTargets[3] };
    float loudest = peak;
    for (int i = from; i < to; ++i)
    {
        smoothGains (gains, targets, c2);
        loudest = std::max (loudest, addToBuses (out, i, yL[i], yR[i], gains));
    }
    std::copy (gains, gains + 4, tr.gains);
    peak = loudest;
}

// y * gain added into a bus, four samples at a time: the same product and sum as one by one.
inline __m128 addScaled (float* bus, __m128 y, __m128 gain)
{
    const __m128 scaled = _mm_mul_ps (y, gain);
    _mm_storeu_ps (bus, _mm_add_ps (_mm_loadu_ps (bus), scaled));
    return scaled;
}

#if CV_WIDE_READS
inline CV_WIDE __m256 addScaled8 (float* bus, __m256 y, __m256 gain)
{
    const __m256 scaled = _mm256_mul_ps (y, gain);
    _mm256_storeu_ps (bus, _mm256_add_ps (_mm256_loadu_ps (bus), scaled));
    return scaled;
}

// settledGainSegment's steps eight samples at a time, on processors with AVX2; returns where
// they stopped and raises `peak` by what they added to the mix.
CV_WIDE int settledGains8 (const float* gains, const float* yL, const float* yR, Buses out, int from, int to,
                           float& peak)
{
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    __m256 loudest = _mm256_set1_ps (peak);
    int i = from;
    for (; i + 8 <= to; i += 8)
    {
        const __m256 l = _mm256_loadu_ps (yL + i), r = _mm256_loadu_ps (yR + i);
        const __m256 outL = addScaled8 (out.mixL + i, l, _mm256_set1_ps (gains[0]));
        const __m256 outR = addScaled8 (out.mixR + i, r, _mm256_set1_ps (gains[1]));
        addScaled8 (out.delayL + i, l, _mm256_set1_ps (gains[2]));
        addScaled8 (out.delayR + i, r, _mm256_set1_ps (gains[2]));
        addScaled8 (out.reverbL + i, l, _mm256_set1_ps (gains[3]));
        addScaled8 (out.reverbR + i, r, _mm256_set1_ps (gains[3]));
        loudest = _mm256_max_ps (loudest, _mm256_max_ps (_mm256_and_ps (outL, magnitude), _mm256_and_ps (outR, magnitude)));
    }
    alignas (32) float lanes[8];
    _mm256_store_ps (lanes, loudest);
    for (float lane : lanes)
        peak = std::max (peak, lane);
    return i;
}
#endif

// Settled gains are constants, so the segment runs four samples per step (eight with AVX2).
// The peak is a maximum of magnitudes, the same whatever order they are taken in.
void settledGainSegment (const Engine::Track& tr, const float* yL, const float* yR, Buses out, int from, int to,
                         float& peak)
{
    const float* gains = tr.gains;
#if CV_WIDE_READS
    if (kWideChannel)
        from = settledGains8 (gains, yL, yR, out, from, to, peak);
#endif
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 loudest = _mm_set1_ps (peak);
    int i = from;
    for (; i + 4 <= to; i += 4)
    {
        const __m128 l = _mm_loadu_ps (yL + i), r = _mm_loadu_ps (yR + i);
        const __m128 outL = addScaled (out.mixL + i, l, _mm_set1_ps (gains[0]));
        const __m128 outR = addScaled (out.mixR + i, r, _mm_set1_ps (gains[1]));
        addScaled (out.delayL + i, l, _mm_set1_ps (gains[2]));
        addScaled (out.delayR + i, r, _mm_set1_ps (gains[2]));
        addScaled (out.reverbL + i, l, _mm_set1_ps (gains[3]));
        addScaled (out.reverbR + i, r, _mm_set1_ps (gains[3]));
        loudest = _mm_max_ps (loudest, _mm_max_ps (_mm_and_ps (outL, magnitude), _mm_and_ps (outR, magnitude)));
    }
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, loudest);
    float top = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
    for (; i < to; ++i)
    {
        top = std::max (top, addToBuses (out, i, yL[i], yR[i], gains));
    }
    peak = top;
}

// One track's filter and gains over [from, to): a settled smoother is left out of its pass,
// and the filter's coefficients are then worked out once.
void filterAndGains (Engine::Track& tr, const float* xL, const float* xR, float* yL, float* yR, Buses out, int from,
                     int to, float c2, float& peak)
{
    filterSegment (tr, xL, xR, yL, yR, from, to, c2, ! cutoffSettled (tr, c2));
    if (gainsSettled (tr, c2))
        settledGainSegment (tr, yL, yR, out, from, to, peak);
    else
        movingGainSegment (tr, yL, yR, out, from, to, c2, peak);
}

// The tracks whose filters run over a stretch of the chunk, and each one's buffers.
struct FilterLanes
{
    Engine::Track* tracks; // all of them
    float (*inL)[kChunk], (*inR)[kChunk], (*outL)[kChunk], (*outR)[kChunk];
    int index[kNumTracks] {}; // each running track's number, in track order: its row of the buffers

    Engine::Track& running (int r) const { return tracks[index[r]]; }
};

// Running track r's filter on its own.
void filterSegment (const FilterLanes& lanes, int r, int from, int to, float c2, bool moving)
{
    const int t = lanes.index[r];
    filterSegment (lanes.running (r), lanes.inL[t], lanes.inR[t], lanes.outL[t], lanes.outR[t], from, to, c2, moving);
}

inline void filterCoefficients (__m128 g, __m128 k, __m128& a1, __m128& a2)
{
    a1 = _mm_div_ps (_mm_set1_ps (1.0f), _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (g, _mm_add_ps (g, k))));
    a2 = _mm_mul_ps (g, a1);
}

inline __m128 typeMask (const Engine::Track& a, const Engine::Track& b, bool (*is) (int32_t))
{
    const int32_t ma = is (a.filterType) ? -1 : 0, mb = is (b.filterType) ? -1 : 0;
    return _mm_castsi128_ps (_mm_setr_epi32 (ma, ma, mb, mb));
}

// Two running tracks' filters share a vector, lanes (left, right, left, right); a third takes
// both halves of a second vector. Every lane does the one-track step's arithmetic in the same
// order (no fused multiply-add), so it gives the same bits, and the vectors' recursions
// overlap. A settled lane stepped as a moving one keeps its cutoff, so one moving track moves
// them all. False, with nothing stored, when a state ends non-finite.
template <int Vectors, bool Moving>
bool filterSideBySide (const FilterLanes& lanes, int n, int from, int to, float c2)
{
    int pair[2 * Vectors];
    for (int p = 0; p < 2 * Vectors; ++p)
        pair[p] = std::min (p, n - 1);
    __m128 s1[Vectors], s2[Vectors], g[Vectors], target[Vectors], k[Vectors], a1[Vectors], a2[Vectors];
    __m128 low[Vectors], band[Vectors], high[Vectors];
    for (int v = 0; v < Vectors; ++v)
    {
        const Engine::Track &a = lanes.running (pair[2 * v]), &b = lanes.running (pair[2 * v + 1]);
        s1[v] = _mm_setr_ps (a.ic1L, a.ic1R, b.ic1L, b.ic1R);
        s2[v] = _mm_setr_ps (a.ic2L, a.ic2R, b.ic2L, b.ic2R);
        g[v] = _mm_setr_ps (a.cutoffG, a.cutoffG, b.cutoffG, b.cutoffG);
        target[v] = _mm_setr_ps (a.cutoffTarget, a.cutoffTarget, b.cutoffTarget, b.cutoffTarget);
        k[v] = _mm_setr_ps (a.damping, a.damping, b.damping, b.damping);
        low[v] = typeMask (a, b, [] (int32_t type) { return type == kLowPass; });
        band[v] = typeMask (a, b, [] (int32_t type) { return type == kBandPass; });
        high[v] = typeMask (a, b, [] (int32_t type) { return type != kLowPass && type != kBandPass; });
        filterCoefficients (g[v], k[v], a1[v], a2[v]);
    }
    const __m128 two = _mm_set1_ps (2.0f), step = _mm_set1_ps (c2);
    for (int i = from; i < to; ++i)
    {
        for (int v = 0; v < Vectors; ++v)
        {
            const int ta = lanes.index[pair[2 * v]], tb = lanes.index[pair[2 * v + 1]];
            if constexpr (Moving)
            {
                g[v] = _mm_add_ps (g[v], _mm_mul_ps (_mm_sub_ps (target[v], g[v]), step));
                filterCoefficients (g[v], k[v], a1[v], a2[v]);
            }
            const __m128 x = _mm_setr_ps (lanes.inL[ta][i], lanes.inR[ta][i], lanes.inL[tb][i], lanes.inR[tb][i]);
            const __m128 bp = _mm_add_ps (_mm_mul_ps (a1[v], s1[v]), _mm_mul_ps (a2[v], _mm_sub_ps (x, s2[v])));
            const __m128 lp = _mm_add_ps (s2[v], _mm_mul_ps (g[v], bp));
            s1[v] = _mm_sub_ps (_mm_mul_ps (two, bp), s1[v]);
            s2[v] = _mm_sub_ps (_mm_mul_ps (two, lp), s2[v]);
            const __m128 kbp = _mm_mul_ps (k[v], bp);
            const __m128 hp = _mm_sub_ps (_mm_sub_ps (x, kbp), lp);
            const __m128 y = _mm_or_ps (_mm_or_ps (_mm_and_ps (low[v], lp), _mm_and_ps (band[v], kbp)),
                                        _mm_and_ps (high[v], hp));
            alignas (16) float out[4];
            _mm_store_ps (out, y);
            lanes.outL[ta][i] = out[0];
            lanes.outR[ta][i] = out[1];
            lanes.outL[tb][i] = out[2];
            lanes.outR[tb][i] = out[3];
        }
    }

    // x - x is NaN exactly when x is infinite or NaN.
    int nonFinite = 0;
    for (int v = 0; v < Vectors; ++v)
    {
        const __m128 d1 = _mm_sub_ps (s1[v], s1[v]), d2 = _mm_sub_ps (s2[v], s2[v]);
        nonFinite |= _mm_movemask_ps (_mm_or_ps (_mm_cmpunord_ps (d1, d1), _mm_cmpunord_ps (d2, d2)));
    }
    if (nonFinite != 0)
        return false;
    for (int v = 0; v < Vectors; ++v)
    {
        alignas (16) float ic1[4], ic2[4], gs[4];
        _mm_store_ps (ic1, s1[v]);
        _mm_store_ps (ic2, s2[v]);
        _mm_store_ps (gs, g[v]);
        for (int h = 0; h < 2; ++h)
        {
            Engine::Track& tr = lanes.running (pair[2 * v + h]);
            tr.ic1L = ic1[2 * h], tr.ic1R = ic1[2 * h + 1];
            tr.ic2L = ic2[2 * h], tr.ic2R = ic2[2 * h + 1];
            tr.cutoffG = gs[2 * h];
        }
    }
    return true;
}

bool filterSideBySide (const FilterLanes& lanes, int n, bool moving, int from, int to, float c2)
{
    if (n == 2)
        return moving ? filterSideBySide<1, true> (lanes, n, from, to, c2) : filterSideBySide<1, false> (lanes, n, from, to, c2);
    return moving ? filterSideBySide<2, true> (lanes, n, from, to, c2) : filterSideBySide<2, false> (lanes, n, from, to, c2);
}
} // namespace

bool Engine::colourAtRest (const Track& tr) { return ! (reducing (tr) || tr.bits > 0.001f || tr.drive > 0.001f); }

void Engine::colourSegment (Track& tr, float* left, float* right, int from, int to) const
{
    if (colourAtRest (tr))
        return;
    const bool reduce = reducing (tr), crush = tr.bits > 0.001f, drive = tr.drive > 0.001f;
    const float driveGain = 1.0f + 24.0f * tr.drive * tr.drive;
    const Colour colour { crush, drive, tr.crushLevels (tr.bits, [] (float b) { return std::exp2 (15.0f - 14.0f * b); }),
                          driveGain, 0.5f / saturate (0.5f * driveGain), std::min (10.0f * tr.drive, 1.0f) };
    reduceAndColour (tr, left, right, from, to, colour, reduce, reducerPeriod (tr, sampleRate));
}

Engine::Buses Engine::busesFor (int t)
{
    // A track with an output of its own mixes into that; its sends go where every track's go.
    const bool own = ownOutput[t];
    return { own ? trackMixL[t] : mixL, own ? trackMixR[t] : mixR, delaySendL, delaySendR, reverbSendL, reverbSendR };
}

void Engine::trackChannel (Track& tr, int from, int to, float c2, float& peak)
{
    colourSegment (tr, trackL, trackR, from, to);
    filterAndGains (tr, trackL, trackR, filteredL, filteredR, busesFor ((int) (&tr - tracks)), from, to, c2, peak);
}

void Engine::mixChannels (Block& b, int length)
{
    int current[kNumTracks] {};
    bool idle[kNumTracks] {}, cutSettled[kNumTracks] {}, gainSettled[kNumTracks] {};
    for (int from = 0; from < length;)
    {
        // Each track's segment starting here brings its settings; the stretch runs to the
        // nearest segment end of any track.
        int to = length;
        for (int t = 0; t < kNumTracks; ++t)
        {
            auto& tr = tracks[t];
            const auto& s = segments[t][current[t]];
            if (s.from == from)
            {
                tr.filterType = s.settings.filterType;
                tr.damping = s.settings.damping;
                tr.cutoffTarget = s.settings.cutoffTarget;
                std::copy (s.settings.gainTargets, s.settings.gainTargets + 4, tr.gainTargets);
                idle[t] = sleepOnSilence && ! s.sounding && ! s.reducerHolds && filterAtRest (tr);
                cutSettled[t] = idle[t] || cutoffSettled (tr, b.c2);
                gainSettled[t] = idle[t] || gainsSettled (tr, b.c2);
            }
            to = std::min (to, s.to);
        }

        FilterLanes lanes { tracks, channelInL, channelInR, channelOutL, channelOutR };
        int n = 0;
        bool moving = false;
        for (int t = 0; t < kNumTracks; ++t)
        {
            if (idle[t])
                continue;
            lanes.index[n++] = t;
            moving = moving || ! cutSettled[t];
        }
        if (n == 1)
            filterSegment (lanes, 0, from, to, b.c2, moving);
        else if (n > 1 && ! filterSideBySide (lanes, n, moving, from, to, b.c2))
            for (int r = 0; r < n; ++r)
                filterSegment (lanes, r, from, to, b.c2, ! cutSettled[lanes.index[r]]);

        // The gains in track order, so each sample of the mix is summed as one track at a time
        // sums it.
        for (int t = 0; t < kNumTracks; ++t)
        {
            if (idle[t])
                idleSmoothers (tracks[t], to - from, b.c2);
            else if (gainSettled[t])
                settledGainSegment (tracks[t], channelOutL[t], channelOutR[t], busesFor (t), from, to, b.peak[t]);
            else
                movingGainSegment (tracks[t], channelOutL[t], channelOutR[t], busesFor (t), from, to, b.c2, b.peak[t]);
            if (segments[t][current[t]].to == to)
                ++current[t];
        }
        from = to;
    }
}

bool Engine::sounding (const Track& tr)
{
    for (const auto& v : tr.voices)
        if (v.active && v.sample != nullptr)
            return true;
    return false;
}

bool Engine::reducerHolds (const Track& tr) { return reducing (tr) && (tr.heldL != 0.0f || tr.heldR != 0.0f); }

bool Engine::filterQuiet (const Track& tr)
{
    for (float state : { tr.ic1L, tr.ic2L, tr.ic1R, tr.ic2R })
        if (std::abs (state) >= kFilterRestFloor)
            return false;
    return true;
}

bool Engine::filterAtRest (Track& tr)
{
    if (! filterQuiet (tr))
        return false;
    tr.ic1L = tr.ic2L = tr.ic1R = tr.ic2R = 0.0f;
    return true;
}

bool Engine::channelAtRest (Track& tr)
{
    // Zero in with zero filter states gives exactly zero out of every stage; a reducer that
    // holds a sample would still play it.
    return ! reducerHolds (tr) && filterAtRest (tr);
}

void Engine::idleSmoothers (Track& tr, int n, float c2)
{
    if (smoothersSettled (tr, c2))
        return;
    for (int i = 0; i < n; ++i)
    {
        tr.cutoffG = smoothed (tr.cutoffG, tr.cutoffTarget, c2);
        smoothGains (tr.gains, tr.gainTargets, c2);
    }
}

void Engine::idleReducer (Track& tr, int n) const
{
    if (! reducing (tr))
        return;
    const float period = reducerPeriod (tr, sampleRate);
    for (int i = 0; i < n; ++i)
        reducerTakes (tr.holdCounter, period); // what it takes is the zero it already holds
}

void Engine::idleChannel (Track& tr, int n, float c2) const
{
    idleReducer (tr, n);
    idleSmoothers (tr, n, c2);
}

} // namespace cv
