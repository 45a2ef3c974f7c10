/*
 * Checks that loading a factory kit leaves the processor in the state written down in kKits. A
 * test calls applyPreset and hands the processor to expectKit, which builds the full wanted state
 * from the defaults plus what the table lists and compares all of it, so a leftover from an
 * earlier kit fails just as a missing value does. The step notation goes through split and
 * parseSteps first. Parameters, steps, scenes and sample requests are compared straight after the
 * call, while the samples themselves arrive later, so the last test pumps until the bank has
 * delivered them.
 */
#include "BankHelpers.h"
#include "TestHelpers.h"
#include "engine/Pattern.h"
#include "plugin/PluginProcessor.h"
#include "plugin/FactoryKits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr int G = -1; // a global parameter in a Setting
// Zero-based, because they index the track arrays directly; failure messages print the same track
// as t + 1. G is negative and has to be tested for before it is used as an index.
constexpr int T1 = 0, T2 = 1, T3 = 2;
// Rounding to six decimals is off by at most 0.0000005, so this leaves room for that and for float
// error, yet is far smaller than one step of a stepped parameter such as "slices" (1/63).
constexpr float kTolerance = 1.0e-6f; // the kit tables give six decimals

using cv::test::idle;
using cv::test::pumpUntil;

// One value a kit writes: a parameter, or a scene B slot. `reading` is how the parameter's
// value text reads it (nullptr: not checked).
struct Setting
{
    int track;
    // Looked up by trackRow or globalRow according to `track`; an id that is in neither table
    // fails the test rather than being skipped.
    const char* id;
    // Normalised from 0 to 1, not in the unit of the reading. Stepped values follow from their
    // range: 8 slices is (8 - 1) / 63 = 0.111111, and a pitch of -5 st is (-5 + 24) / 48 =
    // 0.395833.
    float value;
    const char* reading = nullptr;
};

// A kit as it should come out. Steps are written per track like "0-3, 6 (slice 2, vel 80),
// 11 (lock pitch 0.395833 [-5 st])": the steps that are on, each with the fields that differ
// from a cleared step; a range stands for plain steps; a lock may carry its reading in brackets.
struct KitTable
{
    const char* name;
    const char* category;
    // Factory keys in track order, compared with the request at once and with the decoded sample's
    // factoryKey once it has arrived.
    const char* samples[3];
    // Only what differs from the parameter's default. Listing a value equal to the default is a
    // failure, and whatever is not listed must sit at its default.
    std::vector<Setting> params;
    // An empty string means that all steps of the track are off, with their other fields as in a
    // cleared step.
    const char* steps[3];
    // Slots not listed must be empty. A reading here is looked up as a track parameter, so the
    // global entries carry none.
    std::vector<Setting> sceneB;
};

