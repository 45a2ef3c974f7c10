#include "EngineFixture.h"
#include "engine/Dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{

using cv::test::makeSample;
using Voice = cv::Engine::Voice;

struct VoiceTest : ::testing::Test
{
    std::unique_ptr<cv::Engine> engine = std::make_unique<cv::Engine>();
    std::shared_ptr<cv::SampleData> ramp = makeSample (2000, 2, 48000.0, [] (int i, int c) { return (c == 0 ? 1.0f : -1.0f) * (float) i / 2000.0f; });

    VoiceTest() { engine->prepare (48000.0); }

    // A voice at full level with no envelope, ramp or fade in the way.
    Voice steady (const cv::SampleData& s, double start, double end, int loopMode = 0, int dir = 1)
    {
        Voice v;
        v.active = true;
        v.sample = &s;
        v.start = start;
        v.end = end;
        v.dir = dir;
        v.pos = dir > 0 ? start : end - 0.001;
        v.loopMode = loopMode;
        v.envStage = 1;
        v.env = 1.0f;
        v.rampGain = 1.0f;
        return v;
    }

    std::vector<float> render (Voice& v, int n, std::vector<float>* rightOut = nullptr)
    {
        std::vector<float> l ((size_t) n, 0.0f), r ((size_t) n, 0.0f);
        engine->renderVoice (v, l.data(), r.data(), n);
        if (rightOut != nullptr)
            *rightOut = r;
        return l;
    }
};

TEST_F (VoiceTest, ReadsInterpolateAndFollowTheRate)
{
    auto v = steady (*ramp, 100.0, 1900.0);
    v.rate = 0.5f;
    std::vector<float> right;
    const auto left = render (v, 400, &right);
    for (int i = 0; i < 400; ++i)
    {
        ASSERT_NEAR (left[(size_t) i], (100.0f + 0.5f * i) / 2000.0f, 1e-6) << i; // a cubic through a line is the line
        ASSERT_FLOAT_EQ (right[(size_t) i], -left[(size_t) i]);
    }
}

TEST_F (VoiceTest, AMonoSampleFeedsBothSidesAndEdgesReadZero)
{
    auto mono = makeSample (64, 1, 48000.0, [] (int, int) { return 0.5f; });
    auto v = steady (*mono, 0.0, 64.0, 1);
    v.pos = 0.5;
    std::vector<float> right;
    const auto left = render (v, 8, &right);
    EXPECT_EQ (left, right);
    // Between frame 0 and 1 the cubic also sees the zero before the sample.
    EXPECT_NEAR (left[0], 0.53125f, 1e-6);
    EXPECT_NEAR (left[4], 0.5f, 1e-6);
}

TEST_F (VoiceTest, OneShotFadesOutAndEnds)
{
    auto v = steady (*ramp, 0.0, 1000.0);
    const auto out = render (v, 1100);
    EXPECT_FALSE (v.active);
    // 2 ms before the end the level starts to fall; the last sample is nearly silent.
    EXPECT_NEAR (out[900], 900.0f / 2000.0f, 1e-5);
    EXPECT_LT (out[990], 0.2f * 990.0f / 2000.0f);
    EXPECT_LT (std::abs (out[999]), 0.01f);
    EXPECT_EQ (out[1000], 0.0f);
}

TEST_F (VoiceTest, PingPongReversedBouncesBetweenTheEdges)
{
    auto v = steady (*ramp, 100.0, 200.0, 2, -1);
    std::vector<int> dirs;
    for (int i = 0; i < 350; ++i)
    {
        render (v, 1);
        ASSERT_GE (v.pos, 100.0);
        ASSERT_LT (v.pos, 200.0);
        dirs.push_back (v.dir);
    }
    EXPECT_EQ (dirs[50], -1);
    EXPECT_EQ (dirs[150], 1);
    EXPECT_EQ (dirs[250], -1);
    EXPECT_TRUE (v.active);
}

