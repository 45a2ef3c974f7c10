#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>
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

} // namespace