// The density of "Grain Cloud" is meant as 30 grains a second; the six decimals it is stored
// with land a hair above, which the display's six significant digits show.
// clang-format off
const std::vector<KitTable> kKits = {
    { "Init", "Start", { "break", "pulse", "hats" },
      { { T1, "warp", 1, "ON" },
        { T2, "slices", 0.111111f, "8" }, { T2, "sliceMode", 1, "HITS" }, { T2, "warp", 1, "ON" },
        { T3, "warp", 1, "ON" } },
      { "", "", "" },
      {} },

    { "Loops In Order", "Start", { "break", "pulse", "hats" },
      { { T1, "slices", 0.492063f, "32" }, { T1, "warp", 1, "ON" }, { T1, "seqLen", 0.492063f, "32" },
        { T2, "warp", 1, "ON" }, { T2, "level", 0.72f },
        { T3, "warp", 1, "ON" }, { T3, "level", 0.62f } },
      { "0-31", "0-15", "0-15" },
      {} },

    { "Break Cut", "Breaks", { "break", "pulse", "hats" },
      { { T1, "warp", 1, "ON" },
        { T2, "slices", 0.111111f, "8" }, { T2, "sliceMode", 1, "HITS" }, { T2, "warp", 1, "ON" },
        { T2, "level", 0.7f },
        { T3, "warp", 1, "ON" }, { T3, "level", 0.66f },
        { G, "swing", 0.25f } },
      { "0-5, 6 (slice 2), 7 (slice 3, retrig 2), 8-10, 11 (lock reverse 1 [ON]), 12 (slice 4), 13, "
        "14 (lock pitch 0.395833 [-5 st]), 15 (slice 12, vel 80, retrig 3)",
        "2 (slice 0), 6 (slice 1), 10 (slice 2), 13 (slice 3)",
        "0 (vel 90), 2 (vel 90), 3 (vel 60), 4 (vel 90), 6 (vel 90), 7 (vel 60), 8 (vel 90), "
        "10 (vel 90), 11 (vel 60), 12 (vel 90), 14 (vel 90), 15 (vel 60)" },
      {} },

    { "Ratchet Rolls", "Breaks", { "break", "pulse", "hats" },
      { { T1, "warp", 1, "ON" }, { T1, "drive", 0.25f, "25%" }, { T1, "reverb", 0.2f },
        { T2, "slices", 0.111111f, "8" }, { T2, "sliceMode", 1, "HITS" }, { T2, "warp", 1, "ON" },
        { T3, "warp", 1, "ON" }, { T3, "level", 0.6f } },
      { "0-2, 3 (vel 70, retrig 4), 4, 5 (chance 60), 6, 7 (vel 70, retrig 4), 8, 9 (chance 60), 10, "
        "11 (vel 70, retrig 4), 12, 13 (chance 60), 14 (vel 60, retrig 8, lock pitch 0.645833 [+7 st]), 15",
        "",
        "0 (vel 80), 1 (vel 80, retrig 2), 2 (vel 80), 3 (vel 80), 4 (vel 80), 5 (vel 80, retrig 2), "
        "6 (vel 80), 7 (vel 80), 8 (vel 80), 9 (vel 80, retrig 2), 10 (vel 80), 11 (vel 80), 12 (vel 80), "
        "13 (vel 80, retrig 2), 14 (vel 80), 15 (vel 80)" },
      {} },

    { "Dub Stabs", "Dub", { "break", "stab", "hats" },
      { { T1, "slices", 0.492063f, "32" }, { T1, "warp", 1, "ON" }, { T1, "cutoff", 0.804991f, "5.20 kHz" },
        { T2, "slices", 0, "1" }, { T2, "keys", 1, "PITCH" }, { T2, "hold", 0.310723f, "122 ms" },
        { T2, "release", 0.421716f, "302 ms" }, { T2, "cutoff", 0.615033f, "1.40 kHz" }, { T2, "reso", 0.35f },
        { T2, "fEnv", 0.72f }, { T2, "fDecay", 0.355689f, "185 ms" }, { T2, "delay", 0.62f },
        { T2, "reverb", 0.45f }, { T2, "lfoRate", 0.142857f, "4 BARS" }, { T2, "lfoDepth", 0.68f },
        { T2, "lfoShape", 0.166667f, "TRI" },
        { T3, "warp", 1, "ON" }, { T3, "delay", 0.3f }, { T3, "level", 0.6f },
        { G, "dlyFdbk", 0.56f }, { G, "dlyTone", 0.3f }, { G, "revSize", 0.7f } },
      { "0 (vel 110), 4 (vel 105), 8 (slice 0, vel 110), 12 (slice 4, vel 105)",
        "2 (vel 96), 6 (vel 96), 10 (vel 96, cond 1:2), 11 (vel 70, cond 2:2), "
        "14 (vel 96, lock pitch 0.458333 [-2 st])",
        "2 (vel 85), 6 (slice 2, vel 85), 10 (slice 2, vel 85), 14 (slice 2, vel 85)" },
      { { T1, "cutoff", 0.551071f, "900 Hz" },
        { T2, "cutoff", 0.44074f, "420 Hz" }, { T2, "delay", 0.85f },
        { G, "dlyFdbk", 0.86f }, { G, "revSize", 0.86f } } },

    { "Crossfader Dub", "Scenes", { "break", "pulse", "hats" },
      { { T1, "warp", 1, "ON" },
        { T2, "slices", 0.111111f, "8" }, { T2, "sliceMode", 1, "HITS" }, { T2, "warp", 1, "ON" },
        { T2, "level", 0.72f },
        { T3, "warp", 1, "ON" }, { T3, "level", 0.6f } },
      { "0-15", "2 (slice 0), 6 (slice 1), 10 (slice 2), 13 (slice 3), 14 (slice 4)", "0-15" },
      { { T1, "cutoff", 0.514689f, "700 Hz" }, { T1, "reso", 0.45f }, { T1, "delay", 0.7f }, { T1, "reverb", 0.5f },
        { T2, "cutoff", 0.371314f, "260 Hz" }, { T2, "delay", 0.7f }, { T2, "reverb", 0.5f },
        { T3, "cutoff", 0.514689f, "700 Hz" }, { T3, "bits", 0.6f }, { T3, "down", 0.45f }, { T3, "delay", 0.7f },
        { T3, "reverb", 0.5f },
        { G, "dlyFdbk", 0.8f }, { G, "revSize", 0.8f } } },

    { "Polymeter", "Patterns", { "break", "pulse", "hats" },
      { { T1, "warp", 1, "ON" },
        { T2, "slices", 0.111111f, "8" }, { T2, "sliceMode", 1, "HITS" }, { T2, "warp", 1, "ON" },
        { T2, "level", 0.72f }, { T2, "seqLen", 0.174603f, "12" },
        { T3, "warp", 1, "ON" }, { T3, "level", 0.6f }, { T3, "seqLen", 0.095238f, "7" } },
      { "0 (vel 105), 3 (slice 6, vel 105), 6 (slice 4, vel 105), 8 (slice 0, vel 105), "
        "11 (slice 4, vel 105), 14 (slice 4, vel 105)",
        "0, 3, 5 (slice 0), 8 (slice 3), 10 (slice 0)",
        "0 (vel 85), 2 (slice 4, vel 85), 3 (slice 6, vel 85), 5 (slice 10, vel 85)" },
      {} },

    { "Half-Time Lo-Fi", "Patterns", { "break", "pulse", "hats" },
      { { T1, "warp", 1, "ON" }, { T1, "cutoff", 0.825707f, "6.00 kHz" }, { T1, "bits", 0.45f },
        { T1, "down", 0.32f }, { T1, "seqSpeed", 0.333333f, "1/2X" },
        { T2, "slices", 0.111111f, "8" }, { T2, "sliceMode", 1, "HITS" }, { T2, "warp", 1, "ON" },
        { T2, "level", 0.74f }, { T2, "seqSpeed", 0.333333f, "1/2X" },
        { T3, "warp", 1, "ON" }, { T3, "bits", 0.3f }, { T3, "level", 0.6f }, { T3, "seqSpeed", 0.333333f, "1/2X" },
        { G, "swing", 0.35f } },
      { "0-15", "0, 6 (slice 2), 10 (slice 4)", "0-15" },
      {} },

    { "Grain Cloud", "Grain", { "break", "pulse", "texture" },
      { { T1, "warp", 1, "ON" }, { T1, "level", 0.72f },
        { T2, "slices", 0.111111f, "8" }, { T2, "sliceMode", 1, "HITS" }, { T2, "warp", 1, "ON" },
        { T2, "level", 0.68f },
        { T3, "slices", 0, "1" }, { T3, "loop", 1, "PING" }, { T3, "warp", 1, "ON" },
        { T3, "attack", 0.559344f, "350 ms" }, { T3, "release", 0.669433f, "1.20 s" },
        { T3, "cutoff", 0.804991f, "5.20 kHz" }, { T3, "delay", 0.3f }, { T3, "reverb", 0.6f },
        { T3, "level", 0.74f }, { T3, "lfoRate", 0.2f, "2 BARS" }, { T3, "lfoDepth", 0.85f },
        { T3, "lfoShape", 1, "SMOOTH" }, { T3, "lfoDest", 0.076923f, "START" }, { T3, "seqLen", 1, "64" },
        { T3, "grain", 1, "ON" }, { T3, "grSize", 0.628918f, "140 ms" }, { T3, "grDensity", 0.588046f, "30.0001 /S" },
        { T3, "grSpray", 0.35f }, { T3, "grScan", 0.622474f, "+0.12X" }, { T3, "grDetune", 0.15f },
        { T3, "grSpread", 0.75f },
        { G, "revSize", 0.7f } },
      { "0 (vel 110), 4 (vel 105), 7 (slice 0, vel 110), 10 (vel 110), 12 (vel 105)",
        "0, 3, 8 (slice 0), 11 (slice 3), 14 (slice 6)",
        "0, 32 (lock pitch 0.395833 [-5 st])" },
      {} },

    { "Frozen Stabs", "Grain", { "break", "stab", "hats" },
      { { T1, "warp", 1, "ON" }, { T1, "level", 0.74f },
        { T2, "slices", 0, "1" }, { T2, "start", 0.12f }, { T2, "warp", 1, "ON" },
        { T2, "attack", 0.215443f, "20 ms" }, { T2, "hold", 0.412129f, "282 ms" }, { T2, "release", 0.5f, "502 ms" },
        { T2, "cutoff", 0.69306f, "2.40 kHz" }, { T2, "reso", 0.25f }, { T2, "fEnv", 0.62f },
        { T2, "delay", 0.7f }, { T2, "reverb", 0.35f }, { T2, "level", 0.74f },
        { T2, "lfoRate", 0.3f, "1 BAR" }, { T2, "lfoDepth", 0.7f }, { T2, "grain", 1, "ON" },
        { T2, "grSize", 0.545526f, "90 ms" }, { T2, "grDensity", 0.676091f, "45 /S" }, { T2, "grSpray", 0.12f },
        { T2, "grScan", 0.5f, "FREEZE" }, { T2, "grDetune", 0.12f }, { T2, "grSpread", 0.6f },
        { T3, "warp", 1, "ON" }, { T3, "level", 0.58f },
        { G, "dlyFdbk", 0.55f }, { G, "dlyTone", 0.3f } },
      { "0 (vel 110), 4 (slice 0, vel 110), 8 (slice 0, vel 110), 12 (slice 0, vel 110)",
        "2, 6 (lock start 0.3), 10, 14 (lock pitch 0.458333 [-2 st], lock start 0.45)",
        "0 (vel 55), 2 (vel 80), 4 (vel 55), 6 (vel 80), 8 (vel 55), 10 (vel 80), 12 (vel 55), 14 (vel 80)" },
      {} },

    { "Grain Break", "Grain", { "break", "pulse", "hats" },
      { { T1, "warp", 1, "ON" }, { T1, "level", 0.76f }, { T1, "grain", 1, "ON" },
        { T1, "grSize", 0.367269f, "35 ms" }, { T1, "grDensity", 0.772034f, "70 /S" }, { T1, "grSpray", 0.08f },
        { T1, "grScan", 0.853553f, "+1.00X" }, { T1, "grSpread", 0.4f }, { T1, "grShape", 0.32f, "SHARP 36" },
        { T2, "slices", 0.111111f, "8" }, { T2, "sliceMode", 1, "HITS" }, { T2, "warp", 1, "ON" },
        { T2, "level", 0.7f },
        { T3, "warp", 1, "ON" }, { T3, "level", 0.58f } },
      { "0-3, 4 (lock grScan 0.5 [FREEZE]), 5, 6, 7 (retrig 3), 8, 9, "
        "10 (lock grSize 0.738352 [250 ms], lock grDetune 0.35), 11-13, 14 (lock grScan 0.146447 [-1.00X]), 15",
        "0, 3, 5 (slice 0), 8 (slice 3), 10 (slice 0)",
        "0 (vel 85), 2 (vel 85), 4 (vel 85), 6 (vel 85), 8 (vel 85), 10 (vel 85), 12 (vel 85), 14 (vel 85)" },
      {} },

    { "Tape Stretch", "Warp", { "break", "pulse", "texture" },
      { { T1, "warp", 1, "ON" }, { T1, "level", 0.74f },
        { T2, "slices", 0.111111f, "8" }, { T2, "sliceMode", 1, "HITS" }, { T2, "warp", 1, "ON" },
        { T3, "loop", 0.5f, "LOOP" }, { T3, "warp", 1, "ON" }, { T3, "attack", 0.271442f, "40 ms" },
        { T3, "release", 0.5f, "502 ms" }, { T3, "reverb", 0.55f }, { T3, "level", 0.7f },
        { T3, "lfoDepth", 0.85f }, { T3, "lfoShape", 1, "SMOOTH" }, { T3, "lfoDest", 0.615385f, "PAN" },
        { T3, "seqLen", 1, "64" } },
      { "0 (vel 110), 4 (vel 105), 7 (slice 0, vel 110), 10 (vel 110), 12 (vel 105)",
        "",
        "0, 4 (slice 1), 8 (slice 2), 12 (slice 3), 16 (slice 4, lock pitch 0.25 [-12 st]), 20 (slice 5), "
        "24 (slice 6), 28 (slice 7), 32 (slice 8), 36 (slice 9), 40 (slice 10, lock pitch 0.645833 [+7 st]), "
        "44 (slice 11), 48 (slice 12), 52 (slice 13), 56 (slice 14, lock pitch 0.395833 [-5 st]), 60 (slice 15)" },
      {} },
};
// clang-format on