TEST_F (VoiceTest, LoopWrapsAfterTheCrossfadedSeam)
{
    auto v = steady (*ramp, 0.0, 1000.0, 1);
    v.loopFade = 250.0;
    const auto out = render (v, 1200);
    EXPECT_TRUE (v.active);
    // Inside the seam the end blends toward the start; after the wrap play resumes at 250.
    EXPECT_NEAR (out[999], (999.0f + (249.0f - 999.0f) * (249.0f / 250.0f)) / 2000.0f, 1e-5);
    EXPECT_NEAR (out[1000], 250.0f / 2000.0f, 1e-5);
}

TEST_F (VoiceTest, LoopSeamPlayedBackwardsBlendsTheEndIn)
{
    // Backwards, within loopFade of the start, the frames at end - F are mixed in with weight
    // F / loopFade (F = start + loopFade - x); past the start, play resumes at
    // end - loopFade - (start - x'). The ramp's frame p reads p / 2000.
    auto v = steady (*ramp, 100.0, 1100.0, 1, -1);
    v.loopFade = 250.0;
    const auto out = render (v, 1400);
    for (int i = 0; i < 1400; ++i)
    {
        double x = 1099.999 - i;
        if (x < 100.0)
            x = 1100.0 - 250.0 - (100.0 - x); // one wrap in this span
        const double fade = x < 350.0 ? (350.0 - x) : -1.0;
        double expected = x / 2000.0;
        if (fade >= 0.0)
            expected += ((1100.0 - fade) / 2000.0 - expected) * std::min (fade / 250.0, 1.0);
        ASSERT_NEAR (out[(size_t) i], expected, 2e-6) << i;
    }
    EXPECT_TRUE (v.active);
    EXPECT_EQ (v.dir, -1);
}

TEST_F (VoiceTest, EnvelopeStages)
{
    auto v = steady (*ramp, 0.0, 2000.0, 1);
    v.envStage = 0;
    v.env = 0.0f;
    v.attackStep = 0.25f;
    v.holdLeft = 2;
    v.releaseCoef = 0.5f;
    render (v, 4);
    EXPECT_EQ (v.envStage, 1);
    render (v, 2);
    EXPECT_EQ (v.envStage, 2);
    render (v, 20);
    EXPECT_FALSE (v.active); // 0.5^14 is below -80 dB

    // attack 0 starts at full level behind the 0.5 ms ramp
    auto w = steady (*ramp, 1000.0, 2000.0, 1);
    w.rampGain = 0.0f;
    w.rampStep = 1.0f / 24.0f;
    const auto out = render (w, 30);
    EXPECT_NEAR (out[0], 0.5f / 24.0f, 1e-6);
    EXPECT_NEAR (out[23], (1000.0f + 23.0f) / 2000.0f, 1e-5);
}

TEST_F (VoiceTest, WarpKeepsTheLevelWithTwoHeads)
{
    auto dc = makeSample (48000, 1, 48000.0, [] (int, int) { return 0.5f; });
    auto v = steady (*dc, 0.0, 48000.0, 1);
    v.warp = true;
    v.rate = 1.5f;
    v.warpRate = 1.0f;
    engine->alignWarpHeads (v, 0.0);
    const auto out = render (v, 8000);
    for (int i = 100; i < 8000; ++i)
        ASSERT_NEAR (out[(size_t) i], 0.5f, 0.01f) << i;
    EXPECT_NEAR (v.pos, 8000.0, 1e-6); // the anchor moves at the tempo ratio, not the pitch
}

struct ChannelTest : ::testing::Test
{
    std::unique_ptr<cv::Engine> engine = std::make_unique<cv::Engine>();
    cv::Engine::Track& tr = engine->tracks[0];

    ChannelTest()
    {
        engine->prepare (48000.0);
        tr.cutoffG = tr.cutoffTarget = std::tan (3.14159265f * 0.45f); // wide open
        tr.damping = 2.0f;
        for (int n = 0; n < 2; ++n)
            tr.gains[n] = tr.gainTargets[n] = 1.0f;
    }

