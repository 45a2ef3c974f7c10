/*
 * Checks the parameter tables, the texts made from them and the JUCE parameters built from them,
 * each against literals written out here. The first test pins the rows of both tables by index.
 * The text tests feed normalised positions to the two value-text functions, with inputs placed
 * close to both sides of many thresholds. The layout test builds a real parameter tree on a stub
 * processor and compares host order, IDs, names, steps and groups with the same tables. A change
 * to a row therefore has to be made here as well, and a reordered row shows up in more than one
 * test.
 */
#include "plugin/Params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

namespace
{

using cv::kChoice;
using cv::kContinuous;
using cv::kInteger;
using cv::kSwitch;

// Just enough of a processor to hold a parameter tree.
class DummyProcessor : public juce::AudioProcessor
{
public:
    // The overrides from here on satisfy the abstract base class. The tests only register
    // parameters on the processor and read them back, so empty bodies and fixed answers are
    // enough.
    const juce::String getName() const override { return "Dummy"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// One expected table row. The test reads it as a plain aggregate, so the order of the fields has
// to match the initialisers in the list below.
struct RowCase
{
    // Chooses the table: true looks the row up in cv::kGlobal, false in cv::kTrack.
    bool global;
    // Position within its own table, so track rows and global rows both count from 0.
    int index;
    const char* id;
    const char* name;
    int kind;
    // Plain units of the row rather than normalised positions: pitch runs from -24 to 24 and a
    // choice from 0 to its last entry. The defaults are compared exactly, hence float literals
    // such as 0.18f.
    float min, max, def;
    const char* choices; // nullptr when the row has none
};

// Walks the expected rows and compares every field with the live table. The size check and the
// running index together make the list complete: a row that is added, dropped or moved cannot pass
// unnoticed.
TEST (ParamsTables, RowsHoldTheirDefinitions)
{
    // Every row of both tables, as the parameter set defines them; rows are addressed by index.
    using namespace cv::tp;
    namespace gp = cv::gp;
    // Order matters: track rows come in ascending index, and so do global rows. For a choice, max
    // is the number of entries minus one and def is an index into the list. LFO Dest has 14 names,
    // so max is 13, and its default 4 counts PITCH, START, LENGTH, SLICE, CUTOFF and lands on
    // CUTOFF.
    const RowCase cases[] = {
        { false, slices, "slices", "Slices", kInteger, 1, 64, 16, nullptr },
        { false, sliceMode, "sliceMode", "Slice Mode", kChoice, 0, 1, 0, "GRID|HITS" },
        { false, slice, "slice", "Slice Offset", kInteger, 0, 63, 0, nullptr },
        { false, pitch, "pitch", "Pitch", kContinuous, -24, 24, 0, nullptr },
        { false, start, "start", "Start", kContinuous, 0, 1, 0, nullptr },
        { false, length, "length", "Length", kContinuous, 0, 1, 1, nullptr },
        { false, reverse, "reverse", "Reverse", kSwitch, 0, 1, 0, nullptr },
        { false, loop, "loop", "Loop", kChoice, 0, 2, 0, "OFF|LOOP|PING" },
        { false, warp, "warp", "Warp", kSwitch, 0, 1, 0, nullptr },
        { false, keys, "keys", "Keys", kChoice, 0, 1, 0, "SLICES|PITCH" },
        { false, voice, "voice", "Voice", kChoice, 0, 1, 0, "MONO|POLY" },
        { false, attack, "attack", "Attack", kContinuous, 0, 1, 0, nullptr },
        { false, hold, "hold", "Hold", kContinuous, 0, 1, 1, nullptr },
        { false, release, "release", "Release", kContinuous, 0, 1, 0.18f, nullptr },
        { false, vel, "vel", "Velocity", kContinuous, 0, 1, 0.6f, nullptr },
        { false, pan, "pan", "Pan", kContinuous, 0, 1, 0.5f, nullptr },
        { false, cutoff, "cutoff", "Cutoff", kContinuous, 0, 1, 1, nullptr },
        { false, reso, "reso", "Resonance", kContinuous, 0, 1, 0, nullptr },
        { false, fType, "fType", "Filter Type", kChoice, 0, 2, 0, "LP|BP|HP" },
        { false, fEnv, "fEnv", "Filter Env", kContinuous, 0, 1, 0.5f, nullptr },
        { false, fDecay, "fDecay", "Filter Decay", kContinuous, 0, 1, 0.45f, nullptr },
        { false, drive, "drive", "Drive", kContinuous, 0, 1, 0, nullptr },
        { false, bits, "bits", "Bits", kContinuous, 0, 1, 0, nullptr },
        { false, down, "down", "Downsample", kContinuous, 0, 1, 0, nullptr },
        { false, delay, "delay", "Delay Send", kContinuous, 0, 1, 0, nullptr },
        { false, reverb, "reverb", "Reverb Send", kContinuous, 0, 1, 0, nullptr },
        { false, level, "level", "Level", kContinuous, 0, 1, 0.8f, nullptr },
        { false, mute, "mute", "Mute", kSwitch, 0, 1, 0, nullptr },
        { false, lfoRate, "lfoRate", "LFO Rate", kContinuous, 0, 1, 0.5f, nullptr },
        { false, lfoDepth, "lfoDepth", "LFO Depth", kContinuous, 0, 1, 0.5f, nullptr },
        { false, lfoShape, "lfoShape", "LFO Shape", kChoice, 0, 6, 0, "SINE|TRI|SAW|RAMP|SQUARE|RANDOM|SMOOTH" },
        { false, lfoDest, "lfoDest", "LFO Dest", kChoice, 0, 13, 4,
          "PITCH|START|LENGTH|SLICE|CUTOFF|RESO|DRIVE|LEVEL|PAN|DELAY|REVERB|SIZE|DENSITY|SPRAY" },
        { false, lfoSync, "lfoSync", "LFO Sync", kSwitch, 0, 1, 1, nullptr },
        { false, lfoTrig, "lfoTrig", "LFO Retrig", kSwitch, 0, 1, 0, nullptr },
        { false, seqLen, "seqLen", "Pattern Length", kInteger, 1, 64, 16, nullptr },
        { false, seqSpeed, "seqSpeed", "Pattern Speed", kChoice, 0, 6, 4, "1/8X|1/4X|1/2X|3/4X|1X|3/2X|2X" },
        { false, grain, "grain", "Grain Mode", kSwitch, 0, 1, 0, nullptr },
        { false, grSize, "grSize", "Grain Size", kContinuous, 0, 1, 0.5f, nullptr },
        { false, grDensity, "grDensity", "Grain Density", kContinuous, 0, 1, 0.55f, nullptr },
        { false, grSpray, "grSpray", "Grain Spray", kContinuous, 0, 1, 0.2f, nullptr },
        { false, grScan, "grScan", "Grain Scan", kContinuous, 0, 1, 0.75f, nullptr },
        { false, grDetune, "grDetune", "Grain Detune", kContinuous, 0, 1, 0, nullptr },
        { false, grSpread, "grSpread", "Grain Spread", kContinuous, 0, 1, 0.35f, nullptr },
        { false, grShape, "grShape", "Grain Shape", kContinuous, 0, 1, 0.5f, nullptr },
        { true, gp::xfade, "xfade", "Crossfader", kContinuous, 0, 1, 0, nullptr },
        { true, gp::swing, "swing", "Swing", kContinuous, 0, 1, 0, nullptr },
        { true, gp::dlyTime, "dlyTime", "Delay Time", kChoice, 0, 11, 7,
          "1/32|1/16T|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/4D|1/2|1 BAR" },
        { true, gp::dlyFdbk, "dlyFdbk", "Delay Feedback", kContinuous, 0, 1, 0.4f, nullptr },
        { true, gp::dlyTone, "dlyTone", "Delay Tone", kContinuous, 0, 1, 0.4f, nullptr },
        { true, gp::dlyWidth, "dlyWidth", "Delay Width", kContinuous, 0, 1, 0.6f, nullptr },
        { true, gp::revSize, "revSize", "Reverb Size", kContinuous, 0, 1, 0.55f, nullptr },
        { true, gp::revTone, "revTone", "Reverb Tone", kContinuous, 0, 1, 0.5f, nullptr },
        { true, gp::master, "master", "Main Level", kContinuous, 0, 1, 0.8f, nullptr },
    };
    // Fails first if a table has grown or shrunk without this list. It is an ASSERT because the
    // comparisons below are only meaningful when the sizes agree.
    ASSERT_EQ (std::size (cases), (size_t) (cv::kNumTrackParams + cv::kNumGlobalParams));

    // One running counter per table: slot 0 for track rows, slot 1 for global rows.
    int expectedIndex[2] = { 0, 0 };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // The increment belongs to the check: each case moves only its own table's counter, so a
        // skipped or repeated index makes this case fail.
        EXPECT_EQ (c.index, expectedIndex[c.global ? 1 : 0]++) << "rows in table order";
        const cv::ParamSpec& row = c.global ? cv::kGlobal[c.index] : cv::kTrack[c.index];
        // Compares the characters. EXPECT_EQ on two const char pointers would compare addresses
        // instead.
        EXPECT_STREQ (row.id, c.id);
        EXPECT_STREQ (row.name, c.name);
        EXPECT_EQ (row.kind, c.kind);
        // Exact float comparison is right here, since both sides are stored constants and no
        // arithmetic lies between them.
        EXPECT_EQ (row.min, c.min);
        EXPECT_EQ (row.max, c.max);
        EXPECT_EQ (row.def, c.def);
        // A row without choices must hold a null pointer, which is not the same as an empty list,
        // so that case is compared as a pointer.
        if (c.choices == nullptr)
            EXPECT_EQ (row.choices, nullptr);
        else
            EXPECT_STREQ (row.choices, c.choices);
    }
}

// IDs number the tracks from 1 while the argument counts from 0, so track 2 gives the prefix
// "t3_".
TEST (ParamsTables, TrackParamIdPrefixesTheTrackAndClampsTheRow)
{
    EXPECT_EQ (cv::trackParamId (0, cv::tp::level), "t1_level");
    // A row beyond the end falls back to the last track row, and the negative one below falls back
    // to the first.
    EXPECT_EQ (cv::trackParamId (2, 99), "t3_grShape");
    EXPECT_EQ (cv::trackParamId (1, -4), "t2_slices");
}

// One reading of a value: which row, at what position, and the exact text expected.
struct TextCase
{
    bool global;
    // May lie outside the table on purpose: 99 and -1 check that unknown rows read as a
    // percentage.
    int index;
    // Normalised position, normally 0 to 1. A few cases go outside that range to check the
    // clamping.
    float x;
    // Passed on for track rows only. The lfoRate cases use it to tell note values from Hz; the
    // other cases leave it true.
    bool synced;
    const char* text;
};

// Runs each position through the text function of its table. The cases come in pairs around a
// threshold where they can, so moving a limit or changing a rounding rule breaks at least one of
// them.
TEST (ParamsText, ValueTexts)
{
    using namespace cv::tp;
    namespace gp = cv::gp;
    // Positions become row values before they become text. A three-entry choice scales by 2, so
    // 0.24 gives 0.48 and stays OFF while 0.25 gives 0.5 and rounds up to LOOP. Pitch is 48x - 24,
    // so 0.75 reads +12 st. The cutoff texts follow 20 Hz times 1000 to the power x, so 0.5 reads
    // 632 Hz. Swing is 50 + 25x percent, and 62.5 rounds to the even 62.
    const TextCase cases[] = {
        // switches and choices: round half away from zero, clamped
        { false, mute, 0.5f, true, "ON" },
        { false, mute, 0.49f, true, "OFF" },
        { false, sliceMode, 0.5f, true, "HITS" },
        { false, loop, 0.24f, true, "OFF" },
        { false, loop, 0.25f, true, "LOOP" },
        { false, lfoDest, 4.0f / 13.0f, true, "CUTOFF" },
        { false, lfoDest, 1.0f, true, "SPRAY" },
        { false, seqSpeed, 2.0f, true, "2X" },
        { false, seqSpeed, -1.0f, true, "1/8X" },
        // count and offset
        { false, slices, 0.0f, true, "1" },
        { false, seqLen, 1.0f, true, "64" },
        { false, slice, 0.0f, true, "+0" },
        { false, slice, 1.0f, true, "+63" },
        // semitones
        { false, pitch, 0.5f, true, "0 st" },
        { false, pitch, 0.75f, true, "+12 st" },
        { false, pitch, 17.0f / 48.0f, true, "-7 st" },
        { false, pitch, 16.75f / 48.0f, true, "-7.25 st" },
        { false, pitch, 36.005f / 48.0f, true, "+12 st" },   // within a hundredth: whole
        { false, pitch, 36.02f / 48.0f, true, "+12.02 st" }, // beyond it: two decimals
        // envelope times
        { false, hold, 1.0f, true, "INF" },
        { false, hold, 0.995f, true, "INF" },
        { false, hold, 0.994f, true, "3.93 s" },
        { false, hold, 0.9f, true, "2.92 s" },
        { false, hold, 0.0f, true, "2 ms" },
        { false, release, 0.18f, true, "25 ms" },
        { false, attack, 0.0f, true, "0 ms" },
        { false, attack, 0.5f, true, "250 ms" },
        { false, attack, 0.79f, true, "986 ms" }, // just under a second still reads in ms
        { false, attack, 1.0f, true, "2.00 s" },
        { false, fDecay, 0.0f, true, "5 ms" },
        // pan and filter
        { false, pan, 0.5f, true, "C" },
        { false, pan, 0.0f, true, "L50" },
        { false, pan, 1.0f, true, "R50" },
        { false, pan, 0.25f, true, "L25" },
        { false, cutoff, 0.0f, true, "20 Hz" },
        { false, cutoff, -1.0f, true, "20 Hz" },
        { false, cutoff, 0.5f, true, "632 Hz" },
        { false, cutoff, 0.566f, true, "998 Hz" },
        { false, cutoff, 0.567f, true, "1.00 kHz" },
        { false, cutoff, 0.7f, true, "2.52 kHz" },
        { false, cutoff, 0.899f, true, "9.95 kHz" },
        { false, cutoff, 0.9f, true, "10.0 kHz" },
        { false, cutoff, 1.0f, true, "20.0 kHz" },
        { false, fEnv, 0.5f, true, "0" },
        { false, fEnv, 0.7f, true, "+40" },
        { false, lfoDepth, 0.0f, true, "-100" },
        // colour stages and sends
        { false, drive, 0.001f, true, "OFF" },
        { false, drive, 0.0015f, true, "0%" }, // on, though it reads as nothing yet
        { false, drive, 0.5f, true, "50%" },
        { false, bits, 0.0f, true, "OFF" },
        { false, bits, 0.001f, true, "OFF" },
        { false, bits, 0.002f, true, "16.0 bit" },
        { false, bits, 0.5f, true, "9.0 bit" },
        { false, down, 0.001f, true, "OFF" },
        { false, down, 0.002f, true, "47993 Hz" },
        { false, down, 0.5f, true, "4465 Hz" },
        { false, down, 1.0f, true, "1200 Hz" },
        { false, delay, 0.001f, true, "OFF" },
        { false, delay, 0.002f, true, "-inf dB" },   // on, but below -100 dB
        { false, delay, 0.003f, true, "-inf dB" },   // a gain of 9e-6
        { false, delay, 0.0032f, true, "-99.8 dB" }, // a gain of 1.024e-5
        { false, reverb, 0.5f, true, "-12.0 dB" },
        { false, level, 0.8f, true, "0.0 dB" },
        { false, level, 0.0f, true, "-inf dB" },
        { false, level, 1.0f, true, "3.9 dB" },
        { false, level, 0.7999f, true, "0.0 dB" }, // a reading that rounds to zero carries no minus
        // LFO rate, synced and free
        { false, lfoRate, 0.5f, true, "3/8" },
        { false, lfoRate, 0.5f, false, "1.00 Hz" },
        { false, lfoRate, 1.0f, true, "1/32" },
        { false, lfoRate, 0.0f, true, "16 BARS" },
        { false, lfoRate, 0.0f, false, "0.05 Hz" },
        // grain cloud
        { false, grSize, 0.0f, true, "5 ms" },
        { false, grSize, 1.0f, true, "1.00 s" },
        { false, grDensity, 0.55f, true, "25.1785 /S" },
        { false, grDensity, 0.0f, true, "2.0 /S" },
        { false, grDensity, 1.0f, true, "200 /S" },
        { false, grDensity, 0.34f, true, "9.6 /S" },      // under 10: one decimal
        { false, grDensity, 0.35f, true, "10.0237 /S" },  // from 10: six digits
        { false, grScan, 0.75f, true, "+0.50X" },
        { false, grScan, 0.5f, true, "FREEZE" },
        { false, grScan, 0.0f, true, "-2.00X" },
        { false, grScan, 0.5075f, true, "FREEZE" }, // |2x - 1| under 0.02
        { false, grScan, 0.5125f, true, "+0.00X" }, // beyond it the scan moves, however slowly
        { false, grScan, 0.4875f, true, "-0.00X" },
        { false, grDetune, 0.001f, true, "OFF" },
        { false, grDetune, 0.002f, true, "0.00 ST" },
        { false, grDetune, 0.5f, true, "3.00 ST" },
        { false, grShape, 0.5f, true, "SMOOTH" },
        { false, grShape, 0.0f, true, "SHARP 100" },
        { false, grShape, 1.0f, true, "SWELL 100" },
        { false, grShape, 0.52f, true, "SWELL 4" },
        { false, grShape, 0.51f, true, "SMOOTH" }, // n = 2
        { false, grShape, 0.515f, true, "SWELL 3" },
        { false, grShape, 0.49f, true, "SMOOTH" }, // n = -2
        { false, grShape, 0.485f, true, "SHARP 3" },
        // percent rows round halves to even; unknown rows read as percent
        { false, start, 0.125f, true, "12%" },
        { false, vel, 0.6f, true, "60%" },
        { false, 99, 0.5f, true, "50%" },
        { false, -1, 0.5f, true, "50%" },
        // globals
        { true, gp::xfade, 0.0f, true, "A" },
        { true, gp::xfade, 1.0f, true, "B" },
        { true, gp::xfade, 0.5f, true, "50%" },
        { true, gp::xfade, 0.004f, true, "A" },
        { true, gp::xfade, 0.006f, true, "1%" },
        { true, gp::xfade, 0.994f, true, "99%" },
        { true, gp::xfade, 0.996f, true, "B" },
        { true, gp::swing, 0.0f, true, "50%" },
        { true, gp::swing, 0.5f, true, "62%" },
        { true, gp::swing, 1.0f, true, "75%" },
        { true, gp::dlyFdbk, 0.4f, true, "39%" },
        { true, gp::dlyFdbk, 1.0f, true, "98%" },
        { true, gp::dlyTone, 0.5f, true, "FLAT" },
        { true, gp::dlyTone, 0.4f, true, "DARK 20" },
        { true, gp::dlyTone, 1.0f, true, "THIN 100" },
        { true, gp::revSize, 0.55f, true, "2.1 s" },
        { true, gp::revSize, 1.0f, true, "12.0 s" },
        { true, gp::master, 0.8f, true, "0.0 dB" },
        { true, gp::master, 0.0f, true, "-inf dB" },
        { true, gp::dlyTime, 7.0f / 11.0f, true, "1/8D" },
        { true, gp::dlyTime, 1.0f, true, "1 BAR" },
        { true, gp::dlyWidth, 0.6f, true, "60%" },
        { true, gp::revTone, 0.125f, true, "12%" },
        { true, 99, 0.25f, true, "25%" },
    };

    for (const auto& c : cases)
    {
        // The global function takes no sync flag, so the flag has no effect on global cases.
        const auto text = c.global ? cv::globalValueText (c.index, c.x) : cv::trackValueText (c.index, c.x, c.synced);
        // All cases share this one check, so the message names table, row and position to identify
        // the one that failed.
        EXPECT_EQ (text, juce::String (c.text))
            << (c.global ? "global " : "track ") << c.index << " at " << c.x << (c.synced ? "" : " free");
    }
}

// Builds the tree as a plugin would and checks what a host sees: the order and identity of the
// parameters first, then the behaviour of each kind, then the grouping.
TEST (ParamsLayout, HostParametersInOrder)
{
    // Declared before the tree, which keeps a reference to it and must be destroyed first.
    // Building the tree hands the parameters over to the processor, which then owns them; the
    // pointers used below stay valid for the whole test.
    DummyProcessor processor;
    juce::AudioProcessorValueTreeState tree (processor, nullptr, "PARAMS", cv::createLayout());

    // The processor's own list, in the order the host indexes it.
    const auto& params = processor.getParameters();
    // Stops here on a wrong count, because the loop below indexes the list up to cv::kNumParams.
    ASSERT_EQ (params.size(), cv::kNumParams);

    // Recomputes each ID and name from the position alone. The layout is all rows of the first
    // track, then of the next, and the globals last.
    for (int i = 0; i < cv::kNumParams; ++i)
    {
        // The list holds base class pointers, so the cast also proves that each entry is a ranged
        // parameter.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        // The first index after the last track's rows is where the globals begin.
        const bool global = i >= cv::kNumTracks * cv::kNumTrackParams;
        // With 44 rows per track, index 47 is track 1, row 3, which gives the ID "t2_pitch" and
        // the name "T2 Pitch". For a global index these two are computed but not used.
        const int track = i / cv::kNumTrackParams, row = i % cv::kNumTrackParams;
        // Negative while the index is still in the track section, so it may be used only where
        // global is true.
        const int g = i - cv::kNumTracks * cv::kNumTrackParams;
        const auto id = global ? juce::String (cv::kGlobal[g].id) : cv::trackParamId (track, row);
        const auto name = global ? juce::String (cv::kGlobal[g].name)
                                 : "T" + juce::String (track + 1) + " " + cv::kTrack[row].name;
        EXPECT_EQ (p->getParameterID(), id);
        EXPECT_EQ (p->getName (64), name);
        EXPECT_EQ (p->getVersionHint(), 1) << id;
    }

    // Literal spot checks. The loop takes its expectations from the tables and trackParamId, so a
    // mistake shared by those and the layout would only show against fixed strings like these.
    EXPECT_EQ (params[0]->getName (64), "T1 Slices");
    // Compares pointers: looking up an ID in the tree must give the very object the host list
    // holds at that position. The last row of the third track sits just before the globals.
    EXPECT_EQ (tree.getParameter ("t3_grShape"), params[3 * cv::kNumTrackParams - 1]);
    EXPECT_EQ (tree.getParameter ("master"), params[cv::kNumParams - 1]);

    // Continuous parameters show the row's text; pitch snaps to whole semitones.
    EXPECT_EQ (tree.getParameter ("t1_cutoff")->getCurrentValueAsText(), "20.0 kHz");
    // No value has been set yet, so this is the default position 0.55 passing through the same
    // text as in the table of texts.
    EXPECT_EQ (tree.getParameter ("t2_grDensity")->getCurrentValueAsText(), "25.1785 /S");
    EXPECT_EQ (tree.getParameter ("master")->getCurrentValueAsText(), "0.0 dB");
    // The concrete type is needed for range and for get(), which returns semitones rather than a
    // normalised position.
    auto* pitch = dynamic_cast<juce::AudioParameterFloat*> (tree.getParameter ("t1_pitch"));
    ASSERT_NE (pitch, nullptr);
    EXPECT_EQ (pitch->getCurrentValueAsText(), "0 st");
    // An interval of 1 in the range is what makes the parameter snap to whole semitones.
    EXPECT_EQ (pitch->range.interval, 1.0f);
    // 0.53 maps to 0.53 x 48 - 24 = 1.44 semitones, which snaps to 1.
    pitch->setValueNotifyingHost (0.53f);
    EXPECT_EQ (pitch->get(), 1.0f);
    EXPECT_EQ (pitch->getCurrentValueAsText(), "+1 st");
    // AudioParameterFloat overrides getText privately, so the call goes through the base class. It
    // formats the position passed in and leaves the current value alone: 0.75 reads +12 st
    // although the parameter stands at +1.
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (pitch)->getText (0.75f, 16), "+12 st");
    // An interval of 0 means no snapping, in contrast to pitch.
    EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat*> (tree.getParameter ("t1_pan"))->range.interval, 0.0f);

