#include "EngineFixture.h"
#include "engine/Effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>

namespace
{

struct DelayTest : ::testing::Test
{
    cv::Delay delay;
    std::vector<float> inL, inR, outL, outR;

    DelayTest() { delay.prepare (48000.0); }

    // Runs n samples (in blocks of 128, as the engine does) with an impulse at sample 0.
    void impulse (int n, float time, float feedback, float tone, float width, float right = 1.0f)
    {
        inL.assign ((size_t) n, 0.0f);
        inR.assign ((size_t) n, 0.0f);
        inL[0] = 1.0f;
        inR[0] = right;
        outL.assign ((size_t) n, 0.0f);
        outR.assign ((size_t) n, 0.0f);
        for (int i = 0; i < n; i += 128)
        {
            const int len = std::min (128, n - i);
            delay.process (&inL[(size_t) i], &inR[(size_t) i], &outL[(size_t) i], &outR[(size_t) i], len, time,
                           feedback, tone, width);
        }
    }

    static size_t loudest (const std::vector<float>& v, size_t from, size_t to)
    {
        size_t best = from;
        for (size_t i = from; i < to; ++i)
            if (std::abs (v[i]) > std::abs (v[best]))
                best = i;
        return best;
    }
};

TEST_F (DelayTest, EchoComesBackAfterTheNoteLength)
{
    // 1/8D at 120 bpm and 48 kHz: 0.75 beat = 18000 samples.
    impulse (20000, 18000.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ (loudest (outL, 1, 20000), 18000u);
    EXPECT_GT (outL[18000], 0.5f);
}

// A time between two frames: the echo is shared between them by the fraction, on both sides,
// at the very distance from every write.
TEST_F (DelayTest, AFractionalTimeSharesTheEchoBetweenTwoFrames)
{
    impulse (3300, 3000.25f, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ (delay.writePos, 3300); // the writes began at frame 0
    const std::vector<float>* lines[] = { &delay.lineL, &delay.lineR };
    const std::vector<float>* outs[] = { &outL, &outR };
    for (int side = 0; side < 2; ++side)
    {
        const auto& line = *lines[side];
        const auto& o = *outs[side];
        EXPECT_GT (line[0], 0.3f);
        EXPECT_EQ (o[2999], 0.0f);
        // Sample i reads 3000.25 frames behind its write: frame i - 3001, 0.75 of the way on.
        for (int i = 3000; i < 3010; ++i)
        {
            const float before = i - 3001 >= 0 ? line[(size_t) (i - 3001)] : 0.0f, after = line[(size_t) (i - 3000)];
            EXPECT_FLOAT_EQ (o[(size_t) i], before + 0.75f * (after - before)) << i;
        }
    }
}

TEST_F (DelayTest, TheTimeGlidesOver120msAndSettlesExactlyOnItsTarget)
{
    // 1/8D at 120 bpm, and 1 BAR at 60 bpm (4 s), both at 48 kHz.
    struct Case { float from, to; };
    const Case cases[] = { { 16000.0f, 18000.0f }, { 100000.0f, 192000.0f }, { 18000.0f, 16000.0f } };
    const double glide = std::exp (-1.0 / (48000.0 * 0.12));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.to);
        delay.prepare (48000.0);
        std::vector<float> silence (128, 0.0f), wetL (128), wetR (128);
        auto run = [&] (int blocks, float time)
        {
            for (int b = 0; b < blocks; ++b)
                delay.process (silence.data(), silence.data(), wetL.data(), wetR.data(), 128, time, 0.0f, 0.0f, 0.0f);
        };
        run (1, c.from);
        ASSERT_EQ (delay.smoothedTime, c.from); // the first call starts on its time
        run (45, c.to); // 5760 samples: one time constant of the glide, measured from the first
        const double left = (c.to - c.from) * std::pow (glide, 45 * 128);
        EXPECT_NEAR (delay.smoothedTime, c.to - left, 1e-3 * std::abs (c.to - c.from));
        EXPECT_NEAR (left / (c.to - c.from), std::exp (-1.0), 1e-9);
        run (48000 * 6 / 128, c.to);
        EXPECT_EQ (delay.smoothedTime, c.to) << "stops " << c.to - delay.smoothedTime << " samples short";
    }

    // Settled on a whole number of samples after a glide, an echo lands on one sample with
    // nothing before it.
    delay.prepare (48000.0);
    std::vector<float> silence (128, 0.0f), l (128), r (128);
    for (int b = 0; b < 100; ++b)
        delay.process (silence.data(), silence.data(), l.data(), r.data(), 128, 16000.0f, 0.0f, 0.0f, 0.0f);
    for (int b = 0; b < 48000 * 6 / 128; ++b)
        delay.process (silence.data(), silence.data(), l.data(), r.data(), 128, 18000.0f, 0.0f, 0.0f, 0.0f);
    std::vector<float> in (18000 + 256, 0.0f), out (in.size());
    in[0] = 1.0f;
    for (size_t i = 0; i < in.size(); i += 128)
        delay.process (&in[i], &in[i], &out[i], r.data(), (int) std::min<size_t> (128, in.size() - i), 18000.0f,
                       0.0f, 0.0f, 0.0f);
    EXPECT_EQ (out[17999], 0.0f);
    EXPECT_EQ (loudest (out, 1, out.size()), 18000u);
}

TEST_F (DelayTest, LongNoteLengthsClampToTheLine)
{
    // 1 BAR at 20 bpm asks for 12 s; the line holds 5 s.
    impulse (241000, 576000.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ (loudest (outL, 1, 241000), (size_t) delay.length - 8);

    // The shortest time is 16 samples.
    struct Case { float time; size_t echo; };
    for (const Case c : { Case { 4.0f, 16 }, Case { 16.0f, 16 }, Case { 17.0f, 17 } })
    {
        delay.prepare (48000.0);
        impulse (64, c.time, 0.0f, 0.0f, 0.0f);
        EXPECT_EQ (loudest (outL, 1, 64), c.echo) << c.time;
    }
}

TEST_F (DelayTest, FullWidthPingPongs)
{
    impulse (4 * 4000 + 100, 4000.0f, 0.7f, 0.0f, 1.0f);
    const size_t t = 4000;
    EXPECT_GT (std::abs (outL[t]), 4.0f * std::abs (outR[t]));
    EXPECT_GT (std::abs (outR[2 * t]), 4.0f * std::abs (outL[2 * t]));
    EXPECT_GT (std::abs (outL[3 * t]), 4.0f * std::abs (outR[3 * t]));
}

TEST_F (DelayTest, HighFeedbackStaysBounded)
{
    inL.assign (128, 0.0f);
    inR.assign (128, 0.0f);
    outL.assign (128, 0.0f);
    outR.assign (128, 0.0f);
    juce::Random rng (3);
    float peak = 0.0f;
    for (int block = 0; block < 48000 * 10 / 128; ++block)
    {
        for (int i = 0; i < 128; ++i)
            inL[(size_t) i] = inR[(size_t) i] = block < 100 ? rng.nextFloat() * 2.0f - 1.0f : 0.0f;
        delay.process (inL.data(), inR.data(), outL.data(), outR.data(), 128, 3000.0f, 0.98f, 0.0f, 0.5f);
        for (int i = 0; i < 128; ++i)
            peak = std::max ({ peak, std::abs (outL[(size_t) i]), std::abs (outR[(size_t) i]) });
    }
    EXPECT_LE (peak, 1.3f);
    EXPECT_GT (std::abs (outL[0]) + std::abs (outL[64]), 0.0f); // still ringing after 10 s
}

// The one-pole filters of the feedback path, as complex responses at w radians per sample.
std::complex<double> onePole (double cutoff, double w)
{
    const double a = std::exp (-2.0 * 3.14159265358979323846 * cutoff / 48000.0);
    return (1.0 - a) / (1.0 - a * std::exp (std::complex<double> (0.0, -w)));
}

// Gain of the feedback path's tone at frequency f: the low-pass at its cutoff, then the
// difference from a second one-pole at the high-pass cutoff.
double toneGain (double tone, double f)
{
    const double w = 2.0 * 3.14159265358979323846 * f / 48000.0;
    const double low = tone >= 0.0 ? 16000.0 : 16000.0 * std::pow (0.04375, -tone);
    const double high = tone <= 0.0 ? 30.0 : 30.0 * std::pow (53.333332, tone);
    const auto lp = onePole (std::min (low, 0.45 * 48000.0), w);
    return std::abs (lp * (1.0 - onePole (high, w)));
}

TEST_F (DelayTest, ToneFiltersEachRepeat)
{
    // A burst of sine, then silence: each repeat has passed the tone filter once more than the
    // one before, and the feedback gain. The ratio of the second repeat to the first, at the
    // burst's frequency, is feedback x |tone(f)| (the saturation is linear at this level).
    constexpr int period = 24000; // 1/2 note at 120 bpm
    struct Case { float tone; double f; };
    const Case cases[] = { { -1.0f, 700.0 }, { -1.0f, 2800.0 }, { -0.5f, 3000.0 }, { 0.0f, 1000.0 },
                           { 1.0f, 800.0 },  { 1.0f, 1600.0 },  { 1.0f, 6400.0 }, { 0.5f, 250.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "tone " << c.tone << ", " << c.f << " Hz");
        delay.prepare (48000.0);
        std::vector<float> in ((size_t) period * 3, 0.0f), outLeft (in.size()), outRight (in.size());
        for (int i = 0; i < 12000; ++i)
            in[(size_t) i] = (float) (0.01 * std::sin (2.0 * 3.14159265358979323846 * c.f * i / 48000.0));
        for (size_t i = 0; i < in.size(); i += 128)
            delay.process (&in[i], &in[i], &outLeft[i], &outRight[i], (int) std::min<size_t> (128, in.size() - i),
                           (float) period, 0.5f, c.tone, 0.0f);

        // Amplitudes at f over the steady middle of each repeat.
        auto amplitude = [&] (int from)
        {
            double s = 0.0, q = 0.0;
            for (int i = from + 4000; i < from + 10000; ++i)
            {
                const double w = 2.0 * 3.14159265358979323846 * c.f * i / 48000.0;
                s += outLeft[(size_t) i] * std::sin (w);
                q += outLeft[(size_t) i] * std::cos (w);
            }
            return std::hypot (s, q);
        };
        EXPECT_NEAR (amplitude (2 * period) / amplitude (period), 0.5 * toneGain (c.tone, c.f), 2e-3);
    }
}

TEST_F (DelayTest, WidthFeedsTheMonoSumToTheLeftLineOnly)
{
    // New line input: left (1 - w) inL + w (inL + inR) / 2, right (1 - w) inR; then the
    // saturation 1.25 S(0.8 x) and the DC blocker, whose first output is the input times its
    // pole. So the first echo of a single sample is known exactly.
    const double dc = std::exp (-2.0 * 3.14159265358979323846 * 12.0 / 48000.0);
    auto shaped = [dc] (double x)
    {
        const double z = 0.8 * x;
        return 1.25 * z * (z * z + 27.0) / (9.0 * z * z + 27.0) * dc;
    };
    struct Case { float width, inL, inR; };
    for (const Case c : { Case { 0.0f, 0.3f, 0.0f }, Case { 0.6f, 0.0f, 0.4f }, Case { 0.6f, 0.4f, 0.0f },
                          Case { 1.0f, 0.2f, 0.7f }, Case { 0.25f, -0.5f, 0.9f } })
    {
        SCOPED_TRACE (testing::Message() << "width " << c.width << ", in " << c.inL << " " << c.inR);
        delay.prepare (48000.0);
        inL.assign (3072, 0.0f);
        inR.assign (3072, 0.0f);
        outL.assign (3072, 0.0f);
        outR.assign (3072, 0.0f);
        inL[0] = c.inL;
        inR[0] = c.inR;
        for (size_t i = 0; i < inL.size(); i += 128)
            delay.process (&inL[i], &inR[i], &outL[i], &outR[i], 128, 3000.0f, 0.0f, 0.0f, c.width);
        const double w = c.width;
        EXPECT_NEAR (outL[3000], shaped ((1.0 - w) * c.inL + w * 0.5 * (c.inL + c.inR)), 1e-6);
        EXPECT_NEAR (outR[3000], shaped ((1.0 - w) * c.inR), 1e-6);
        EXPECT_EQ (outL[2999], 0.0f);
    }
}

struct ReverbTest : ::testing::Test
{
    cv::Reverb reverb;

    // Seconds until the impulse response's level stays 60 dB below its peak.
    double decayTime (float size)
    {
        reverb.prepare (48000.0);
        const int n = 48000 * 14;
        std::vector<float> in (128, 0.0f), outL (128), outR (128);
        std::vector<float> level;
        float peak = 0.0f;
        for (int i = 0; i < n; i += 128)
        {
            in[0] = i == 0 ? 1.0f : 0.0f;
            reverb.process (in.data(), in.data(), outL.data(), outR.data(), 128, size, 0.5f);
            float block = 0.0f;
            for (int k = 0; k < 128; ++k)
                block = std::max (block, std::abs (outL[(size_t) k]));
            level.push_back (block);
            peak = std::max (peak, block);
        }
        size_t last = 0;
        for (size_t b = 0; b < level.size(); ++b)
            if (level[b] > peak * 0.001f)
                last = b;
        return (double) (last + 1) * 128.0 / 48000.0;
    }

    // The impulse response, left plus right, for `seconds`.
    std::vector<double> response (float size, float tone, double seconds)
    {
        reverb.prepare (48000.0);
        const int n = (int) (48000.0 * seconds);
        std::vector<float> in (128, 0.0f), outL (128), outR (128);
        std::vector<double> out;
        for (int i = 0; i < n; i += 128)
        {
            in[0] = i == 0 ? 1.0f : 0.0f;
            reverb.process (in.data(), in.data(), outL.data(), outR.data(), 128, size, tone);
            for (int k = 0; k < 128; ++k)
                out.push_back ((double) outL[(size_t) k] + outR[(size_t) k]);
        }
        return out;
    }

    // Decay rate in dB per second from the energy decay curve (backward integration), fitted
    // between 10 and 30 dB below its start, past the build-up of the first reflections.
    static double decayRate (const std::vector<double>& x)
    {
        std::vector<double> edc (x.size());
        double sum = 0.0;
        for (size_t i = x.size(); i-- > 0;)
            edc[i] = (sum += x[i] * x[i]);
        double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        int m = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double db = 10.0 * std::log10 (edc[i] / edc[0]);
            if (db > -10.0 || db < -30.0)
                continue;
            const double t = i / 48000.0;
            sx += t;
            sy += db;
            sxx += t * t;
            sxy += t * db;
            ++m;
        }
        return -(m * sxy - sx * sy) / (m * sxx - sx * sx);
    }

    // A narrow band of the response around f (a second-order band-pass, Q 16).
    static std::vector<double> band (const std::vector<double>& x, double f)
    {
        const double w = 2.0 * 3.14159265358979323846 * f / 48000.0, alpha = std::sin (w) / 32.0;
        const double a0 = 1.0 + alpha, b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w) / a0,
                     a2 = (1.0 - alpha) / a0;
        std::vector<double> y (x.size());
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            y[i] = b0 * x[i] + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = y[i];
        }
        return y;
    }
};

