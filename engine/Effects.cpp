#include "engine/Effects.h"

#include "engine/Dsp.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#define CV_REVERB_SSE 1
#else
#define CV_REVERB_SSE 0
#endif

namespace cv
{

const double kDelayBeats[kNumDelayTimes] = {
    0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0, 0.375, 0.5, 2.0 / 3.0, 0.75, 1.0, 1.5, 2.0, 4.0
};

namespace
{
constexpr double kTwoPi = 6.28318530717958647692;
constexpr int kLineLengths48k[Reverb::kLines] = { 1433, 1601, 1867, 2053, 2251, 2399, 2687, 2903 };
constexpr int kDiffLengths48k[Reverb::kDiffusers] = { 142, 107, 379, 277, 165, 130, 402, 300 };
constexpr int kLineHeadroom = 64;
constexpr int kLineReadOffset = 32;
constexpr float kAllpassGain = 0.62f;
constexpr float kModStep = 1.9477875f; // radians per second, about 0.31 Hz
constexpr float kModDepth = 6.0f;
constexpr float kReverbOutGain = 0.55f;
constexpr double kTimeGlideSeconds = 0.12;
constexpr double kTimeSettleSamples = 0.001; // closer than this, the glide ends on its target

float onePoleCoef (double cutoff, double rate) { return (float) std::exp (-kTwoPi * cutoff / rate); }

bool silent (const float* x, int n)
{
    int i = 0;
#if CV_REVERB_SSE
    // Four at a time: the vector compare sees each value as the scalar one does (a NaN is not
    // zero; under denormals-are-zero a denormal is).
    __m128 sound = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
        sound = _mm_or_ps (sound, _mm_cmpneq_ps (_mm_loadu_ps (x + i), _mm_setzero_ps()));
    if (_mm_movemask_ps (sound) != 0)
        return false;
#endif
    for (; i < n; ++i)
        if (x[i] != 0.0f)
            return false;
    return true;
}

// A position in a ring of `length` moved on by n: (pos + n) % length for pos in [0, length),
// dividing only when it wraps.
int32_t ringAdvance (int32_t pos, int64_t n, int64_t length)
{
    const int64_t next = pos + n;
    return (int32_t) (next < length ? next : next % length);
}

// Samples over which an effect has stayed quiet, counted up to `span` (its longest buffer).
int32_t countQuiet (int32_t quietFor, bool silentInput, float loudest, int n, int32_t span)
{
    return silentInput && loudest < kTailFloor ? std::min (quietFor + n, span) : 0;
}

double glideToward (double current, double target, double glide)
{
    current += glide * (target - current);
    return std::abs (target - current) < kTimeSettleSamples ? target : current;
}

void advanceModulation (float& phase, float step)
{
    phase += step;
    if (phase > (float) kTwoPi)
        phase -= (float) kTwoPi;
}

// n steps of advanceModulation, the same float for float, without taking most of them one by
// one. Between two powers of two every float is a whole number of ulps, so a step whose step
// is not an exact half-ulp multiple adds the same number of ulps wherever it starts: the steps
// that stay below the next power of two and the turn add up exactly. Single steps take the
// phase over each power of two and round the turn.
void advanceModulationBy (float& phase, float step, int n)
{
    const float turn = (float) kTwoPi;
    while (n > 0)
    {
        const float before = phase;
        advanceModulation (phase, step);
        --n;
        int exponent = 0, exponentBefore = 0;
        std::frexp (phase, &exponent);
        std::frexp (before, &exponentBefore);
        if (n == 0 || ! (phase > before) || before <= 0.0f || exponent != exponentBefore)
            continue;
        const double ulp = std::ldexp (1.0, exponent - 24);
        const double ulps = (double) step / ulp;
        if (ulps - std::floor (ulps) == 0.5)
            continue; // a tie rounds to even: the step then depends on where it starts
        const double increment = (double) phase - (double) before;
        const double top = std::min (std::ldexp (1.0, exponent) - ulp, (double) turn);
        const double room = std::floor ((top - phase) / increment) - 1.0; // one short, to be safe
        if (room < 1.0)
            continue;
        const int steps = room < (double) n ? (int) room : n;
        phase = (float) ((double) phase + steps * increment);
        n -= steps;
    }
}

// The reverb runs in blocks no longer than the engine's chunk and shorter than its shortest line
// delay: every value a block reads from the lines was written before the block began, and none
// is overwritten before the block's reads are done. So each stage runs over the whole block in
// turn (pre-delay, diffusers, line reads, mixing sums, damping, line writes) with exactly the
// per-sample arithmetic, and the output is the same to the bit as running the samples one by one.
constexpr int kReverbBlock = 128;

#if CV_REVERB_SSE
__m128 absPs (__m128 x) { return _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))); }
#endif

