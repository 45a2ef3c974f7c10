#include "AllocationCounter.h"
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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

// Whatever its neighbours, each output sample is the gain times the sum of the mix and the
// effect returns, through the soft clipper; a non-finite sum gives silence on both sides.
TEST (OutputStage, EachSampleIsClippedOnItsOwn)
{
    auto engine = std::make_unique<cv::Engine>();
    engine->prepare (48000.0);
    constexpr int n = 37;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float gain : { 1.0f, 0.5f })
    {
        SCOPED_TRACE (testing::Message() << "gain " << gain);
        for (int i = 0; i < n; ++i)
        {
            engine->mixL[i] = 0.3f * std::sin (0.7f * (float) i);
            engine->mixR[i] = -0.2f * std::cos (0.3f * (float) i);
            engine->delayOutL[i] = engine->delayOutR[i] = 0.1f;
            engine->reverbOutL[i] = engine->reverbOutR[i] = -0.05f;
        }
        engine->mixL[6] = 1.5f;   // past the knee at a settled gain of 1
        engine->mixR[13] = -2.5f;
        engine->mixL[29] = nan;
        engine->mainGainSmoothed = gain;
        float left[n + 3] {}, right[n + 3] {};
        engine->writeOutput (left, right, 3, n, gain, 0.01f);
        for (int i = 0; i < n; ++i)
        {
            SCOPED_TRACE (testing::Message() << "sample " << i);
            if (i == 29)
            {
                EXPECT_EQ (left[i + 3], 0.0f);
                EXPECT_EQ (right[i + 3], 0.0f);
                continue;
            }
            EXPECT_EQ (left[i + 3], cv::softClip (gain * (engine->mixL[i] + 0.1f + -0.05f)));
            EXPECT_EQ (right[i + 3], cv::softClip (gain * (engine->mixR[i] + 0.1f + -0.05f)));
        }
    }
}

TEST (EnginePreparation, TakesTheHostRateAndSizesTheStretchWindow)
{
    // A rate that is not above 0 is taken as 44.1 kHz; the time-stretch window is 43 ms, but
    // never under 256 samples.
    struct Case { double host, rate; int warpWindow; };
    const Case cases[] = { { 48000.0, 48000.0, 2064 }, { 44100.0, 44100.0, 1896 }, { 0.0, 44100.0, 1896 },
                           { -48000.0, 44100.0, 1896 }, { 1000.0, 1000.0, 256 }, { 5900.0, 5900.0, 256 },
                           { 6000.0, 6000.0, 258 } };
    auto engine = std::make_unique<cv::Engine>();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.host);
        engine->prepare (c.host);
        EXPECT_EQ (engine->sampleRate, c.rate);
        EXPECT_FLOAT_EQ (engine->invSampleRate, (float) (1.0 / c.rate));
        EXPECT_EQ (engine->warpWindow, c.warpWindow);
    }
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
    for (int t = 0; t < cv::kNumTracks; ++t)
    {
        trackLeft[t].reserve (2048);
        trackRight[t].reserve (2048);
    }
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
        // The tracks move between the main mix and outputs of their own, stereo and mono.
        for (int t = 0; t < cv::kNumTracks; ++t)
            ownOutput[t] = ((block / 10 + t) % 3) != 0;
        ownOutputMono = block % 7 == 0;
        {
            cv::test::AllocationScope scope;
            run (n, incoming);
            ASSERT_EQ (scope.allocations(), 0);
            ASSERT_EQ (scope.frees(), 0);
        }
        for (const auto* out : { &left, &right, &trackLeft[0], &trackRight[0], &trackLeft[1], &trackRight[1],
                                 &trackLeft[2], &trackRight[2] })
            for (int i = 0; i < std::min (n, (int) out->size()); ++i)
            {
                ASSERT_TRUE (std::isfinite ((*out)[(size_t) i])) << block;
                ASSERT_LE (std::abs ((*out)[(size_t) i]), 1.0f) << block;
            }
    }
    float energy = 0.0f;
    for (float s : left)
        energy += s * s;
    EXPECT_GT (energy, 0.0f);
}

// A track holding a steady level, for reading the mix laws off the output.
struct MixTest : cv::test::EngineFixture
{
    static constexpr float kLevel = 0.5f;
    static constexpr double kPi = 3.14159265358979323846;

    MixTest()
    {
        load (0, makeSample (48000 * 4, 1, 48000.0, [] (int, int) { return kLevel; }));
        params.track[0][tp::slices] = 0.0f;
        params.track[0][tp::vel] = 0.0f;  // every velocity at full level
        params.track[0][tp::hold] = 1.0f; // sounds until released
    }

    // Plays a note and renders until every smoothed gain has settled (0.1 s, whole chunks).
    void playSettled()
    {
        run (128, { note (0, 36) });
        for (int i = 0; i < 37; ++i)
            run (128);
    }
};

