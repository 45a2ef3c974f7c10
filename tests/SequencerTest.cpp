/*
 * Plays an engine in blocks of samples and compares what each block leaves behind: the event list,
 * the step positions, the state of the voices and the reports. A test sets the transport, pattern,
 * knob values and slots, calls run, then reads the engine, and these settings carry over from one
 * run to the next. Successive runs move the song position on, so a test that compares two passes
 * puts transport.ppq back to 0 first, and often resets the engine as well. The step clock tests
 * come first, with every step of one track on; the voice tests follow, driven mainly by notes on a
 * ramp whose slices start at known frames.
 */
#include "TestHelpers.h"
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace
{

using cv::test::mixBits;

using cv::Event;
using cv::test::makeSample;
namespace tp = cv::tp;

struct SequencerTest : cv::test::EngineFixture
{
    // With every step of track 0 on, its hits are the clock's own grid, and a missing or doubled
    // hit shows at once. Tests that need conditions, chance or other tracks add them on top.
    SequencerTest()
    {
        transport.playing = true;
        for (int i = 0; i < cv::kNumSteps; ++i)
            pattern.tracks[0].steps[i].on = true;
    }

    // Absolute sample positions of track 0's steps over `total` samples in blocks of `block`.
    std::vector<int64_t> stepTimes (int total, int block)
    {
        // The last block is cut to what is left, so total need not be a multiple of block: 96000
        // samples in blocks of 17 end with a block of one sample.
        std::vector<int64_t> times;
        for (int done = 0; done < total; done += block)
        {
            run (std::min (block, total - done));
            // Offsets count from the start of their block. In blocks of 4096 the step at 6000 is
            // found in the second block at offset 1904, and 4096 + 1904 gives its place in the
            // song again.
            for (int off : stepOffsets (0))
                times.push_back (done + off);
        }
        return times;
    }
};

TEST_F (SequencerTest, StepLengthFollowsTheSpeed)
{
    // 120 bpm at 48 kHz: a beat is 24000 samples.
    struct Case { int speed; int spacing; int count; };
    // The spacings are a quarter, an eighth, two beats and a third of a beat. The count is how
    // many fit into the 48000 samples played, such as 48000 / 8000 = 6.
    const Case cases[] = { { 4, 6000, 8 }, { 6, 3000, 16 }, { 0, 48000, 1 }, { 3, 8000, 6 } };
    for (const auto& c : cases)
    {
        setChoice (0, tp::seqSpeed, c.speed, 7);
        // Starting again at beat 0 puts step 0 on offset 0, which the check of i x spacing needs.
        transport.ppq = 0.0;
        run (48000);
        const auto offsets = stepOffsets (0);
        ASSERT_EQ ((int) offsets.size(), c.count) << "speed " << c.speed;
        for (size_t i = 0; i < offsets.size(); ++i)
            EXPECT_EQ (offsets[i], (int) i * c.spacing);
    }
}

TEST_F (SequencerTest, EveryStepIsEmittedOnceWhateverTheBlockSize)
{
    // Sixteen steps of 6000 samples. Comparing whole lists catches a lost step, a doubled one and
    // a shifted one alike.
    std::vector<int64_t> expected;
    for (int64_t t = 0; t < 96000; t += 6000)
        expected.push_back (t);
    // Blocks of 3000, 1000 and 6000 put steps exactly on a block's first sample, where a step
    // could be counted in both blocks or in neither; 4096 and 17 put most of them inside a block.
    for (int block : { 3000, 1000, 4096, 6000, 17 })
    {
        transport.ppq = 0.0;
        // The song position has just jumped back, so state left from the end of the previous pass
        // must not reach this one.
        engine->reset();
        EXPECT_EQ (stepTimes (96000, block), expected) << "block " << block;
    }
}

TEST_F (SequencerTest, SwingDelaysOddStepsByHalfAStep)
{
    // Full swing moves an odd step by 3000 of its 6000 samples: step 1 from 6000 to 9000, step 3
    // from 18000 to 21000. Even steps stay.
    params.global[cv::gp::swing] = 1.0f;
    run (24000);
    EXPECT_EQ (stepOffsets (0), (std::vector<int> { 0, 9000, 12000, 21000 }));

    // Block boundaries neither move nor lose swung hits.
    transport.ppq = 0.0;
    engine->reset();
    // Step 1 belongs at 6000, in the first block of 8000, but its swung hit at 9000 lies in the
    // second. The clock has to find it there although the step's own start has passed.
    EXPECT_EQ (stepTimes (24000, 8000), (std::vector<int64_t> { 0, 9000, 12000, 21000 }));
}

TEST_F (SequencerTest, RatchetsAndChanceWorkPerStep)
{
    for (auto& s : pattern.tracks[0].steps)
    {
        s.retrig = 4;
        s.chance = 50;
    }
    // Sixteen beats are 64 steps, one counter each below.
    const auto times = stepTimes (24000 * 16, 512);
    ASSERT_FALSE (times.empty());
    std::vector<int> hitsPerStep (64, 0);
    for (auto t : times)
    {
        EXPECT_EQ (t % 1500, 0); // four hits a quarter of a step apart
        ++hitsPerStep[(size_t) (t / 6000)];
    }
    int played = 0;
    for (int n : hitsPerStep)
    {
        EXPECT_TRUE (n == 0 || n == 4) << n; // the whole step plays or not
        played += n == 4 ? 1 : 0;
    }
    // About 32 of 64 steps should play at a chance of 50. The bounds are wide, four standard
    // deviations of 4 steps to either side, so they catch a stuck roll and not an uneven one.
    EXPECT_GT (played, 16);
    EXPECT_LT (played, 48);

    // The same song position makes the same choice; another seed another one.
    transport.ppq = 0.0;
    // The block size differs from the first pass on purpose: the rolls must hang on the song
    // position and not on how many blocks or calls came before.
    EXPECT_EQ (stepTimes (24000 * 16, 1000), times);
    pattern.seed = 99;
    transport.ppq = 0.0;
    EXPECT_NE (stepTimes (24000 * 16, 512), times);
}

TEST_F (SequencerTest, ChanceRollsAreFixedBySeedTrackAndStep)
{
    // r = (mix32 (mix32 (t + 0x85EBCA77) ^ mix32 (k 0xC2B2AE3D + 17) ^ seed 0x9E3779B1) >> 8) / 2^24
    // for the absolute step k; the step plays when r x 100 < chance. Every chance up to 99
    // rolls; 100 plays without a roll.
    for (int t = 0; t < cv::kNumTracks; ++t)
        params.track[t][tp::seqLen] = 1.0f;
    // Adds up the skipped steps at chance 99 over both seeds and all tracks. With three tracks
    // that is 576 steps, of which about six should skip; none would mean the comparison never saw
    // a failed roll at 99.
    size_t skippedAt99 = 0;
    for (const int seed : { 1, 1234 })
        for (const int chance : { 50, 80, 7, 99, 1 })
        {
            SCOPED_TRACE (testing::Message() << "seed " << seed << ", chance " << chance);
            pattern.seed = seed;
            for (int t = 0; t < cv::kNumTracks; ++t)
                for (auto& s : pattern.tracks[t].steps)
                {
                    s.on = true;
                    s.chance = chance;
                }
            transport.ppq = 0.0;
            engine->reset();
            std::vector<int64_t> played[cv::kNumTracks];
            // The run goes on to step 96, past the 64 steps of the pattern, so the second round
            // tells the absolute step from the step's place in the pattern: rolls made from the
            // place would repeat steps 0 to 31.
            for (int done = 0; done < 6000 * 96; done += 1000)
            {
                run (1000);
                for (int t = 0; t < cv::kNumTracks; ++t)
                    for (int off : stepOffsets (t))
                        played[t].push_back ((done + off) / 6000);
            }
            for (int t = 0; t < cv::kNumTracks; ++t)
            {
                std::vector<int64_t> expected;
                for (int64_t k = 0; k < 96; ++k)
                {
                    // The products are meant to wrap at 32 bits, hence the unsigned casts before
                    // each multiplication.
                    const uint32_t key = mixBits ((uint32_t) t + 0x85EBCA77u) ^ mixBits ((uint32_t) k * 0xC2B2AE3Du + 17u)
                                         ^ (uint32_t) seed * 0x9E3779B1u;
                    if ((mixBits (key) >> 8) / 16777216.0 * 100.0 < chance)
                        expected.push_back (k);
                }
                EXPECT_EQ (played[t], expected) << "track " << t;
                if (chance == 99)
                    skippedAt99 += 96 - expected.size();
            }
        }
    EXPECT_GT (skippedAt99, 0u) << "a chance of 99 still rolls, and now and then skips";
}

TEST_F (SequencerTest, ConditionsCountPassesFromTheSongStart)
{
    // The length knob spans 1 to 64 steps, so 3 / 63 of its range is 1 + 3 = 4 steps.
    params.track[0][tp::seqLen] = 3.0f / 63.0f; // 4 steps: a pass is one beat
    for (auto& s : pattern.tracks[0].steps)
        s.cond = 1; // 1:2
    // Returns the song beats on which a pass plays. A pass has hits at 0, 6000, 12000 and 18000
    // samples; keeping the first one leaves one entry a pass. fromPpq must be a whole beat for
    // this.
    auto beatsWithSteps = [this] (double fromPpq)
    {
        transport.ppq = fromPpq;
        std::vector<int64_t> beats;
        for (auto t : stepTimes (24000 * 4, 4800))
            if (t % 24000 == 0)
                beats.push_back ((int64_t) fromPpq + t / 24000);
        return beats;
    };
    EXPECT_EQ (beatsWithSteps (0.0), (std::vector<int64_t> { 0, 2 }));
    // Started at beat 1, the first pass heard is the second of its pair and stays silent. Counting
    // from the start of playback would give 1 and 3 instead.
    EXPECT_EQ (beatsWithSteps (1.0), (std::vector<int64_t> { 2, 4 }));
}

TEST_F (SequencerTest, CurrentStepFollowsThePlayHeadAndStopsAtMinusOne)
{
    // Four steps a beat: 1.3 x 4 = 5.2, and the 256 samples, about 0.01 beat, do not leave step 5.
    transport.ppq = 1.3; // step 5 at 1X
    run (256);
    EXPECT_EQ (engine->reports[0].currentStep.load(), 5);
    transport.playing = false;
    run (256);
    EXPECT_EQ (engine->reports[0].currentStep.load(), -1);
    EXPECT_TRUE (stepOffsets (0).empty());
}

TEST_F (SequencerTest, IncomingEventsSortBeforeStepsWithNoteOffFirst)
{
    load (0, makeSample (48000, 1, 48000.0, [] (int, int) { return 0.1f; }));
    // The notes at offset 0 come in the wrong order, and the step at beat 0 shares their offset.
    // Releases have to come first, or an off could end a note that starts on the same sample. The
    // note at 500 lies beyond the block of 64.
    run (64, { note (0, 40), note (0, 41, 0, Event::AllNotesOff), note (0, 42, 0, Event::NoteOff), note (500, 43) });
    ASSERT_GE (engine->numEvents, 4);
    EXPECT_EQ (engine->events[0].type, Event::NoteOff);
    EXPECT_EQ (engine->events[1].type, Event::AllNotesOff);
    EXPECT_EQ (engine->events[2].type, Event::NoteOn);
    EXPECT_EQ (engine->events[3].type, Event::Step);
    EXPECT_EQ (engine->events[engine->numEvents - 1].offset, 63); // clamped into the block
}

TEST_F (SequencerTest, TheEventListHoldsAtMost1024IncomingAnd2048InAll)
{
    std::vector<Event> incoming;
    // 76 more than the list takes from outside. With the transport stopped no step can add to the
    // count.
    for (int i = 0; i < 1100; ++i)
        incoming.push_back (note (i, 40 + i % 20, i % 3));
    transport.playing = false;
    run (2048, incoming);
    EXPECT_EQ (engine->numEvents, 1024);

    // Eight hits a step at 2X on every step of all three tracks, over four seconds: far more
    // than the list holds. The step clock fills it to the last place and stops there.
    for (int t = 0; t < cv::kNumTracks; ++t)
    {
        setChoice (t, tp::seqSpeed, 6, 7);
        for (auto& s : pattern.tracks[t].steps)
        {
            s.on = true;
            s.retrig = 8;
        }
    }
    transport.playing = true;
    transport.ppq = 0.0;
    // At 2X a step is 3000 samples, so this is 64 steps x 8 hits x 3 tracks = 1536 hits for the
    // 1024 places the incoming events leave.
    run (192000, incoming);
    EXPECT_EQ (engine->numEvents, cv::kMaxEvents);
    int steps = 0;
    for (int i = 0; i < engine->numEvents; ++i)
        steps += engine->events[i].type == Event::Step ? 1 : 0;
    // The incoming events keep their 1024 places; the steps do not push them out.
    EXPECT_EQ (steps, cv::kMaxEvents - 1024);
}

struct TriggerTest : cv::test::EngineFixture
{
    TriggerTest()
    {
        // 48000 frames in 16 GRID slices of 3000 frames; the value tells the frame.
        load (0, makeSample (48000, 2, 48000.0, [] (int i, int) { return (float) i / 48000.0f; }));
        params.track[0][tp::hold] = 1.0f; // hold until released
    }

    // Counts voices that are fading out too, since they stay active until the fade ends.
    int activeVoices (int t = 0) const
    {
        int n = 0;
        for (const auto& v : engine->tracks[t].voices)
            n += v.active ? 1 : 0;
        return n;
    }
};

TEST_F (TriggerTest, KeysInSlicesModeMapNotesFromC1)
{
    struct Case { int note; bool plays; int slice; };
    const Case cases[] = { { 35, false, -1 }, { 36, true, 0 }, { 51, true, 15 }, { 52, false, -1 } };
    for (const auto& c : cases)
    {
        engine->reset();
        // A note outside the slices leaves the report alone, so without this note 52 could still
        // show slice 15 of the case before.
        engine->reports[0].lastSlice = -1;
        run (64, { note (0, c.note) });
        EXPECT_EQ (activeVoices() > 0, c.plays) << c.note;
        EXPECT_EQ (engine->reports[0].lastSlice.load(), c.slice) << c.note;
        if (c.plays)
        {
            const auto& v = engine->tracks[0].voices[0];
            EXPECT_DOUBLE_EQ (v.start, c.slice * 3000.0);
            EXPECT_DOUBLE_EQ (v.end, c.slice * 3000.0 + 3000.0);
            EXPECT_FALSE (v.gated); // a one-shot plays on after the key
        }
    }
}

TEST_F (TriggerTest, PitchKeysTransposeTheOffsetSlice)
{
    setChoice (0, tp::keys, 1, 2);
    // The slice knob counts from 0 over 64 places: 2 / 63 is slice 2, which starts at frame 6000.
    params.track[0][tp::slice] = 2.0f / 63.0f;
    // Note 60 plays at the original pitch, so 67 is 7 semitones up and the rate 2^(7/12), about
    // 1.498. The sample has the engine's rate, so no other factor enters.
    run (64, { note (0, 67) });
    const auto& v = engine->tracks[0].voices[0];
    EXPECT_TRUE (v.gated);
    EXPECT_FLOAT_EQ (v.semis, 7.0f);
    EXPECT_NEAR (v.rate, std::exp2 (7.0 / 12.0), 1e-5);
    EXPECT_DOUBLE_EQ (v.start, 6000.0);

    run (64, { note (10, 67, 0, Event::NoteOff) });
    // Stage 2 is the release.
    EXPECT_EQ (engine->tracks[0].voices[0].envStage, 2);
}

TEST_F (TriggerTest, MonoFadesEverySoundingVoiceAndPolyKeepsFive)
{
    run (64, { note (0, 36), note (10, 37) });
    // A negative fadeStep marks a voice on its way out; 0 means it is not fading.
    EXPECT_LT (engine->tracks[0].voices[0].fadeStep, 0.0f);
    EXPECT_EQ (engine->tracks[0].voices[1].fadeStep, 0.0f);
    // The fade began at sample 10 and had 54 samples of the first block, so another 144 surely
    // finish it.
    run (144); // 3 ms at 48 kHz
    EXPECT_FALSE (engine->tracks[0].voices[0].active);
    EXPECT_TRUE (engine->tracks[0].voices[1].active);

    engine->reset();
    setChoice (0, tp::voice, 1, 2);
    std::vector<Event> six;
    for (int i = 0; i < 6; ++i)
        six.push_back (note (i * 4, 36 + i));
    // The sixth note comes at sample 20, which leaves 12 samples of the 144 sample fade. The
    // oldest voice is therefore still active and the count is six, though five are kept.
    run (32, six);
    EXPECT_EQ (activeVoices(), 6);
    EXPECT_LT (engine->tracks[0].voices[0].fadeStep, 0.0f); // the oldest
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ (engine->tracks[0].voices[i].fadeStep, 0.0f);
}

TEST_F (TriggerTest, TransportStopReleasesEveryVoice)
{
    // The release comes from the change from playing to stopped, so a playing block has to run
    // first.
    transport.playing = true;
    run (64, { note (0, 36) });
    transport.playing = false;
    run (64);
    EXPECT_EQ (engine->tracks[0].voices[0].envStage, 2);
    EXPECT_EQ (engine->reports[0].currentStep.load(), -1);
}

TEST_F (TriggerTest, StepLocksHoldUntilTheNextTrigger)
{
    transport.playing = true;
    auto& step = pattern.tracks[0].steps[0];
    step.on = true;
    // Locks are stored by lock slot and not by parameter index, so the index goes through
    // lockSlotOf.
    step.writeLock (cv::lockSlotOf (tp::cutoff), 0.25f);
    run (64);
    EXPECT_FLOAT_EQ (engine->tracks[0].params[tp::cutoff], 0.25f);
    // Step 1 is 6000 samples away, so this block has no trigger and the lock must survive by
    // itself.
    run (64);
    EXPECT_FLOAT_EQ (engine->tracks[0].params[tp::cutoff], 0.25f);

    // A MIDI note drops the locks for its hit and after it.
    run (64, { note (0, 36) });
    EXPECT_FLOAT_EQ (engine->tracks[0].params[tp::cutoff], 1.0f);
}

TEST_F (TriggerTest, AReplacedSampleFadesOldVoicesAndSlicesTheNewOne)
{
    run (64, { note (0, 37) });
    const auto* old = engine->tracks[0].voices[0].sample;
    load (0, makeSample (1600, 1, 48000.0, [] (int, int) { return 0.2f; }));
    run (64, { note (32, 37) });
    EXPECT_LT (engine->tracks[0].voices[0].fadeStep, 0.0f);
    // The fading voice still reads the old sample, so that sample has to outlive the fade.
    EXPECT_EQ (engine->tracks[0].voices[0].sample, old);
    const auto& fresh = engine->tracks[0].voices[1];
    EXPECT_EQ (fresh.sample, slots[0].sample.load());
    EXPECT_DOUBLE_EQ (fresh.start, 100.0); // 1600 frames in 16 slices
    // Longer than the 144 samples of the fade, so the last voice on the old sample is gone.
    run (200);
    EXPECT_FALSE (engine->tracks[0].voices[0].active);
}

TEST_F (TriggerTest, VoiceSetUpFollowsTheKnobs)
{
    setChoice (0, tp::loop, 1, 3);
    params.track[0][tp::attack] = 1.0f;
    params.track[0][tp::vel] = 1.0f;
    Event e = note (0, 36);
    e.velocity = 127;
    // A block of one sample shows the voice almost as it was set up, with the attack barely begun.
    run (1, { e });
    const auto& v = engine->tracks[0].voices[0];
    EXPECT_DOUBLE_EQ (v.loopFade, 384.0); // min(3000 / 4, 8 ms of the sample)
    EXPECT_EQ (v.envStage, 0);
    EXPECT_NEAR (v.attackStep, 1.0 / 96000.0, 1e-12); // attack 1 takes 2 s
    EXPECT_FLOAT_EQ (v.velGain, 1.0f);
    EXPECT_FLOAT_EQ (engine->tracks[0].filterEnv, 1.0f);

    // Warp with the sample at the song tempo needs no stretch, unless the LFO bends the pitch.
    params.track[0][tp::warp] = 1.0f;
    slots[0].tempo = 120.0;
    // The first voice has not ended yet, so this note takes voice 1 and the next one voice 2.
    run (1, { note (0, 37) });
    EXPECT_FALSE (engine->tracks[0].voices[1].warp);
    setChoice (0, tp::lfoDest, 0, 14);
    params.track[0][tp::lfoDepth] = 1.0f;
    run (1, { note (0, 38) });
    EXPECT_TRUE (engine->tracks[0].voices[2].warp);
}

TEST_F (TriggerTest, SwitchesAreOnFromHalfTheirRange)
{
    // Two notes 8 samples apart; what the block leaves shows whether the switch was on.
    slots[0].tempo = 100.0; // off the song tempo, so WARP on means a stretch
    using Engine = cv::Engine;
    struct Case { const char* what; int index; std::function<bool (const Engine&)> isOn; };
    // Each entry reads one field that differs between on and off. For POLY it is the first voice's
    // fade: in MONO the second note makes it negative.
    const Case cases[] = {
        { "reverse", tp::reverse, [] (const Engine& e) { return e.tracks[0].voices[0].dir < 0; } },
        { "warp", tp::warp, [] (const Engine& e) { return e.tracks[0].voices[0].warp; } },
        { "keys on PITCH", tp::keys, [] (const Engine& e) { return e.tracks[0].voices[0].gated; } },
        { "voice POLY", tp::voice, [] (const Engine& e) { return e.tracks[0].voices[0].fadeStep == 0.0f; } },
        { "grain", tp::grain, [] (const Engine& e) { return e.tracks[0].voices[0].grain; } },
        { "mute", tp::mute, [] (const Engine& e) { return e.tracks[0].gainTargets[0] == 0.0f; } },
        { "LFO retrigger", tp::lfoTrig, [] (const Engine& e) { return e.tracks[0].lfoCycle > 0; } },
        // 48 samples of LFO: a 3/8 cycle at 120 BPM moves 0.00133, a free 1 Hz 0.001.
        { "LFO sync", tp::lfoSync, [] (const Engine& e) { return e.tracks[0].lfoPhase > 0.00117; } },
        { "slice mode HITS", tp::sliceMode, [] (const Engine& e) { return e.tracks[0].slicedMode == 1; } },
    };
    for (const auto& c : cases)
        for (const float value : { 0.4999f, 0.5f })
        {
            SCOPED_TRACE (testing::Message() << c.what << " at " << value);
            renew();
            // The knobs outlast renew, so they are put back after each value; otherwise one switch
            // would stay on during the next case.
            const auto saved = params;
            params.track[0][c.index] = value;
            run (64, { note (0, 36), note (8, 37) });
            EXPECT_EQ (c.isOn (*engine), value >= 0.5f);
            params = saved;
        }
}

TEST_F (TriggerTest, WarpStretchesOnlyWhenTempoOrPitchMove)
{
    // Within 0.0001 of the song tempo and 0.001 semitone of its own pitch a sample plays
    // unstretched even with WARP on.
    params.track[0][tp::warp] = 1.0f;
    // The ratio is the song tempo over the sample's. The cases lie just inside and just outside
    // each limit, in both directions for the outside ones.
    struct Case { double ratio; float semis; bool stretched; };
    for (const Case c : { Case { 1.0, 0.0f, false }, Case { 1.00009, 0.0f, false }, Case { 1.00011, 0.0f, true },
                          Case { 0.99989, 0.0f, true }, Case { 1.0, 0.0009f, false }, Case { 1.0, 0.0011f, true },
                          Case { 1.0, -0.0011f, true } })
    {
        SCOPED_TRACE (testing::Message() << "ratio " << c.ratio << ", " << c.semis << " semitones");
        renew();
        slots[0].tempo = 120.0 / c.ratio;
        // The middle of the knob is no transposition and its whole range 48 semitones, so 0.0011
        // semitone is about 0.000023 of the range. A float near 0.5 still resolves this.
        params.track[0][tp::pitch] = 0.5f + c.semis / 48.0f;
        run (1, { note (0, 36) });
        EXPECT_EQ (engine->tracks[0].voices[0].warp, c.stretched);
    }
}

TEST_F (TriggerTest, AWindowOfTwoFramesOrLessNeverStarts)
{
    struct Case { int frames; bool plays; };
    for (const Case c : { Case { 2, false }, Case { 3, true } })
    {
        renew();
        load (1, makeSample (c.frames, 1, 48000.0, [] (int, int) { return 0.5f; }));
        // One sample is enough to see whether a voice starts; a longer block could play three
        // frames to their end and show none.
        run (1, { note (0, 36, 1) });
        EXPECT_EQ (activeVoices (1) > 0, c.plays) << c.frames << " frames";
    }
}

TEST_F (TriggerTest, TheLoopSeamIsAQuarterOfTheWindowUpTo8Ms)
{
    // Slices of 3000 frames of a 48 kHz sample: 8 ms is 384 frames.
    setChoice (0, tp::loop, 1, 3);
    struct Case { float length; double window, fade; };
    // The limit takes over above 4 x 384 = 1536 frames: 0.52 of the slice is 1560 frames, whose
    // quarter of 390 is cut to 384, while 0.5 gives 1500 / 4 = 375.
    for (const Case c : { Case { 1.0f, 3000.0, 384.0 }, Case { 0.52f, 1560.0, 384.0 }, Case { 0.5f, 1500.0, 375.0 },
                          Case { 1.0f / 3.0f, 1000.0, 250.0 } })
    {
        SCOPED_TRACE (c.window);
        renew();
        params.track[0][tp::length] = c.length;
        run (1, { note (0, 36) });
        const auto& v = engine->tracks[0].voices[0];
        EXPECT_NEAR (v.end - v.start, c.window, 1e-3);
        EXPECT_NEAR (v.loopFade, c.fade, 1e-3);
    }
}

TEST_F (TriggerTest, AllNotesOffReleasesTheHeldVoicesOfEveryTrack)
{
    // MIDI controllers 120 and 123 arrive as one AllNotesOff for the channel's track; it
    // releases every track's held voices, gated or not, and leaves fading voices alone.
    for (int t = 1; t < 3; ++t)
    {
        load (t, makeSample (48000, 1, 48000.0, [] (int, int) { return 0.25f; }));
        params.track[t][tp::hold] = 1.0f;
        setChoice (t, tp::voice, 1, 2);
    }
    // In POLY the two notes of this track are both held, where MONO would already be fading the
    // first.
    setChoice (0, tp::voice, 1, 2);
    setChoice (2, tp::keys, 1, 2); // track 3's notes are gated
    for (int from : { 0, 1, 2 })
    {
        SCOPED_TRACE (from);
        engine->reset();
        run (64, { note (0, 36, 0), note (0, 37, 0), note (0, 36, 1), note (0, 60, 2) });
        // The loop below skips inactive voices, so without this check a track that never sounded
        // would pass.
        for (int t = 0; t < 3; ++t)
            ASSERT_GT (activeVoices (t), 0) << t;
        run (64, { note (10, 60, from, Event::AllNotesOff) });
        for (int t = 0; t < 3; ++t)
            for (const auto& v : engine->tracks[t].voices)
            {
                if (! v.active)
                    continue;
                EXPECT_EQ (v.envStage, 2) << "track " << t;
            }
    }
}

} // namespace