// The loudest magnitude of x and `peak` (a NaN never raises it).
float peakOf (const float* x, int n, float peak)
{
    int k = 0;
#if CV_REVERB_SSE
    __m128 p = _mm_set1_ps (peak);
    for (; k + 4 <= n; k += 4)
        p = _mm_max_ps (absPs (_mm_loadu_ps (x + k)), p);
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, p);
    peak = std::max ({ lanes[0], lanes[1], lanes[2], lanes[3] });
#endif
    for (; k < n; ++k)
        peak = std::max (peak, std::abs (x[k]));
    return peak;
}

// Pre-delay over a block: out[k] is the mono input of `ring` samples earlier.
void predelayBlock (float* z, int32_t ring, int32_t& p, const float* inL, const float* inR, float* out, int n)
{
    for (int k = 0; k < n;)
    {
        const int run = std::min (n - k, ring - p);
        float* zp = z + p;
        int i = 0;
#if CV_REVERB_SSE
        const __m128 half = _mm_set1_ps (0.5f);
        for (; i + 4 <= run; i += 4)
        {
            _mm_storeu_ps (out + k + i, _mm_loadu_ps (zp + i));
            _mm_storeu_ps (zp + i, _mm_mul_ps (half, _mm_add_ps (_mm_loadu_ps (inL + k + i), _mm_loadu_ps (inR + k + i))));
        }
#endif
        for (; i < run; ++i)
        {
            out[k + i] = zp[i];
            zp[i] = 0.5f * (inL[k + i] + inR[k + i]);
        }
        k += run;
        p = p + run >= ring ? 0 : p + run;
    }
}

// One allpass over a block, in place: y = z[p] - g x; z[p] = x + g y. Within a run up to the
// buffer's end every sample has its own buffer value, so four run side by side.
void allpassBlock (float* z, int32_t len, int32_t& p, float* x, int n)
{
    for (int k = 0; k < n;)
    {
        const int run = std::min (n - k, len - p);
        float* zp = z + p;
        float* xp = x + k;
        int i = 0;
#if CV_REVERB_SSE
        const __m128 g = _mm_set1_ps (kAllpassGain);
        for (; i + 4 <= run; i += 4)
        {
            const __m128 in = _mm_loadu_ps (xp + i);
            const __m128 y = _mm_sub_ps (_mm_loadu_ps (zp + i), _mm_mul_ps (g, in));
            _mm_storeu_ps (zp + i, _mm_add_ps (in, _mm_mul_ps (g, y)));
            _mm_storeu_ps (xp + i, y);
        }
#endif
        for (; i < run; ++i)
        {
            const float y = zp[i] - kAllpassGain * xp[i];
            zp[i] = xp[i] + kAllpassGain * y;
            xp[i] = y;
        }
        k += run;
        p = p + run >= len ? 0 : p + run;
    }
}

// Linear read `back` samples behind a position of a ring buffer of `size` samples.
float readBack (const float* buf, int32_t size, double pos)
{
    while (pos < 0.0)
        pos += (double) size;
    const int i = (int) pos;
    const float f = (float) (pos - i);
    const int j = i + 1 < size ? i + 1 : 0;
    return buf[i] + f * (buf[j] - buf[i]);
}

