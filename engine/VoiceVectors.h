#pragma once

// Sample reads four and eight output samples at a time. Each lane does exactly the arithmetic
// of the one-sample read (VoiceParts.h) in the same order, so a vector read gives the same
// bits. The four frames a read needs come from one contiguous load per output sample, turned
// into columns by shuffles.
#include "engine/Engine.h"
#include "engine/VoiceParts.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE4_1__)
// GCC 12 warns, wrongly, of the deliberately undefined registers inside its AVX-512 casts
// and conversions once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#define CV_VECTOR_READS 1
#endif

#if CV_VECTOR_READS && (defined(__GNUC__) || defined(__clang__))
#define CV_WIDE_READS 1
#define CV_WIDE __attribute__ ((target ("avx2")))
#define CV_WIDEST_READS 1
#define CV_WIDEST __attribute__ ((target ("avx512f,avx512dq,avx512vl,avx512bw,bmi2")))
#endif

namespace cv::voice
{

#if CV_VECTOR_READS

// Four positions, each one step on from the one before (added one at a time, as the
// per-sample path adds them, or side by side where that gives the same sums): their whole
// frames and their fractions. `pos` moves on past the fourth.
struct Frames4
{
    alignas (16) int32_t i[4];
    __m128 f;

    Frames4 (double& pos, double step)
    {
        __m128d a, b;
        if (exactSteps (pos, step, 4))
        {
            const __m128d p = _mm_set1_pd (pos), s = _mm_set1_pd (step);
            a = _mm_add_pd (p, _mm_mul_pd (_mm_setr_pd (0.0, 1.0), s));
            b = _mm_add_pd (p, _mm_mul_pd (_mm_setr_pd (2.0, 3.0), s));
            pos += 4.0 * step;
        }
        else
        {
            const double p0 = pos, p1 = p0 + step, p2 = p1 + step, p3 = p2 + step;
            pos = p3 + step;
            a = _mm_setr_pd (p0, p1);
            b = _mm_setr_pd (p2, p3);
        }
        const __m128d floorA = _mm_floor_pd (a), floorB = _mm_floor_pd (b);
        _mm_store_si128 ((__m128i*) i, _mm_unpacklo_epi64 (_mm_cvttpd_epi32 (floorA), _mm_cvttpd_epi32 (floorB)));
        f = _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (a, floorA)), _mm_cvtpd_ps (_mm_sub_pd (b, floorB)));
    }
};

// Four phases, each one step on from the one before (side by side where that gives the
// chain's sums); `phase` moves on past the fourth.
inline __m128 phases4 (float& phase, float step)
{
    float increment;
    if (evenPhaseSteps (phase, step, 4, increment))
    {
        const __m128 q = _mm_add_ps (_mm_set1_ps (phase), _mm_mul_ps (_mm_setr_ps (0.0f, 1.0f, 2.0f, 3.0f),
                                                                       _mm_set1_ps (increment)));
        phase += 4.0f * increment;
        return q;
    }
    const float q0 = phase, q1 = q0 + step, q2 = q1 + step, q3 = q2 + step;
    phase = q3 + step;
    return _mm_setr_ps (q0, q1, q2, q3);
}

// The pairs table[j], table[j + 1] of four indices, as a vector of firsts and one of seconds.
inline void pairs4 (const float* table, const int32_t* j, __m128& first, __m128& second)
{
    const auto pair = [table] (int32_t k) { return _mm_castpd_ps (_mm_load_sd ((const double*) (table + k))); };
    const __m128 t01 = _mm_unpacklo_ps (pair (j[0]), pair (j[1])); // a0 a1 b0 b1
    const __m128 t23 = _mm_unpacklo_ps (pair (j[2]), pair (j[3])); // a2 a3 b2 b3
    first = _mm_movelh_ps (t01, t23);
    second = _mm_movehl_ps (t23, t01);
}

// The Hann table read at four phases in 0..1, interpolated between entries (Engine::windowAt).
// A table read linearly at four positions x, entry j = x truncated (already in range).
inline __m128 tableAt4 (const float* table, __m128 x, __m128i j)
{
    alignas (16) int32_t index[4];
    _mm_store_si128 ((__m128i*) index, j);
    __m128 lo, hi;
    pairs4 (table, index, lo, hi);
    return _mm_add_ps (lo, _mm_mul_ps (_mm_sub_ps (x, _mm_cvtepi32_ps (j)), _mm_sub_ps (hi, lo)));
}

