/*
 * Writes the built-in presets as small functions that load samples, set parameters and switch
 * steps on. buildPreset picks one from kPresets and hands it a Kit wrapped round the caller's
 * target. Kit sends samples and parameters through the target's virtual calls, while steps and
 * scene B values go straight into its pattern and scenes, so those pointers must be set
 * beforehand. Steps are filled in through a Hit, whose setters chain. Nothing is reset here:
 * whatever a kit leaves out keeps the value the target came with, and a second write to a step
 * adds to the first.
 */
#include "plugin/FactoryKits.h"

#include "engine/Pattern.h"
#include "engine/ParamTable.h"

#include <algorithm>
#include <cmath>

namespace cv
{

namespace
{

// One step being written: chained setters for the fields that differ from a cleared step.
class Hit
{
public:
    // Holds a reference to the live step, so each setter takes effect at once; there is no final
    // commit.
    explicit Hit (Step& s) : target (s) {}

    Hit& slice (int n)
    {
        target.slice.store (n);
        return *this;
    }
    Hit& vel (int v)
    {
        target.vel.store (v);
        return *this;
    }
    Hit& chance (int percent)
    {
        target.chance.store (percent);
        return *this;
    }
    // Plays on pass a of every b (the pair must be one of kConditions).
    Hit& cond (int a, int b)
    {
        // The step stores an index into kConditions, not the pair. A pair that is not in the table
        // matches nothing and leaves the step's condition as it was, with no error.
        for (int c = 0; c < kNumConditions; ++c)
            if (kConditions[c].a == a && kConditions[c].b == b)
                target.cond.store (c);
        return *this;
    }
    Hit& retrig (int hits)
    {
        target.retrig.store (hits);
        return *this;
    }
    // A lock of a track parameter (kTrack row), normalised.
    Hit& lock (int param, float value)
    {
        // Locks live in slots of their own numbering, so the parameter row is translated first.
        // The value uses the same 0 to 1 scale as Kit::set, which is why semis() and kOn serve for
        // both.
        target.writeLock (lockSlotOf (param), value);
        return *this;
    }

private:
    Step& target;
};

// Normalised values of the integer and choice rows, and of the semitone scale.
constexpr float count (int n) { return float (n - 1) / 63.0f; } // slices, seqLen: 1..64
// Choice n, counted from 0, of a list of `items`: the last choice lands on 1. item (2, 7) is 2 / 6
// = 0.333, which reads back as round (0.333 * 6) = 2. `items` must be at least 2.
constexpr float item (int n, int items) { return float (n) / float (items - 1); }
// Covers -24 to +24 semitones with no shift at 0.5: semis (-5) is 19 / 48 = 0.396 and semis (7) is
// 31 / 48 = 0.646.
constexpr float semis (int s) { return float (s + 24) / 48.0f; }

constexpr float kOn = 1.0f;
constexpr float kHits = 1.0f;              // sliceMode GRID|HITS
constexpr float kPitchKeys = 1.0f;         // keys SLICES|PITCH
constexpr float kLoop = item (1, 3);       // loop OFF|LOOP|PING
constexpr float kPing = item (2, 3);
constexpr float kTri = item (1, 7);        // lfoShape SINE|TRI|SAW|RAMP|SQUARE|RANDOM|SMOOTH
constexpr float kSmooth = item (6, 7);
constexpr float kToStart = item (1, 14);   // lfoDest PITCH|START|...|PAN (8)|...
constexpr float kToPan = item (8, 14);
// 2 / 6 picks the third speed, where a step lasts half a beat, so a sixteen-step pattern spans two
// bars of 4/4 instead of one.
constexpr float kHalfSpeed = item (2, 7);  // seqSpeed 1/8X|1/4X|1/2X|...

// The time curves are cubic: a time is written as the cube root of its place on the curve.
float cube (float x) { return std::cbrt (x); }

// Zero-based, as the target's calls and the pattern's track array expect.
constexpr int T1 = 0, T2 = 1, T3 = 2;

} // namespace

// The shorthand kits are written in. Tracks are indices 0..2.
class Kit
{
public:
    // Keeps only a reference: the target has to outlive the kit, which buildPreset ensures by
    // making the kit for a single call.
    explicit Kit (PresetTarget& t) : target (t) {}

    // Every kit calls this first and names a sample for all three tracks, so no track keeps the
    // sample of the preset before.
    void samples (const char* first, const char* second, const char* third)
    {
        target.sample (T1, first);
        target.sample (T2, second);
        target.sample (T3, third);
    }