TEST_F (MixTest, PanIsEqualPowerAndTheSendsAreSquaredAfterTheLevel)
{
    // Gains: g = (level / 0.8)^2; left sqrt2 g cos(pan pi/2), right sqrt2 g sin(pan pi/2);
    // sends g delay^2 and g reverb^2, taken after the filter and before the pan.
    struct Case { float pan, level, delay, reverb; };
    for (const Case c : { Case { 0.0f, 0.8f, 0.5f, 0.3f }, Case { 0.25f, 0.7f, 1.0f, 0.0f }, Case { 0.5f, 0.6f, 0.2f, 0.9f },
                          Case { 0.8f, 0.75f, 0.0f, 0.5f }, Case { 1.0f, 0.5f, 0.7f, 0.7f }, Case { 0.3f, 0.9f, 0.0f, 0.0f } })
    {
        SCOPED_TRACE (testing::Message() << "pan " << c.pan << ", level " << c.level);
        renew();
        params.track[0][tp::pan] = c.pan;
        params.track[0][tp::level] = c.level;
        params.track[0][tp::delay] = c.delay;
        params.track[0][tp::reverb] = c.reverb;
        params.global[cv::gp::dlyFdbk] = 0.0f;
        playSettled();
        const double g = (c.level / 0.8) * (c.level / 0.8);
        const double theta = c.pan * kPi / 2.0;
        EXPECT_NEAR (engine->mixL[127], kLevel * std::sqrt (2.0) * g * std::cos (theta), 1e-5);
        EXPECT_NEAR (engine->mixR[127], kLevel * std::sqrt (2.0) * g * std::sin (theta), 1e-5);
        EXPECT_NEAR (engine->delaySendL[127], kLevel * g * c.delay * c.delay, 1e-5);
        EXPECT_NEAR (engine->delaySendR[127], kLevel * g * c.delay * c.delay, 1e-5);
        EXPECT_NEAR (engine->reverbSendL[127], kLevel * g * c.reverb * c.reverb, 1e-5);
        EXPECT_NEAR (engine->reverbSendR[127], kLevel * g * c.reverb * c.reverb, 1e-5);
        if (c.delay == 0.0f && c.reverb == 0.0f)
        {
            EXPECT_EQ (left[127], engine->mixL[127]);
            EXPECT_EQ (right[127], engine->mixR[127]);
        }
    }
}

TEST_F (MixTest, MainGainGlidesWithATwentyMillisecondTimeConstant)
{
    run (64);
    EXPECT_FLOAT_EQ (engine->mainGainSmoothed, 1.0f); // the first block starts on its target
    params.global[cv::gp::master] = 0.4f;            // target (0.4 / 0.8)^2 = 0.25
    const double pole = std::exp (-1.0 / (48000.0 * 0.02));
    for (const int n : { 480, 960, 4800 })
    {
        renew();
        params.global[cv::gp::master] = 0.8f;
        run (64);
        params.global[cv::gp::master] = 0.4f;
        for (int done = 0; done < n; done += 96)
            run (96);
        EXPECT_NEAR (engine->mainGainSmoothed, 0.25 + 0.75 * std::pow (pole, n), 2e-5) << n;
    }

    // What it scales is heard: the steady track's level follows the main gain sample by sample.
    renew();
    params.global[cv::gp::master] = 0.8f;
    playSettled();
    params.global[cv::gp::master] = 0.4f;
    run (128);
    for (int i = 0; i < 128; ++i)
        ASSERT_NEAR (left[(size_t) i], kLevel * (0.25 + 0.75 * std::pow (pole, i + 1)), 2e-5) << i;
}