// A block of reads a whole number of samples behind the write position, from index r on: the
// fraction is zero, and o = z[r] + 0 x (z[r + 1] - z[r]) is what the linear read gives for it.
void readWholeBlock (const float* z, int32_t ring, int32_t r, float* o, int n)
{
    for (int k = 0; k < n;)
    {
        const int run = std::min (n - k, ring - 1 - r); // reads whose next sample does not wrap
        const float* zr = z + r;
        int i = 0;
#if CV_REVERB_SSE
        const __m128 zero = _mm_setzero_ps();
        for (; i + 4 <= run; i += 4)
        {
            const __m128 a = _mm_loadu_ps (zr + i);
            _mm_storeu_ps (o + k + i, _mm_add_ps (a, _mm_mul_ps (zero, _mm_sub_ps (_mm_loadu_ps (zr + i + 1), a))));
        }
#endif
        for (; i < run; ++i)
            o[k + i] = zr[i] + 0.0f * (zr[i + 1] - zr[i]);
        k += run;
        r += run;
        if (k < n)
        {
            o[k++] = z[r] + 0.0f * (z[0] - z[r]);
            r = 0;
        }
    }
}

// A block of values written into a ring buffer from position p on.
void writeBlock (float* z, int32_t ring, int32_t& p, const float* w, int n)
{
    for (int k = 0; k < n;)
    {
        const int run = std::min (n - k, ring - p);
        std::copy (w + k, w + k + run, z + p);
        k += run;
        p = p + run >= ring ? 0 : p + run;
    }
}
} // namespace

void Delay::prepare (double rate)
{
    sampleRate = (float) rate;
    toneCoefs.filled = false;
    dcCoef = onePoleCoef (12.0, sampleRate);
    glideCoef = 1.0 - std::exp (-1.0 / ((double) sampleRate * kTimeGlideSeconds));
    length = (int32_t) (5.0 * rate) + 8;
    lineL.assign ((size_t) length, 0.0f);
    lineR.assign ((size_t) length, 0.0f);
    clear();
}

void Delay::clear()
{
    silence();
    writePos = 0;
    smoothedTime = -1.0;
}

void Delay::silence()
{
    std::fill (lineL.begin(), lineL.end(), 0.0f);
    std::fill (lineR.begin(), lineR.end(), 0.0f);
    toneL = toneR = lowL = lowR = dcL = dcR = 0.0f;
    asleep = true;
    quietFor = 0;
}

void Delay::process (const float* inL, const float* inR, float* outL, float* outR, int n, float timeSamples,
                     float feedback, float tone, float width)
{
    if (length <= 16)
    {
        std::fill (outL, outL + n, 0.0f);
        std::fill (outR, outR + n, 0.0f);
        return;
    }
    const double target = std::clamp ((double) timeSamples, 16.0, (double) (length - 8));
    if (smoothedTime < 0.0)
        smoothedTime = target;

    const double sr = sampleRate, glide = glideCoef;
    const bool silentInput = silent (inL, n) && silent (inR, n);
    if (sleeps && asleep && silentInput)
    {
        // Zero lines and states stay zero; only the time glide and the write position move.
        for (int i = 0; i < n && smoothedTime != target; ++i)
            smoothedTime = glideToward (smoothedTime, target, glide);
        writePos = ringAdvance (writePos, n, length);
        std::fill (outL, outL + n, 0.0f);
        std::fill (outR, outR + n, 0.0f);
        return;
    }
    asleep = false;

    // The memo is keyed on the tone alone: the rate only changes in prepare, which clears it.
    const auto [lp, hp] = toneCoefs (tone, [sr] (float t)
    {
        const double lowCut = t >= 0.0f ? 16000.0 : 16000.0 * std::pow (0.04375, -t);
        const double highCut = t <= 0.0f ? 30.0 : 30.0 * std::pow (53.333332, t);
        return std::array<float, 2> { onePoleCoef (std::min (lowCut, 0.45 * sr), sr), onePoleCoef (highCut, sr) };
    });
    const float dc = dcCoef;
    const float w = width;
    float loudest = 0.0f;

    // The read of a sample: its frame behind the write position and the fraction past it.
    const auto readAt = [this] (double time, int& frame, float& fraction)
    {
        double r = writePos - time;
        while (r < 0.0)
            r += length;
        frame = std::min ((int) r, length - 1);
        fraction = (float) (r - frame);
    };
    // A settled time stays where it is, so every read keeps the same fraction and its frame
    // moves on one by one with the write position.
    const bool settled = smoothedTime == target;
    int settledFrame = 0;
    float settledFraction = 0.0f;
    if (settled)
        readAt (target, settledFrame, settledFraction);

    for (int i = 0; i < n; ++i)
    {
        int a;
        float f;
        if (settled)
        {
            a = settledFrame;
            f = settledFraction;
        }
        else
        {
            smoothedTime = glideToward (smoothedTime, target, glide);
            readAt (smoothedTime, a, f);
        }
        const int b = a + 1 < length ? a + 1 : 0;
        settledFrame = b;
        const float wetL = lineL[(size_t) a] + f * (lineL[(size_t) b] - lineL[(size_t) a]);
        const float wetR = lineR[(size_t) a] + f * (lineR[(size_t) b] - lineR[(size_t) a]);
        outL[i] = wetL;
        outR[i] = wetR;

        toneL += (1.0f - lp) * ((1.0f - w) * wetL + w * wetR - toneL);
        toneR += (1.0f - lp) * ((1.0f - w) * wetR + w * wetL - toneR);
        lowL += (1.0f - hp) * (toneL - lowL);
        lowR += (1.0f - hp) * (toneR - lowR);

        const float xL = (1.0f - w) * inL[i] + w * 0.5f * (inL[i] + inR[i]) + feedback * (toneL - lowL);
        const float xR = (1.0f - w) * inR[i] + feedback * (toneR - lowR);
        const float yL = 1.25f * saturate (0.8f * xL);
        const float yR = 1.25f * saturate (0.8f * xR);

        dcL += (1.0f - dc) * (yL - dcL);
        dcR += (1.0f - dc) * (yR - dcR);
        lineL[(size_t) writePos] = yL - dcL;
        lineR[(size_t) writePos] = yR - dcR;
        loudest = std::max (loudest, std::max (std::abs (lineL[(size_t) writePos]), std::abs (lineR[(size_t) writePos])));
        if (++writePos >= length)
            writePos = 0;
    }

    // A whole line length of quiet writes: nothing above the floor is left in the lines.
    quietFor = countQuiet (quietFor, silentInput, loudest, n, length);
    const float states = std::max ({ std::abs (toneL), std::abs (toneR), std::abs (lowL), std::abs (lowR),
                                     std::abs (dcL), std::abs (dcR) });
    if (sleeps && quietFor >= length && states < kTailFloor)
        silence();
}

