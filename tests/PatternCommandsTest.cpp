#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

namespace tp = cv::tp;

struct PatternCommandsTest : ::testing::Test
{
    std::unique_ptr<CorvaneProcessor> proc = std::make_unique<CorvaneProcessor>();
    cv::TrackPattern& track (int t) { return proc->pattern.tracks[t]; }

    PatternCommandsTest() { proc->millis = [] { return 1000u; }; }

    // A compact fingerprint of a track's steps.
    std::vector<int> snapshot (int t)
    {
        std::vector<int> out;
        for (auto& s : track (t).steps)
        {
            out.insert (out.end(), { s.on ? 1 : 0, s.slice.load(), s.vel.load(), s.chance.load(), s.cond.load(),
                                     s.retrig.load(), (int) s.lockMask.load() });
            for (auto& l : s.locks)
                out.push_back (std::isnan (l.load()) ? -1 : (int) std::lround (l.load() * 1000.0f));
        }
        return out;
    }

    void someSteps (int t)
    {
        for (int i : { 0, 3, 6, 12 })
        {
            auto& s = track (t).steps[i];
            s.on = true;
            s.vel = 42;
            s.cond = 4;
            s.writeLock (8, 0.3f);
        }
    }
};

TEST_F (PatternCommandsTest, ClearAndUndoAlternate)
{
    someSteps (1);
    const auto before = snapshot (1);
    proc->presetIndex = 3;
    proc->clearTrack (1);
    EXPECT_EQ (proc->presetIndex, -1);
    cv::TrackPattern cleared;
    cleared.clear();
    EXPECT_FALSE (track (1).steps[3].on);
    EXPECT_EQ (track (1).steps[3].slice.load(), 3);
    EXPECT_EQ (track (1).steps[3].lockMask.load(), 0u);

    EXPECT_TRUE (proc->undoTrack (1));
    EXPECT_EQ (snapshot (1), before);
    EXPECT_TRUE (proc->undoTrack (1));
    EXPECT_FALSE (track (1).steps[3].on);
    EXPECT_FALSE (proc->undoTrack (2)); // nothing to undo there
}

TEST_F (PatternCommandsTest, CopyPasteAndUndo)
{
    EXPECT_FALSE (proc->pasteTrack (2));
    someSteps (0);
    proc->copyTrack (0);
    track (2).steps[9].on = true;
    const auto target = snapshot (2);
    EXPECT_TRUE (proc->pasteTrack (2));
    EXPECT_EQ (snapshot (2), snapshot (0));
    EXPECT_TRUE (proc->undoTrack (2));
    EXPECT_EQ (snapshot (2), target);
}

TEST_F (PatternCommandsTest, DiceOnAnEmptyTrackMakesAMusicalRhythm)
{
    // Many rolls: the downbeats hit far more often than the odd sixteenths.
    int onBeat = 0, eighth = 0, odd = 0, reversed = 0, octave = 0, hits = 0;
    const int rolls = 400;
    for (int r = 0; r < rolls; ++r)
    {
        proc->clearTrack (0);
        proc->dice (0);
        for (int i = 0; i < cv::kNumSteps; ++i)
        {
            auto& s = track (0).steps[i];
            if (i >= 16)
            {
                ASSERT_FALSE (s.on) << "steps beyond the length stay untouched";
                continue;
            }
            if (! s.on)
                continue;
            ++hits;
            (i % 4 == 0 ? onBeat : i % 2 == 1 ? odd : eighth)++;
            if (i % 4 == 0)
            {
                EXPECT_GE (s.vel.load(), 110);
                EXPECT_EQ (s.retrig.load(), 1);
                EXPECT_EQ (s.chance.load(), 100);
            }
            else
            {
                EXPECT_GE (s.vel.load(), 55);
                EXPECT_LE (s.vel.load(), 114);
                EXPECT_LE (s.retrig.load(), 4);
                EXPECT_TRUE (s.chance.load() == 100 || (s.chance.load() >= 50 && s.chance.load() <= 75));
            }
            EXPECT_GE (s.slice.load(), 0);
            EXPECT_LT (s.slice.load(), 16);
            EXPECT_EQ (s.lockMask.load() & ~0x9u, 0u); // only reverse and pitch locks
            reversed += (s.lockMask.load() >> 3) & 1u;
            if (s.lockMask.load() & 1u)
            {
                ++octave;
                const float v = s.locks[0].load();
                EXPECT_TRUE (v == 0.25f || v == 0.75f);
            }
        }
    }
    EXPECT_NEAR (onBeat / (4.0 * rolls), 0.85, 0.05);
    EXPECT_NEAR (eighth / (4.0 * rolls), 0.45, 0.05);
    EXPECT_NEAR (odd / (8.0 * rolls), 0.3, 0.05);
    EXPECT_NEAR (reversed / (double) hits, 0.08, 0.03);
    EXPECT_NEAR (octave / (double) hits, 0.05, 0.03);
}

TEST_F (PatternCommandsTest, DiceKeepsAnExistingRhythmAndRerollsItsHits)
{
    someSteps (0);
    track (0).steps[20].on = true; // beyond the length of 16
    proc->dice (0);
    for (int i = 0; i < 16; ++i)
    {
        auto& s = track (0).steps[i];
        const bool wasOn = i == 0 || i == 3 || i == 6 || i == 12;
        EXPECT_EQ ((bool) s.on, wasOn) << i;
        if (wasOn)
        {
            EXPECT_NE (s.vel.load(), 42);
            EXPECT_EQ (s.cond.load(), 4);                    // the condition stays
            EXPECT_EQ ((s.lockMask.load() >> 8) & 1u, 0u);   // old locks are gone
            EXPECT_TRUE (std::isnan (s.locks[8].load()));
        }
    }
    EXPECT_TRUE (track (0).steps[20].on);
    EXPECT_EQ (proc->presetIndex, -1);
}

TEST_F (PatternCommandsTest, TwoRollsInTheSameMillisecondDiffer)
{
    proc->dice (0);
    const auto first = snapshot (0);
    proc->clearTrack (0);
    proc->dice (0);
    EXPECT_NE (snapshot (0), first);
}

TEST_F (PatternCommandsTest, DiceGrainTurnsGrainOnWithPlayableSettings)
{
    someSteps (2);
    const auto pattern = snapshot (2);
    for (int r = 0; r < 50; ++r)
    {
        proc->trackParams[2][tp::grain]->setValueNotifyingHost (0.0f);
        proc->diceGrain (2);
        auto value = [this] (int i) { return proc->trackParams[2][i]->getValue(); };
        EXPECT_EQ (value (tp::grain), 1.0f);
        EXPECT_GE (value (tp::grSize), 0.3f);
        EXPECT_LE (value (tp::grSize), 0.85f);
        EXPECT_GE (value (tp::grDensity), 0.35f);
        EXPECT_LE (value (tp::grDensity), 0.85f);
        EXPECT_LE (value (tp::grSpray), 0.7f);
        EXPECT_LE (value (tp::grDetune), 0.5f);
        EXPECT_GE (value (tp::grSpread), 0.2f);
        const float scan = value (tp::grScan);
        EXPECT_TRUE (scan == 0.5f || (scan >= 0.57f && scan <= 0.88f) || (scan >= 0.22f && scan <= 0.43f)) << scan;
    }
    EXPECT_EQ (snapshot (2), pattern);
    EXPECT_FALSE (proc->undoValid[2]);
}

} // namespace
