/*
 * Runs the engine's control pass directly on single tracks and checks what it leaves there: LFO
 * phase and value, effective parameters, gain and cutoff targets, grain settings. A test writes
 * knobs into params and, where needed, locks, scenes, the seed or envelope state, runs a pass,
 * then reads engine->tracks. The block size test goes through process instead, with engines of its
 * own. A track keeps its state from pass to pass, so a loop over cases has to set again whatever
 * an earlier case moved. Many expected values are worked out here from written-out formulas, so a
 * changed curve in the engine needs the same change here.
 */
#include "TestHelpers.h"
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>

namespace
{

using cv::test::mixBits;

using cv::test::defaultParams;
namespace tp = cv::tp;

// Marks a scene slot or a lock value that holds nothing. Zero could not serve, since it is a valid
// knob position.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct ControlFixture : ::testing::Test
{
    // The engine is given pointers to pattern and scenes, so both are declared before it: members
    // are destroyed in reverse order, and the engine goes first.
    cv::Pattern pattern;
    cv::Scenes scenes;
    std::unique_ptr<cv::Engine> engine = std::make_unique<cv::Engine>();
    cv::EngineParams params = defaultParams();

    ControlFixture()
    {
        pattern.clear();
        engine->pattern = &pattern;
        engine->scenes = &scenes;
        engine->prepare (48000.0);
        // Puts the crossfader fully at scene A. The precedence test moves it to 1, where scene B
        // has full weight.
        engine->xfadeSmoothed = 0.0f;
    }

    // The values the track plays with once lock, scenes and LFO are applied, as opposed to the
    // knobs in params. Read them after a pass; before it they are those of the previous one.
    const float* effective (int t = 0) const { return engine->tracks[t].params; }
    // A pass that lets no time go by: with false and 0 samples the LFO phase and the filter
    // envelope stay where a test put them. Tests about decay or LFO motion call control themselves
    // with true and a sample count.
    void pass (int t = 0) { engine->control (t, params, 0.0, false, 0); }
};

TEST_F (ControlFixture, LfoShapesAtSongLockedPhases)
{
    // Sync on, playing, retrig off: the phase is frac(ppq / cycle). Rate 1/4 is one beat.
    params.track[0][tp::lfoRate] = 8.0f / 14.0f;
    // The track's own copy of the rate is set along with the knob, so the first pass already works
    // at one beat per cycle and not at the rate the track held before.
    engine->tracks[0].params[tp::lfoRate] = params.track[0][tp::lfoRate];
    engine->playing = true;
    params.track[0][tp::lfoDepth] = 1.0f; // routed, so its value is worked out

    struct Case { int shape; double ppq; float value; };
    // Only the fraction of ppq counts here, so 10.25 is phase 0.25, the top of the sine. The
    // triangle is at 0.5 by phase 0.125 and back at 0 by 0.5. At 0.25 SAW gives 1 - 2 x 0.25 = 0.5
    // and RAMP its negative. The pair 0.49 and 0.5 pins the square's flip to exactly the half,
    // which already belongs to the low side.
    const Case cases[] = {
        { 0, 10.25, 1.0f },  { 0, 0.75, -1.0f },  // SINE
        { 1, 3.125, 0.5f },  { 1, 0.5, 0.0f },    { 1, 0.875, -0.5f }, // TRI
        { 2, 0.25, 0.5f },   { 3, 0.25, -0.5f },  // SAW, RAMP
        { 4, 0.49, 1.0f },   { 4, 0.5, -1.0f },   // SQUARE
    };
    for (const auto& c : cases)
    {
        // Seven shapes, 0 to 6, share the knob's range of 0 to 1, so shape i sits at i / 6.
        params.track[0][tp::lfoShape] = c.shape / 6.0f;
        engine->control (0, params, c.ppq, true, 16);
        EXPECT_NEAR (engine->tracks[0].lfoValue, c.value, 1e-5) << "shape " << c.shape << " at " << c.ppq;
    }
}

TEST_F (ControlFixture, SongLockedPhaseDoesNotDependOnBlockSize)
{
    // Plays one second, 48000 samples, on a new engine and returns the LFO phase it ends with. The
    // buffers hold 4096 samples, the largest block that may be asked for; at that size the last
    // block is cut to the remaining 2944.
    auto run = [this] (int blockSize)
    {
        auto e = std::make_unique<cv::Engine>();
        e->pattern = &pattern;
        e->prepare (48000.0);
        auto p = params;
        p.track[0][tp::lfoRate] = 10.0f / 14.0f; // 1/8: half a beat
        std::vector<float> l (4096), r (4096);
        cv::Transport transport { 120.0, 1.3, true };
        for (int done = 0; done < 48000; done += blockSize)
        {
            const int n = std::min (blockSize, 48000 - done);
            e->process (l.data(), r.data(), n, transport, p, nullptr, 0);
            transport.ppq += n * 120.0 / 60.0 / 48000.0;
        }
        return e->tracks[0].lfoPhase;
    };
    const double phase = run (64);
    // 1000 is not a multiple of 16, which makes this the telling case: passes that restarted with
    // each block would fall last at 47000 + 62 x 16 = 47992, not at 47984, and the phase would
    // differ.
    EXPECT_NEAR (phase, run (1000), 1e-9);
    EXPECT_NEAR (phase, run (4096), 1e-9);
    // The last pass ran at sampleClock 47984: ppq 1.3 + 47984 / 24000.
    const double c = (1.3 + 47984.0 / 24000.0) / 0.5;
    // At 120 BPM a beat is 24000 samples, so the last pass is at ppq 3.29933. Divided by half a
    // beat that is 6.59867 cycles, a phase of 0.59867.
    EXPECT_NEAR (phase, c - std::floor (c), 1e-9);
}

TEST_F (ControlFixture, FreeRunningLfoAdvancesBySamples)
{
    params.track[0][tp::lfoSync] = 0.0f;
    params.track[0][tp::lfoRate] = 0.5f; // 1 Hz
    engine->tracks[0].params[tp::lfoRate] = 0.5f;
    engine->control (0, params, 0.0, true, 12000);
    EXPECT_NEAR (engine->tracks[0].lfoPhase, 0.25, 1e-6);
    // A further 48000 samples are one whole turn at 1 Hz: the phase wraps back to 0.25 and the
    // turn shows up in lfoCycle instead. Since ppq is 0 in both calls, the movement can come from
    // the sample count alone.
    engine->control (0, params, 0.0, true, 48000);
    EXPECT_NEAR (engine->tracks[0].lfoPhase, 0.25, 1e-6);
    EXPECT_EQ (engine->tracks[0].lfoCycle, 1);
}

TEST_F (ControlFixture, RandomShapesRepeatPerSeedAndTrack)
{
    // Builds a new engine for each curve, so equal curves cannot come from state carried over. It
    // leaves pattern.seed changed. The step of 0.375 is exact in binary, so the 22 positions below
    // 8 beats add up without rounding.
    auto curve = [this] (int shape, int seed, int track)
    {
        pattern.seed = seed;
        auto e = std::make_unique<cv::Engine>();
        e->pattern = &pattern;
        e->prepare (48000.0);
        e->playing = true;
        auto p = params;
        p.track[track][tp::lfoShape] = shape / 6.0f;
        p.track[track][tp::lfoRate] = 8.0f / 14.0f;
        p.track[track][tp::lfoDepth] = 1.0f;
        e->tracks[track].params[tp::lfoRate] = p.track[track][tp::lfoRate];
        std::vector<float> values;
        for (double ppq = 0.0; ppq < 8.0; ppq += 0.375)
        {
            e->control (track, p, ppq, true, 16);
            values.push_back (e->tracks[track].lfoValue);
        }
        return values;
    };

    for (int shape : { 5, 6 })
    {
        const auto a = curve (shape, 1, 0);
        EXPECT_EQ (a, curve (shape, 1, 0));
        EXPECT_NE (a, curve (shape, 2, 0));
        EXPECT_NE (a, curve (shape, 1, 1));
        for (float v : a)
        {
            EXPECT_GE (v, -1.0f);
            EXPECT_LE (v, 1.0f);
        }
    }
    // RANDOM holds for a whole cycle; SMOOTH starts each cycle at the RANDOM value.
    const auto random = curve (5, 3, 2);
    const auto smooth = curve (6, 3, 2);
    EXPECT_EQ (random[0], random[1]); // ppq 0 and 0.375 share cycle 0
    EXPECT_NEAR (smooth[0], random[0], 1e-6);
}

TEST_F (ControlFixture, LocksAndScenesTakePrecedenceInOrder)
{
    const int slot = cv::lockSlotOf (tp::cutoff);
    const int scene = cv::sceneTrackSlot (0, 7);
    ASSERT_EQ (cv::kSceneTrackParams[7], tp::cutoff);

    // at0 and at1 are the cutoffs expected with the crossfader at scene A and at scene B. An end
    // whose scene holds nothing falls back to the lock: with scene B alone the result is 0.3 at
    // one end and 0.9 at the other. The knob's 0.6 stays hidden as long as the lock holds a
    // number.
    struct Case { const char* what; float a, b; float at0, at1; };
    const Case cases[] = {
        { "no scene: the lock wins", kNaN, kNaN, 0.3f, 0.3f },
        { "scene B only", kNaN, 0.9f, 0.3f, 0.9f },
        { "scene A only", 0.1f, kNaN, 0.1f, 0.3f },
        { "both scenes", 0.1f, 0.9f, 0.1f, 0.9f },
    };
    params.track[0][tp::cutoff] = 0.6f;
    params.track[0][tp::lfoDepth] = 0.5f;
    engine->tracks[0].lockMask = 1u << slot;
    engine->tracks[0].lockValues[slot] = 0.3f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        scenes.a[scene] = c.a;
        scenes.b[scene] = c.b;
        engine->xfadeSmoothed = 0.0f;
        pass();
        EXPECT_NEAR (effective()[tp::cutoff], c.at0, 1e-6);
        engine->xfadeSmoothed = 1.0f;
        pass();
        EXPECT_NEAR (effective()[tp::cutoff], c.at1, 1e-6);
    }