void Reverb::prepare (double rate)
{
    sampleRate = (float) rate;
    lineGains.filled = false;
    dampingCoef.filled = false;
    const double d = rate / 48000.0;
    for (int i = 0; i < kLines; ++i)
    {
        lineLen[i] = (int32_t) std::lround (d * kLineLengths48k[i]);
        lines[i].assign ((size_t) (lineLen[i] + kLineHeadroom), 0.0f);
    }
    for (int j = 0; j < kDiffusers; ++j)
    {
        diffLen[j] = std::max ((int32_t) std::lround (d * kDiffLengths48k[j]), (int32_t) 1);
        diffusers[j].assign ((size_t) diffLen[j], 0.0f);
    }
    predelayLen = (int32_t) (rate * 0.012);
    predelay.assign ((size_t) predelayLen + 1, 0.0f);
    reset();
}

void Reverb::reset()
{
    silence();
    std::fill (std::begin (linePos), std::end (linePos), 0);
    std::fill (std::begin (diffPos), std::end (diffPos), 0);
    predelayPos = 0;
    modPhase = 0.0f;
}

void Reverb::silence()
{
    for (auto& l : lines)
        std::fill (l.begin(), l.end(), 0.0f);
    for (auto& z : diffusers)
        std::fill (z.begin(), z.end(), 0.0f);
    std::fill (predelay.begin(), predelay.end(), 0.0f);
    std::fill (std::begin (damp), std::end (damp), 0.0f);
    asleep = true;
    quietFor = 0;
}

void Reverb::idle (int n)
{
    predelayPos = ringAdvance (predelayPos, n, predelayLen + 1);
    for (int j = 0; j < kDiffusers; ++j)
        diffPos[j] = ringAdvance (diffPos[j], n, diffLen[j]);
    for (int i = 0; i < kLines; ++i)
        linePos[i] = ringAdvance (linePos[i], n, (int64_t) lines[i].size());
    advanceModulationBy (modPhase, kModStep / sampleRate, n);
}