TEST_F (ReverbTest, DecayRatesFollowSizeAndTone)
{
    // Each pass through line i of length L multiplies by 10^(-3 L / (size sr)), which alone
    // takes 60 dB per size seconds; the damping low-pass (cutoff 1500 x 10.67^tone) takes
    // -20 log10 |H(f)| per pass more, spread over the eight lines' total length (close while
    // that loss stays within a few dB per pass).
    constexpr double sr = 48000.0, pi = 3.14159265358979323846;
    reverb.prepare (sr);
    double totalLength = 0.0;
    for (int len : reverb.lineLen)
        totalLength += len;

    struct Case { float size, tone; double f; };
    const Case cases[] = { { 0.5f, 1.0f, 250.0 }, { 2.0f, 1.0f, 250.0 }, { 6.0f, 0.5f, 250.0 }, { 2.0f, 0.0f, 250.0 },
                           { 2.0f, 0.0f, 1000.0 }, { 2.0f, 0.5f, 6000.0 }, { 4.0f, 1.0f, 8000.0 }, { 1.0f, 0.25f, 2000.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "size " << c.size << ", tone " << c.tone << ", " << c.f << " Hz");
        const double a = 1.0 - std::exp (-2.0 * pi * std::min (0.45 * sr, 1500.0 * std::pow (10.666667, c.tone)) / sr);
        const double damping = std::abs (a / (1.0 - (1.0 - a) * std::exp (std::complex<double> (0.0, -2.0 * pi * c.f / sr))));
        const double expected = 60.0 / c.size - 20.0 * std::log10 (damping) * 8.0 * sr / totalLength;
        const double measured = decayRate (band (response (c.size, c.tone, std::min (3.0 * c.size, 8.0)), c.f));
        EXPECT_NEAR (measured, expected, 0.1 * expected) << "dB per second";
    }
}