inline __m128 hann4 (const float* window, __m128 phase)
{
    const __m128 x = _mm_mul_ps (phase, _mm_set1_ps ((float) kWindowSize));
    return tableAt4 (window, x, _mm_cvttps_epi32 (x));
}

// The Catmull-Rom weights of four fractions (CubicWeights, lane by lane).
struct Cubic4
{
    __m128 w0, w1, w2, w3;

    explicit Cubic4 (__m128 f)
    {
        const auto k = [] (float c) { return _mm_set1_ps (c); };
        const __m128 f2 = _mm_mul_ps (f, f), f3 = _mm_mul_ps (f2, f);
        w0 = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (k (-0.5f), f), f2), _mm_mul_ps (k (0.5f), f3));
        w1 = _mm_add_ps (_mm_sub_ps (k (1.0f), _mm_mul_ps (k (2.5f), f2)), _mm_mul_ps (k (1.5f), f3));
        w2 = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (k (0.5f), f), _mm_mul_ps (k (2.0f), f2)), _mm_mul_ps (k (1.5f), f3));
        w3 = _mm_add_ps (_mm_mul_ps (k (-0.5f), f2), _mm_mul_ps (k (0.5f), f3));
    }

    // Frames i - 1 .. i + 2 of each of the four reads, all inside the sample: one load per
    // read, a transpose to columns, then the weighted sum in the one-sample order.
    __m128 apply (const float* d, const int32_t* i) const
    {
        __m128 a = _mm_loadu_ps (d + i[0] - 1), b = _mm_loadu_ps (d + i[1] - 1);
        __m128 c = _mm_loadu_ps (d + i[2] - 1), e = _mm_loadu_ps (d + i[3] - 1);
        _MM_TRANSPOSE4_PS (a, b, c, e);
        return _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (w0, a), _mm_mul_ps (w1, b)), _mm_mul_ps (w2, c)),
                           _mm_mul_ps (w3, e));
    }
};

// left[j] += sL * gain[j], right likewise, for four samples.
inline void addOut4 (float* left, float* right, const float* gain, __m128 sL, __m128 sR)
{
    const __m128 g = _mm_loadu_ps (gain);
    _mm_storeu_ps (left, _mm_add_ps (_mm_loadu_ps (left), _mm_mul_ps (sL, g)));
    _mm_storeu_ps (right, _mm_add_ps (_mm_loadu_ps (right), _mm_mul_ps (sR, g)));
}

#endif

#if CV_WIDE_READS

// The same for eight: lanes 0-3 hold the first four output samples, lanes 4-7 the next four.
struct Frames8
{
    alignas (32) int32_t i[8];
    __m256 f;

    CV_WIDE Frames8 (double& pos, double step)
    {
        __m256d a, b;
        if (exactSteps (pos, step, 8))
        {
            const __m256d p = _mm256_set1_pd (pos), s = _mm256_set1_pd (step);
            a = _mm256_add_pd (p, _mm256_mul_pd (_mm256_setr_pd (0.0, 1.0, 2.0, 3.0), s));
            b = _mm256_add_pd (p, _mm256_mul_pd (_mm256_setr_pd (4.0, 5.0, 6.0, 7.0), s));
            pos += 8.0 * step;
        }
        else
        {
            const double p0 = pos, p1 = p0 + step, p2 = p1 + step, p3 = p2 + step;
            const double p4 = p3 + step, p5 = p4 + step, p6 = p5 + step, p7 = p6 + step;
            pos = p7 + step;
            a = _mm256_setr_pd (p0, p1, p2, p3);
            b = _mm256_setr_pd (p4, p5, p6, p7);
        }
        const __m256d floorA = _mm256_floor_pd (a), floorB = _mm256_floor_pd (b);
        _mm256_store_si256 ((__m256i*) i, _mm256_setr_m128i (_mm256_cvttpd_epi32 (floorA), _mm256_cvttpd_epi32 (floorB)));
        f = _mm256_setr_m128 (_mm256_cvtpd_ps (_mm256_sub_pd (a, floorA)), _mm256_cvtpd_ps (_mm256_sub_pd (b, floorB)));
    }
};