    // The other kinds use the framework's own types and texts.
    auto* slices = dynamic_cast<juce::AudioParameterInt*> (tree.getParameter ("t3_slices"));
    ASSERT_NE (slices, nullptr);
    // Both ends are values the parameter can take, 1 as well as 64.
    EXPECT_EQ (slices->getRange(), juce::Range<int> (1, 64));
    EXPECT_EQ (slices->get(), 16);
    // Integers and whole semitones are reported as steps, the rest of the continuous rows not.
    EXPECT_TRUE (static_cast<juce::AudioProcessorParameter*> (slices)->isDiscrete());
    // Both ends count: 64 - 1 + 1 = 64 steps.
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (slices)->getNumSteps(), 64);
    EXPECT_TRUE (static_cast<juce::AudioProcessorParameter*> (pitch)->isDiscrete());
    // From -24 to 24 there are 48 intervals and so 49 values.
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (pitch)->getNumSteps(), 49);
    EXPECT_FALSE (tree.getParameter ("t1_cutoff")->isDiscrete());

    // Four groups, in the parameters' own order.
    const auto groups = processor.getParameterTree().getSubgroups (false);
    // Only the top level is asked for: one group per track and one for the globals.
    ASSERT_EQ (groups.size(), 4);
    // Runs on across the groups and is never reset, so it ties each group's contents to the flat
    // host order.
    int next = 0;
    for (const auto* group : groups)
    {
        const auto inGroup = group->getParameters (false);
        // Decided before the inner loop moves the counter on. At this point it holds the index of
        // the group's first parameter: 0, 44 and 88 for the tracks, 132 for the globals.
        const bool global = next >= cv::kNumTracks * cv::kNumTrackParams;
        // Dividing that first index by the rows per track gives the track number, so 44 names
        // "Track 2".
        EXPECT_EQ (group->getName(), global ? juce::String ("Global") : "Track " + juce::String (next / cv::kNumTrackParams + 1));
        EXPECT_EQ (inGroup.size(), global ? cv::kNumGlobalParams : cv::kNumTrackParams);
        for (auto* p : inGroup)
            EXPECT_EQ (p, params[next++]);
    }
    // Every parameter was met inside a group and none was left outside.
    EXPECT_EQ (next, cv::kNumParams);
    auto* dlyTime = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter ("dlyTime"));
    ASSERT_NE (dlyTime, nullptr);
    // Twelve entries match the row's maximum of 11, so the whole choice string was split at its
    // separators.
    EXPECT_EQ (dlyTime->choices.size(), 12);
    // The row's default is used as an index into the choices, and 7 is the dotted eighth.
    EXPECT_EQ (dlyTime->getIndex(), 7);
    EXPECT_EQ (dlyTime->getCurrentChoiceName(), "1/8D");
    auto* lfoDest = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter ("t2_lfoDest"));
    ASSERT_NE (lfoDest, nullptr);
    // Default 4 seen through the tree, on a track other than the first.
    EXPECT_EQ (lfoDest->getCurrentChoiceName(), "CUTOFF");
    auto* sync = dynamic_cast<juce::AudioParameterBool*> (tree.getParameter ("t2_lfoSync"));
    ASSERT_NE (sync, nullptr);
    // A switch row's default of 1 arrives as true, and the 0 of mute below as false.
    EXPECT_TRUE (sync->get());
    auto* mute = dynamic_cast<juce::AudioParameterBool*> (tree.getParameter ("t1_mute"));
    ASSERT_NE (mute, nullptr);
    EXPECT_FALSE (mute->get());
}

} // namespace