TEST_F (ReverbTest, TheFirstReflectionsArriveAsTheNetworkIsBuilt)
{
    // An impulse leaves the pre-delay after predelayLen + 1 samples and passes four allpasses
    // (y = z - 0.62 x with z still 0: a factor 0.62^4); half of it enters each line, which is
    // read lineLen - 32 samples later, and the even lines sum to the left at 0.55, the odd ones
    // to the right. Line 0 (1433) answers first on the left, line 1 (1601) on the right.
    reverb.prepare (48000.0);
    std::vector<float> in (2304, 0.0f), outL (in.size()), outR (in.size());
    in[0] = 1.0f;
    for (size_t i = 0; i < in.size(); i += 128)
        reverb.process (&in[i], &in[i], &outL[i], &outR[i], 128, 2.0f, 0.5f);
    const int arrival = 576 + 1;
    const double first = 0.55 * 0.5 * std::pow (0.62, 4);
    for (int i = 0; i < arrival + 1433 - 32; ++i)
        ASSERT_EQ (outL[(size_t) i], 0.0f) << i;
    EXPECT_NEAR (outL[arrival + 1433 - 32], first, 1e-7);
    for (int i = 0; i < arrival + 1601 - 32; ++i)
        ASSERT_EQ (outR[(size_t) i], 0.0f) << i;
    EXPECT_NEAR (outR[arrival + 1601 - 32], first, 1e-7);
}