    // Feeds a sine of frequency f through the channel until it settles and returns the gain
    // of the left output, measured by projecting a whole number of periods onto sin and cos.
    double sineGain (double f)
    {
        constexpr double sr = 48000.0, twoPi = 6.28318530717958647692;
        tr.ic1L = tr.ic2L = tr.ic1R = tr.ic2R = 0.0f;
        const int settleSamples = 48000, periods = 20;
        const int measure = (int) std::lround (periods * sr / f);
        double s = 0.0, c = 0.0;
        float peak = 0.0f;
        for (int done = 0; done < settleSamples + measure; done += 128)
        {
            const int n = std::min (128, settleSamples + measure - done);
            for (int i = 0; i < n; ++i)
                engine->trackL[i] = engine->trackR[i] = (float) (0.1 * std::sin (twoPi * f * (done + i) / sr));
            std::fill (engine->mixL, engine->mixL + n, 0.0f);
            engine->trackChannel (tr, 0, n, 0.01f, peak);
            for (int i = 0; i < n; ++i)
                if (done + i >= settleSamples)
                {
                    s += engine->mixL[i] * std::sin (twoPi * f * (done + i) / sr);
                    c += engine->mixL[i] * std::cos (twoPi * f * (done + i) / sr);
                }
        }
        return 2.0 * std::hypot (s, c) / measure / 0.1;
    }

    // Feeds a constant to the channel for `n` samples and returns the last left output.
    float settle (float in, int n = 2000)
    {
        float peak = 0.0f, out = 0.0f;
        for (int done = 0; done < n; done += 128)
        {
            std::fill (engine->trackL, engine->trackL + 128, in);
            std::fill (engine->trackR, engine->trackR + 128, in);
            std::fill (engine->mixL, engine->mixL + 128, 0.0f);
            engine->trackChannel (tr, 0, 128, 0.01f, peak);
            out = engine->mixL[127];
        }
        return out;
    }
};

TEST_F (ChannelTest, CrusherAndDriveShapeTheLevel)
{
    struct Case { const char* what; float bits, drive, in, out; };
    const Case cases[] = {
        { "clean", 0.0f, 0.0f, 0.3f, 0.3f },
        { "bits 1 rounds to halves", 1.0f, 0.0f, 0.3f, 0.5f },
        { "bits 1 rounds down too", 1.0f, 0.0f, 0.2f, 0.0f },
        { "drive 1 keeps 0.5", 0.0f, 1.0f, 0.5f, 0.5f },
        { "drive 1 is bounded", 0.0f, 1.0f, 0.9f, 0.5f },
        { "drive 1 is odd", 0.0f, 1.0f, -0.9f, -0.5f },
    };
    for (const auto& c : cases)
    {
        tr.bits = c.bits;
        tr.drive = c.drive;
        tr.ic1L = tr.ic2L = tr.ic1R = tr.ic2R = 0.0f;
        EXPECT_NEAR (settle (c.in), c.out, 1e-4) << c.what;
    }
}

TEST_F (ChannelTest, ReducerHoldsEachValueForFortySamples)
{
    tr.down = 1.0f;
    std::vector<float> held;
    float peak = 0.0f;
    for (int i = 0; i < 200; ++i)
    {
        engine->trackL[0] = engine->trackR[0] = (float) i;
        engine->trackChannel (tr, 0, 1, 0.01f, peak);
        held.push_back (tr.heldL);
    }
    int changes = 0;
    for (size_t i = 1; i < held.size(); ++i)
        changes += held[i] != held[i - 1] ? 1 : 0;
    // The counter starts at 1, so the first value is taken at sample 38, then every 40.
    EXPECT_EQ (changes, 5);
    EXPECT_EQ (held[77], 38.0f);
    EXPECT_EQ (held[79], 78.0f);
}

TEST_F (ChannelTest, FilterResetsItselfAfterANonFiniteInput)
{
    settle (std::numeric_limits<float>::infinity(), 128);
    EXPECT_TRUE (std::isfinite (tr.ic1L));
    EXPECT_NEAR (settle (0.25f), 0.25f, 1e-4);
}