    // A lock bit over NaN is no lock.
    scenes.clear();
    engine->tracks[0].lockValues[slot] = kNaN;
    pass();
    EXPECT_FLOAT_EQ (effective()[tp::cutoff], 0.6f);
}

TEST_F (ControlFixture, MuteWinsOverScenesAndLocks)
{
    params.track[1][tp::mute] = 1.0f;
    scenes.a[cv::sceneTrackSlot (1, 16)] = 1.0f;
    const int slot = cv::lockSlotOf (tp::level);
    engine->tracks[1].lockMask = 1u << slot;
    engine->tracks[1].lockValues[slot] = 1.0f;
    pass (1);
    for (float g : engine->tracks[1].gainTargets)
        EXPECT_EQ (g, 0.0f);

    params.track[1][tp::mute] = 0.0f;
    pass (1);
    // With mute off the lock's level of 1 comes through. Level 0.8 is unity and the law is a
    // square, so the gain is 1.25 x 1.25 = 1.5625; in the middle sqrt(2) x cos(45 degrees) is 1
    // and leaves it unchanged.
    const float g = 1.0f / 0.8f;
    EXPECT_NEAR (engine->tracks[1].gainTargets[0], std::sqrt (2.0f) * g * g * std::cos (0.25f * 3.14159265f), 1e-5);
}

