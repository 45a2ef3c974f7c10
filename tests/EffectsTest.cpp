#include "EngineFixture.h"
#include "engine/Effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
};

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

using EngineEffects = cv::test::EngineFixture;

TEST_F (EngineEffects, NonFiniteOutputClearsBothEffects)
{
    engine->delay.lineL[100] = std::numeric_limits<float>::quiet_NaN();
    engine->reverb.lines[3][10] = std::numeric_limits<float>::infinity();
    params.global[cv::gp::dlyTime] = 0.0f;
    run (48000);
    for (float s : left)
        ASSERT_TRUE (std::isfinite (s));
    for (float s : engine->delay.lineL)
        ASSERT_EQ (s, 0.0f);
    for (const auto& line : engine->reverb.lines)
        for (float s : line)
            ASSERT_EQ (s, 0.0f);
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