// A non-finite input inside a segment silences that one sample of its side: what comes before
// is filtered as usual, the filter starts again from rest after it, and the other side plays on.
TEST_F (ChannelTest, ANonFiniteSampleInsideASegmentSilencesOnlyThatSample)
{
    for (const int n : { 16, 128 })
        for (const int bad : { 0, 5, n - 1 })
        {
            SCOPED_TRACE (testing::Message() << n << " samples, bad sample " << bad);
            auto run = [&] (bool withBad)
            {
                tr.ic1L = tr.ic2L = tr.ic1R = tr.ic2R = 0.0f;
                for (int i = 0; i < n; ++i)
                    engine->trackL[i] = engine->trackR[i] = 0.5f + 0.01f * (float) (i % 7);
                if (withBad)
                    engine->trackL[bad] = std::numeric_limits<float>::quiet_NaN();
                std::fill (engine->mixL, engine->mixL + n, 0.0f);
                std::fill (engine->mixR, engine->mixR + n, 0.0f);
                float peak = 0.0f;
                engine->trackChannel (tr, 0, n, 0.01f, peak);
                return std::make_pair (std::vector<float> (engine->mixL, engine->mixL + n),
                                       std::vector<float> (engine->mixR, engine->mixR + n));
            };
            const auto clean = run (false);
            const auto hit = run (true);
            for (int i = 0; i < bad; ++i)
                ASSERT_EQ (hit.first[(size_t) i], clean.first[(size_t) i]) << "before, sample " << i;
            EXPECT_EQ (hit.first[(size_t) bad], 0.0f);
            EXPECT_EQ (hit.second, clean.second);

            // From rest again: the same as a fresh channel fed what follows the bad sample.
            for (int i = bad + 1; i < n; ++i)
                engine->trackL[i - bad - 1] = engine->trackR[i - bad - 1] = 0.5f + 0.01f * (float) (i % 7);
            tr.ic1L = tr.ic2L = tr.ic1R = tr.ic2R = 0.0f;
            std::fill (engine->mixL, engine->mixL + n, 0.0f);
            float peak = 0.0f;
            engine->trackChannel (tr, 0, n - bad - 1, 0.01f, peak);
            for (int i = bad + 1; i < n; ++i)
                ASSERT_EQ (hit.first[(size_t) i], engine->mixL[i - bad - 1]) << "after, sample " << i;
        }
}

// The frequency response of the channel's filter, measured with sines: the trapezoidal
// state-variable filter is the bilinear transform of the analog prototype, so at frequency f
// its gain is the prototype's at W = tan(pi f / sr) / tan(pi fc / sr):
//   LP 1 / |1 - W^2 + j k W|,  BP (scaled by k) k W / |...|,  HP W^2 / |...|.
TEST_F (ChannelTest, FilterResponsesFollowTheStateVariablePrototype)
{
    constexpr double sr = 48000.0, fc = 1000.0, pi = 3.14159265358979323846;
    cv::EngineParams params = cv::test::defaultParams();
    params.track[0][cv::tp::cutoff] = (float) (std::log (fc / 20.0) / std::log (1000.0)); // 20 * 1000^x = fc

    for (int type = 0; type < 3; ++type)
        for (const float reso : { 0.0f, 0.5f, 0.9f })
        {
            params.track[0][cv::tp::fType] = type / 2.0f;
            params.track[0][cv::tp::reso] = reso;
            tr.cutoffG = -1.0f; // the pass sets it at once
            engine->control (0, params, 0.0, false, 0);
            const double k = 2.0 - 1.97 * reso;
            ASSERT_NEAR (tr.damping, k, 1e-6);
            ASSERT_NEAR (tr.cutoffTarget, std::tan (pi * fc / sr), 1e-5);

            for (const double f : { fc / 2.0, fc, 2.0 * fc })
            {
                SCOPED_TRACE (testing::Message() << "type " << type << ", reso " << reso << ", " << f << " Hz");
                const double w = std::tan (pi * f / sr) / std::tan (pi * fc / sr);
                const double den = std::hypot (1.0 - w * w, k * w);
                const double expected = type == 0 ? 1.0 / den : type == 1 ? k * w / den : w * w / den;
                EXPECT_NEAR (sineGain (f), expected, 2e-3 * std::max (expected, 0.1));
            }
        }
}

