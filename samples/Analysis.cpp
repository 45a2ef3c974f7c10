#include "samples/Analysis.h"

#include <juce_core/juce_core.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace cv
{

namespace
{
constexpr int kWindow = 1024;           // 1024-point analysis windows
constexpr int kBins = kWindow / 2 + 1;  // bins 0 .. 512 of a real transform
constexpr int kBlock = 32;              // frames per block of the peak envelope
constexpr int kMaxHits = 255;
constexpr int kPeakRadius = 3;          // windows either side a peak must dominate
constexpr int kMeanRadius = 16;         // windows either side of the local mean
constexpr float kMinStrength = 0.03f;   // a peak must stand this far above its local mean
constexpr float kQuietRatio = 0.15f;    // a block this much quieter than the peak is "before"
constexpr float kAttackRise = 4.0f;     // an attack climbs 12 dB above the blocks it starts at ...
constexpr int kAttackBlocks = 14;       // ... within the 14 blocks (10 ms at 44.1 kHz) after it
constexpr float kAttackFloor = 0.01f;   // and reaches -40 dB of the sample's peak

struct Cand
{
    int32_t pos;
    float strength;
};

// The tempo at which the sample lasts a whole number of bars (or a power-of-two fraction of
// one), folded into 80 .. 160 BPM and kept to two decimals.
double guessTempo (int32_t length, double sampleRate)
{
    const float d = (float) ((double) length / sampleRate);
    if (! (sampleRate > 0.0) || ! ((double) d > 0.01))
        return 120.0;

    double beats = 4.0;
    double t = 240.0 / d;
    for (int i = 0; i < 40 && t < 80.0; ++i)
    {
        beats *= 2.0;
        t = beats * 60.0 / d;
    }
    for (int i = 0; i < 40 && t >= 160.0; ++i)
    {
        beats *= 0.5;
        t = beats * 60.0 / d;
    }
    return std::round (t * 100.0) / 100.0;
}

// FFTW's planner is not thread-safe, but executing one plan on new arrays is. So the one
// forward plan is made once, by whichever analysis comes first (a function-local static is
// initialised under the compiler's own lock), and every analysis, on any thread, executes it
// on its own arrays. FFTW_ESTIMATE picks the plan without timing anything, so the same machine
// always computes the same transform.
struct FftwDeleter
{
    void operator() (void* p) const noexcept { fftwf_free (p); }
};
using FftwReal = std::unique_ptr<float[], FftwDeleter>;
using FftwComplex = std::unique_ptr<fftwf_complex[], FftwDeleter>;

// Arrays from fftwf_malloc have the alignment the plan was made for.
FftwReal allocReal (int n) { return FftwReal (fftwf_alloc_real ((size_t) n)); }
FftwComplex allocComplex (int n) { return FftwComplex (fftwf_alloc_complex ((size_t) n)); }

// The plan belongs to this module and is destroyed with its statics: a host unloads the plug-in
// while the FFTW library, shared with other modules of the process, stays loaded. The planner
// is made thread-safe first, because another module may plan at the same moment.
struct ForwardPlan
{
    fftwf_plan plan;

    ForwardPlan()
    {
        fftwf_make_planner_thread_safe();
        const auto in = allocReal (kWindow);
        const auto out = allocComplex (kBins);
        plan = fftwf_plan_dft_r2c_1d (kWindow, in.get(), out.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    ~ForwardPlan() { fftwf_destroy_plan (plan); }
    ForwardPlan (const ForwardPlan&) = delete;
    ForwardPlan& operator= (const ForwardPlan&) = delete;
};

fftwf_plan forwardPlan()
{
    static const ForwardPlan forward;
    return forward.plan;
}

template <typename To, typename From>
To bitsAs (From from) noexcept
{
    static_assert (sizeof (To) == sizeof (From));
    To to;
    std::memcpy (&to, &from, sizeof (To));
    return to;
}

// log1p of a level, which is never negative, in double and rounded once to float. Written
// without calls or branches so that the compiler runs it across several bins at a time:
// 1 + x = 2^e * m with m in [sqrt(1/2), sqrt(2)) by integer arithmetic on the bits,
// log(m) = 2 atanh(s) with s = (m - 1) / (m + 1) as a series in s^2 (|s| <= 0.172: the terms
// kept leave an error below 1e-12), plus what the rounding of 1 + x dropped, divided by 1 + x.
inline float log1pLevel (float level) noexcept
{
    constexpr uint64_t kSqrtHalfBits = 0x3FE6A09E667F3BCDull; // sqrt(1/2)
    constexpr uint64_t kTwoTo52Bits = 0x4330000000000000ull;  // 2^52: a small integer in its low bits
    constexpr double kTwoTo52 = 4503599627370496.0;
    constexpr double kLn2 = 0.69314718055994530942;

    const double x = level;
    const double u = 1.0 + x;
    const double dropped = (x - (u - 1.0)) / u;
    const auto bits = bitsAs<uint64_t> (u);
    const uint64_t e = (bits - kSqrtHalfBits) >> 52; // u >= 1, so never negative
    const double m = bitsAs<double> (bits - (e << 52));
    const double exponent = bitsAs<double> (kTwoTo52Bits | e) - kTwoTo52;
    const double s = (m - 1.0) / (m + 1.0);
    const double z = s * s;
    const double series = 1.0 + z * (1.0 / 3 + z * (1.0 / 5 + z * (1.0 / 7 + z * (1.0 / 9 + z * (1.0 / 11 + z * (1.0 / 13))))));
    return (float) (exponent * kLn2 + 2.0 * s * series + dropped);
}

// Spectral flux of the log magnitudes, one value per window starting at j * hop; higher bins
// weigh up to twice as much since attacks show most clearly there. o[0] stays 0: the first
// window only primes the previous spectrum.
std::vector<float> onsetFunction (const std::vector<float>& mono, int hop, int lastWindow)
{
    std::vector<float> window (kWindow);
    for (int n = 0; n < kWindow; ++n)
        window[(size_t) n] = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) n / (float) kWindow);

    const auto plan = forwardPlan();
    const auto frame = allocReal (kWindow);
    const auto spectrum = allocComplex (kBins);
    std::vector<float> prev ((size_t) kBins, 0.0f), level ((size_t) kBins, 0.0f);
    std::vector<float> onset ((size_t) lastWindow + 1, 0.0f);

    for (int j = 0; j <= lastWindow; ++j)
    {
        const float* src = mono.data() + (size_t) j * (size_t) hop;
        for (int n = 0; n < kWindow; ++n)
            frame[(size_t) n] = src[n] * window[(size_t) n];

        fftwf_execute_dft_r2c (plan, frame.get(), spectrum.get());

        // The magnitude in double, rounded once: what a correctly rounded hypot gives, without
        // its overflow handling (a 1024-point sum of samples within +-1 can't overflow).
        for (int k = 1; k < kBins; ++k)
        {
            const double re = spectrum[(size_t) k][0], im = spectrum[(size_t) k][1];
            const auto magnitude = (float) std::sqrt (re * re + im * im);
            level[(size_t) k] = log1pLevel (100.0f * magnitude);
        }

        float flux = 0.0f;
        for (int k = 1; k < kBins; ++k)
        {
            const float delta = level[(size_t) k] - prev[(size_t) k];
            if (delta > 0.0f)
                flux += delta * (1.0f + (float) k / 512.0f);
        }
        std::swap (prev, level);
        if (j > 0)
            onset[(size_t) j] = flux;
    }
    return onset;
}

// Places a detected onset on the peak envelope: finds the steepest rise between the previous
// window's start and this window's end, climbs to the local peak after it, then walks back to
// the last block that was still quiet. Returns the frame where that quiet block starts.
int32_t placeOnset (const std::vector<float>& env, int k, int hop, int32_t length)
{
    const int lo = (int) std::max ((int64_t) 1, ((int64_t) (k - 1) * hop) / kBlock);
    const int hi = (int) std::min (((int64_t) k * hop + kWindow) / kBlock, (int64_t) (length / kBlock));

    int attack = lo;
    if (hi >= lo)
    {
        float best = -1.0f;
        for (int s = lo; s <= hi; ++s)
        {
            float before = env[(size_t) (s - 1)];
            for (int back = 2; back <= 3 && s - back >= 0; ++back)
                before = std::min (before, env[(size_t) (s - back)]);
            const float rise = env[(size_t) s] - before;
            if (rise > best)
            {
                best = rise;
                attack = s;
            }
        }
    }

    int peak = attack;
    while (peak < hi && env[(size_t) (peak + 1)] > env[(size_t) peak])
        ++peak;

    int start = lo;
    for (int m = attack; m > lo; --m)
    {
        if (env[(size_t) (m - 1)] <= kQuietRatio * env[(size_t) peak])
        {
            start = m;
            break;
        }
    }
    return start <= 1 ? 0 : (int32_t) (start - 1) * kBlock;
}

// The hits whose sound climbs steeply out of what came before: a drum's strike, a plucked or
// struck note. A pad's swell or a change inside a held sound is a hit but no attack. The
// time-stretch starts its heads afresh at each attack, so each one plays exactly once.
void findAttacks (SampleData& sample, const std::vector<float>& env)
{
    const int blocks = (int) env.size();
    for (const auto hit : sample.hits)
    {
        const int b = hit / kBlock;
        float after = 0.0f;
        for (int k = b + 1; k <= std::min (b + kAttackBlocks, blocks - 1); ++k)
            after = std::max (after, env[(size_t) k]);
        float before = 0.0f; // the quiet block the hit starts at and the two before it
        for (int k = std::max (b - 2, 0); k <= std::min (b, blocks - 1); ++k)
            before = std::max (before, env[(size_t) k]);
        if (after >= kAttackFloor && after >= kAttackRise * before)
            sample.attacks.push_back (hit);
    }
    std::sort (sample.attacks.begin(), sample.attacks.end());
}

void detectHits (SampleData& sample)
{
    const int32_t length = std::min (sample.length, (int32_t) sample.buffer.getNumSamples());
    const int channels = sample.buffer.getNumChannels();
    if (length < 2 * kWindow || sample.peak < 0.000001f || channels < 1
        || ! (sample.sampleRate > 0.0) || ! std::isfinite (sample.sampleRate))
        return;

    // Mono mix scaled so the loudest sample of any channel would sit at full scale.
    std::vector<float> mono ((size_t) length);
    const float scale = sample.peak * (float) channels;
    for (int32_t i = 0; i < length; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += sample.buffer.getSample (c, i);
        mono[(size_t) i] = sum / scale;
    }

    // About 172 windows a second: 256 frames at 44.1 kHz.
    const int hop = (int) std::max (64.0, std::round (sample.sampleRate / 172.0));
    const int lastWindow = (int) ((uint32_t) (length - kWindow) / (uint32_t) hop);
    if (lastWindow < 3)
        return;

    auto onset = onsetFunction (mono, hop, lastWindow);
    const float highest = *std::max_element (onset.begin(), onset.end());
    if (! (highest > 0.0f))
        return;
    for (auto& v : onset)
        v /= highest;

    std::vector<float> env ((size_t) (length / kBlock) + 1, 0.0f);
    for (int32_t i = 0; i < length; ++i)
    {
        float& e = env[(size_t) (i / kBlock)];
        e = std::max (e, std::abs (mono[(size_t) i]));
    }

    std::vector<Cand> cands;
    for (int k = 1; k <= lastWindow - 1; ++k)
    {
        const float o = onset[(size_t) k];

        bool isPeak = true;
        for (int j = std::max (0, k - kPeakRadius); j <= std::min (lastWindow, k + kPeakRadius) && isPeak; ++j)
            isPeak = j == k || o >= onset[(size_t) j];
        if (! isPeak)
            continue;

        const int from = std::max (0, k - kMeanRadius);
        const int to = std::min (lastWindow, k + kMeanRadius);
        float sum = 0.0f;
        for (int j = from; j <= to; ++j)
            sum += onset[(size_t) j];
        const float strength = o - sum / (float) (to - from + 1);
        if (strength < kMinStrength)
            continue;

        cands.push_back ({ placeOnset (env, k, hop, length), strength });
    }

    // Equal strengths keep their order in time, so the result doesn't depend on the sort.
    std::stable_sort (cands.begin(), cands.end(), [] (const Cand& a, const Cand& b) { return a.strength > b.strength; });

    // No hit within 20 ms of either end, none within 40 ms of a stronger one.
    const int64_t edge = (int64_t) (sample.sampleRate * 0.02);
    const int64_t gap = (int64_t) (sample.sampleRate * 0.04);
    for (const auto& c : cands)
    {
        if (c.pos < edge || c.pos > (int64_t) length - edge)
            continue;
        const bool crowded = std::any_of (sample.hits.begin(), sample.hits.end(),
                                          [&] (int32_t h) { return std::abs ((int64_t) h - c.pos) < gap; });
        if (! crowded)
            sample.hits.push_back (c.pos);
        if ((int) sample.hits.size() >= kMaxHits)
            break;
    }
    findAttacks (sample, env);
}
} // namespace

bool playsAsLoop (const SampleData& sample)
{
    constexpr size_t kMinHits = 4, kStrongest = 8;
    constexpr double kTolerance = 0.1; // of a sixteenth note
    if (sample.hits.size() < kMinHits || ! (sample.bpm > 0.0) || ! (sample.sampleRate > 0.0))
        return false;

    const double sixteenth = sample.sampleRate * 15.0 / sample.bpm;
    const size_t considered = std::min (sample.hits.size(), kStrongest);
    size_t onGrid = 0;
    for (size_t h = 0; h < considered; ++h)
    {
        const double steps = sample.hits[h] / sixteenth;
        onGrid += std::abs (steps - std::round (steps)) <= kTolerance ? 1 : 0;
    }
    return 4 * onGrid >= 3 * considered;
}

void analyse (SampleData& sample)
{
    sample.bpm = guessTempo (sample.length, sample.sampleRate);
    sample.hits.clear();
    sample.attacks.clear();
    detectHits (sample);
}

} // namespace cv