TEST_F (ControlFixture, CutoffIsHeldBetweenSixteenHertzAndNearNyquist)
{
    auto& tr = engine->tracks[0];
    params.track[0][tp::cutoff] = 0.0f;
    params.track[0][tp::fEnv] = 0.0f;
    tr.filterEnv = 1.0f; // asks for 20 / 64 Hz
    // No cutoff in range has a negative tangent, so starting from -1 shows that a single pass
    // brings cutoffG all the way to the target.
    tr.cutoffG = -1.0f;
    pass();
    EXPECT_FLOAT_EQ (tr.cutoffTarget, std::tan (16.0f * 3.14159265f / 48000.0f));
    EXPECT_FLOAT_EQ (tr.cutoffG, tr.cutoffTarget);

    // Just above 16 Hz the cutoff is taken as asked: 20 x 2^(-0.24) = 16.93 Hz.
    params.track[0][tp::fEnv] = 0.48f;
    tr.filterEnv = 1.0f;
    pass();
    const double low = 20.0 * std::exp2 ((2.0 * 0.48f - 1.0) * 6.0);
    ASSERT_GT (low, 16.0);
    EXPECT_NEAR (tr.cutoffTarget, std::tan (3.14159265358979 * low / 48000.0), 1e-4 * tr.cutoffTarget);

    engine->prepare (44100.0);
    // Set after prepare, so that what prepare leaves in the envelope does not matter. The knobs
    // now ask for 20000 Hz raised by six octaves, and the result is held at 0.45 x 44100 = 19845
    // Hz.
    tr.filterEnv = 1.0f;
    params.track[0][tp::cutoff] = 1.0f;
    params.track[0][tp::fEnv] = 1.0f;
    pass();
    EXPECT_NEAR (tr.cutoffTarget, std::tan (3.14159265f * 19845.0f / 44100.0f), 1e-3);
}