// A sleeping reverb moves its modulation on by a whole call at once; the phase must come out
// the same float as sample by sample, over powers of two and turns, at every rate.
TEST_F (ReverbTest, ASleepingCallMovesTheModulationAsItsSamplesWould)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const float start : { 0.0f, 1.0e-4f, 0.4999f, 1.0f, 3.99999f, 6.2831f })
            for (const int n : { 1, 2, 7, 128, 4099, 700001 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, from " << start << ", " << n << " samples");
                reverb.prepare (rate);
                reverb.modPhase = start;
                reverb.idle (n);
                const float atOnce = reverb.modPhase;
                reverb.modPhase = start;
                for (int i = 0; i < n; ++i)
                    reverb.idle (1);
                ASSERT_EQ (0, std::memcmp (&atOnce, &reverb.modPhase, sizeof (float))) << atOnce << " " << reverb.modPhase;
            }
}

// A host may prepare again at another rate: both effects then play as ones prepared at that
// rate from the start, whatever they worked out at the old one.
TEST (EffectsPreparedAgain, PlayAsIfPreparedAtTheNewRateFirst)
{
    auto render = [] (cv::Delay& delay, cv::Reverb& reverb)
    {
        std::vector<float> in (128, 0.0f), l (128), r (128), out;
        for (int b = 0; b < 200; ++b)
        {
            in[0] = b == 0 ? 1.0f : 0.0f;
            delay.process (in.data(), in.data(), l.data(), r.data(), 128, 3000.0f, 0.5f, 0.6f, 0.3f);
            out.insert (out.end(), l.begin(), l.end());
            reverb.process (in.data(), in.data(), l.data(), r.data(), 128, 1.5f, 0.7f);
            out.insert (out.end(), l.begin(), l.end());
        }
        return out;
    };
    cv::Delay delay, freshDelay;
    cv::Reverb reverb, freshReverb;
    delay.prepare (44100.0);
    reverb.prepare (44100.0);
    render (delay, reverb);
    delay.prepare (96000.0);
    reverb.prepare (96000.0);
    freshDelay.prepare (96000.0);
    freshReverb.prepare (96000.0);
    cv::test::expectSameBits (render (freshDelay, freshReverb), render (delay, reverb));
}