    void set (int track, int index, float value) { target.setTrack (track, index, value); }
    void global (int index, float value) { target.setGlobal (index, value); }

    // Switches a step on and hands it over for its other fields.
    Hit on (int track, int step)
    {
        // Neither index is checked, so a kit must stay inside the pattern's arrays. The step is
        // not cleared: calling this again for the same step keeps its earlier slice, velocity and
        // locks, and the kits use that to lay down a plain run and then alter single steps.
        auto& s = target.pattern->tracks[track].steps[step];
        s.on.store (true);
        return Hit (s);
    }

    // Steps 0..n-1 on, each playing its own slice.
    void run (int track, int n)
    {
        // Only the on flag is written. The slice stays at its cleared value, which is what makes
        // step i follow slice i.
        for (int i = 0; i < n; ++i)
            on (track, i);
    }

    // A track parameter held by scene B; it must be one a scene can hold.
    void sceneB (int track, int param, float value)
    {
        // Scene values are stored by slot rather than by parameter row, so both tables are
        // searched for the row: the ordinary track parameters here, the grain ones below. A
        // parameter found in neither is dropped silently.
        for (int j = 0; j < kSceneTrackParamCount; ++j)
            if (kSceneTrackParams[j] == param)
                storeSceneValue (target.scenes->b[sceneTrackSlot (track, j)], value);
        for (int g = 0; g < kSceneGrainCount; ++g)
            if (kSceneGrainParams[g] == param)
                storeSceneValue (target.scenes->b[sceneGrainSlot (track, g)], value);
    }

    void sceneBGlobal (int param, float value)
    {
        // The global slots sit together in the same array from kSceneGlobalBase on, in the order
        // of kSceneGlobalParams. A parameter missing from that table stores nothing.
        for (int g = 0; g < kSceneGlobalCount; ++g)
            if (kSceneGlobalParams[g] == param)
                storeSceneValue (target.scenes->b[kSceneGlobalBase + g], value);
    }

