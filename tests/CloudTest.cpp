#include "TestHelpers.h"
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using cv::test::mixBits;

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

    // The editor is shown each sounding grain's place in pool order, and -1 after the last.
    const auto& report = engine->reports[0];
    int k = 0;
    for (const auto& g : engine->tracks[0].grains)
        if (g.owner >= 0)
        {
            ASSERT_LT (k, cv::kReportGrains);
            EXPECT_FLOAT_EQ (report.grainPos[k], (float) (g.pos / 96000.0)) << k;
            ++k;
        }
    for (; k < cv::kReportGrains; ++k)
        EXPECT_EQ (report.grainPos[k], -1.0f) << k;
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

    // Of a full pool the editor is shown the first 24.
    ASSERT_GT (grainsOwned(), cv::kReportGrains);
    for (int k = 0; k < cv::kReportGrains; ++k)
        EXPECT_GE (engine->reports[0].grainPos[k], 0.0f) << k;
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

// A grain of a constant sample sounds as its skewed window: the mix reads the window with the
// slopes of each half, which a lopsided shape tells apart, however a call splits the halves.
TEST_F (CloudTest, AGrainSoundsThroughItsSkewedWindow)
{
    for (const float shape : { 0.2f, 0.8f })
    {
        SCOPED_TRACE (shape);
        renew();
        load (0, makeSample (96000, 2, 48000.0, [] (int, int) { return 0.5f; }));
        params.track[0][tp::grShape] = shape;
        params.track[0][tp::grScan] = 0.5f;      // frozen
        params.track[0][tp::grSpray] = 0.0f;
        params.track[0][tp::grDetune] = 0.0f;
        params.track[0][tp::grSpread] = 0.0f;
        params.track[0][tp::grDensity] = 0.0f;   // 2 a second: one grain sounds alone
        params.track[0][tp::grSize] = 0.3925f;   // about 40 ms
        params.track[0][tp::attack] = 0.0f;
        run (1, { note (0, 36) });
        ASSERT_EQ (grainsOwned(), 1);
        const auto& grain = engine->tracks[0].grains[0];
        ASSERT_EQ (grain.owner, 0);
        const float skew = 0.5f + (shape - 0.5f) * 0.94f;
        ASSERT_FLOAT_EQ (grain.skew, skew);

        auto& tr = engine->tracks[0];
        auto& v = voice();
        float phase = grain.phase;
        const float step = grain.phaseStep;
        const float level = 0.5f * grain.gainL;
        // One call ends a single sample past the window's peak: its falling half is one sample.
        int rising = 0;
        for (float p = phase; p < skew; p += step)
            ++rising;
        float out[cv::kChunk], outR[cv::kChunk];
        int checked = 0;
        while (grain.owner == 0 && checked < 4000)
        {
            std::fill (std::begin (out), std::end (out), 0.0f);
            std::fill (std::begin (outR), std::end (outR), 0.0f);
            const float gain = v.env * v.velGain * v.fadeGain;
            const int length = checked <= rising ? std::min (cv::kChunk, rising + 1 - checked) : cv::kChunk;
            engine->renderCloud (tr, v, 0, out, outR, length);
            for (int i = 0; i < length && phase < 1.0f; ++i, ++checked)
            {
                const float expected = gain * level * engine->skewedWindow (phase, skew);
                ASSERT_NEAR (out[i], expected, 1.0e-5f * level + 1.0e-7f) << "phase " << phase;
                phase += step;
            }
        }
        EXPECT_GT (checked, 1500);
    }
}

// The cloud's generator, written out from its definition.
uint32_t nextDraw (uint32_t x) { return 1664525u * x + 1013904223u; }

double unitOf (uint32_t x) { return (x >> 8) / 16777216.0; }

TEST_F (CloudTest, AScanRunningBackwardsStartsAtTheWindowEnd)
{
    // The scan starts at (end - start) - 0.001 when its effective direction is backwards: a
    // negative scan speed, or a positive one played in reverse.
    params.track[0][tp::length] = 0.5f; // 48000 frames
    struct Case { float scan; bool reverse; bool atEnd; };
    for (const Case c : { Case { 0.0f, false, true }, Case { 1.0f, true, true }, Case { 1.0f, false, false },
                          Case { 0.0f, true, false }, Case { 0.5f, true, false } })
    {
        SCOPED_TRACE (testing::Message() << "scan " << c.scan << (c.reverse ? ", reversed" : ""));
        renew();
        params.track[0][tp::grScan] = c.scan;
        params.track[0][tp::reverse] = c.reverse ? 1.0f : 0.0f;
        run (1, { note (0, 36) }); // the trigger, then one sample of scanning
        const double start = c.atEnd ? 48000.0 - 0.001 : 0.0;
        EXPECT_NEAR (voice().scan, start + (c.reverse ? -1.0 : 1.0) * engine->tracks[0].scanSpeed, 1e-9);
    }
}