TEST_F (ReverbTest, LengthsScaleWithTheRate)
{
    reverb.prepare (44100.0);
    EXPECT_EQ (reverb.lineLen[0], 1317);
    EXPECT_EQ (reverb.lines[0].size(), 1317u + 64u);
    EXPECT_EQ (reverb.diffLen[0], 130); // 142 scaled
    EXPECT_EQ (reverb.diffLen[4], 152); // 165 scaled
    EXPECT_EQ (reverb.predelayLen, 529);
}

TEST_F (ReverbTest, DecayFollowsTheSize)
{
    const double shortTail = decayTime (0.25f);
    const double longTail = decayTime (4.0f);
    EXPECT_GT (longTail, 4.0 * shortTail);
    EXPECT_NEAR (longTail, 4.0, 2.0);
}

// The reverb's formulas, one sample at a time and one line after another, in plain float and
// double arithmetic: what every sample of the network must be, however the code groups the work.
struct ReverbReference
{
    static constexpr double kTwoPi = 6.28318530717958647692;
    double sr;
    int lineLen[8], ring[8], linePos[8] {}, diffLen[8], diffPos[8] {}, predelayLen, predelayPos = 0;
    std::vector<float> lines[8], diffusers[8], predelay;
    float damp[8] {}, phase = 0.0f;