TEST_F (ControlFixture, PanAndCutoffFollowKnobsThatMoveBackAndForth)
{
    // The pass reuses its costly results while their inputs hold still; a value that comes back
    // after another must give its own result again, and -0 pans exactly like -0, not like +0.
    auto& tr = engine->tracks[0];
    params.track[0][tp::fEnv] = 0.5f;
    params.track[0][tp::level] = 0.8f;
    const double g = 1.0; // (level / 0.8)^2
    // The two lists change at different steps, so a result kept for one input must not be renewed
    // or held because of the other. 0, -0, 0 stand in a row because -0 == 0 is true: reuse decided
    // by that comparison would hand back the wrong sign.
    const float pans[] = { 0.5f, 0.0f, 1.0f, 0.0f, -0.0f, 0.0f, 0.25f, 0.5f };
    const float cutoffs[] = { 0.5f, 0.5f, 0.2f, 0.9f, 0.2f, 0.2f, 0.5f, 0.0f };
    for (size_t i = 0; i < std::size (pans); ++i)
    {
        SCOPED_TRACE (testing::Message() << "pass " << i << ", pan " << pans[i] << ", cutoff " << cutoffs[i]);
        params.track[0][tp::pan] = pans[i];
        params.track[0][tp::cutoff] = cutoffs[i];
        pass();
        const double theta = pans[i] * 3.14159265358979 * 0.5;
        EXPECT_NEAR (tr.gainTargets[0], std::sqrt (2.0) * g * std::cos (theta), 1e-5);
        EXPECT_NEAR (tr.gainTargets[1], std::sqrt (2.0) * g * std::sin (theta), 1e-5);
        // The sign bit is compared on its own, because the check above accepts +0 where -0 is due.
        EXPECT_EQ (std::signbit (tr.gainTargets[1]), std::signbit (pans[i]));
        const double fc = 20.0 * std::pow (1000.0, cutoffs[i]);
        EXPECT_NEAR (tr.cutoffTarget, std::tan (3.14159265358979 * fc / 48000.0), 1e-4 * tr.cutoffTarget);
    }
}