// The reducer holds a value for (1 + 39 down^2) x sr / 48000 samples: with the counter starting
// at 1, hold k is taken at the first sample i with i + 2 >= k x period.
TEST_F (ChannelTest, ReducerPeriodFollowsTheRate)
{
    // It works from a setting above 0.001; at 0.001 nothing is held.
    struct Case { double rate; float down; };
    for (const Case c : { Case { 44100.0, 1.0f }, Case { 96000.0, 1.0f }, Case { 44100.0, 0.5f }, Case { 96000.0, 0.5f },
                          Case { 48000.0, 0.0015f }, Case { 48000.0, 0.001f } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, down " << c.down);
        engine->prepare (c.rate);
        tr.cutoffG = tr.cutoffTarget = std::tan (3.14159265f * 0.45f);
        tr.down = c.down;
        const double period = (1.0 + 39.0 * c.down * c.down) * c.rate / 48000.0;
        float peak = 0.0f;
        int k = 0;
        for (int i = 0; i < 3000; ++i)
        {
            engine->trackL[0] = engine->trackR[0] = (float) i;
            engine->trackChannel (tr, 0, 1, 0.01f, peak);
            while (std::ceil ((k + 1) * period - 2.0) <= i)
                ++k;
            const float expected = k == 0 || c.down <= 0.001f ? 0.0f : (float) std::ceil (k * period - 2.0);
            ASSERT_EQ (tr.heldL, expected) << "sample " << i;
        }
    }
}

TEST_F (ChannelTest, CrusherAndDriveTakeEachSampleOnItsOwn)
{
    // The colour stages run several samples at a time; every sample must still come out as the
    // formulas give it on its own: halves on the crusher's grid (both signs), values past the
    // drive's knee, signed zeros, tiny values, infinities and NaN, in every position of a group
    // and in the tail.
    const float levels = std::exp2 (15.0f - 14.0f * 0.5f); // 256 levels per unit: the halves are exact
    const float inputs[] = { 0.5f / levels, -0.5f / levels, 1.5f / levels, -2.5f / levels, 0.49f / levels,
                             0.0f, -0.0f, 1.0e-30f, 0.8f, -0.95f, 2.0f, -7.0f,
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), 0.31f, -0.07f, 0.999f, 3.5f };
    constexpr int n = 19;
    struct Case { float bits, drive; };
    // Each stage works from a setting above 0.001: at 0.001 the sample passes untouched.
    for (const Case c : { Case { 0.5f, 0.0f }, Case { 0.0f, 0.6f }, Case { 0.5f, 0.6f }, Case { 0.2f, 0.04f },
                          Case { 0.001f, 0.001f }, Case { 0.0015f, 0.0015f } })
    {
        tr.bits = c.bits;
        tr.drive = c.drive;
        for (int shift = 0; shift < 4; ++shift)
        {
            float left[n + 4] {}, right[n + 4] {};
            for (int i = 0; i < n; ++i)
                left[i + shift] = right[i + shift] = inputs[i];
            engine->colourSegment (tr, left, right, shift, shift + n);

            const float q = std::exp2 (15.0f - 14.0f * c.bits), k = 1.0f + 24.0f * c.drive * c.drive;
            auto shape = [] (float z) { z = std::clamp (z, -3.0f, 3.0f); return z * (z * z + 27.0f) / (9.0f * z * z + 27.0f); };
            for (int i = 0; i < n; ++i)
            {
                float x = inputs[i];
                if (c.bits > 0.001f)
                    x = std::round (x * q) / q;
                if (c.drive > 0.001f)
                    x += (0.5f / shape (0.5f * k) * shape (k * x) - x) * std::min (10.0f * c.drive, 1.0f);
                for (const float got : { left[i + shift], right[i + shift] })
                    EXPECT_TRUE (std::memcmp (&got, &x, sizeof x) == 0 || (std::isnan (got) && std::isnan (x)))
                        << "bits " << c.bits << ", drive " << c.drive << ", input " << inputs[i] << ": " << got << " for " << x;
            }
        }
    }
}

