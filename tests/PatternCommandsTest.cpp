/*
 * Exercises the pattern commands of the processor: clear, copy, paste, undo and the two dice.
 * Commands run on a live processor, and whole tracks are compared through integer snapshots taken
 * before and after. The dice are tested in two ways: statistically over many rolls, and draw by
 * draw against a generator written out here. The exact tests depend on the seed, which joins a
 * roll counter to the clock, so they control the clock and keep the counter in step with the
 * processor's.
 */
#include "BankHelpers.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

namespace tp = cv::tp;

// GoogleTest builds a new fixture for each test, so the undo state, clipboard and roll counter of
// one test never reach the next.
struct PatternCommandsTest : ::testing::Test
{
    std::unique_ptr<CorvaneProcessor> proc = std::make_unique<CorvaneProcessor>();
    // A reference into the live pattern, so writes through it are seen by the commands.
    cv::TrackPattern& track (int t) { return proc->pattern.tracks[t]; }

    // Freezes the clock the dice are seeded from. Rolls become repeatable, and only the roll
    // counter still separates one from the next.
    PatternCommandsTest() { proc->millis = [] { return 1000u; }; }

    // A compact fingerprint of a track's steps.
    std::vector<int> snapshot (int t)
    {
        std::vector<int> out;
        for (auto& s : track (t).steps)
        {
            // These fields and the locks below are everything a comparison sees; anything else a
            // track holds is not covered.
            out.insert (out.end(), { s.on ? 1 : 0, s.slice.load(), s.vel.load(), s.chance.load(), s.cond.load(),
                                     s.retrig.load(), (int) s.lockMask.load() });
            // An unset lock is NaN, which never equals itself, so it is mapped to -1 to keep two
            // equal tracks comparable. Set locks become thousandths: 0.3 turns into 300.
            for (auto& l : s.locks)
                out.push_back (std::isnan (l.load()) ? -1 : (int) std::lround (l.load() * 1000.0f));
        }
        return out;
    }

    // Puts four recognisable hits inside the default length of 16. The values are chosen so that a
    // roll cannot produce them itself.
    void someSteps (int t)
    {
        for (int i : { 0, 3, 6, 12 })
        {
            auto& s = track (t).steps[i];
            s.on = true;
            // Below the softest velocity a roll can give, which is 55, so a 42 found after a roll
            // means the step was not rerolled.
            s.vel = 42;
            s.cond = 4;
            // The dice write only locks 0 and 3, so anything left in lock 8 afterwards is an old
            // lock.
            s.writeLock (8, 0.3f);
        }
    }
};

// Undo exchanges the track with its stored state, so a second undo brings the clear back instead
// of going further into the past.
TEST_F (PatternCommandsTest, ClearAndUndoAlternate)
{
    someSteps (1);
    const auto before = snapshot (1);
    // Any value but -1 will do; it makes the reset by clearTrack visible.
    proc->presetIndex = 3;
    proc->clearTrack (1);
    EXPECT_EQ (proc->presetIndex, -1);
    cv::TrackPattern cleared;
    cleared.clear();
    EXPECT_FALSE (track (1).steps[3].on);
    // A cleared step points at the slice with its own number, not at slice 0.
    EXPECT_EQ (track (1).steps[3].slice.load(), 3);
    EXPECT_EQ (track (1).steps[3].lockMask.load(), 0u);

    EXPECT_TRUE (proc->undoTrack (1));
    EXPECT_EQ (snapshot (1), before);
    EXPECT_TRUE (proc->undoTrack (1));
    EXPECT_FALSE (track (1).steps[3].on);
    EXPECT_FALSE (proc->undoTrack (2)); // nothing to undo there
}