TEST_F (ControlFixture, LfoDepthIsASignedSquareAroundTheMiddle)
{
    params.track[0][tp::lfoDest] = 0.0f; // PITCH
    params.track[0][tp::pitch] = 0.5f;
    engine->tracks[0].lfoValue = 1.0f;
    engine->tracks[0].lfoPhase = 0.25; // SINE at the top

    params.track[0][tp::lfoDepth] = 0.5f;
    pass();
    EXPECT_FLOAT_EQ (effective()[tp::pitch], 0.5f);
    EXPECT_FALSE (engine->tracks[0].lfoPitch);

    // The LFO counts as bending the pitch from an amount above 0.0001: a depth 0.006 off the
    // middle (amount 0.000144) does, 0.004 (amount 0.000064) does not.
    params.track[0][tp::lfoDepth] = 0.504f;
    pass();
    EXPECT_FALSE (engine->tracks[0].lfoPitch);
    params.track[0][tp::lfoDepth] = 0.506f;
    pass();
    EXPECT_TRUE (engine->tracks[0].lfoPitch);

    params.track[0][tp::lfoDepth] = 0.0f; // full negative
    pass();
    EXPECT_FLOAT_EQ (effective()[tp::pitch], 0.0f);
    EXPECT_TRUE (engine->tracks[0].lfoPitch);
    EXPECT_FLOAT_EQ (engine->tracks[0].pitchSemis, -24.0f);

    // The amount is (2 x 0.75 - 1) squared = 0.25. With the LFO at 1 it moves the knob by half of
    // that, from 0.5 to 0.625; the full negative amount above moves it by 0.5, down to 0.
    params.track[0][tp::lfoDepth] = 0.75f; // +0.25 amount
    pass();
    EXPECT_FLOAT_EQ (effective()[tp::pitch], 0.625f);

    // SLICE moves the slice offset instead of a parameter.
    params.track[0][tp::lfoDest] = 3.0f / 13.0f;
    params.track[0][tp::lfoDepth] = 1.0f;
    // No sample is loaded, so the slice count is set by hand. Full depth with the LFO at its top
    // shifts by the whole count, 16. The pitch flag must also fall back to false once the
    // destination is no longer PITCH.
    engine->tracks[0].numSlices = 16;
    pass();
    EXPECT_EQ (engine->tracks[0].lfoSliceOffset, 16);
    EXPECT_FALSE (engine->tracks[0].lfoPitch);
}

TEST_F (ControlFixture, GrainSettingsFollowTheKnobs)
{
    struct Case { float scan; float speed; };
    // |2 scan - 1| under 0.02 freezes; just beyond it the scan moves at 2 s |s|.
    const Case cases[] = { { 0.495f, 0.0f }, { 0.505f, 0.0f }, { 0.5125f, 0.00125f }, { 0.4875f, -0.00125f },
                           { 0.75f, 0.5f },  { 0.0f, -2.0f },  { 1.0f, 2.0f } };
    // Beyond the frozen middle the speed follows a signed square: 0.5125 gives s = 0.025 and 2 x
    // 0.025 x 0.025 = 0.00125, while 0.495 gives |s| = 0.01 and stands still.
    for (const auto& c : cases)
    {
        params.track[0][tp::grScan] = c.scan;
        pass();
        EXPECT_NEAR (engine->tracks[0].scanSpeed, c.speed, 1e-5) << c.scan;
    }

    params.track[0][tp::grSize] = 1.0f;    // 1 s
    params.track[0][tp::grDensity] = 0.0f; // 2 per second
    params.track[0][tp::grShape] = 0.0f;
    pass();
    const auto& tr = engine->tracks[0];
    EXPECT_NEAR (tr.grainSize, 48000.0f, 0.5f);
    EXPECT_NEAR (tr.grainInterval, 24000.0f, 0.5f);
    // One second at 2 grains per second makes size x density / 2 exactly 1, the point up to which
    // the gain stays at 1.
    EXPECT_NEAR (tr.grainGain, 1.0f, 1e-6);
    EXPECT_NEAR (tr.grainSkew, 0.03f, 1e-6);
}