int trackRow (const std::string& id)
{
    // The index found is also the index into proc.trackParams[t], so one lookup serves both the
    // value text and the comparison.
    for (int i = 0; i < cv::kNumTrackParams; ++i)
        if (id == cv::kTrack[i].id)
            return i;
    // A failure that does not stop the test: row 0 is returned so that the caller still has a
    // valid index, and the message names the misspelt id.
    ADD_FAILURE() << "no track parameter " << id;
    return 0;
}

// Same lookup in the global table. The rows of the two tables are separate numberings, so a result
// from here must not be used with kTrack.
int globalRow (const std::string& id)
{
    for (int g = 0; g < cv::kNumGlobalParams; ++g)
        if (id == cv::kGlobal[g].id)
            return g;
    ADD_FAILURE() << "no global parameter " << id;
    return 0;
}

// The scene slot that holds a parameter.
int sceneSlot (const Setting& s)
{
    // Globals have their own block of slots, starting at kSceneGlobalBase; the position in
    // kSceneGlobalParams, not the row in kGlobal, gives the offset.
    if (s.track == G)
    {
        for (int g = 0; g < cv::kSceneGlobalCount; ++g)
            if (cv::kSceneGlobalParams[g] == globalRow (s.id))
                return cv::kSceneGlobalBase + g;
    }
    else
    {
        // Track parameters are spread over two lists, the ordinary ones and the grain ones, each
        // with its own slot formula, so both are searched before giving up.
        const int row = trackRow (s.id);
        for (int j = 0; j < cv::kSceneTrackParamCount; ++j)
            if (cv::kSceneTrackParams[j] == row)
                return cv::sceneTrackSlot (s.track, j);
        for (int g = 0; g < cv::kSceneGrainCount; ++g)
            if (cv::kSceneGrainParams[g] == row)
                return cv::sceneGrainSlot (s.track, g);
    }
    // Reached when the id exists but is in none of the scene lists. Slot 0 keeps the caller's
    // index valid after the failure is recorded.
    ADD_FAILURE() << s.id << " has no scene slot";
    return 0;
}