CV_WIDE inline __m256 phases8 (float& phase, float step)
{
    float increment;
    if (evenPhaseSteps (phase, step, 8, increment))
    {
        const __m256 k = _mm256_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
        const __m256 q = _mm256_add_ps (_mm256_set1_ps (phase), _mm256_mul_ps (k, _mm256_set1_ps (increment)));
        phase += 8.0f * increment;
        return q;
    }
    const __m128 lo = phases4 (phase, step);
    return _mm256_setr_m128 (lo, phases4 (phase, step));
}

// The same at eight positions.
CV_WIDE inline __m256 tableAt8 (const float* table, __m256 x, __m256i j)
{
    alignas (32) int32_t index[8];
    _mm256_store_si256 ((__m256i*) index, j);
    __m128 lo0, hi0, lo1, hi1;
    pairs4 (table, index, lo0, hi0);
    pairs4 (table, index + 4, lo1, hi1);
    const __m256 lo = _mm256_setr_m128 (lo0, lo1), hi = _mm256_setr_m128 (hi0, hi1);
    return _mm256_add_ps (lo, _mm256_mul_ps (_mm256_sub_ps (x, _mm256_cvtepi32_ps (j)), _mm256_sub_ps (hi, lo)));
}

CV_WIDE inline __m256 hann8 (const float* window, __m256 phase)
{
    const __m256 x = _mm256_mul_ps (phase, _mm256_set1_ps ((float) kWindowSize));
    return tableAt8 (window, x, _mm256_cvttps_epi32 (x));
}

// The same table read where the eight indices rise from the first by six at the most: the
// entries they need are among eight in a row, one load and two permutes. The row starts early
// enough to end inside the table of kWindowSize + 1 entries.
constexpr float kNearReach = 5.9f; // below six entries from the first read to the eighth

CV_WIDE inline __m256 tableAtNear8 (const float* table, __m256 x, __m256i j)
{
    const int first = _mm_cvtsi128_si32 (_mm256_castsi256_si128 (j));
    const int base = first < kWindowSize + 1 - 8 ? first : kWindowSize + 1 - 8;
    const __m256 row = _mm256_loadu_ps (table + base);
    const __m256i at = _mm256_sub_epi32 (j, _mm256_set1_epi32 (base));
    const __m256 lo = _mm256_permutevar8x32_ps (row, at);
    const __m256 hi = _mm256_permutevar8x32_ps (row, _mm256_add_epi32 (at, _mm256_set1_epi32 (1)));
    return _mm256_add_ps (lo, _mm256_mul_ps (_mm256_sub_ps (x, _mm256_cvtepi32_ps (j)), _mm256_sub_ps (hi, lo)));
}

CV_WIDE inline __m256 hannNear8 (const float* window, __m256 phase)
{
    const __m256 x = _mm256_mul_ps (phase, _mm256_set1_ps ((float) kWindowSize));
    return tableAtNear8 (window, x, _mm256_cvttps_epi32 (x));
}

struct Cubic8
{
    __m256 w0, w1, w2, w3;

    CV_WIDE static __m256 k (float c) { return _mm256_set1_ps (c); }

    CV_WIDE explicit Cubic8 (__m256 f)
    {
        const __m256 f2 = _mm256_mul_ps (f, f), f3 = _mm256_mul_ps (f2, f);
        w0 = _mm256_sub_ps (_mm256_add_ps (_mm256_mul_ps (k (-0.5f), f), f2), _mm256_mul_ps (k (0.5f), f3));
        w1 = _mm256_add_ps (_mm256_sub_ps (k (1.0f), _mm256_mul_ps (k (2.5f), f2)), _mm256_mul_ps (k (1.5f), f3));
        w2 = _mm256_sub_ps (_mm256_add_ps (_mm256_mul_ps (k (0.5f), f), _mm256_mul_ps (k (2.0f), f2)),
                            _mm256_mul_ps (k (1.5f), f3));
        w3 = _mm256_add_ps (_mm256_mul_ps (k (-0.5f), f2), _mm256_mul_ps (k (0.5f), f3));
    }

    // Reads k and k + 4 share a register, one in each half; the transpose works within halves.
    CV_WIDE static __m256 rows (const float* d, const int32_t* i, int k)
    {
        return _mm256_setr_m128 (_mm_loadu_ps (d + i[k] - 1), _mm_loadu_ps (d + i[k + 4] - 1));
    }