TEST_F (MixTest, EffectSettingsMorphWithTheScenes)
{
    // The six scene-held globals (slots 57..62) follow the crossfader like the track values:
    // both scenes held A + (B - A) x; only A, A + (knob - A) x; only B, knob + (B - knob) x.
    constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
    struct Case { int slot; float a, b, knob, x; };
    const Case cases[] = {
        { 57, 0.2f, 0.8f, 0.5f, 0.25f }, { 57, kNone, 0.9f, 0.1f, 0.6f }, { 58, 0.0f, kNone, 0.7f, 0.3f },
        { 58, 0.1f, 0.9f, 0.5f, 1.0f },  { 59, 0.3f, 0.6f, 0.0f, 0.5f },  { 60, kNone, 0.9f, 0.55f, 0.75f },
        { 60, 0.0f, 1.0f, 0.5f, 0.5f },  { 61, 0.8f, kNone, 0.2f, 0.4f }, { 62, 1.0f, 0.2f, 0.8f, 0.5f },
        { 62, kNone, kNone, 0.6f, 0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "slot " << c.slot << ", x " << c.x);
        renew();
        scenes.clear();
        scenes.a[c.slot] = c.a;
        scenes.b[c.slot] = c.b;
        const int param = cv::kSceneGlobalParams[c.slot - 57];
        params = cv::test::defaultParams();
        params.global[param] = c.knob;
        params.global[cv::gp::xfade] = c.x;
        run (64);
        const bool hasA = ! std::isnan (c.a), hasB = ! std::isnan (c.b);
        const double v = hasA && hasB ? c.a + (c.b - c.a) * c.x
                         : hasA       ? c.a + (c.knob - c.a) * c.x
                         : hasB       ? c.knob + (c.b - c.knob) * c.x
                                      : c.knob;
        const auto& fx = engine->effects;
        switch (c.slot)
        {
            case 57: EXPECT_NEAR (fx.feedback, v * 0.98, 1e-6); break;
            case 58: EXPECT_NEAR (fx.tone, 2.0 * v - 1.0, 1e-6); break;
            case 59: EXPECT_NEAR (fx.width, v, 1e-6); break;
            case 60: EXPECT_NEAR (fx.reverbSize, 0.25 * std::pow (48.0, v), 1e-5 * fx.reverbSize); break;
            case 61: EXPECT_NEAR (fx.reverbTone, v, 1e-6); break;
            default: EXPECT_NEAR (engine->mainGainSmoothed, (v / 0.8) * (v / 0.8), 1e-6); break;
        }
    }
}

TEST_F (BlockTest, SceneValuesReachTheirOwnTrackFromTheNextBlock)
{
    // Scene A alone at crossfader 0 gives its value; a value stored or taken out between blocks
    // is in effect for the whole next block, and only on its own track.
    auto indexOf = [] (const int* table, int count, int param) { return (int) (std::find (table, table + count, param) - table); };
    const int pan = indexOf (cv::kSceneTrackParams, cv::kSceneTrackParamCount, tp::pan);
    const int size = indexOf (cv::kSceneGrainParams, cv::kSceneGrainCount, tp::grSize);
    ASSERT_LT (pan, cv::kSceneTrackParamCount);
    ASSERT_LT (size, cv::kSceneGrainCount);
    params.global[cv::gp::xfade] = 0.0f;
    params.track[0][tp::pan] = params.track[2][tp::pan] = 0.5f;
    params.track[0][tp::grSize] = params.track[2][tp::grSize] = 0.4f;
    run (256);

    struct Step { float pan0, size0, pan2, size2; };
    const float kNone = std::numeric_limits<float>::quiet_NaN();
    for (const Step s : { Step { 0.9f, 0.1f, kNone, kNone }, Step { kNone, kNone, 0.2f, 0.7f },
                          Step { 0.3f, kNone, kNone, 0.6f }, Step { kNone, kNone, kNone, kNone } })
    {
        scenes.a[cv::sceneTrackSlot (0, pan)] = s.pan0;
        scenes.a[cv::sceneGrainSlot (0, size)] = s.size0;
        scenes.a[cv::sceneTrackSlot (2, pan)] = s.pan2;
        scenes.a[cv::sceneGrainSlot (2, size)] = s.size2;
        run (256);
        auto expected = [] (float scene, float knob) { return std::isfinite (scene) ? scene : knob; };
        EXPECT_EQ (engine->tracks[0].params[tp::pan], expected (s.pan0, 0.5f));
        EXPECT_EQ (engine->tracks[0].params[tp::grSize], expected (s.size0, 0.4f));
        EXPECT_EQ (engine->tracks[1].params[tp::pan], params.track[1][tp::pan]);
        EXPECT_EQ (engine->tracks[2].params[tp::pan], expected (s.pan2, 0.5f));
        EXPECT_EQ (engine->tracks[2].params[tp::grSize], expected (s.size2, 0.4f));
    }
}

// The meter takes the louder side: hard left or hard right, the whole level sqrt2 x 0.5 is on
// one side.
TEST_F (MixTest, TheMeterTakesTheLouderSide)
{
    for (const float pan : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (pan);
        renew();
        params.track[0][tp::pan] = pan;
        playSettled();
        EXPECT_NEAR (engine->reports[0].meter.load(), kLevel * std::sqrt (2.0), 1e-5);
    }
}