TEST_F (ChannelTest, CrusherLevelsAndDriveCurveFollowTheirFormulas)
{
    // Crusher: 2^(15 - 14 bits) levels per unit, rounded half away from zero.
    for (const float bits : { 0.25f, 0.5f, 0.75f, 1.0f })
        for (const float in : { 0.3f, -0.41f, 0.77f, 0.0123f })
        {
            tr.bits = bits;
            tr.drive = 0.0f;
            const double q = std::exp2 (15.0 - 14.0 * bits);
            EXPECT_NEAR (settle (in), std::round (in * q) / q, 2e-6) << "bits " << bits << ", in " << in;
        }

    // Drive: k = 1 + 24 drive^2, T the rational tanh held at +-3, norm = 0.5 / T(0.5 k), mixed
    // in over the first tenth of the knob. Beyond the fixed point 0.5 it saturates toward norm.
    auto shape = [] (double z)
    {
        z = std::clamp (z, -3.0, 3.0);
        return z * (z * z + 27.0) / (9.0 * z * z + 27.0);
    };
    for (const float drive : { 0.05f, 0.3f, 0.6f, 1.0f })
        for (const float in : { 0.2f, 0.5f, 0.8f, -0.7f, 1.5f })
        {
            tr.bits = 0.0f;
            tr.drive = drive;
            const double k = 1.0 + 24.0 * drive * drive;
            const double norm = 0.5 / shape (0.5 * k);
            const double expected = in + (norm * shape (k * in) - in) * std::min (10.0 * drive, 1.0);
            EXPECT_NEAR (settle (in), expected, 2e-5) << "drive " << drive << ", in " << in;
        }
}

TEST (CrusherRounding, HalvesGoAwayFromZeroAsTheLibraryRounds)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float in, out; };
    const Case cases[] = {
        { 0.5f, 1.0f }, { -0.5f, -1.0f }, { 1.5f, 2.0f }, { 2.5f, 3.0f }, { -2.5f, -3.0f },
        { 0.49999997f, 0.0f }, { -0.49999997f, -0.0f }, { 0.3f, 0.0f }, { -0.7f, -1.0f },
        { 8388609.0f, 8388609.0f }, { -1.0e30f, -1.0e30f }, { inf, inf }, { -inf, -inf },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (cv::roundHalfAway (c.in), c.out) << c.in;
        EXPECT_EQ (std::signbit (cv::roundHalfAway (c.in)), std::signbit (c.out)) << c.in;
    }
    EXPECT_TRUE (std::isnan (cv::roundHalfAway (std::numeric_limits<float>::quiet_NaN())));

    // Floats of both signs from 1e-8 to 2^24 about a thousandth apart, with the halves next to
    // each and the float just below each half, against the library.
    for (float x = 1.0e-8f; x < 16777216.0f; x = std::nextafter (x * 1.0009f, inf))
        for (const float y : { x, -x, std::nextafter (std::floor (x) + 0.5f, 0.0f), std::floor (x) + 0.5f })
            ASSERT_EQ (cv::roundHalfAway (y), std::round (y)) << y;
}

// Triggered voices of a track playing a steady level, to read the laws of the trigger and the
// renderer off what the voice does.
struct VoiceLawTest : cv::test::EngineFixture
{
    static constexpr float kLevel = 0.5f;

    VoiceLawTest()
    {
        load (0, makeSample (48000 * 6, 1, 48000.0, [] (int, int) { return kLevel; }));
        params.track[0][cv::tp::slices] = 0.0f; // one slice: the whole sample
    }

    Voice& newest()
    {
        Voice* best = &engine->tracks[0].voices[0];
        for (auto& v : engine->tracks[0].voices)
            if (v.serial > best->serial)
                best = &v;
        return *best;
    }

    // Samples rendered one at a time until the voice reaches an envelope stage.
    int samplesUntilStage (Voice& v, int stage, int limit)
    {
        float l = 0.0f, r = 0.0f;
        int n = 0;
        while (v.active && v.envStage != stage && n < limit)
        {
            engine->renderVoice (v, &l, &r, 1);
            ++n;
        }
        return n;
    }