// What one step should hold.
struct StepWant
{
    // The defaults are those of a cleared step, apart from `slice` and `locks`, which parseSteps
    // fills in for the step's position.
    bool on = false;
    // A cleared step plays the slice of its own number, so parseSteps replaces this with the step
    // index. That is why "6" alone means slice 6, and "6 (slice 2)" has to say so.
    int slice = 0;
    int vel = 100;
    int chance = 100;
    // An index into kConditions, not the ratio itself; conditionIndex turns "1:2" into it.
    int cond = 0;
    int retrig = 1;
    // NAN marks a slot without a lock, since 0 is a value a lock can hold. There is no initialiser
    // here, so the steps must come from parseSteps.
    float locks[cv::kNumLockSlots];
};

// Removes spaces only, not tabs or line breaks. A string of nothing but spaces gives an empty one,
// where `a` would otherwise be npos and make substr throw.
std::string trim (const std::string& s)
{
    const auto a = s.find_first_not_of (' ');
    const auto b = s.find_last_not_of (' ');
    return a == std::string::npos ? std::string() : s.substr (a, b - a + 1);
}

// Splits at the separator, except inside parentheses.
std::vector<std::string> split (const std::string& s, char separator)
{
    std::vector<std::string> out;
    std::string part;
    // Counts open parentheses, so "0-3, 6 (slice 2, vel 80), 11" gives three parts: the comma
    // after "slice 2" is met at depth 1 and stays in its part.
    int depth = 0;
    for (char c : s)
    {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (c == separator && depth == 0)
        {
            out.push_back (trim (part));
            part.clear();
        }
        else
        {
            part += c;
        }
    }
    // An empty last part is dropped, which makes "" give no parts at all and a track without steps
    // parse cleanly. An empty part between two separators is kept, and std::stoi would throw on it
    // as a step number.
    if (! trim (part).empty())
        out.push_back (trim (part));
    return out;
}

