#include "AllocationCounter.h"
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

using cv::Event;
using cv::test::makeSample;
namespace tp = cv::tp;

TEST (SoftClip, UntouchedToNineTenthsAndBoundedBeyond)
{
    struct Case { float in, out; };
    const Case cases[] = { { 0.0f, 0.0f }, { 0.5f, 0.5f }, { 0.9f, 0.9f }, { -0.9f, -0.9f },
                           { 1.0f, 0.9f + 0.1f * 28.0f / 36.0f }, { -1.0f, -(0.9f + 0.1f * 28.0f / 36.0f) },
                           { 1.2f, 1.0f }, { 1e6f, 1.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (cv::softClip (c.in), c.out, 1e-6) << c.in;
}

struct BlockTest : cv::test::EngineFixture
{
    void loadAll()
    {
        for (int t = 0; t < cv::kNumTracks; ++t)
            load (t, makeSample (48000, 2, 44100.0, [t] (int i, int c) {
                      return 0.8f * (float) std::sin (0.01 * (t + 1) * i + c);
                  }));
    }
};

TEST_F (BlockTest, DefaultsWithoutSamplesAreExactSilence)
{
    transport.playing = true;
    pattern.tracks[0].steps[0].on = true;
    for (int n : { 1, 64, 512, 1000 })
    {
        run (n, { note (0, 36) });
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE (left[(size_t) i] == 0.0f && right[(size_t) i] == 0.0f);
    }
}

TEST_F (BlockTest, AnEventSplitsTheBlockAtItsOffset)
{
    load (0, makeSample (48000, 1, 48000.0, [] (int, int) { return 0.5f; }));
    run (64, { note (5, 36) });
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (left[(size_t) i], 0.0f);
    EXPECT_GT (left[5], 0.0f);
    EXPECT_EQ (left, right);

    // A single-sample block renders too.
    run (1);
    EXPECT_GT (left[0], 0.0f);
}

TEST_F (BlockTest, MonoOutputIsTheSumOfBothSides)
{
    load (0, makeSample (48000, 2, 48000.0, [] (int, int c) { return c == 0 ? 0.4f : 0.0f; }));
    run (256, { note (0, 36) });
    const auto stereoLeft = left, stereoRight = right;

    engine->reset();
    std::vector<float> mono (256, 0.0f);
    const Event e = note (0, 36);
    engine->process (mono.data(), nullptr, 256, transport, params, &e, 1);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_NEAR (mono[i], 0.5f * (stereoLeft[i] + stereoRight[i]), 1e-6);
}

TEST_F (BlockTest, CrossfaderGlidesOverThirtyMilliseconds)
{
    run (1024);
    EXPECT_EQ (engine->xfadeSmoothed, 0.0f);
    params.global[cv::gp::xfade] = 1.0f;
    run (1024);
    EXPECT_NEAR (engine->xfadeSmoothed, 1024.0f / 1440.0f, 1e-5); // about 71 %
    params.global[cv::gp::xfade] = 0.0f;
    run (1440);
    EXPECT_EQ (engine->xfadeSmoothed, 0.0f);
}

TEST_F (BlockTest, ControlPassesFollowTheSampleClock)
{
    // Blocks of 10 samples: the grid still lands on every 16th sample of the clock.
    params.track[0][tp::lfoSync] = 0.0f;
    params.track[0][tp::lfoRate] = 0.5f;
    engine->tracks[0].params[tp::lfoRate] = 0.5f;
    for (int i = 0; i < 480; ++i)
        run (10);
    // 4800 samples at 1 Hz: the last pass at 4784 moved the phase to 4784 / 48000.
    EXPECT_NEAR (engine->tracks[0].lfoPhase, 4784.0 / 48000.0, 1e-6);
}

TEST_F (BlockTest, RandomSettingsStayFiniteBoundedAndAllocationFree)
{
    loadAll();
    transport.playing = true;
    left.reserve (2048); // the fixture's buffers must not grow inside the counted scope
    right.reserve (2048);
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (int t = 0; t < cv::kNumTracks; ++t)
        for (auto& s : pattern.tracks[t].steps)
        {
            s.on = unit (rng) < 0.6f;
            s.retrig = 1 + (int) (unit (rng) * 8.0f) % 8;
            s.slice = (int) (unit (rng) * 64.0f) % 64;
            if (unit (rng) < 0.3f)
                s.writeLock ((int) (unit (rng) * 27.0f) % 27, unit (rng));
        }
    for (int i = 0; i < 84; ++i)
        if (unit (rng) < 0.3f)
            scenes.b[i] = unit (rng);

    const int sizes[] = { 1, 7, 64, 128, 333, 512, 1024, 2048 };
    for (int block = 0; block < 300; ++block)
    {
        if (block % 20 == 0)
        {
            for (auto& row : params.track)
                for (auto& v : row)
                    v = unit (rng);
            for (auto& v : params.global)
                v = unit (rng);
            params.global[cv::gp::master] = 1.0f;
        }
        std::vector<Event> incoming;
        for (int i = 0; i < 4; ++i)
            incoming.push_back (note (i * 3, 30 + (int) (unit (rng) * 40.0f), i % 3));
        const int n = sizes[block % 8];
        {
            cv::test::AllocationScope scope;
            run (n, incoming);
            ASSERT_EQ (scope.allocations(), 0);
            ASSERT_EQ (scope.frees(), 0);
        }
        for (int i = 0; i < n; ++i)
        {
            ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i])) << block;
            ASSERT_LE (std::abs (left[(size_t) i]), 1.0f);
            ASSERT_LE (std::abs (right[(size_t) i]), 1.0f);
        }
    }
    float energy = 0.0f;
    for (float s : left)
        energy += s * s;
    EXPECT_GT (energy, 0.0f);
}

} // namespace