TEST_F (ControlFixture, GrainSettingsFollowTheirCurves)
{
    // size 0.005 x 200^x s, density 2 x 100^x per second, interval sr / density, jitter
    // 0.12 + 0.4 spray, spray^2, detune 12 x^2 semitones, skew 0.5 + (shape - 0.5) x 0.94,
    // gain 1 / sqrt(max(size x density / 2, 1)).
    struct Case { float size, density, spray, detune, spread, shape; };
    // The cases lie on both sides of the gain's limit. The third has grains of about 0.452 s at 10
    // per second, so 2.26 under the root and a gain near 0.66; the fourth has 0.005 x 200 / 2 =
    // 0.5, which is raised to 1. The shortest grain is 240 frames, so the floor of 16 does not
    // come into play.
    const Case cases[] = { { 0.5f, 0.55f, 0.2f, 0.0f, 0.35f, 0.5f }, { 0.3f, 0.85f, 0.7f, 0.25f, 0.9f, 0.2f },
                           { 0.85f, 0.35f, 0.05f, 0.5f, 0.2f, 0.8f }, { 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f },
                           { 0.1f, 0.2f, 0.4f, 0.75f, 0.6f, 0.0f } };
    const auto& tr = engine->tracks[0];
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "size " << c.size << ", density " << c.density);
        params.track[0][tp::grSize] = c.size;
        params.track[0][tp::grDensity] = c.density;
        params.track[0][tp::grSpray] = c.spray;
        params.track[0][tp::grDetune] = c.detune;
        params.track[0][tp::grSpread] = c.spread;
        params.track[0][tp::grShape] = c.shape;
        pass();
        const double seconds = 0.005 * std::pow (200.0, c.size), density = 2.0 * std::pow (100.0, c.density);
        EXPECT_NEAR (tr.grainSize, std::max (seconds * 48000.0, 16.0), 1e-5 * seconds * 48000.0);
        EXPECT_NEAR (tr.grainInterval, 48000.0 / density, 1e-5 * 48000.0 / density);
        EXPECT_NEAR (tr.grainJitter, 0.12 + 0.4 * c.spray, 1e-6);
        EXPECT_NEAR (tr.grainSpray, c.spray * c.spray, 1e-6);
        EXPECT_NEAR (tr.grainDetune, 12.0 * c.detune * c.detune, 1e-5);
        EXPECT_NEAR (tr.grainSpread, c.spread, 1e-6);
        EXPECT_NEAR (tr.grainSkew, 0.5 + (c.shape - 0.5) * 0.94, 1e-6);
        EXPECT_NEAR (tr.grainGain, 1.0 / std::sqrt (std::max (seconds * density * 0.5, 1.0)), 1e-5);
    }
}

TEST_F (ControlFixture, FilterEnvelopeDecaysAndSweepsTheCutoff)
{
    // The envelope falls by exp(-n / (tau sr)) per advancing pass, tau = 4 fDecay^3 + 0.005 s,
    // and moves the cutoff by env x (2 fEnv - 1) x 6 octaves from 20 x 1000^cutoff Hz.
    auto& tr = engine->tracks[0];
    struct Case { float decay, amount, cutoff; int passes; };
    for (const Case c : { Case { 0.45f, 1.0f, 0.3f, 10 }, Case { 0.2f, 0.75f, 0.5f, 3 }, Case { 0.7f, 0.0f, 0.9f, 40 },
                          Case { 0.0f, 0.6f, 0.4f, 1 } })
    {
        SCOPED_TRACE (testing::Message() << "decay " << c.decay << ", amount " << c.amount);
        params.track[0][tp::fDecay] = c.decay;
        params.track[0][tp::fEnv] = c.amount;
        params.track[0][tp::cutoff] = c.cutoff;
        // Passes multiply the envelope down, so each case has to start again from 1.
        tr.filterEnv = 1.0f;
        for (int i = 0; i < c.passes; ++i)
            engine->control (0, params, 0.0, true, 16);
        const double tau = 4.0 * c.decay * c.decay * c.decay + 0.005;
        // The cutoff is checked against the envelope after its last fall, so a pass must decay
        // first and sweep second. In the last case tau is 0.005 s or 240 samples: one pass of 16
        // leaves exp(-1/15) = 0.936, and 1.2 octaves times that lift 317 Hz to about 690 Hz.
        const double env = std::exp (-16.0 * c.passes / (tau * 48000.0));
        EXPECT_NEAR (tr.filterEnv, env, 1e-5 * env + 1e-7);
        const double fc = 20.0 * std::pow (1000.0, c.cutoff) * std::exp2 (env * (2.0 * c.amount - 1.0) * 6.0);
        const double w = fc < 16.0 ? 16.0 * 3.14159265358979323846 : 3.14159265358979323846 * std::min (fc, 0.45 * 48000.0);
        EXPECT_NEAR (tr.cutoffTarget, std::tan (w / 48000.0), 2e-5 * std::tan (w / 48000.0));
    }
}