// Pasting reports false while nothing has been copied, and a paste can be undone like a clear.
TEST_F (PatternCommandsTest, CopyPasteAndUndo)
{
    EXPECT_FALSE (proc->pasteTrack (2));
    someSteps (0);
    proc->copyTrack (0);
    // Makes the target differ from both an empty track and the source, so the undo has something
    // particular to restore.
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
    // Gives 1600 samples each for the beats and the eighths and 3200 for the odd steps, enough for
    // the tolerances at the end.
    const int rolls = 400;
    for (int r = 0; r < rolls; ++r)
    {
        // Needed before each roll: on a track that already has hits the dice would keep the rhythm
        // and the density would not be rolled again.
        proc->clearTrack (0);
        proc->dice (0);
        for (int i = 0; i < cv::kNumSteps; ++i)
        {
            auto& s = track (0).steps[i];
            // The pattern length is at its default of 16, and a roll must stop there.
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
                // Soft hits reach 55 to 79 and normal ones 85 to 114, so the two bands together
                // stay below 115.
                EXPECT_LE (s.vel.load(), 114);
                EXPECT_LE (s.retrig.load(), 4);
                // A lowered chance moves in steps of 5 from 50 up to 75.
                EXPECT_TRUE (s.chance.load() == 100 || (s.chance.load() >= 50 && s.chance.load() <= 75));
            }
            EXPECT_GE (s.slice.load(), 0);
            EXPECT_LT (s.slice.load(), 16);
            // 0x9 is bits 0 and 3. Lock numbers are their own numbering and not the tp rows.
            EXPECT_EQ (s.lockMask.load() & ~0x9u, 0u); // only reverse and pitch locks
            reversed += (s.lockMask.load() >> 3) & 1u;
            if (s.lockMask.load() & 1u)
            {
                ++octave;
                // On pitch's 48-semitone range these positions are an octave below and above the
                // centre.
                const float v = s.locks[0].load();
                EXPECT_TRUE (v == 0.25f || v == 0.75f);
            }
        }
    }
    // Four beats per roll are the denominator here, as are four eighths, while the odd steps
    // number eight.
    EXPECT_NEAR (onBeat / (4.0 * rolls), 0.85, 0.05);
    EXPECT_NEAR (eighth / (4.0 * rolls), 0.45, 0.05);
    EXPECT_NEAR (odd / (8.0 * rolls), 0.3, 0.05);
    // Locks are rolled only for steps that sound, so the rate is taken over hits and not over all
    // steps.
    EXPECT_NEAR (reversed / (double) hits, 0.08, 0.03);
    EXPECT_NEAR (octave / (double) hits, 0.05, 0.03);
}

// With hits already on the track, the dice leave the on/off pattern alone and reroll what each hit
// plays.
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

// The clock stands still, so the difference has to come from the counter. The clear in between
// makes the second roll choose a rhythm too.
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
        // Switched off before each roll, so every pass proves that the roll itself turns it on.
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
        // Three separate bands: frozen at exactly 0.5, forwards above it, backwards below. The
        // gaps around the centre keep a moving scan from being nearly still.
        EXPECT_TRUE (scan == 0.5f || (scan >= 0.57f && scan <= 0.88f) || (scan >= 0.22f && scan <= 0.43f)) << scan;
    }
    EXPECT_EQ (snapshot (2), pattern);
    // The grain dice touch parameters only, so they must not create an undo step for the pattern.
    EXPECT_FALSE (proc->undoValid[2]);
}

// The dice's generator written out from its definition: x <- x 0x5DEECE66D + 11 (mod 2^64),
// a draw is bits 16..47 of the new state.
struct Draws
{
    // The full 64-bit state; unsigned overflow provides the mod 2^64.
    uint64_t x;

    uint32_t next() { return (uint32_t) ((x = x * 0x5DEECE66DULL + 11u) >> 16); }
    // The draw next() would return, without advancing the state.
    uint32_t peek() const { return (uint32_t) ((x * 0x5DEECE66DULL + 11u) >> 16); }
    // Scales to 0..1 and caps just below 1, since the largest draws would otherwise exceed
    // 0.9999999.
    static double unit (uint32_t d) { return std::min (d / 4294967296.0, 0.9999999); }
    // Scales instead of taking a remainder: half of the 32-bit range with n = 25 gives 12, and the
    // result stays within 0 to n - 1.
    static int below (uint32_t d, int n) { return (int) ((double) d * n / 4294967296.0); }
};

// What one dice roll writes into the first len steps, by the roll's rules.
struct RolledStep
{
    bool on = false;
    int slice = 0, vel = 100, chance = 100, retrig = 1;
    uint32_t lockMask = 0;
    float pitchLock = 0.0f;
};