int conditionIndex (const std::string& ab)
{
    // Splits at the colon and matches both numbers: "1:2" gives a = 1 and b = 2. The match has to
    // be exact, so "2:4" is not taken for "1:2".
    const int a = std::stoi (ab.substr (0, ab.find (':')));
    const int b = std::stoi (ab.substr (ab.find (':') + 1));
    for (int c = 0; c < cv::kNumConditions; ++c)
        if (cv::kConditions[c].a == a && cv::kConditions[c].b == b)
            return c;
    // Index 0 is also the value of a step without a condition, so the recorded failure is what
    // tells the two apart.
    ADD_FAILURE() << "no condition " << ab;
    return 0;
}

// Reads one track's step notation into 64 wanted steps.
std::vector<StepWant> parseSteps (const std::string& text)
{
    // Starts from 64 cleared steps, then switches on those the text names. Steps not named stay in
    // the list with `on` false, so the caller compares them too.
    std::vector<StepWant> want (cv::kNumSteps);
    for (int i = 0; i < cv::kNumSteps; ++i)
    {
        // Both fields need setting by hand: the slice depends on the position, and a lock left at
        // 0 would be read as a lock to the value 0.
        want[(size_t) i].slice = i;
        for (auto& l : want[(size_t) i].locks)
            l = NAN;
    }

    // Remembers the steps already named, so that "0-5, 5 (vel 80)" is reported instead of the
    // second mention quietly overriding the first.
    std::set<int> seen;
    // Records an out-of-range or repeated step as a failure, yet still returns a usable step: the
    // clamp keeps the reference inside `want` while the test runs on.
    auto switchOn = [&] (int i) -> StepWant&
    {
        EXPECT_TRUE (i >= 0 && i < cv::kNumSteps) << "step " << i;
        EXPECT_TRUE (seen.insert (i).second) << "step " << i << " listed twice";
        // The clamp matters only after the range check above has failed, because EXPECT_TRUE does
        // not leave the function.
        auto& w = want[(size_t) std::clamp (i, 0, cv::kNumSteps - 1)];
        w.on = true;
        return w;
    };

    for (const auto& item : split (text, ','))
    {
        // Without a parenthesis `open` is npos, and substr then takes the whole item as the head.
        const auto open = item.find ('(');
        const auto head = trim (item.substr (0, open));
        // Looked for in the head only. Searching the whole item would take the minus sign of a
        // reading such as "[-5 st]" for a range.
        const auto dash = head.find ('-');
        if (dash != std::string::npos)
        {
            EXPECT_EQ (open, std::string::npos) << "a range has no fields: " << item;
            // Both ends are included: "8-10" switches on 8, 9 and 10.
            for (int i = std::stoi (head.substr (0, dash)); i <= std::stoi (head.substr (dash + 1)); ++i)
                switchOn (i);
            continue;
        }

        auto& w = switchOn (std::stoi (head));
        if (open == std::string::npos)
            continue;
        // The fields lie between the first "(" and the last ")". For "7 (slice 3, retrig 2)" they
        // are "slice 3" and "retrig 2".
        for (const auto& field : split (item.substr (open + 1, item.rfind (')') - open - 1), ','))
        {
            // Reads word by word: "lock pitch 0.395833 [-5 st]" gives key "lock" and arg "pitch",
            // and the lock branch then takes the value from the same stream. The bracket is found
            // in `field` instead, since its text may contain spaces.
            std::istringstream in (field);
            std::string key, arg;
            in >> key >> arg;
            if (key == "slice")
                w.slice = std::stoi (arg);
            else if (key == "vel")
                w.vel = std::stoi (arg);
            else if (key == "chance")
                w.chance = std::stoi (arg);
            else if (key == "retrig")
                w.retrig = std::stoi (arg);
            else if (key == "cond")
                w.cond = conditionIndex (arg);
            else if (key == "lock")
            {
                // Two numberings meet here: the row is the parameter's place in kTrack, which the
                // value text needs, and the slot is its place among the lockable parameters, which
                // is where the step stores it.
                const int row = trackRow (arg);
                const int slot = cv::lockSlotOf (row);
                std::string value;
                in >> value;
                const float v = std::stof (value);
                // lockSlotOf gives a negative number for a parameter that cannot be locked, so the
                // write has to stay in the other branch.
                if (slot < 0)
                    ADD_FAILURE() << arg << " cannot be locked";
                else
                    w.locks[slot] = v;
                // The reading is optional. "lock start 0.3" has no bracket and only its value is
                // checked.
                const auto bracket = field.find ('[');
                if (bracket != std::string::npos)
                {
                    const auto reading = field.substr (bracket + 1, field.find (']') - bracket - 1);
                    // Checks the table against itself: the value as the plugin would display it
                    // must match the words in brackets, which catches a mistyped decimal that a
                    // kit might share.
                    EXPECT_EQ (cv::trackValueText (row, v, true), juce::String (reading)) << field;
                }
            }
            else
            {
                // A misspelt field must fail here, or the step would be compared with the default
                // and the message would point at the kit.
                ADD_FAILURE() << "unknown step field " << field;
            }
        }
    }
    return want;
}