    CV_WIDE __m256 apply (const float* d, const int32_t* i) const
    {
        const __m256 r0 = rows (d, i, 0), r1 = rows (d, i, 1), r2 = rows (d, i, 2), r3 = rows (d, i, 3);
        const __m256 t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpackhi_ps (r0, r1);
        const __m256 t2 = _mm256_unpacklo_ps (r2, r3), t3 = _mm256_unpackhi_ps (r2, r3);
        const __m256 a = _mm256_shuffle_ps (t0, t2, 0x44), b = _mm256_shuffle_ps (t0, t2, 0xEE);
        const __m256 c = _mm256_shuffle_ps (t1, t3, 0x44), e = _mm256_shuffle_ps (t1, t3, 0xEE);
        return _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (w0, a), _mm256_mul_ps (w1, b)),
                                             _mm256_mul_ps (w2, c)),
                              _mm256_mul_ps (w3, e));
    }
};

CV_WIDE inline void addOut8 (float* left, float* right, const float* gain, __m256 sL, __m256 sR)
{
    const __m256 g = _mm256_loadu_ps (gain);
    _mm256_storeu_ps (left, _mm256_add_ps (_mm256_loadu_ps (left), _mm256_mul_ps (sL, g)));
    _mm256_storeu_ps (right, _mm256_add_ps (_mm256_loadu_ps (right), _mm256_mul_ps (sR, g)));
}

#endif

#if CV_WIDEST_READS

// Sixteen at a time, on processors with AVX-512. Sixteen reads moving by less than kRowStep
// frames a sample need 32 frames in a row at the most: two loads, and each of the four
// columns is one two-register permute, where eight reads need eight loads and a transpose.
constexpr double kRowStep = 1.75; // 15 x 1.75 + 1 + 3 frames fit in 32

struct Frames16
{
    __m512i i;
    __m512 f;

    CV_WIDEST static __m512d eight (double& pos, double step)
    {
        const double p0 = pos, p1 = p0 + step, p2 = p1 + step, p3 = p2 + step;
        const double p4 = p3 + step, p5 = p4 + step, p6 = p5 + step, p7 = p6 + step;
        pos = p7 + step;
        return _mm512_setr_pd (p0, p1, p2, p3, p4, p5, p6, p7);
    }

    CV_WIDEST Frames16 (double& pos, double step)
    {
        __m512d a, b;
        if (exactSteps (pos, step, 16))
        {
            const __m512d p = _mm512_set1_pd (pos), s = _mm512_set1_pd (step);
            a = _mm512_add_pd (p, _mm512_mul_pd (_mm512_setr_pd (0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0), s));
            b = _mm512_add_pd (p, _mm512_mul_pd (_mm512_setr_pd (8.0, 9.0, 10.0, 11.0, 12.0, 13.0, 14.0, 15.0), s));
            pos += 16.0 * step;
        }
        else
        {
            a = eight (pos, step);
            b = eight (pos, step);
        }
        const __m512d floorA = _mm512_roundscale_pd (a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512d floorB = _mm512_roundscale_pd (b, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        i = _mm512_inserti64x4 (_mm512_castsi256_si512 (_mm512_cvttpd_epi32 (floorA)), _mm512_cvttpd_epi32 (floorB), 1);
        f = _mm512_insertf32x8 (_mm512_castps256_ps512 (_mm512_cvtpd_ps (_mm512_sub_pd (a, floorA))),
                                _mm512_cvtpd_ps (_mm512_sub_pd (b, floorB)), 1);
    }
};

CV_WIDEST inline __m512 phases16 (float& phase, float step)
{
    float increment;
    if (evenPhaseSteps (phase, step, 16, increment))
    {
        const __m512 k = _mm512_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f,
                                         12.0f, 13.0f, 14.0f, 15.0f);
        const __m512 q = _mm512_add_ps (_mm512_set1_ps (phase), _mm512_mul_ps (k, _mm512_set1_ps (increment)));
        phase += 16.0f * increment;
        return q;
    }
    const __m256 lo = phases8 (phase, step);
    return _mm512_insertf32x8 (_mm512_castps256_ps512 (lo), phases8 (phase, step), 1);
}

CV_WIDEST inline int firstLane (__m512i v) { return _mm_cvtsi128_si32 (_mm512_castsi512_si128 (v)); }

CV_WIDEST inline int lastLane (__m512i v) { return _mm_extract_epi32 (_mm512_extracti32x4_epi32 (v, 3), 3); }

// 32 values of d from `base` on as two registers, none read at or past `length`.
struct Row32
{
    __m512 lo, hi;