    explicit ReverbReference (double rate) : sr ((float) rate)
    {
        const int lengths[8] = { 1433, 1601, 1867, 2053, 2251, 2399, 2687, 2903 };
        const int diffusion[8] = { 142, 107, 379, 277, 165, 130, 402, 300 };
        const double d = rate / 48000.0;
        for (int i = 0; i < 8; ++i)
        {
            lineLen[i] = (int) std::lround (d * lengths[i]);
            ring[i] = lineLen[i] + 64;
            lines[i].assign ((size_t) ring[i], 0.0f);
            diffLen[i] = (int) std::lround (d * diffusion[i]);
            diffusers[i].assign ((size_t) diffLen[i], 0.0f);
        }
        predelayLen = (int) (rate * 0.012);
        predelay.assign ((size_t) predelayLen + 1, 0.0f);
    }

    float allpass (int j, float x)
    {
        float& z = diffusers[j][(size_t) diffPos[j]];
        const float y = z - 0.62f * x;
        z = x + 0.62f * y;
        diffPos[j] = (diffPos[j] + 1) % diffLen[j];
        return y;
    }

    float read (int i, double extra) const
    {
        double pos = (double) linePos[i] - ((double) (lineLen[i] - 32) + extra);
        while (pos < 0.0)
            pos += ring[i];
        const int a = (int) pos, b = (a + 1) % ring[i];
        const float f = (float) (pos - a);
        return lines[i][(size_t) a] + f * (lines[i][(size_t) b] - lines[i][(size_t) a]);
    }

    void process (const float* inL, const float* inR, float* outL, float* outR, int n, float size, float tone)
    {
        float g[8];
        for (int i = 0; i < 8; ++i)
            g[i] = (float) std::pow (10.0, -3.0 * lineLen[i] / (size * sr));
        const float a = 1.0f - (float) std::exp (-kTwoPi * std::min (0.45 * sr, 1500.0 * std::pow (10.666667, tone)) / sr);
        for (int s = 0; s < n; ++s)
        {
            const float b = predelay[(size_t) predelayPos];
            predelay[(size_t) predelayPos] = 0.5f * (inL[s] + inR[s]);
            predelayPos = (predelayPos + 1) % (predelayLen + 1);
            float dL = b, dR = b;
            for (int j = 0; j < 4; ++j)
                dL = allpass (j, dL);
            for (int j = 4; j < 8; ++j)
                dR = allpass (j, dR);
            phase += 1.9477875f / (float) sr;
            if (phase > (float) kTwoPi)
                phase -= (float) kTwoPi;
            float o[8], sum = 0.0f;
            for (int i = 0; i < 8; ++i)
            {
                const float moved = i == 2 ? (std::sin (phase) + 1.0f) * 6.0f : i == 5 ? (std::cos (1.37f * phase) + 1.0f) * 6.0f : 0.0f;
                o[i] = read (i, moved);
                sum += o[i];
            }
            const float m = 0.25f * sum;
            for (int i = 0; i < 8; ++i)
            {
                damp[i] += a * ((o[i] - m) * g[i] - damp[i]);
                lines[i][(size_t) linePos[i]] = damp[i] + 0.5f * (i % 2 == 0 ? dL : dR);
                linePos[i] = (linePos[i] + 1) % ring[i];
            }
            outL[s] = 0.55f * (o[0] + o[2] + o[4] + o[6]);
            outR[s] = 0.55f * (o[1] + o[3] + o[5] + o[7]);
        }
    }
};