    // Common track set-ups.
    void warped (int track) { set (track, tp::warp, kOn); }
    void pulseHits (int track) // the bass pulse cut at its eight strongest hits
    {
        // count (8) is 7 / 63 = 0.111. The slice numbers that kits give on such a track therefore
        // run from 0 to 7.
        set (track, tp::slices, count (8));
        set (track, tp::sliceMode, kHits);
        set (track, tp::warp, kOn);
    }

private:
    PresetTarget& target;
};

namespace
{

// The pulse's usual figure on eight hits.
void pulseFigure (Kit& k, int t)
{
    // Steps 0 and 3 play their own slices; the later ones name a slice because their step number
    // is past the eight there are. The last step is 10, so the figure also fits a twelve-step
    // pattern.
    k.on (t, 0);
    k.on (t, 3);
    k.on (t, 5).slice (0);
    k.on (t, 8).slice (3);
    k.on (t, 10).slice (0);
}

// The break's usual kick-and-snare figure.
void breakFigure (Kit& k, int t)
{
    // Steps 4, 10 and 12 play their own slices; step 7 goes back to slice 0 to repeat the opening
    // hit.
    k.on (t, 0).vel (110);
    k.on (t, 4).vel (105);
    k.on (t, 7).slice (0).vel (110);
    k.on (t, 10).vel (110);
    k.on (t, 12).vel (105);
}

// Loads samples and sets up the tracks but switches no step on, so the pattern stays as empty as
// it arrived.
void init (Kit& k)
{
    k.samples ("break", "pulse", "hats");
    k.warped (T1);
    k.pulseHits (T2);
    k.warped (T3);
}

void loopsInOrder (Kit& k)
{
    k.samples ("break", "pulse", "hats");

    // Slice count and pattern length are raised to 32 together, giving the run below one step for
    // each slice. With the length left shorter, the later steps would be written but not reached.
    k.set (T1, tp::slices, count (32));
    k.warped (T1);
    k.set (T1, tp::seqLen, count (32));
    k.warped (T2);
    k.set (T2, tp::level, 0.72f);
    k.warped (T3);
    k.set (T3, tp::level, 0.62f);

    k.run (T1, 32);
    k.run (T2, 16);
    k.run (T3, 16);
}

// A straight run of the break with single steps rewritten on top. The run has to come first only
// for readability of the figure: the later calls change just the fields they name, so step 11
// still plays its own slice, now reversed.
void breakCut (Kit& k)
{
    k.samples ("break", "pulse", "hats");

    k.warped (T1);
    k.pulseHits (T2);
    k.set (T2, tp::level, 0.7f);
    k.warped (T3);
    k.set (T3, tp::level, 0.66f);
    k.global (gp::swing, 0.25f);

    k.run (T1, 16);
    k.on (T1, 6).slice (2);
    k.on (T1, 7).slice (3).retrig (2);
    k.on (T1, 11).lock (tp::reverse, kOn);
    k.on (T1, 12).slice (4);
    k.on (T1, 14).lock (tp::pitch, semis (-5));
    k.on (T1, 15).slice (12).vel (80).retrig (3);

    k.on (T2, 2).slice (0);
    k.on (T2, 6).slice (1);
    k.on (T2, 10).slice (2);
    k.on (T2, 13).slice (3);

    // Hats on the first, third and fourth step of each beat, the last one softer: 0, 2 and 3, then
    // 4, 6 and 7, and so on to 15.
    for (int beat = 0; beat < 16; beat += 4)
    {
        k.on (T3, beat).vel (90);
        k.on (T3, beat + 2).vel (90);
        k.on (T3, beat + 3).vel (60);
    }
}

void ratchetRolls (Kit& k)
{
    k.samples ("break", "pulse", "hats");

    k.warped (T1);
    k.set (T1, tp::drive, 0.25f);
    k.set (T1, tp::reverb, 0.2f);
    k.pulseHits (T2);
    k.warped (T3);
    k.set (T3, tp::level, 0.6f);

    k.run (T1, 16);
    // The step before each of beats two to four becomes a soft four-hit roll, and the step after
    // each of those beats' first gets a 60 percent chance of sounding.
    for (int s : { 3, 7, 11 })
        k.on (T1, s).vel (70).retrig (4);
    for (int s : { 5, 9, 13 })
        k.on (T1, s).chance (60);
    k.on (T1, 14).vel (60).retrig (8).lock (tp::pitch, semis (7));

    // The second step of each beat (1, 5, 9, 13) plays twice, the others once.
    for (int s = 0; s < 16; ++s)
        k.on (T3, s).vel (80).retrig (s % 4 == 1 ? 2 : 1);
}

void dubStabs (Kit& k)
{
    k.samples ("break", "stab", "hats");

    k.set (T1, tp::slices, count (32));
    k.warped (T1);
    // The cutoff figures in these kits fit a logarithmic scale from 20 Hz to 20 kHz, 20 * 1000^x.
    // To write a new one, take log10 (Hz / 20) / 3: for 5200 Hz that is log10 (260) / 3 =
    // 0.804991.
    k.set (T1, tp::cutoff, 0.804991f); // 5.2 kHz

    k.set (T2, tp::slices, count (1));
    k.set (T2, tp::keys, kPitchKeys);
    // Hold, release and filter decay are given as places on the cubic curve: cube (0.03) is about
    // 0.311, and 0.311 cubed gives 0.03 again.
    k.set (T2, tp::hold, cube (0.03f));
    k.set (T2, tp::release, cube (0.075f));
    k.set (T2, tp::cutoff, 0.615033f); // 1.4 kHz
    k.set (T2, tp::reso, 0.35f);
    k.set (T2, tp::fEnv, 0.72f);
    k.set (T2, tp::fDecay, cube (0.045f));
    k.set (T2, tp::delay, 0.62f);
    k.set (T2, tp::reverb, 0.45f);
    k.set (T2, tp::lfoRate, 0.142857f); // 4 bars
    k.set (T2, tp::lfoDepth, 0.68f);
    k.set (T2, tp::lfoShape, kTri);

    k.warped (T3);
    k.set (T3, tp::delay, 0.3f);
    k.set (T3, tp::level, 0.6f);

    k.global (gp::dlyFdbk, 0.56f);
    k.global (gp::dlyTone, 0.3f);
    k.global (gp::revSize, 0.7f);

    k.on (T1, 0).vel (110);
    k.on (T1, 4).vel (105);
    k.on (T1, 8).slice (0).vel (110);
    k.on (T1, 12).slice (4).vel (105);

    k.on (T2, 2).vel (96);
    k.on (T2, 6).vel (96);
    // Steps 10 and 11 take turns: the first plays on odd passes of the pattern, the second,
    // softer, on even ones, so just one of them sounds in each pass.
    k.on (T2, 10).vel (96).cond (1, 2);
    k.on (T2, 11).vel (70).cond (2, 2);
    k.on (T2, 14).vel (96).lock (tp::pitch, semis (-2));

    k.on (T3, 2).vel (85);
    for (int s : { 6, 10, 14 })
        k.on (T3, s).slice (2).vel (85);

    // Scene B: darker, wetter, longer.
    k.sceneB (T1, tp::cutoff, 0.551071f); // 900 Hz
    k.sceneB (T2, tp::cutoff, 0.44074f);  // 420 Hz
    k.sceneB (T2, tp::delay, 0.85f);
    k.sceneBGlobal (gp::dlyFdbk, 0.86f);
    k.sceneBGlobal (gp::revSize, 0.86f);
}

// Scene A is simply the track settings made here; scene B holds only the parameters listed at the
// end. A parameter not listed there has no scene B value from this kit.
void crossfaderDub (Kit& k)
{
    k.samples ("break", "pulse", "hats");

    k.warped (T1);
    k.pulseHits (T2);
    k.set (T2, tp::level, 0.72f);
    k.warped (T3);
    k.set (T3, tp::level, 0.6f);

    k.run (T1, 16);
    k.on (T2, 2).slice (0);
    k.on (T2, 6).slice (1);
    k.on (T2, 10).slice (2);
    k.on (T2, 13).slice (3);
    k.on (T2, 14).slice (4);
    k.run (T3, 16);

    // Scene B closes the filters and opens the sends; the crossfader morphs between.
    k.sceneB (T1, tp::cutoff, 0.514689f); // 700 Hz
    k.sceneB (T1, tp::reso, 0.45f);
    k.sceneB (T2, tp::cutoff, 0.371314f); // 260 Hz
    k.sceneB (T3, tp::cutoff, 0.514689f); // 700 Hz
    k.sceneB (T3, tp::bits, 0.6f);
    k.sceneB (T3, tp::down, 0.45f);
    // Both sends open by the same amount on all three tracks, so the whole mix moves into the
    // effects together.
    for (int t : { T1, T2, T3 })
    {
        k.sceneB (t, tp::delay, 0.7f);
        k.sceneB (t, tp::reverb, 0.5f);
    }
    k.sceneBGlobal (gp::dlyFdbk, 0.8f);
    k.sceneBGlobal (gp::revSize, 0.8f);
}

// Only the second and third track get a length; the first keeps its default of 16. At equal speeds
// the three line up again after 336 steps, the least common multiple of 16, 12 and 7.
void polymeter (Kit& k)
{
    k.samples ("break", "pulse", "hats");

    k.warped (T1);
    k.pulseHits (T2);
    k.set (T2, tp::level, 0.72f);
    k.set (T2, tp::seqLen, count (12));
    k.warped (T3);
    k.set (T3, tp::level, 0.6f);
    k.set (T3, tp::seqLen, count (7));

    // 16 against 12 against 7.
    k.on (T1, 0).vel (105);
    k.on (T1, 3).slice (6).vel (105);
    k.on (T1, 6).slice (4).vel (105);
    k.on (T1, 8).slice (0).vel (105);
    k.on (T1, 11).slice (4).vel (105);
    k.on (T1, 14).slice (4).vel (105);

    pulseFigure (k, T2);

    // All four steps lie below 7, inside this track's shortened pattern. The slices are named
    // outright so that the hits come from further along the loop than the step numbers.
    k.on (T3, 0).vel (85);
    k.on (T3, 2).slice (4).vel (85);
    k.on (T3, 3).slice (6).vel (85);
    k.on (T3, 5).slice (10).vel (85);
}

void halfTimeLoFi (Kit& k)
{
    k.samples ("break", "pulse", "hats");

    k.warped (T1);
    k.set (T1, tp::cutoff, 0.825707f); // 6 kHz
    k.set (T1, tp::bits, 0.45f);
    k.set (T1, tp::down, 0.32f);
    // All three tracks get the same speed; slowing only one would make them drift against each
    // other, as in a polymeter.
    k.set (T1, tp::seqSpeed, kHalfSpeed);
    k.pulseHits (T2);
    k.set (T2, tp::level, 0.74f);
    k.set (T2, tp::seqSpeed, kHalfSpeed);
    k.warped (T3);
    k.set (T3, tp::bits, 0.3f);
    k.set (T3, tp::level, 0.6f);
    k.set (T3, tp::seqSpeed, kHalfSpeed);
    k.global (gp::swing, 0.35f);

    k.run (T1, 16);
    k.on (T2, 0);
    k.on (T2, 6).slice (2);
    k.on (T2, 10).slice (4);
    k.run (T3, 16);
}

void grainCloud (Kit& k)
{
    k.samples ("break", "pulse", "texture");

    k.warped (T1);
    k.set (T1, tp::level, 0.72f);
    k.pulseHits (T2);
    k.set (T2, tp::level, 0.68f);

    // The texture as one long ping-ponging slice, sprayed into a cloud that drifts forward.
    k.set (T3, tp::slices, count (1));
    k.set (T3, tp::loop, kPing);
    k.warped (T3);
    k.set (T3, tp::attack, cube (0.175f));
    k.set (T3, tp::release, cube (0.3f));
    k.set (T3, tp::cutoff, 0.804991f); // 5.2 kHz
    k.set (T3, tp::delay, 0.3f);
    k.set (T3, tp::reverb, 0.6f);
    k.set (T3, tp::level, 0.74f);
    k.set (T3, tp::lfoRate, 0.2f); // 2 bars
    k.set (T3, tp::lfoDepth, 0.85f);
    k.set (T3, tp::lfoShape, kSmooth);
    k.set (T3, tp::lfoDest, kToStart);
    k.set (T3, tp::seqLen, count (64));
    k.set (T3, tp::grain, kOn);
    // Grain sizes here fit 5 ms * 200^x: 140 ms is ln (28) / ln (200) = 0.628918. Densities fit 2
    // * 100^x grains per second: 30 is ln (15) / ln (100) = 0.588046.
    k.set (T3, tp::grSize, 0.628918f);    // 140 ms
    k.set (T3, tp::grDensity, 0.588046f); // 30 per second
    k.set (T3, tp::grSpray, 0.35f);
    // Scan speeds fit a signed square curve with standstill at 0.5: 0.5 + 0.5 * sqrt (speed / 2),
    // mirrored below 0.5 for backwards. For 0.12 that is 0.5 + 0.5 * 0.244949 = 0.622474.
    k.set (T3, tp::grScan, 0.622474f);    // +0.12x
    k.set (T3, tp::grDetune, 0.15f);
    k.set (T3, tp::grSpread, 0.75f);
    k.global (gp::revSize, 0.7f);

    breakFigure (k, T1);
    k.on (T2, 0);
    k.on (T2, 3);
    k.on (T2, 8).slice (0);
    k.on (T2, 11).slice (3);
    k.on (T2, 14).slice (6);
    // Two steps are enough for the 64-step pattern: the cloud is started at the top and again
    // halfway, five semitones lower.
    k.on (T3, 0);
    k.on (T3, 32).lock (tp::pitch, semis (-5));
}

void frozenStabs (Kit& k)
{
    k.samples ("break", "stab", "hats");

    k.warped (T1);
    k.set (T1, tp::level, 0.74f);

    // The stab frozen into a grain cloud; its steps move the frozen spot.
    k.set (T2, tp::slices, count (1));
    // The track's own start position, used by the steps without a start lock: steps 2 and 10 sit
    // at 0.12, step 6 moves to 0.3 and step 14 to 0.45.
    k.set (T2, tp::start, 0.12f);
    k.warped (T2);
    k.set (T2, tp::attack, cube (0.01f));
    k.set (T2, tp::hold, cube (0.07f));
    k.set (T2, tp::release, cube (0.125f));
    k.set (T2, tp::cutoff, 0.69306f); // 2.4 kHz
    k.set (T2, tp::reso, 0.25f);
    k.set (T2, tp::fEnv, 0.62f);
    k.set (T2, tp::delay, 0.7f);
    k.set (T2, tp::reverb, 0.35f);
    k.set (T2, tp::level, 0.74f);
    k.set (T2, tp::lfoRate, 0.3f); // 1 bar
    k.set (T2, tp::lfoDepth, 0.7f);
    k.set (T2, tp::grain, kOn);
    k.set (T2, tp::grSize, 0.545526f);    // 90 ms
    k.set (T2, tp::grDensity, 0.676091f); // 45 per second
    k.set (T2, tp::grSpray, 0.12f);
    k.set (T2, tp::grScan, 0.5f);         // frozen
    k.set (T2, tp::grDetune, 0.12f);
    k.set (T2, tp::grSpread, 0.6f);

    k.warped (T3);
    k.set (T3, tp::level, 0.58f);
    k.global (gp::dlyFdbk, 0.55f);
    k.global (gp::dlyTone, 0.3f);

    k.on (T1, 0).vel (110);
    for (int s : { 4, 8, 12 })
        k.on (T1, s).slice (0).vel (110);

    k.on (T2, 2);
    k.on (T2, 6).lock (tp::start, 0.3f);
    k.on (T2, 10);
    k.on (T2, 14).lock (tp::pitch, semis (-2)).lock (tp::start, 0.45f);

    // Hats on every second step, soft (55) on the beats and louder (80) between them.
    for (int s = 0; s < 16; s += 2)
        k.on (T3, s).vel (s % 4 == 0 ? 55 : 80);
}

void grainBreak (Kit& k)
{
    k.samples ("break", "pulse", "hats");

    // The break played through short, dense grains; locks freeze it, stretch it, turn it back.
    k.warped (T1);
    k.set (T1, tp::level, 0.76f);
    k.set (T1, tp::grain, kOn);
    k.set (T1, tp::grSize, 0.367269f);    // 35 ms
    k.set (T1, tp::grDensity, 0.772034f); // 70 per second
    k.set (T1, tp::grSpray, 0.08f);
    k.set (T1, tp::grScan, 0.853553f);    // +1x
    k.set (T1, tp::grSpread, 0.4f);
    k.set (T1, tp::grShape, 0.32f);
    k.pulseHits (T2);
    k.set (T2, tp::level, 0.7f);
    k.warped (T3);
    k.set (T3, tp::level, 0.58f);

    k.run (T1, 16);
    // Step 4 holds still at 0.5, while step 14 uses 0.146447, the mirror image of the track's
    // 0.853553 (0.5 - 0.353553), and so runs backwards at the same speed.
    k.on (T1, 4).lock (tp::grScan, 0.5f);
    k.on (T1, 7).retrig (3);
    k.on (T1, 10).lock (tp::grSize, 0.738352f).lock (tp::grDetune, 0.35f); // 250 ms
    k.on (T1, 14).lock (tp::grScan, 0.146447f);                            // -1x

    pulseFigure (k, T2);
    for (int s = 0; s < 16; s += 2)
        k.on (T3, s).vel (85);
}

void tapeStretch (Kit& k)
{
    k.samples ("break", "pulse", "texture");

    k.warped (T1);
    k.set (T1, tp::level, 0.74f);
    k.pulseHits (T2);

    // Four bars of texture in sixteen looping slices, one per beat, swaying across the stereo field.
    k.set (T3, tp::loop, kLoop);
    k.warped (T3);
    k.set (T3, tp::attack, cube (0.02f));
    k.set (T3, tp::release, cube (0.125f));
    k.set (T3, tp::reverb, 0.55f);
    k.set (T3, tp::level, 0.7f);
    k.set (T3, tp::lfoDepth, 0.85f);
    k.set (T3, tp::lfoShape, kSmooth);
    k.set (T3, tp::lfoDest, kToPan);
    k.set (T3, tp::seqLen, count (64));

    breakFigure (k, T1);
    // Slice n falls on step 4n, so slice 15 lands on step 60 of 64.
    for (int n = 0; n < 16; ++n)
        k.on (T3, n * 4).slice (n);
    // These steps are already on from the loop and keep their slices (4, 10 and 14); only the
    // pitch lock is added.
    k.on (T3, 16).lock (tp::pitch, semis (-12));
    k.on (T3, 40).lock (tp::pitch, semis (7));
    k.on (T3, 56).lock (tp::pitch, semis (-5));
}

} // namespace

// The order is the index buildPreset takes, so moving a row changes which kit a given number
// builds. Keep kNumPresets equal to the number of rows: too many rows do not compile, while too
// few leave entries with a null `build`.
const FactoryPreset kPresets[kNumPresets] = {
    { "Init", "Start", init },
    { "Loops In Order", "Start", loopsInOrder },
    { "Break Cut", "Breaks", breakCut },
    { "Ratchet Rolls", "Breaks", ratchetRolls },
    { "Dub Stabs", "Dub", dubStabs },
    { "Crossfader Dub", "Scenes", crossfaderDub },
    { "Polymeter", "Patterns", polymeter },
    { "Half-Time Lo-Fi", "Patterns", halfTimeLoFi },
    { "Grain Cloud", "Grain", grainCloud },
    { "Frozen Stabs", "Grain", frozenStabs },
    { "Grain Break", "Grain", grainBreak },
    { "Tape Stretch", "Warp", tapeStretch },
};

// An index outside the table builds the nearest end: -1 gives Init and 12 gives Tape Stretch.
void buildPreset (int index, PresetTarget& target)
{
    Kit kit (target);
    kPresets[std::clamp (index, 0, kNumPresets - 1)].build (kit);
}

} // namespace cv