// Builds the complete set of wanted values and compares all parameters with it, so a kit that
// changes something outside its table fails as well.
void expectParamsAndReadings (CorvaneProcessor& proc, const KitTable& kit)
{
    // One row for each track and a last one for the globals, at index kNumTracks. The rows are
    // kNumTrackParams wide, so the globals have to fit in that number.
    float want[cv::kNumTracks + 1][cv::kNumTrackParams];
    for (int t = 0; t < cv::kNumTracks; ++t)
        for (int i = 0; i < cv::kNumTrackParams; ++i)
            want[t][i] = cv::test::normalisedDefault (cv::kTrack[i]);
    for (int g = 0; g < cv::kNumGlobalParams; ++g)
        want[cv::kNumTracks][g] = cv::test::normalisedDefault (cv::kGlobal[g]);

    for (const auto& s : kit.params)
    {
        SCOPED_TRACE (s.id);
        const bool global = s.track == G;
        const int row = global ? globalRow (s.id) : trackRow (s.id);
        auto& slot = want[global ? cv::kNumTracks : s.track][row];
        // At this point `slot` holds the default or an earlier entry for the same parameter, so
        // listing a value twice fails here too.
        EXPECT_GT (std::abs (slot - s.value), kTolerance) << "a kit lists only what differs from the default";
        slot = s.value;
        if (s.reading != nullptr)
        {
            // Globals and tracks have separate text functions because a row number means a
            // different parameter in each table.
            EXPECT_EQ (global ? cv::globalValueText (row, s.value) : cv::trackValueText (row, s.value, true),
                       juce::String (s.reading));
        }
    }

    // Reads the parameter objects themselves, whose getValue is normalised like the table values,
    // so no conversion is needed.
    for (int t = 0; t < cv::kNumTracks; ++t)
        for (int i = 0; i < cv::kNumTrackParams; ++i)
            EXPECT_NEAR (proc.trackParams[t][i]->getValue(), want[t][i], kTolerance) << cv::trackParamId (t, i);
    for (int g = 0; g < cv::kNumGlobalParams; ++g)
        EXPECT_NEAR (proc.globalParams[g]->getValue(), want[cv::kNumTracks][g], kTolerance) << cv::kGlobal[g].id;
}

// Compares all steps, including those switched off: an off step must have its fields back at the
// cleared state, or old values would return when the user switches it on.
void expectSteps (CorvaneProcessor& proc, const KitTable& kit)
{
    // Loading a kit also resets the seed. InitUndoesHeavyEditing sets it to 77 first, which gives
    // this check something to find.
    EXPECT_EQ (proc.pattern.seed.load(), 1);
    for (int t = 0; t < cv::kNumTracks; ++t)
    {
        const auto want = parseSteps (kit.steps[t]);
        for (int i = 0; i < cv::kNumSteps; ++i)
        {
            SCOPED_TRACE ("track " + std::to_string (t + 1) + " step " + std::to_string (i));
            const auto& w = want[(size_t) i];
            const auto& s = proc.pattern.tracks[t].steps[i];
            EXPECT_EQ (s.on.load(), w.on);
            EXPECT_EQ (s.slice.load(), w.slice);
            EXPECT_EQ (s.vel.load(), w.vel);
            EXPECT_EQ (s.chance.load(), w.chance);
            EXPECT_EQ (s.cond.load(), w.cond);
            EXPECT_EQ (s.retrig.load(), w.retrig);
            // Rebuilt from the wanted locks, one bit for each slot in use: locks in slots 0 and 2
            // give 1 + 4 = 5. The shift needs kNumLockSlots to be at most 32.
            uint32_t mask = 0;
            for (int k = 0; k < cv::kNumLockSlots; ++k)
            {
                // NAN compares unequal to everything, itself included, so an empty slot needs
                // isnan; EXPECT_NEAR would fail on it even when both sides are empty.
                if (std::isnan (w.locks[k]))
                {
                    EXPECT_TRUE (std::isnan (s.locks[k].load())) << "slot " << k;
                    continue;
                }
                mask |= 1u << k;
                EXPECT_NEAR (s.locks[k].load(), w.locks[k], kTolerance) << "slot " << k;
            }
            // The mask and the lock values are stored separately and have to agree, so both are
            // checked. A stale bit over an empty slot would show only here.
            EXPECT_EQ (s.lockMask.load(), mask);
        }
    }
}

void expectScenes (CorvaneProcessor& proc, const KitTable& kit)
{
    // All slots start out empty, and the table fills the ones it lists.
    std::vector<float> want ((size_t) cv::kNumSceneSlots, NAN);
    for (const auto& s : kit.sceneB)
    {
        want[(size_t) sceneSlot (s)] = s.value;
        if (s.reading != nullptr)
        {
            EXPECT_EQ (cv::trackValueText (trackRow (s.id), s.value, true), juce::String (s.reading)) << s.id;
        }
    }
    for (int i = 0; i < cv::kNumSceneSlots; ++i)
    {
        // The kits write to scene B only, so scene A has to be empty in every slot, even after a
        // test has filled it.
        EXPECT_TRUE (std::isnan (proc.scenes.a[i].load())) << "scene A stays empty, slot " << i;
        const float b = proc.scenes.b[i].load();
        if (std::isnan (want[(size_t) i]))
        {
            EXPECT_TRUE (std::isnan (b)) << "scene B slot " << i;
        }
        else
        {
            EXPECT_NEAR (b, want[(size_t) i], kTolerance) << "scene B slot " << i;
        }
    }
}