TEST_F (MixTest, MetersFallByAFactorPerBlockAndThePlayheadShowsTheNewestVoice)
{
    params.track[0][tp::release] = 0.0f; // ends 2 ms after its release
    playSettled();
    const float held = engine->reports[0].meter.load();
    EXPECT_NEAR (held, kLevel, 1e-5); // the block's peak: level 0.8 and centre pan give unity
    run (128, { note (0, 36, 0, Event::AllNotesOff) });
    run (128);
    ASSERT_FALSE (engine->tracks[0].voices[0].active);
    float meter = engine->reports[0].meter.load();
    for (int b = 0; b < 6; ++b)
    {
        run (64);
        meter *= 0.85f;
        EXPECT_FLOAT_EQ (engine->reports[0].meter.load(), meter) << b;
    }
    EXPECT_EQ (engine->reports[0].playhead.load(), -1.0f);

    // POLY: the newest voice shows; a voice fading out never does.
    renew();
    setChoice (0, tp::voice, 1, 2);
    const float length = 48000.0f * 4.0f;
    run (64, { note (0, 36) });
    EXPECT_FLOAT_EQ (engine->reports[0].playhead.load(), 64.0f / length);
    run (64, { note (10, 36) }); // a second voice 54 samples into it
    EXPECT_FLOAT_EQ (engine->reports[0].playhead.load(), 54.0f / length);
    ASSERT_GT (engine->tracks[0].voices[1].serial, engine->tracks[0].voices[0].serial);
    engine->tracks[0].voices[1].fadeStep = -1.0e-6f; // the newer one starts fading
    run (64);
    EXPECT_FLOAT_EQ (engine->reports[0].playhead.load(), 192.0f / length);
}

} // namespace

// A hit, a long silence, another hit: an engine that sleeps on silence (tracks with nothing
// sounding skip their channel, the effects skip their work) against one that computes every
// sample. Identical until something is cleared; after that they differ by what was cleared: a
// track's filter states below kFilterRestFloor (times the gains, at most 1.6 here), and with
// the sends up, effect tails below -120 dB (the delay's output is one line read below the floor,
// the reverb's four at 0.55 each).
TEST_F (BlockTest, SleepingOnSilenceChangesNothingAudible)
{
    juce::ScopedNoDenormals noDenormals; // as the processor renders: decaying states reach zero
    load (0, makeSample (8820, 2, 44100.0, [] (int i, int c) { return 0.7f * (float) std::sin (0.03 * i + c); }));
    params.track[0][tp::down] = 0.3f; // the reducer's phase must run on while the track sleeps
    params.global[cv::gp::dlyTime] = 0.0f;
    params.global[cv::gp::dlyFdbk] = 0.3f;
    params.global[cv::gp::revSize] = 0.0f;
    constexpr int kBlock = 512, kBlocks = 1220, kSecondHit = 1125; // about 12 s apart
    const float filterResidue = 2.0f * cv::kFilterRestFloor;
    const float tailResidue = (1.0f + 2.2f) * cv::kTailFloor;

    for (const float send : { 0.0f, 0.5f })
    {
        SCOPED_TRACE (send);
        params.track[0][tp::delay] = params.track[0][tp::reverb] = send;
        std::vector<float> out[2];
        int trackSlept = -1, firstClear = -1, effectsSlept = -1;
        for (int k = 0; k < 2; ++k)
        {
            renew();
            engine->sleepOnSilence = engine->delay.sleeps = engine->reverb.sleeps = k == 0;
            params.track[0][tp::cutoff] = 0.8f;
            params.track[0][tp::level] = 0.8f;
            for (int b = 0; b < kBlocks; ++b)
            {
                if (b == 400) // the smoothers glide while the track sleeps
                {
                    params.track[0][tp::cutoff] = 0.3f;
                    params.track[0][tp::level] = 0.6f;
                }
                std::vector<Event> hits;
                if (b == 0 || b == kSecondHit)
                    hits.push_back (note (0, 36));
                run (kBlock, hits);
                out[k].insert (out[k].end(), left.begin(), left.end());
                out[k].insert (out[k].end(), right.begin(), right.end());
                if (k != 0 || b == 0 || b >= kSecondHit)
                    continue;
                const auto& tr = engine->tracks[0];
                const bool rests = tr.ic1L == 0.0f && tr.ic2L == 0.0f && tr.ic1R == 0.0f && tr.ic2R == 0.0f;
                if (trackSlept < 0 && ! cv::Engine::sounding (tr) && rests)
                    trackSlept = b;
                if (firstClear < 0 && (engine->delay.asleep || engine->reverb.asleep))
                    firstClear = b;
                if (effectsSlept < 0 && engine->delay.asleep && engine->reverb.asleep)
                    effectsSlept = b;
            }
        }
        ASSERT_GT (trackSlept, 0);
        ASSERT_LT (trackSlept, 400);
        int exactBlocks = trackSlept;
        float tolerance = filterResidue;
        if (send > 0.0f)
        {
            ASSERT_GT (effectsSlept, 0);
            exactBlocks = std::min (exactBlocks, firstClear);
            tolerance += tailResidue;
        }
        for (size_t i = 0; i < out[0].size(); ++i)
        {
            if ((int) (i / (2 * kBlock)) < exactBlocks)
            {
                ASSERT_EQ (out[0][i], out[1][i]) << i;
            }
            ASSERT_NEAR (out[0][i], out[1][i], tolerance) << i;
        }
    }
}