bool Reverb::settledBelowFloor() const
{
    for (float d : damp)
        if (std::abs (d) >= kTailFloor)
            return false;
    for (const auto& z : diffusers)
        for (float x : z)
            if (std::abs (x) >= kTailFloor)
                return false;
    return true;
}

namespace
{
struct ReverbCoefs
{
    float gains[Reverb::kLines];
    float a;       // damping low-pass
    float modStep; // modulation phase step per sample
};

using LineBlocks = float[Reverb::kLines][kReverbBlock];

// Lines 2 and 5 read at a slowly moving distance, with linear interpolation; the phase moves
// before each sample's reads.
void readModulated (Reverb& r, float* o2, float* o5, int n, float modStep)
{
    const float* z2 = r.lines[2].data();
    const float* z5 = r.lines[5].data();
    const int32_t ring2 = (int32_t) r.lines[2].size(), ring5 = (int32_t) r.lines[5].size();
    const int32_t back2 = r.lineLen[2] - kLineReadOffset, back5 = r.lineLen[5] - kLineReadOffset;
    int32_t p2 = r.linePos[2], p5 = r.linePos[5];
    float phase = r.modPhase;
    for (int s = 0; s < n; ++s)
    {
        advanceModulation (phase, modStep);
        o2[s] = readBack (z2, ring2, (double) p2 - ((double) back2 + (std::sin (phase) + 1.0f) * kModDepth));
        o5[s] = readBack (z5, ring5, (double) p5 - ((double) back5 + (std::cos (1.37f * phase) + 1.0f) * kModDepth));
        p2 = p2 + 1 >= ring2 ? 0 : p2 + 1;
        p5 = p5 + 1 >= ring5 ? 0 : p5 + 1;
    }
    r.modPhase = phase;
}

// Every line's output over the block; the others read at a fixed distance.
void readLines (Reverb& r, LineBlocks& o, int n, float modStep)
{
    for (int i : { 0, 1, 3, 4, 6, 7 })
    {
        const int32_t ring = (int32_t) r.lines[i].size();
        int32_t at = r.linePos[i] - (r.lineLen[i] - kLineReadOffset);
        if (at < 0)
            at += ring;
        readWholeBlock (r.lines[i].data(), ring, at, o[i], n);
    }
    readModulated (r, o[2], o[5], n, modStep);
}

// The mean the Householder reflection takes away, m = 0.25 (o0 + ... + o7) summed in line
// order, and the wet outputs: the even lines to the left, the odd ones to the right.
void mixSums (const LineBlocks& o, float* m, float* outL, float* outR, int n)
{
    int s = 0;
#if CV_REVERB_SSE
    const __m128 quarter = _mm_set1_ps (0.25f), out = _mm_set1_ps (kReverbOutGain);
    for (; s + 4 <= n; s += 4)
    {
        __m128 line[Reverb::kLines];
        __m128 sum = _mm_setzero_ps();
        for (int i = 0; i < Reverb::kLines; ++i)
            sum = _mm_add_ps (sum, line[i] = _mm_loadu_ps (o[i] + s));
        _mm_storeu_ps (m + s, _mm_mul_ps (quarter, sum));
        _mm_storeu_ps (outL + s, _mm_mul_ps (out, _mm_add_ps (_mm_add_ps (_mm_add_ps (line[0], line[2]), line[4]), line[6])));
        _mm_storeu_ps (outR + s, _mm_mul_ps (out, _mm_add_ps (_mm_add_ps (_mm_add_ps (line[1], line[3]), line[5]), line[7])));
    }
#endif
    for (; s < n; ++s)
    {
        float sum = 0.0f;
        for (int i = 0; i < Reverb::kLines; ++i)
            sum += o[i][s];
        m[s] = 0.25f * sum;
        outL[s] = kReverbOutGain * (o[0][s] + o[2][s] + o[4][s] + o[6][s]);
        outR[s] = kReverbOutGain * (o[1][s] + o[3][s] + o[5][s] + o[7][s]);
    }
}

// One sample of one line: the reflected, decayed, damped output plus half the diffused input.
float dampLine (float& state, float o, float m, float gain, float a, float halfInput)
{
    state += a * ((o - m) * gain - state);
    return state + halfInput;
}

#if CV_REVERB_SSE
// Four lines of one sample side by side: dampLine in each lane.
__m128 dampLanes (__m128& state, __m128 o, __m128 m, __m128 gain, __m128 a, __m128 halfInput)
{
    state = _mm_add_ps (state, _mm_mul_ps (a, _mm_sub_ps (_mm_mul_ps (_mm_sub_ps (o, m), gain), state)));
    return _mm_add_ps (state, halfInput);
}

// Four samples of the eight lines as two halves of four lanes each (lines 0-3 and 4-7): the
// block's line-major values are turned into one vector per sample and back.
__m128 dampFourSamples (float* const o[Reverb::kLines], const float* m, const float* dL, const float* dR,
                       __m128 state[2], const __m128 gain[2], __m128 a, __m128 peak)
{
    const __m128 mv = _mm_loadu_ps (m);
    const __m128 half = _mm_set1_ps (0.5f);
    const __m128 hl = _mm_mul_ps (half, _mm_loadu_ps (dL)), hr = _mm_mul_ps (half, _mm_loadu_ps (dR));
    const __m128 lr01 = _mm_unpacklo_ps (hl, hr), lr23 = _mm_unpackhi_ps (hl, hr); // L0 R0 L1 R1, L2 R2 L3 R3
    // Even lines take the left input, odd lines the right: L R L R in each half.
    const __m128 input[4] = { _mm_movelh_ps (lr01, lr01), _mm_movehl_ps (lr01, lr01), _mm_movelh_ps (lr23, lr23),
                              _mm_movehl_ps (lr23, lr23) };
    const __m128 mean[4] = { _mm_shuffle_ps (mv, mv, 0x00), _mm_shuffle_ps (mv, mv, 0x55), _mm_shuffle_ps (mv, mv, 0xaa),
                             _mm_shuffle_ps (mv, mv, 0xff) };
    __m128 vpeak = peak;
    for (int h = 0; h < 2; ++h)
    {
        float* const* q = o + 4 * h;
        __m128 v0 = _mm_loadu_ps (q[0]), v1 = _mm_loadu_ps (q[1]), v2 = _mm_loadu_ps (q[2]), v3 = _mm_loadu_ps (q[3]);
        _MM_TRANSPOSE4_PS (v0, v1, v2, v3); // now one vector per sample
        v0 = dampLanes (state[h], v0, mean[0], gain[h], a, input[0]);
        v1 = dampLanes (state[h], v1, mean[1], gain[h], a, input[1]);
        v2 = dampLanes (state[h], v2, mean[2], gain[h], a, input[2]);
        v3 = dampLanes (state[h], v3, mean[3], gain[h], a, input[3]);
        vpeak = _mm_max_ps (absPs (v0), _mm_max_ps (absPs (v1), _mm_max_ps (absPs (v2), _mm_max_ps (absPs (v3), vpeak))));
        _MM_TRANSPOSE4_PS (v0, v1, v2, v3); // back to one vector per line
        _mm_storeu_ps (q[0], v0);
        _mm_storeu_ps (q[1], v1);
        _mm_storeu_ps (q[2], v2);
        _mm_storeu_ps (q[3], v3);
    }
    return vpeak;
}
#endif

// The damping and the feedback into the lines, the eight lines as eight lanes: o's line outputs
// are replaced by the values to write. Returns the loudest of them and `loudest`.
float dampBlock (LineBlocks& o, const float* m, const float* dL, const float* dR, int n, float* damp,
                 const ReverbCoefs& c, float loudest)
{
    int s = 0;
#if CV_REVERB_SSE
    __m128 state[2] = { _mm_loadu_ps (damp), _mm_loadu_ps (damp + 4) };
    const __m128 gain[2] = { _mm_loadu_ps (c.gains), _mm_loadu_ps (c.gains + 4) };
    const __m128 a = _mm_set1_ps (c.a);
    __m128 peak = _mm_set1_ps (loudest);
    for (; s + 4 <= n; s += 4)
    {
        float* const lines[Reverb::kLines] = { o[0] + s, o[1] + s, o[2] + s, o[3] + s, o[4] + s, o[5] + s, o[6] + s, o[7] + s };
        peak = dampFourSamples (lines, m + s, dL + s, dR + s, state, gain, a, peak);
    }
    _mm_storeu_ps (damp, state[0]);
    _mm_storeu_ps (damp + 4, state[1]);
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, peak);
    loudest = std::max ({ lanes[0], lanes[1], lanes[2], lanes[3] });
#endif
    for (; s < n; ++s)
        for (int i = 0; i < Reverb::kLines; ++i)
        {
            const float w = dampLine (damp[i], o[i][s], m[s], c.gains[i], c.a, 0.5f * ((i & 1) == 0 ? dL[s] : dR[s]));
            o[i][s] = w;
            loudest = std::max (loudest, std::abs (w));
        }
    return loudest;
}