// The requests the bank was handed, before any of them has been decoded.
void expectSampleRequests (CorvaneProcessor& proc, const KitTable& kit)
{
    // Must run without pumping in between to say anything about the request; the decoded result is
    // checked in KitSamplesArriveWithTheirOwnTempoAndWithoutMarkers.
    for (int t = 0; t < cv::kNumTracks; ++t)
    {
        const auto info = proc.bank.infoFor (t);
        EXPECT_EQ (info.getProperty ("kind").toString(), "factory") << "track " << t + 1;
        EXPECT_EQ (info.getProperty ("factory").toString(), kit.samples[t]) << "track " << t + 1;
    }
}

// Everything a kit writes right away: parameters, steps, scenes and what the bank is asked for.
void expectKit (CorvaneProcessor& proc, const KitTable& kit)
{
    // Puts the kit's name on the failures of all four checks, which otherwise give only an id,
    // step or slot.
    SCOPED_TRACE (kit.name);
    expectParamsAndReadings (proc, kit);
    expectSteps (proc, kit);
    expectScenes (proc, kit);
    expectSampleRequests (proc, kit);
}

// Heard by the host: which parameters reported a change.
struct ChangeLog : juce::AudioProcessorListener
{
    // A set, so a parameter reported several times counts once and the size can be compared with
    // the number of parameters.
    std::set<int> changed;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.insert (index); }
    // Has to be defined because the listener class declares it pure virtual; such changes are of
    // no interest here.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

// googletest builds a new fixture for each test, so each one starts with a processor of its own
// that no kit number has been applied to by another test.
struct FactoryKitsTest : ::testing::Test
{
    std::unique_ptr<CorvaneProcessor> proc = std::make_unique<CorvaneProcessor>();

    // The body runs before the members are destroyed, so the processor still exists while the
    // queue is being pumped.
    ~FactoryKitsTest() override
    {
        // Let the sample requests finish so that nothing is decoding past the test.
        pumpUntil ([this] { return idle (proc->bank); });
    }
};

// Also guards the other tests, which use one index for both kPresets and kKits.
TEST_F (FactoryKitsTest, TheTableListsTheTwelveKitsInOrder)
{
    // Has to be an ASSERT: with unequal sizes the loop below could read past the end of kKits.
    ASSERT_EQ ((int) kKits.size(), cv::kNumPresets);
    for (int k = 0; k < cv::kNumPresets; ++k)
    {
        EXPECT_STREQ (cv::kPresets[k].name, kKits[(size_t) k].name);
        EXPECT_STREQ (cv::kPresets[k].category, kKits[(size_t) k].category);
        EXPECT_NE (cv::kPresets[k].build, nullptr);
    }
}

// Constructing the processor must give the same state as loading kit 0, and must count as one
// state generation.
TEST_F (FactoryKitsTest, AFreshProcessorStartsAsInit)
{
    EXPECT_EQ (proc->presetIndex, 0);
    EXPECT_EQ (proc->presetName, "Init");
    EXPECT_EQ (proc->stateGeneration.load(), 1);
    EXPECT_EQ (proc->selTrack.load(), 0);
    EXPECT_EQ (proc->page.load(), 0);
    expectKit (*proc, kKits[0]);
}

TEST_F (FactoryKitsTest, EveryKitProducesItsTable)
{
    // Applied one after the other, so each also proves that the previous kit left nothing behind.
    for (int pass = 0; pass < 2; ++pass)
    {
        // Runs downwards, so a kit is loaded over the one that follows it in the list. The second
        // pass adds the step from Init back to the last kit.
        for (int k = cv::kNumPresets - 1; k >= 0; --k)
        {
            const int generation = proc->stateGeneration.load();
            // Moved away from 0 first; otherwise the checks for 0 below would pass even if
            // applyPreset left them alone.
            proc->selTrack = 2;
            proc->page = 3;
            proc->applyPreset (k);
            EXPECT_EQ (proc->presetIndex, k);
            EXPECT_EQ (proc->presetName, kKits[(size_t) k].name);
            // Loading a kit counts as one change of state, however many values it writes.
            EXPECT_EQ (proc->stateGeneration.load(), generation + 1);
            EXPECT_EQ (proc->selTrack.load(), 0);
            EXPECT_EQ (proc->page.load(), 0);
            expectKit (*proc, kKits[(size_t) k]);
        }
    }
}

TEST_F (FactoryKitsTest, OutOfRangeKitNumbersAreClamped)
{
    // Loads another kit first, so that finding Init afterwards proves -3 was treated as 0 and not
    // ignored.
    proc->applyPreset (4);
    proc->applyPreset (-3);
    EXPECT_EQ (proc->presetIndex, 0);
    EXPECT_EQ (proc->presetName, "Init");
    expectKit (*proc, kKits[0]);

    // One past the last index: with twelve kits, 12 is clamped to 11. The numbers and the name are
    // written out, so they have to change when a kit is added at the end.
    proc->applyPreset (12);
    EXPECT_EQ (proc->presetIndex, 11);
    EXPECT_EQ (proc->presetName, "Tape Stretch");
    expectKit (*proc, kKits[11]);
}