TEST_F (ReverbTest, EverySampleFollowsTheFormulasLineByLine)
{
    // Noise in calls of irregular lengths (one sample, odd counts, longer than the engine's
    // chunk) with the size and tone changing between calls; at low rates the shortest line and
    // the diffusers are only a few dozen samples long, so every buffer wraps inside a call.
    struct Case { double rate; int samples; };
    const Case cases[] = { { 48000.0, 12000 }, { 44100.0, 6000 }, { 96000.0, 9000 }, { 8000.0, 4000 },
                           { 3000.0, 3000 }, { 1500.0, 2000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz");
        reverb.prepare (c.rate);
        reverb.sleeps = false;
        ReverbReference ref (c.rate);
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f), knob (0.0f, 1.0f);
        const int lengths[] = { 1, 5, 128, 3, 300, 64, 127, 2, 131 };
        std::vector<float> inL, inR, outL, outR, refL, refR;
        for (int done = 0, call = 0; done < c.samples; ++call)
        {
            const int n = std::min (lengths[call % 9], c.samples - done);
            inL.resize ((size_t) n);
            inR.resize ((size_t) n);
            for (int s = 0; s < n; ++s)
            {
                inL[(size_t) s] = noise (rng);
                inR[(size_t) s] = call % 4 == 3 ? 0.0f : noise (rng);
            }
            const float size = 0.25f * std::pow (48.0f, knob (rng)), tone = knob (rng);
            for (auto* v : { &outL, &outR, &refL, &refR })
                v->assign ((size_t) n, 0.0f);
            reverb.process (inL.data(), inR.data(), outL.data(), outR.data(), n, size, tone);
            ref.process (inL.data(), inR.data(), refL.data(), refR.data(), n, size, tone);
            for (int s = 0; s < n; ++s)
            {
                ASSERT_EQ (outL[(size_t) s], refL[(size_t) s]) << "left, sample " << done + s;
                ASSERT_EQ (outR[(size_t) s], refR[(size_t) s]) << "right, sample " << done + s;
            }
            done += n;
        }
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (reverb.damp[i], ref.damp[i]) << "line " << i;
    }
}

using EngineEffects = cv::test::EngineFixture;

TEST_F (EngineEffects, NonFiniteOutputClearsBothEffects)
{
    // Poison where each effect reads it in the first block, before anything overwrites it:
    // the delay (1/32 at 120 bpm, 3000 samples) reads its line at writePos - 3000, so the
    // entry length - 3000 + 40 at sample 40; the reverb reads line 3 at linePos - (lineLen - 32)
    // wrapped by its buffer, so the entry 64 + 32 + 20 at sample 20.
    params.global[cv::gp::dlyTime] = 0.0f;
    run (1); // prepared and set up, nothing played
    engine->reset();
    auto& d = engine->delay;
    d.lineL[(size_t) (d.length - 3000 + 40)] = std::numeric_limits<float>::quiet_NaN();
    engine->reverb.lines[3][64 + 32 + 20] = std::numeric_limits<float>::infinity();
    // Written behind their backs: a reset effect sleeps on its zero buffers until input comes.
    d.asleep = engine->reverb.asleep = false;

    run (256);
    for (float s : left)
        ASSERT_TRUE (std::isfinite (s));
    EXPECT_EQ (left[20], 0.0f);
    // Both were cleared, not just silenced: nothing non-finite is left to come round again.
    for (const auto* line : { &d.lineL, &d.lineR })
        for (float s : *line)
            ASSERT_EQ (s, 0.0f);
    for (float v : { d.toneL, d.toneR, d.lowL, d.lowR, d.dcL, d.dcR })
        EXPECT_EQ (v, 0.0f);
    for (const auto& line : engine->reverb.lines)
        for (float s : line)
            ASSERT_EQ (s, 0.0f);
    for (float v : engine->reverb.damp)
        EXPECT_EQ (v, 0.0f);

    run (4800);
    for (float s : left)
        ASSERT_EQ (s, 0.0f);
}

TEST_F (EngineEffects, EffectSettingsFollowTempoAndKnobs)
{
    params.global[cv::gp::dlyTime] = 7.0f / 11.0f; // 1/8D
    run (64);
    EXPECT_FLOAT_EQ (engine->effects.delayTime, 18000.0f);
    EXPECT_FLOAT_EQ (engine->effects.feedback, 0.4f * 0.98f);
    EXPECT_NEAR (engine->effects.tone, -0.2f, 1e-6);
    EXPECT_NEAR (engine->effects.reverbSize, 0.25f * std::pow (48.0f, 0.55f), 1e-5);
    transport.bpm = 20.0;
    params.global[cv::gp::dlyTime] = 1.0f;
    run (64);
    EXPECT_FLOAT_EQ (engine->effects.delayTime, 576000.0f);
}

} // namespace