    CV_WIDEST Row32 (const float* d, int base, int length)
    {
        const unsigned inside = (unsigned) std::min (length - base, 32);
        const uint32_t mask = _bzhi_u32 (0xffffffffu, inside);
        lo = _mm512_maskz_loadu_ps ((__mmask16) mask, d + base);
        hi = _mm512_maskz_loadu_ps ((__mmask16) (mask >> 16), d + base + 16);
    }

    CV_WIDEST __m512 at (__m512i index) const { return _mm512_permutex2var_ps (lo, index, hi); }
};

// A table read linearly at sixteen rising positions x, entry j = x truncated (already in
// range), spanning fewer than kNearReach16 entries: from one row of 32.
constexpr float kNearReach16 = 29.9f;

CV_WIDEST inline __m512 tableAtNear16 (const float* table, __m512 x, __m512i j)
{
    const int base = std::min (firstLane (j), kWindowSize + 1 - 32);
    const Row32 row (table, base, kWindowSize + 1);
    const __m512i at = _mm512_sub_epi32 (j, _mm512_set1_epi32 (base));
    const __m512 lo = row.at (at), hi = row.at (_mm512_add_epi32 (at, _mm512_set1_epi32 (1)));
    return _mm512_add_ps (lo, _mm512_mul_ps (_mm512_sub_ps (x, _mm512_cvtepi32_ps (j)), _mm512_sub_ps (hi, lo)));
}

CV_WIDEST inline __m512 hannNear16 (const float* window, __m512 phase)
{
    const __m512 x = _mm512_mul_ps (phase, _mm512_set1_ps ((float) kWindowSize));
    return tableAtNear16 (window, x, _mm512_cvttps_epi32 (x));
}

struct Cubic16
{
    __m512 w0, w1, w2, w3;
    __m512i at; // each read's first frame, counted from `base`
    int base;

    CV_WIDEST static __m512 k (float c) { return _mm512_set1_ps (c); }

    // Reads moving by less than kRowStep a sample, all inside the sample.
    CV_WIDEST explicit Cubic16 (const Frames16& frames)
    {
        const __m512 f = frames.f, f2 = _mm512_mul_ps (f, f), f3 = _mm512_mul_ps (f2, f);
        w0 = _mm512_sub_ps (_mm512_add_ps (_mm512_mul_ps (k (-0.5f), f), f2), _mm512_mul_ps (k (0.5f), f3));
        w1 = _mm512_add_ps (_mm512_sub_ps (k (1.0f), _mm512_mul_ps (k (2.5f), f2)), _mm512_mul_ps (k (1.5f), f3));
        w2 = _mm512_sub_ps (_mm512_add_ps (_mm512_mul_ps (k (0.5f), f), _mm512_mul_ps (k (2.0f), f2)),
                            _mm512_mul_ps (k (1.5f), f3));
        w3 = _mm512_add_ps (_mm512_mul_ps (k (-0.5f), f2), _mm512_mul_ps (k (0.5f), f3));
        base = std::min (firstLane (frames.i), lastLane (frames.i)) - 1; // forwards or backwards
        at = _mm512_sub_epi32 (frames.i, _mm512_set1_epi32 (base + 1));
    }

    CV_WIDEST __m512 apply (const float* d, int length) const
    {
        const Row32 row (d, base, length);
        const __m512i one = _mm512_set1_epi32 (1);
        const __m512i at1 = _mm512_add_epi32 (at, one), at2 = _mm512_add_epi32 (at1, one);
        const __m512 a = row.at (at), b = row.at (at1), c = row.at (at2), e = row.at (_mm512_add_epi32 (at2, one));
        return _mm512_add_ps (_mm512_add_ps (_mm512_add_ps (_mm512_mul_ps (w0, a), _mm512_mul_ps (w1, b)),
                                             _mm512_mul_ps (w2, c)),
                              _mm512_mul_ps (w3, e));
    }
};

CV_WIDEST inline void addOut16 (float* left, float* right, const float* gain, __m512 sL, __m512 sR)
{
    const __m512 g = _mm512_loadu_ps (gain);
    _mm512_storeu_ps (left, _mm512_add_ps (_mm512_loadu_ps (left), _mm512_mul_ps (sL, g)));
    _mm512_storeu_ps (right, _mm512_add_ps (_mm512_loadu_ps (right), _mm512_mul_ps (sR, g)));
}

#endif

} // namespace cv::voice