    // Samples the voice sounds for, rendered one at a time until it ends.
    int samplesUntilEnd (Voice& v, int limit)
    {
        float l = 0.0f, r = 0.0f;
        int n = 0;
        while (v.active && n < limit)
        {
            engine->renderVoice (v, &l, &r, 1);
            n += v.active ? 1 : 0;
        }
        return n;
    }
};

TEST_F (VoiceLawTest, VelocityFollowsItsCurve)
{
    // velGain = (1 - vs) + vs v^1.5 with v = velocity / 127.
    for (const float vs : { 0.0f, 0.6f, 1.0f })
        for (const int velocity : { 1, 32, 64, 100, 127 })
        {
            params.track[0][cv::tp::vel] = vs;
            auto e = note (0, 36);
            e.velocity = (uint8_t) velocity;
            run (1, { e });
            const double v = velocity / 127.0;
            EXPECT_NEAR (newest().velGain, (1.0 - vs) + vs * v * std::sqrt (v), 1e-6) << vs << ", " << velocity;
        }
}

TEST_F (VoiceLawTest, AttackRisesOverItsTime)
{
    // 2 attack^3 seconds from silence to full level; under one sample it starts at full level
    // (0.02 gives 0.77 samples at 48 kHz, 0.0225 gives 1.09).
    for (const float attack : { 0.0f, 0.02f, 0.0225f, 0.3f, 0.5f, 0.77f })
    {
        SCOPED_TRACE (attack);
        renew();
        params.track[0][cv::tp::attack] = attack;
        run (1, { note (0, 36) });
        auto& v = newest();
        const double samples = 2.0 * attack * attack * attack * 48000.0;
        if (samples < 1.0)
        {
            EXPECT_EQ (v.envStage, 1);
            EXPECT_EQ (v.env, 1.0f);
            continue;
        }
        EXPECT_NEAR (v.attackStep, 1.0 / samples, 1e-6 / samples);
        EXPECT_NEAR (v.env, 1.0 / samples, 1e-6 / samples); // the first sample has stepped once
        const int rising = 1 + samplesUntilStage (v, 1, 200000);
        EXPECT_NEAR (rising, samples, 2.0 + 1e-3 * samples); // summed in single precision
    }
}

TEST_F (VoiceLawTest, HoldAndReleaseLastTheirTimes)
{
    // Hold: trunc((4 h^3 + 0.002) x sr) samples, forever from 0.995 on. Release: the level
    // falls by 80 dB over 4 r^3 + 0.002 seconds.
    struct Case { float hold, release; };
    for (const Case c : { Case { 0.0f, 0.18f }, Case { 0.37f, 0.0f }, Case { 0.61f, 0.5f }, Case { 0.83f, 0.8f },
                          Case { 0.994f, 0.1f } })
    {
        SCOPED_TRACE (testing::Message() << "hold " << c.hold << ", release " << c.release);
        renew();
        params.track[0][cv::tp::hold] = c.hold;
        params.track[0][cv::tp::release] = c.release;
        setChoice (0, cv::tp::loop, 1, 3); // the window never runs out
        run (1, { note (0, 36) });
        auto& v = newest();
        const int holdSamples = (int) ((4.0 * c.hold * c.hold * c.hold + 0.002) * 48000.0);
        EXPECT_EQ (v.holdLeft, holdSamples - 1); // one sample has run
        const double releaseSeconds = 4.0 * c.release * c.release * c.release + 0.002;
        EXPECT_NEAR (v.releaseCoef, std::exp (-std::log (1e4) / (releaseSeconds * 48000.0)), 1e-7);
        // The level is multiplied down sample by sample in single precision: the end lands
        // within a few hundredths of a percent of the time.
        const int sounding = 1 + samplesUntilEnd (v, 48000 * 10);
        const double expected = holdSamples + releaseSeconds * 48000.0;
        EXPECT_NEAR (sounding, expected, std::max (2.0, 3e-4 * expected));
    }
    for (const float hold : { 0.995f, 1.0f })
    {
        params.track[0][cv::tp::hold] = hold;
        run (1, { note (0, 36) });
        EXPECT_EQ (newest().holdLeft, -1) << hold;
    }
}