TEST_F (CloudTest, GrainDrawsFollowTheSeededStream)
{
    // The stream starts at mix32 (seed 0x9E3779B1 ^ (t + 1) 0xC2B2AE3D ^ mix32 (serial + 0x85EBCA77)) | 1;
    // each grain takes four draws: x1 places it, x2 detunes it, x3 pans it, x4 sets the wait
    // for the next one. Five grains of the first cloud of a fresh engine, for two seeds.
    params.track[0][tp::start] = 0.25f;  // window 24000 .. 42000: shorter than a second
    params.track[0][tp::length] = 0.25f;
    params.track[0][tp::grScan] = 0.5f;  // frozen at the window start
    params.track[0][tp::grSpray] = 0.6f;
    params.track[0][tp::grDetune] = 0.5f;
    params.track[0][tp::grSpread] = 0.8f;
    params.track[0][tp::grSize] = 0.3f;
    for (const int seed : { 1, 77 })
    {
        SCOPED_TRACE (seed);
        pattern.seed = seed;
        renew();
        run (1, { note (0, 36) }); // voice serial 1, first grain at sample 0
        const auto& tr = engine->tracks[0];
        uint32_t x = mixBits ((uint32_t) seed * 0x9E3779B1u ^ 1u * 0xC2B2AE3Du ^ mixBits (1u + 0x85EBCA77u)) | 1u;
        EXPECT_EQ (voice().rng, nextDraw (nextDraw (nextDraw (nextDraw (x)))));

        const double h = 18000.0, last = 96000.0 - 1.0;
        double countdown = 0.0;
        for (int g = 0; g < 5; ++g)
        {
            const uint32_t x1 = nextDraw (x), x2 = nextDraw (x1), x3 = nextDraw (x2), x4 = nextDraw (x3);
            x = x4;
            // Its start: the sample at which the countdown, one less each sample, reaches zero.
            const int startSample = g == 0 ? 0 : (int) std::ceil (countdown);
            countdown += (g == 0 ? -1.0 : 0.0) + tr.grainInterval * (1.0 + tr.grainJitter * (2.0 * unitOf (x4) - 1.0));
            if (g > 0)
            {
                while (voice().rng != x4)
                {
                    run (1);
                    ASSERT_LT (engine->sampleClock, 10000);
                }
                EXPECT_EQ (engine->sampleClock - 1, startSample);
            }
            // The newest grain of the voice (the first one has ended by the time the second starts).
            const cv::Engine::Grain* newest = nullptr;
            for (const auto& candidate : tr.grains)
                if (candidate.owner == 0 && (newest == nullptr || candidate.phase < newest->phase))
                    newest = &candidate;
            ASSERT_NE (newest, nullptr);
            const auto& grain = *newest;
            EXPECT_FLOAT_EQ (grain.phase, grain.phaseStep);
            const double rate = std::exp2 (tr.grainDetune * (2.0 * unitOf (x2) - 1.0) / 12.0);
            EXPECT_NEAR (grain.rate, rate, 1e-6);
            const double spray = std::max (h, 48000.0) * tr.grainSpray * (unitOf (x1) - 0.5);
            double offset = std::fmod (spray, h);
            offset += offset < 0.0 ? h : 0.0;
            const double pos = std::min (24000.0 + offset, last - (tr.grainSize * rate + 4.0));
            EXPECT_NEAR (grain.pos - grain.phase / grain.phaseStep * grain.rate, pos, 0.02); // rendered one sample
            const double q = tr.grainSpread * (2.0 * unitOf (x3) - 1.0);
            EXPECT_NEAR (grain.gainL, std::min (1.0 - q, 1.0) * tr.grainGain, 1e-6);
            EXPECT_NEAR (grain.gainR, std::min (1.0 + q, 1.0) * tr.grainGain, 1e-6);
            EXPECT_FLOAT_EQ (grain.phaseStep, 1.0f / tr.grainSize);
        }
    }
}

} // namespace