// Sleeping on silence: the same input through an effect that sleeps and one that computes every
// sample. From a silent start, the sleeping one must match bit for bit however long it slept
// (the write positions, the delay's time glide and the reverb's modulation phase move on while
// it sleeps); once a tail has stayed below -120 dB and been cleared, the two differ by no more
// than that tail: the delay's output is one line read (below the floor), the reverb's four line
// reads at 0.55 each (below 2.2 times the floor).
constexpr float kClearedTail = 3.0f * cv::kTailFloor;

struct SleepCase
{
    const char* name;
    bool reverb;
    int firstHit, secondHit, total; // samples
};

struct EffectPair
{
    cv::Delay delay[2];
    cv::Reverb reverb[2];
    std::vector<float> out[2];
    int firstSleep = -1; // first sample at which the sleeping effect slept after the first hit

    explicit EffectPair (const SleepCase& c)
    {
        juce::ScopedNoDenormals noDenormals; // as the processor renders
        for (int k = 0; k < 2; ++k)
        {
            delay[k].prepare (48000.0);
            reverb[k].prepare (48000.0);
            delay[k].sleeps = reverb[k].sleeps = k == 0;
        }
        std::vector<float> in ((size_t) c.total, 0.0f), outL ((size_t) c.total), outR ((size_t) c.total);
        in[(size_t) c.firstHit] = 1.0f;
        in[(size_t) c.secondHit] = -0.5f;
        for (int k = 0; k < 2; ++k)
        {
            for (int i = 0; i < c.total; i += 128)
            {
                const int n = std::min (128, c.total - i);
                // The delay's note length changes while it may be asleep: its glide must go on.
                const float time = i < c.firstHit + 24000 ? 3000.0f : 4100.0f;
                auto* l = &outL[(size_t) i];
                auto* r = &outR[(size_t) i];
                const float* x = &in[(size_t) i];
                if (c.reverb)
                    reverb[k].process (x, x, l, r, n, 0.25f, 0.5f);
                else
                    delay[k].process (x, x, l, r, n, time, 0.3f, 0.0f, 0.5f);
                const bool asleep = c.reverb ? reverb[k].asleep : delay[k].asleep;
                if (k == 0 && asleep && i > c.firstHit && firstSleep < 0)
                    firstSleep = i;
            }
            out[k] = outL;
            out[k].insert (out[k].end(), outR.begin(), outR.end());
        }
    }
};

TEST (SleepOnSilence, EffectsSleepWithoutChangingTheirOutput)
{
    const SleepCase cases[] = {
        { "delay woken from its first sleep", false, 30000, 60000, 70000 },
        { "reverb woken from its first sleep", true, 30000, 45000, 55000 },
        { "delay after its tail was cleared", false, 0, 400000, 420000 },
        { "reverb after its tail was cleared", true, 0, 60000, 70000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EffectPair pair (c);
        const auto& sleeping = pair.out[0];
        const auto& computed = pair.out[1];
        const size_t half = sleeping.size() / 2;
        if (c.firstHit > 0)
        {
            // Asleep from the start until the first hit: exact, both hits.
            EXPECT_EQ (0, std::memcmp (sleeping.data(), computed.data(), sleeping.size() * sizeof (float)));
            continue;
        }
        // The tail fell below the floor and the effect slept before the second hit.
        ASSERT_GT (pair.firstSleep, 0);
        ASSERT_LT (pair.firstSleep, c.secondHit);
        for (size_t i = 0; i < half; ++i)
        {
            // The call that cleared the tail had computed its samples first.
            if ((int) i < pair.firstSleep + 128)
            {
                ASSERT_EQ (sleeping[i], computed[i]) << i;
                ASSERT_EQ (sleeping[half + i], computed[half + i]) << i;
            }
            ASSERT_NEAR (sleeping[i], computed[i], kClearedTail) << i;
            ASSERT_NEAR (sleeping[half + i], computed[half + i], kClearedTail) << i;
            if ((int) i >= pair.firstSleep + 128 && (int) i < c.secondHit)
            {
                ASSERT_EQ (sleeping[i], 0.0f) << i;
            }
        }
        // The second hit sounds in both.
        float loud = 0.0f;
        for (size_t i = (size_t) c.secondHit; i < half; ++i)
            loud = std::max (loud, std::abs (sleeping[i]));
        EXPECT_GT (loud, 0.01f);
    }
}