// One block of at most kReverbBlock samples, shorter than the shortest line delay.
float reverbBlock (Reverb& r, const ReverbCoefs& c, const float* inL, const float* inR, float* outL, float* outR,
                   int n, float loudest)
{
    alignas (16) float dL[kReverbBlock], dR[kReverbBlock], m[kReverbBlock];
    alignas (16) LineBlocks o;

    predelayBlock (r.predelay.data(), r.predelayLen + 1, r.predelayPos, inL, inR, dL, n);
    std::copy (dL, dL + n, dR);
    for (int j = 0; j < Reverb::kDiffusers / 2; ++j)
        allpassBlock (r.diffusers[j].data(), r.diffLen[j], r.diffPos[j], dL, n);
    for (int j = Reverb::kDiffusers / 2; j < Reverb::kDiffusers; ++j)
        allpassBlock (r.diffusers[j].data(), r.diffLen[j], r.diffPos[j], dR, n);
    loudest = peakOf (dR, n, peakOf (dL, n, loudest));

    readLines (r, o, n, c.modStep);
    mixSums (o, m, outL, outR, n);
    loudest = dampBlock (o, m, dL, dR, n, r.damp, c, loudest);
    for (int i = 0; i < Reverb::kLines; ++i)
        writeBlock (r.lines[i].data(), (int32_t) r.lines[i].size(), r.linePos[i], o[i], n);
    return loudest;
}
} // namespace

