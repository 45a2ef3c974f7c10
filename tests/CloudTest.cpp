#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using cv::test::makeSample;
namespace tp = cv::tp;

// Scan knob value for a signed scan speed (speed = 2 s |s| with s = 2 x - 1).
float scanKnob (float speed)
{
    const float s = std::copysign (std::sqrt (std::abs (speed) / 2.0f), speed);
    return 0.5f * (s + 1.0f);
}

struct CloudTest : cv::test::EngineFixture
{
    CloudTest()
    {
        load (0, makeSample (96000, 2, 48000.0, [] (int i, int c) { return 0.5f * (float) std::sin (0.02 * i + c); }));
        params.track[0][tp::slices] = 0.0f; // one slice: the whole sample
        params.track[0][tp::grain] = 1.0f;
        params.track[0][tp::hold] = 1.0f;
    }

    cv::Engine::Voice& voice() { return engine->tracks[0].voices[0]; }

    int grainsOwned (int voiceIndex = 0) const
    {
        int n = 0;
        for (const auto& g : engine->tracks[0].grains)
            n += g.owner == voiceIndex ? 1 : 0;
        return n;
    }
};

TEST_F (CloudTest, SameSeedAndTriggersGiveTheSameCloud)
{
    params.track[0][tp::grSpray] = 0.7f;
    params.track[0][tp::grDetune] = 0.5f;
    auto render = [this]
    {
        renew(); // voice serials count on across resets: start from a new engine
        std::vector<float> out;
        run (512, { note (0, 36), note (300, 36) });
        out.insert (out.end(), left.begin(), left.end());
        for (int i = 0; i < 20; ++i)
        {
            run (512);
            out.insert (out.end(), left.begin(), left.end());
        }
        return out;
    };
    const auto first = render();
    EXPECT_EQ (render(), first);
    pattern.seed = 5;
    EXPECT_NE (render(), first);
}

TEST_F (CloudTest, FrozenScanWithoutSprayStartsEveryGrainAtTheTriggerPoint)
{
    params.track[0][tp::grScan] = 0.5f;
    params.track[0][tp::grSpray] = 0.0f;
    params.track[0][tp::start] = 0.25f; // window starts at frame 24000
    params.track[0][tp::grDensity] = 1.0f;
    params.track[0][tp::grSize] = 0.3f;
    run (64, { note (0, 36) });
    for (int block = 0; block < 40; ++block)
    {
        run (256);
        EXPECT_EQ (voice().scan, 0.0);
        for (const auto& g : engine->tracks[0].grains)
            if (g.owner == 0)
            {
                const double age = g.phase / g.phaseStep;
                ASSERT_NEAR (g.pos - age * g.rate, 24000.0, 0.05);
            }
    }
    EXPECT_GT (grainsOwned(), 0);
}

TEST_F (CloudTest, LoopOffStopsEmittingAtTheWindowEndAndEndsWithItsLastGrain)
{
    params.track[0][tp::length] = 0.25f; // a 0.5 s window
    params.track[0][tp::grScan] = scanKnob (1.0f);
    params.track[0][tp::grSize] = 0.2f;
    run (64, { note (0, 36) });
    ASSERT_NEAR (engine->tracks[0].scanSpeed, 1.0f, 1e-4);
    int emittingFor = 0, activeFor = 0;
    for (int block = 0; block < 200 && voice().active; ++block)
    {
        run (256);
        emittingFor += voice().emitting ? 256 : 0;
        activeFor += 256;
    }
    EXPECT_FALSE (voice().active);
    EXPECT_NEAR (emittingFor, 24000 - 64, 512);
    EXPECT_GT (activeFor, emittingFor);                             // the last grains finish
    EXPECT_LT (activeFor, emittingFor + engine->tracks[0].grainSize + 512);
    EXPECT_EQ (grainsOwned(), 0);
}

TEST_F (CloudTest, PingBouncesTheScanAtBothEnds)
{
    params.track[0][tp::length] = 0.05f; // 4800 frames
    setChoice (0, tp::loop, 2, 3);
    params.track[0][tp::grScan] = scanKnob (2.0f);
    run (64, { note (0, 36) });
    std::vector<int> dirs;
    for (int block = 0; block < 60; ++block)
    {
        run (128);
        ASSERT_GE (voice().scan, 0.0);
        ASSERT_LT (voice().scan, voice().end - voice().start);
        if (dirs.empty() || dirs.back() != voice().scanDir)
            dirs.push_back (voice().scanDir);
    }
    // 7680 samples at twice the speed cross the window three times.
    EXPECT_EQ (dirs, (std::vector<int> { 1, -1, 1, -1 }));
}

TEST_F (CloudTest, AFullPoolSkipsStartsAndKeepsPlaying)
{
    params.track[0][tp::grDensity] = 1.0f; // 200 per second
    params.track[0][tp::grSize] = 1.0f;    // of one second each
    run (64, { note (0, 36) });
    int most = 0;
    for (int block = 0; block < 100; ++block)
    {
        run (512);
        for (float s : left)
            ASSERT_TRUE (std::isfinite (s));
        most = std::max (most, grainsOwned());
    }
    EXPECT_EQ (most, cv::kGrainsPerTrack);
    EXPECT_TRUE (voice().active);
}

TEST_F (CloudTest, StartAndLengthMoveASoundingCloud)
{
    run (64, { note (0, 36) });
    EXPECT_DOUBLE_EQ (voice().start, 0.0);
    params.track[0][tp::start] = 0.5f;
    params.track[0][tp::length] = 0.5f;
    run (32);
    EXPECT_DOUBLE_EQ (voice().start, 48000.0);
    EXPECT_DOUBLE_EQ (voice().end, 72000.0);
}

TEST_F (CloudTest, GrainWindowSkewMovesThePeak)
{
    const auto& e = *engine;
    EXPECT_NEAR (e.skewedWindow (0.5f, 0.5f), 1.0f, 1e-6);
    EXPECT_NEAR (e.skewedWindow (0.03f, 0.03f), 1.0f, 1e-6);
    EXPECT_NEAR (e.skewedWindow (0.97f, 0.97f), 1.0f, 1e-6);
    EXPECT_GT (e.skewedWindow (0.1f, 0.03f), e.skewedWindow (0.1f, 0.97f));
    EXPECT_NEAR (e.skewedWindow (0.0f, 0.3f), 0.0f, 1e-6);
}

} // namespace