// The LFO's random function, written out from its definition.
double lfoUnit (uint32_t seed, uint32_t track, int64_t cycle)
{
    uint32_t trackKey = track ^ 0x85EB4F37u;
    trackKey *= 0x7FEB352Du;
    trackKey ^= trackKey >> 15;
    trackKey *= 0x846CA68Bu;
    trackKey ^= trackKey >> 16;
    const uint32_t cycleKey = mixBits ((uint32_t) cycle * 0xC2B2AE3Du + 17u);
    // Dropping the low 8 bits leaves 24, so the result is a multiple of 2^-24 from 0 up to just
    // below 1. The products before it wrap modulo 2^32, which unsigned arithmetic defines, and a
    // negative seed converts the same way.
    return (mixBits (trackKey ^ cycleKey ^ seed * 0x9E3779B1u) >> 8) / 16777216.0;
}

TEST_F (ControlFixture, RandomShapesDrawTheirValuesFromSeedTrackAndCycle)
{
    // RANDOM holds 2 u(cycle) - 1 for the whole cycle; SMOOTH runs from 2 u(c) - 1 to
    // 2 u(c + 1) - 1 along half a cosine. Exact values for a few seeds, tracks and cycles.
    params.track[0][tp::lfoRate] = params.track[2][tp::lfoRate] = 8.0f / 14.0f; // a beat per cycle
    params.track[0][tp::lfoDepth] = params.track[2][tp::lfoDepth] = 1.0f;
    engine->playing = true;
    for (const int seed : { 1, 42, -7 })
        for (const int track : { 0, 2 })
            for (const double ppq : { 0.25, 3.5, 17.0, 1000.75 })
            {
                SCOPED_TRACE (testing::Message() << "seed " << seed << ", track " << track << ", ppq " << ppq);
                pattern.seed = seed;
                engine->tracks[track].params[tp::lfoRate] = params.track[track][tp::lfoRate];
                const auto cycle = (int64_t) std::floor (ppq);
                const double p = ppq - std::floor (ppq);

                params.track[track][tp::lfoShape] = 5.0f / 6.0f;
                engine->control (track, params, ppq, true, 16);
                const double now = 2.0 * lfoUnit ((uint32_t) seed, (uint32_t) track, cycle) - 1.0;
                // Exact equality is sound here: 2u - 1 is a multiple of 2^-23 no larger than 1 in
                // size, which a float holds without rounding.
                EXPECT_EQ (engine->tracks[track].lfoValue, (float) now);

                params.track[track][tp::lfoShape] = 1.0f;
                engine->control (track, params, ppq, true, 16);
                const double next = 2.0 * lfoUnit ((uint32_t) seed, (uint32_t) track, cycle + 1) - 1.0;
                // The weight is 0 at the start of a cycle, so ppq 17.0 must give the RANDOM value
                // itself; at phase 0.25 it is about 0.146 and at 0.5 exactly halfway. This blend
                // goes through a rounded cosine, hence a tolerance.
                const double w = 0.5 - 0.5 * std::cos (3.14159265358979323846 * p);
                EXPECT_NEAR (engine->tracks[track].lfoValue, now + (next - now) * w, 1e-6);
            }
}

} // namespace