// Replays one roll. The number of draws depends on the branches taken, so an added, missing or
// reordered draw shifts every later step.
std::vector<RolledStep> referenceDice (uint64_t state, const std::vector<bool>& wasOn, int slices)
{
    Draws r { state };
    const int len = (int) wasOn.size();
    // One hit anywhere keeps the whole rhythm, and then no step spends a draw on being on or off.
    bool keep = false;
    for (bool on : wasOn)
        keep = keep || on;
    std::vector<RolledStep> out ((size_t) len);
    for (int i = 0; i < len; ++i)
    {
        auto& s = out[(size_t) i];
        s.on = wasOn[(size_t) i];
        if (! keep)
            s.on = Draws::unit (r.next()) < (i % 4 == 0 ? 0.85 : i % 2 == 1 ? 0.3 : 0.45);
        // A silent step takes no further draws.
        if (! s.on)
            continue;
        if (Draws::unit (r.next()) < 0.7)
            s.slice = i % slices;
        else
            s.slice = Draws::below (r.next(), slices);
        // Drawn before the branch: on a beat it sets the velocity, elsewhere it decides whether
        // the hit is soft.
        const uint32_t a = r.next();
        if (i % 4 != 0)
        {
            const bool soft = Draws::unit (a) < 0.25;
            s.vel = soft ? 55 + Draws::below (r.next(), 25) : 85 + Draws::below (r.next(), 30);
            s.retrig = Draws::unit (r.next()) < 0.12 ? 2 + Draws::below (r.next(), 3) : 1;
            s.chance = Draws::unit (r.next()) < 0.1 ? 50 + 5 * Draws::below (r.next(), 6) : 100;
        }
        else
        {
            s.vel = 110 + Draws::below (a, 18);
        }
        // Peeking and then drawing consumes one value in total, the same as a single next().
        if (Draws::unit (r.peek()) < 0.08)
            s.lockMask |= 1u << 3;
        r.next();
        if (Draws::unit (r.next()) < 0.05)
        {
            r.next();
            s.lockMask |= 1u;
            // Reads the octave direction from bit 46 of the state, which is bit 30 of the draw
            // just taken.
            s.pitchLock = (r.x >> 46) & 1u ? 0.75f : 0.25f;
        }
    }
    return out;
}

TEST_F (PatternCommandsTest, DiceRollsFollowTheirGeneratorExactly)
{
    // Seed counter x 7919 + milliseconds; a few rolls on an empty track, each followed by a
    // roll over the rhythm it made.
    ASSERT_TRUE (cv::test::pumpUntil ([this] { return proc->bank.idle(); })); // the kit's samples, sliced
    int32_t bounds[cv::kMaxSlices + 1];
    const int slices = proc->slicesFor (0, bounds);
    ASSERT_GE (slices, 2);
    // Follows the processor's own roll count, which is raised before it is used: the first seed is
    // 1 x 7919 + 1000 = 8919.
    uint64_t counter = 0;
    int octaves = 0, reverses = 0, ratchets = 0, chances = 0;
    for (const uint32_t ms : { 1000u, 4242u, 77777u, 123456u, 9u, 31337u, 500000u, 2u })
    {
        proc->millis = [ms] { return ms; };
        for (const bool overHits : { false, true })
        {
            SCOPED_TRACE (testing::Message() << ms << (overHits ? ", over its hits" : ", on an empty track"));
            if (! overHits)
                proc->clearTrack (0);
            // Recorded before the roll, because the reference needs the rhythm the dice started
            // from.
            std::vector<bool> wasOn;
            for (int i = 0; i < 16; ++i)
                wasOn.push_back (track (0).steps[i].on);
            track (0).steps[5].cond = 3;
            proc->dice (0);
            // Each dice call needs exactly one increment here, or all later seeds drift apart.
            const auto want = referenceDice (++counter * 7919u + ms, wasOn, slices);
            for (int i = 0; i < 16; ++i)
            {
                auto& s = track (0).steps[i];
                const auto& w = want[(size_t) i];
                ASSERT_EQ ((bool) s.on, w.on) << i;
                if (! w.on)
                    continue;
                EXPECT_EQ (s.slice.load(), w.slice) << i;
                EXPECT_EQ (s.vel.load(), w.vel) << i;
                EXPECT_EQ (s.chance.load(), w.chance) << i;
                EXPECT_EQ (s.retrig.load(), w.retrig) << i;
                EXPECT_EQ (s.lockMask.load(), w.lockMask) << i;
                if ((w.lockMask & 1u) != 0)
                {
                    EXPECT_EQ (s.locks[0].load(), w.pitchLock) << i;
                }
                octaves += (int) (w.lockMask & 1u);
                reverses += (int) ((w.lockMask >> 3) & 1u);
                ratchets += w.retrig > 1 ? 1 : 0;
                chances += w.chance < 100 ? 1 : 0;
            }
            EXPECT_EQ (track (0).steps[5].cond.load(), 3); // the condition stays
        }
    }
    // The rolls above reach every branch.
    EXPECT_GT (octaves, 0);
    // Without these counts a rare branch could go unvisited and the comparison would say nothing
    // about it.
    EXPECT_GT (reverses, 0);
    EXPECT_GT (ratchets, 0);
    EXPECT_GT (chances, 0);
}