TEST_F (VoiceLawTest, StartRampAndEndFadeLastTheirTimes)
{
    // A 0.5 ms start ramp (the first sample already one step up), and a 2 ms fade before the
    // end of a one-shot window, at two engine rates. Read from the voice itself, before the
    // channel's own gain smoothing.
    params.track[0][cv::tp::vel] = 0.0f;
    params.track[0][cv::tp::length] = 0.01f; // 2880 frames
    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        engine->prepare (rate);
        run (1, { note (0, 36) });
        auto& v = newest();
        const double ramp = rate * 0.0005, step = 48000.0 / rate, end = 2880.0;
        for (int i = 1; v.active; ++i)
        {
            float l = 0.0f, r = 0.0f;
            const double x = v.pos; // the frame this sample reads
            engine->renderVoice (v, &l, &r, 1);
            const double u = std::min ((end - x) / step / (rate * 0.002), 1.0);
            ASSERT_NEAR (l, kLevel * std::min ((i + 1) / ramp, 1.0) * u, 2e-5) << i; // the last one too
            ASSERT_LT (i, 4000);
        }
        EXPECT_GE (v.pos, end - step - 1e-9);
    }
}

TEST_F (VoiceLawTest, PitchFollowsTheKnobWhileAVoiceSounds)
{
    renew();
    load (1, makeSample (48000, 1, 44100.0, [] (int, int) { return kLevel; }));
    params.track[1][cv::tp::hold] = 1.0f;
    run (64, { note (0, 36, 1) });
    auto& v = engine->tracks[1].voices[0];
    EXPECT_NEAR (v.rate, 44100.0 / 48000.0, 1e-6);
    for (const float semis : { 12.0f, -7.0f, 3.5f })
    {
        params.track[1][cv::tp::pitch] = (semis + 24.0f) / 48.0f;
        run (32); // at least one control pass
        EXPECT_TRUE (v.active);
        EXPECT_NEAR (v.rate, std::exp2 (semis / 12.0) * 44100.0 / 48000.0, 1e-5) << semis;
    }
}

// Time-stretch: whatever the algorithm, the sample runs through at song tempo / sample tempo
// while its pitch stays.
TEST_F (VoiceLawTest, WarpRunsTheSampleAtTheTempoRatioKeepingItsPitch)
{
    constexpr double tone = 1000.0;
    renew();
    const int frames = 48000 * 4;
    load (2, makeSample (frames, 1, 48000.0, [] (int i, int) { return 0.5f * (float) std::sin (6.283185307179586 * tone * i / 48000.0); }));
    params.track[2][cv::tp::slices] = 0.0f;
    params.track[2][cv::tp::hold] = 1.0f;
    params.track[2][cv::tp::warp] = 1.0f;

    struct Case { double sampleTempo, ratio; };
    // The ratio is held between 1/8 and 8.
    for (const Case c : { Case { 60.0, 2.0 }, Case { 240.0, 0.5 }, Case { 120.0, 1.0 }, Case { 5.0, 8.0 }, Case { 1920.0, 0.125 } })
    {
        SCOPED_TRACE (c.sampleTempo);
        engine->reset();
        slots[2].tempo = c.sampleTempo; // the song runs at 120
        std::vector<float> out;
        run (64, { note (0, 36, 2) });
        for (int b = 0; b < 75; ++b) // 0.1 s
        {
            run (64);
            out.insert (out.end(), left.begin(), left.end());
        }
        const double played = engine->reports[2].playhead.load() * frames;
        EXPECT_NEAR (played, 76 * 64 * c.ratio, 0.02 * 76 * 64 * c.ratio);

        int crossings = 0;
        for (size_t i = 1000; i < out.size(); ++i)
            crossings += (out[i - 1] < 0.0f) != (out[i] < 0.0f) ? 1 : 0;
        const double heard = crossings / 2.0 / ((out.size() - 1000) / 48000.0);
        EXPECT_NEAR (heard, tone, 0.03 * tone);
    }
}

} // namespace