void Reverb::process (const float* inL, const float* inR, float* outL, float* outR, int n, float size, float tone)
{
    if (predelay.empty())
    {
        std::fill (outL, outL + n, 0.0f);
        std::fill (outR, outR + n, 0.0f);
        return;
    }
    const bool silentInput = silent (inL, n) && silent (inR, n);
    if (sleeps && asleep && silentInput)
    {
        idle (n);
        std::fill (outL, outL + n, 0.0f);
        std::fill (outR, outR + n, 0.0f);
        return;
    }
    asleep = false;

    const double sr = sampleRate;
    ReverbCoefs c;
    const auto gains = lineGains (size, [this, sr] (float s)
    {
        std::array<float, kLines> g;
        for (int i = 0; i < kLines; ++i)
            g[(size_t) i] = (float) std::pow (10.0, -3.0 * lineLen[i] / (std::max (s, 0.001f) * sr));
        return g;
    });
    std::copy (gains.begin(), gains.end(), c.gains);
    c.a = dampingCoef (tone, [sr] (float t) { return 1.0f - onePoleCoef (std::min (0.45 * sr, 1500.0 * std::pow (10.666667, t)), sr); });
    c.modStep = kModStep / sampleRate;

    // Each line is read lineLen - 32 samples behind its write position: blocks shorter than the
    // shortest such distance read only what earlier blocks wrote.
    int32_t shortest = lineLen[0];
    for (int32_t len : lineLen)
        shortest = std::min (shortest, len);
    const int block = std::clamp (shortest - kLineReadOffset - 1, 1, kReverbBlock);
    float loudest = 0.0f;
    for (int done = 0; done < n; done += block)
        loudest = reverbBlock (*this, c, inL + done, inR + done, outL + done, outR + done, std::min (block, n - done),
                               loudest);

    // Every line is rewritten within its buffer's length, the pre-delay sooner; the diffusers
    // and the damping states are looked at directly.
    int32_t span = 0;
    for (const auto& l : lines)
        span = std::max (span, (int32_t) l.size());
    quietFor = countQuiet (quietFor, silentInput, loudest, n, span);
    if (sleeps && quietFor >= span && settledBelowFloor())
        silence();
}

} // namespace cv