TEST_F (PatternCommandsTest, GrainRollsFollowTheirGeneratorExactly)
{
    // Seed counter x 104729 + milliseconds, the draws in the order the roll takes them.
    proc->diceCounter = 10;
    int branches[4] {};
    for (const uint32_t ms : { 1000u, 4242u, 77777u, 123456u, 9u, 31337u, 500000u, 2u, 65536u, 808u })
    {
        SCOPED_TRACE (ms);
        proc->millis = [ms] { return ms; };
        // Built before the roll, which moves the counter on; the first seed is 11 x 104729 + 1000.
        Draws r { (uint64_t) (proc->diceCounter + 1) * 104729u + ms };
        proc->diceGrain (1);

        const double h = Draws::unit (r.next());
        double scan = 0.5;
        // A frozen scan takes no second draw, so the draws after it come one earlier.
        if (h >= 0.3)
        {
            const double m = Draws::unit (r.next());
            scan = h < 0.6 ? 0.57 + 0.13 * m : h < 0.8 ? 0.8 + 0.08 * m : 0.22 + 0.21 * m;
        }
        ++branches[h < 0.3 ? 0 : h < 0.6 ? 1 : h < 0.8 ? 2 : 3];
        // Taken here but used only further down, where it picks the detune range.
        const double d = Draws::unit (r.peek());
        r.next();
        const double size = 0.3 + 0.55 * Draws::unit (r.next());
        const double density = 0.35 + 0.5 * Draws::unit (r.next());
        // The two initialisers run from left to right, so a gets the earlier draw.
        const double a = Draws::unit (r.next()), b = Draws::unit (r.next());
        const double spray = a < 0.3 ? 0.1 * b : 0.15 + 0.55 * b;
        double detune = 0.0;
        if (d >= 0.5)
        {
            const double w = Draws::unit (r.next());
            detune = d < 0.8 ? 0.05 + 0.15 * w : 0.25 + 0.25 * w;
        }
        const double spread = 0.2 + 0.7 * Draws::unit (r.next());
        const double c = Draws::unit (r.next());
        const double shape = c < 0.3 ? 0.5 : 0.2 + 0.6 * Draws::unit (r.next());

        auto value = [this] (int i) { return proc->trackParams[1][i]->getValue(); };
        EXPECT_EQ (value (tp::grain), 1.0f);
        // The reference works in double and the parameters hold floats, hence a tolerance.
        EXPECT_NEAR (value (tp::grSize), size, 1e-6);
        EXPECT_NEAR (value (tp::grDensity), density, 1e-6);
        EXPECT_NEAR (value (tp::grSpray), spray, 1e-6);
        EXPECT_NEAR (value (tp::grScan), scan, 1e-6);
        EXPECT_NEAR (value (tp::grDetune), detune, 1e-6);
        EXPECT_NEAR (value (tp::grSpread), spread, 1e-6);
        EXPECT_NEAR (value (tp::grShape), shape, 1e-6);
    }
    for (int n : branches)
        EXPECT_GT (n, 0) << "every scan branch is rolled";
}

} // namespace