TEST_F (FactoryKitsTest, InitUndoesHeavyEditing)
{
    // "Crossfader Dub" is a useful start because it fills scene B, including global slots.
    proc->applyPreset (5);
    // A fixed seed, so the random values are the same in each run and a failure can be repeated.
    juce::Random rng (11);
    for (auto* p : proc->getParameters())
        p->setValueNotifyingHost (rng.nextFloat());
    // Changes every third step and leaves the others, so the reset has to cope with edited and
    // untouched steps side by side.
    for (auto& track : proc->pattern.tracks)
        for (int i = 0; i < cv::kNumSteps; i += 3)
        {
            auto& s = track.steps[i];
            s.on = true;
            // Differs from the cleared value i on all steps, as 63 - i equals i only at 31.5. Step
            // 0 gets 63 and step 3 gets 60.
            s.slice = 63 - i;
            s.vel = 7;
            s.chance = 40;
            s.cond = 9;
            s.retrig = 5;
            // The remainder spreads the locks over the slots: step 0 locks slot 0, step 3 slot 3,
            // and so on, wrapping at kNumLockSlots.
            s.writeLock (i % cv::kNumLockSlots, 0.9f);
        }
    proc->pattern.seed = 77;
    for (int i = 0; i < cv::kNumSceneSlots; ++i)
    {
        // Fills both scenes, since expectScenes wants scene A empty and Init lists nothing for
        // scene B.
        cv::storeSceneValue (proc->scenes.a[i], 0.1f);
        cv::storeSceneValue (proc->scenes.b[i], 0.9f);
    }
    // These edits come before the kit is loaded so that undo entries can exist, which the
    // undoTrack checks below then expect to be gone.
    proc->clearTrack (0);
    proc->copyTrack (0);
    proc->pasteTrack (2);
    proc->dice (1);
    // Neither value belongs to a kit, so the checks at the end can pass only if applyPreset sets
    // both.
    proc->presetIndex = -1;
    proc->presetName = "Edited";
    proc->selTrack = 1;
    proc->page = 2;
    // Read after the edits, so that only the kit's own increase is counted.
    const int generation = proc->stateGeneration.load();

    ChangeLog log;
    // Added after the edits for the same reason: changes they report must not end up in the log.
    proc->addListener (&log);
    proc->applyPreset (0);
    // The log is a local and the processor outlives it, so it has to be removed before the test
    // ends, or a later notification would reach a destroyed listener.
    proc->removeListener (&log);

    expectKit (*proc, kKits[0]);
    EXPECT_EQ ((int) log.changed.size(), cv::kNumParams) << "every parameter is reported to the host";
    // undoTrack returns false when it has nothing to restore. It runs after expectKit because a
    // successful undo would alter the pattern under comparison.
    for (int t = 0; t < cv::kNumTracks; ++t)
        EXPECT_FALSE (proc->undoTrack (t)) << "the undo entries went with the old pattern, track " << t + 1;
    EXPECT_EQ (proc->presetIndex, 0);
    EXPECT_EQ (proc->presetName, "Init");
    EXPECT_EQ (proc->selTrack.load(), 0);
    EXPECT_EQ (proc->page.load(), 0);
    EXPECT_EQ (proc->stateGeneration.load(), generation + 1);
}

TEST_F (FactoryKitsTest, KitSamplesArriveWithTheirOwnTempoAndWithoutMarkers)
{
    // Lets the requests from construction finish first. One arriving later would raise a change
    // counter and be mistaken for the kit's own sample.
    ASSERT_TRUE (pumpUntil ([this] { return idle (proc->bank); }));

    for (int k = 0; k < cv::kNumPresets; ++k)
    {
        const auto& kit = kKits[(size_t) k];
        SCOPED_TRACE (kit.name);
        int changes[cv::kNumTracks];
        for (int t = 0; t < cv::kNumTracks; ++t)
        {
            // A foreign tempo and dragged markers, as a user file would have left them.
            auto& slot = proc->slots[t];
            // Neither 124 nor 133.33, so the tempo check below can pass only if the arriving
            // sample has set its own.
            slot.tempo = 97.0;
            slot.manual.count = 4;
            slot.manual.mode = 0;
            // Taken before applyPreset, so that a sample delivered quickly still shows up as a
            // difference.
            changes[t] = proc->bank.changes[(size_t) t].load();
        }

        proc->applyPreset (k);
        // Waits for both conditions on all tracks: nothing pending, and a counter that has moved.
        // The counter is needed because kits share samples, so the key alone could not tell a new
        // delivery from the sample already there.
        ASSERT_TRUE (pumpUntil ([&]
        {
            for (int t = 0; t < cv::kNumTracks; ++t)
                if (proc->bank.pending[(size_t) t].load() != 0 || proc->bank.changes[(size_t) t].load() == changes[t])
                    return false;
            return true;
        }));

        for (int t = 0; t < cv::kNumTracks; ++t)
        {
            SCOPED_TRACE ("track " + std::to_string (t + 1));
            const auto* sample = proc->slots[t].sample.load();
            // An ASSERT because the next lines read through the pointer.
            ASSERT_NE (sample, nullptr);
            EXPECT_EQ (sample->factoryKey, kit.samples[t]);
            // "stab" has a tempo of its own; the other factory samples used by the kits are all at
            // 124.
            const double tempo = std::strcmp (kit.samples[t], "stab") == 0 ? 133.33 : 124.0;
            // The tolerance is half a unit in the last decimal of 133.33, so the tempo may carry
            // more digits than are written here.
            EXPECT_NEAR (proc->slots[t].tempo.load(), tempo, 0.005);
            // No markers and mode -1 is the state without manual slicing; the values 4 and 0 set
            // above make sure it was restored.
            EXPECT_EQ (proc->slots[t].manual.count.load(), 0);
            EXPECT_EQ (proc->slots[t].manual.mode.load(), -1);
        }
        EXPECT_EQ (proc->presetIndex, k) << "a factory sample arriving is still the kit";
    }
}

} // namespace
