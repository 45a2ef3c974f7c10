// MIDI learn through the processor as a host drives it: a learnt controller moves its parameter
// in the block it arrives in, without allocating; the host hears of it afterwards on the
// message thread as one gesture; the bindings live in the song's state and in the default file.
#include "AllocationCounter.h"
#include "BankHelpers.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

namespace tp = cv::tp;
namespace gp = cv::gp;
using cv::test::ScopedDataHome;
using cv::test::TempFolder;

// What a host's controller hears of one parameter.
struct HostListener : juce::AudioProcessorListener
{
    int index = -1;
    std::vector<juce::String> heard; // "begin", "end", or the value as text
    std::vector<float> values;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float v) override
    {
        if (i == index)
        {
            heard.push_back ("value");
            values.push_back (v);
        }
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override
    {
        if (i == index)
            heard.push_back ("begin");
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override
    {
        if (i == index)
            heard.push_back ("end");
    }
};

struct MidiLearnFixture : ::testing::Test
{
    CorvaneProcessor proc;
    juce::AudioBuffer<float> buffer { 2, 256 };
    juce::MidiBuffer midi;

    MidiLearnFixture()
    {
        proc.prepareToPlay (48000.0, 256);
        midi.ensureSize (4096);
    }

    // One block holding the given controller messages (channel 1..16), a sample apart.
    void block (std::initializer_list<std::array<int, 3>> controllers)
    {
        midi.clear();
        int offset = 0;
        for (const auto& c : controllers)
            midi.addEvent (juce::MidiMessage::controllerEvent (c[0], c[1], c[2]), offset++);
        proc.processBlock (buffer, midi);
    }

    static int cutoff (int t) { return cv::trackSlot (t, tp::cutoff); }
    float snapshotOf (int slot) const
    {
        return slot >= cv::globalSlot (0) ? proc.snapshot.global[slot - cv::globalSlot (0)]
                                           : proc.snapshot.track[slot / cv::kNumTrackParams][slot % cv::kNumTrackParams];
    }
    bool boundTo (int slot, int channel, int controller) const
    {
        cv::ControllerBinding b;
        return cv::bindingOf (proc.controllers, slot, b) && b.channel == channel - 1 && b.controller == controller;
    }
};

juce::MemoryBlock stateOf (CorvaneProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A processor as a host's wrapper or the standalone app creates it.
std::unique_ptr<CorvaneProcessor> createdByAHost()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto p = std::make_unique<CorvaneProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

TEST_F (MidiLearnFixture, ALearntControllerSetsItsParameterInTheSameBlockWithoutAllocating)
{
    proc.selTrack = 1; // a learn is for a slot the editor chose: the selection does not matter
    block ({}); // the first block prepares what the engine smooths

    cv::startLearn (proc.controllers, cutoff (0));
    {
        cv::test::AllocationScope scope;
        block ({ { 5, 74, 0 }, { 5, 74, 32 } });
        EXPECT_EQ (scope.allocations(), 0);
        EXPECT_EQ (scope.frees(), 0);
    }
    EXPECT_TRUE (boundTo (cutoff (0), 5, 74));
    EXPECT_EQ (proc.controllers.learning.load(), cv::kNoSlot);
    // The block's snapshot, what the engine played, already holds the last value.
    EXPECT_FLOAT_EQ (snapshotOf (cutoff (0)), 32.0f / 127.0f);
    EXPECT_FLOAT_EQ (proc.trackParams[0][tp::cutoff]->getValue(), 32.0f / 127.0f);

    const auto learnt = cv::unpackLearnt (proc.controllers.lastLearnt.load());
    EXPECT_EQ (cv::learntCount (proc.controllers.lastLearnt.load()), 1u);
    EXPECT_EQ (learnt.channel, 4);
    EXPECT_EQ (learnt.controller, 74);
    EXPECT_EQ (learnt.slot, cutoff (0));

    // Later moves, on that channel only, many per block, between notes.
    for (int b = 0; b < 20; ++b)
    {
        midi.clear();
        for (int i = 0; i < 40; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1 + i % 3, 40 + i, (juce::uint8) 90), 2 * i);
        midi.addEvent (juce::MidiMessage::controllerEvent (5, 74, b * 6), 100);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 127), 101); // another channel
        cv::test::AllocationScope scope;
        proc.processBlock (buffer, midi);
        ASSERT_EQ (scope.allocations(), 0) << "block " << b;
        ASSERT_EQ (scope.frees(), 0) << "block " << b;
        ASSERT_FLOAT_EQ (snapshotOf (cutoff (0)), (float) (b * 6) / 127.0f) << "block " << b;
    }
}

TEST_F (MidiLearnFixture, ControllersSnapToWhatTheirParameterCanHold)
{
    struct Case
    {
        int slot;
        int value;
        float expected;
    };
    const Case cases[] = {
        { cv::trackSlot (0, tp::fType), 64, 0.5f },   // LP, BP, HP: 64 / 127 rounds to BP
        { cv::trackSlot (0, tp::fType), 20, 0.0f },
        { cv::trackSlot (2, tp::reverse), 70, 1.0f },  // a switch is on from half way
        { cv::trackSlot (2, tp::reverse), 60, 0.0f },
        { cv::trackSlot (1, tp::slices), 127, 1.0f },  // 1..64
        { cv::trackSlot (1, tp::slices), 1, 0.0f },    // 1 / 127 of 63 steps rounds to 1 slice
        { cv::globalSlot (gp::master), 127, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (proc.slotId (c.slot) + " at " + juce::String (c.value));
        cv::bind (proc.controllers, 0, 21, c.slot);
        block ({ { 1, 21, c.value } });
        EXPECT_FLOAT_EQ (snapshotOf (c.slot), c.expected);
    }
}

TEST_F (MidiLearnFixture, TheHostHearsOneGestureOnTheMessageThreadAfterTheBlocks)
{
    HostListener host;
    host.index = proc.trackParams[0][tp::cutoff]->getParameterIndex();
    proc.addListener (&host);

    cv::bind (proc.controllers, 0, 74, cutoff (0));
    for (int v : { 10, 20, 30 })
        block ({ { 1, 74, v } });
    // The audio thread itself tells no listener anything.
    EXPECT_TRUE (host.heard.empty());

    proc.reportControllerMoves (1000);
    block ({ { 1, 74, 40 }, { 1, 74, 50 } });
    proc.reportControllerMoves (1020);
    proc.reportControllerMoves (1020 + cv::MoveReports::kGestureRestMs - 1); // still turning
    EXPECT_EQ (std::count (host.heard.begin(), host.heard.end(), "end"), 0);
    proc.reportControllerMoves (1020 + cv::MoveReports::kGestureRestMs); // rested long enough
    EXPECT_EQ (std::count (host.heard.begin(), host.heard.end(), "end"), 1);
    proc.reportControllerMoves (5000);
    proc.removeListener (&host);

    const std::vector<juce::String> expected { "begin", "value", "value", "end" };
    EXPECT_EQ (host.heard, expected);
    ASSERT_EQ (host.values.size(), 2u);
    EXPECT_FLOAT_EQ (host.values[0], 30.0f / 127.0f);
    EXPECT_FLOAT_EQ (host.values[1], 50.0f / 127.0f);
}

TEST_F (MidiLearnFixture, BankSelectAndTheControllersThatSilenceNotesCannotBeLearnt)
{
    struct Case
    {
        int controller;
        bool learnable;
    };
    const Case cases[] = { { 0, false }, { 32, false }, { 120, false }, { 123, false },
                           { 1, true },  { 31, true },  { 33, true },   { 64, true },  { 121, true }, { 127, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("CC " + juce::String (c.controller));
        cv::forgetAll (proc.controllers);
        cv::startLearn (proc.controllers, cutoff (2));
        block ({ { 3, c.controller, 100 } });
        EXPECT_EQ (boundTo (cutoff (2), 3, c.controller), c.learnable);
        EXPECT_EQ (proc.controllers.learning.load(), c.learnable ? cv::kNoSlot : cutoff (2));
        if (c.controller == 120 || c.controller == 123)
        {
            // They keep their meaning: the held notes of the channel's track are let go.
            ASSERT_EQ (proc.numBlockEvents, 1);
            EXPECT_EQ (proc.midiEvents[0].type, cv::Event::AllNotesOff);
        }
    }
    cv::cancelLearn (proc.controllers);
}

TEST_F (MidiLearnFixture, ASecondLearnReplacesTheOlderBindingOfTheControllerAndOfTheParameter)
{
    const int reso = cv::trackSlot (0, tp::reso), drive = cv::trackSlot (0, tp::drive);
    cv::startLearn (proc.controllers, cutoff (0));
    block ({ { 1, 74, 64 } });
    cv::startLearn (proc.controllers, reso);
    block ({ { 1, 74, 10 } });
    EXPECT_TRUE (boundTo (reso, 1, 74));
    cv::ControllerBinding b;
    EXPECT_FALSE (cv::bindingOf (proc.controllers, cutoff (0), b));
    EXPECT_FLOAT_EQ (proc.trackParams[0][tp::cutoff]->getValue(), 64.0f / 127.0f); // no longer follows

    // The parameter follows one controller: learning it anew drops the old one.
    cv::startLearn (proc.controllers, reso);
    block ({ { 2, 75, 99 } });
    EXPECT_TRUE (boundTo (reso, 2, 75));
    EXPECT_EQ (proc.controllers.slots[0][74].load(), cv::kNoSlot);

    cv::bind (proc.controllers, 0, 7, drive);
    EXPECT_EQ (cv::numBindings (proc.controllers), 2);
    cv::forget (proc.controllers, reso);
    EXPECT_EQ (cv::numBindings (proc.controllers), 1);
    cv::forgetAll (proc.controllers);
    EXPECT_EQ (cv::numBindings (proc.controllers), 0);
}

TEST_F (MidiLearnFixture, BindingsSurviveAStateRoundTripAndOldStatesRestoreWithNone)
{
    // A song without bindings is saved exactly as before they existed.
    EXPECT_EQ (stateOf (proc), CorvaneProcessor::encodeState (proc.makeState()));
    const auto withoutBindings = stateOf (proc);

    cv::bind (proc.controllers, 0, 74, cutoff (1));
    cv::bind (proc.controllers, 15, 1, cv::globalSlot (gp::xfade));
    // A save between a move and its report keeps the value the controller set.
    block ({ { 1, 74, 33 } });
    const auto saved = stateOf (proc);

    CorvaneProcessor other;
    other.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (other.trackParams[1][tp::cutoff]->getValue(), 33.0f / 127.0f);
    cv::ControllerBinding b;
    ASSERT_TRUE (cv::bindingOf (other.controllers, cutoff (1), b));
    EXPECT_EQ (b.channel, 0);
    EXPECT_EQ (b.controller, 74);
    ASSERT_TRUE (cv::bindingOf (other.controllers, cv::globalSlot (gp::xfade), b));
    EXPECT_EQ (b.channel, 15);
    EXPECT_EQ (b.controller, 1);
    EXPECT_EQ (cv::numBindings (other.controllers), 2);

    other.setStateInformation (withoutBindings.getData(), (int) withoutBindings.getSize());
    EXPECT_EQ (cv::numBindings (other.controllers), 0);
}

TEST_F (MidiLearnFixture, ABindingThatCannotBeKeptIsDropped)
{
    juce::ValueTree map (cv::kControllerMapType);
    const auto add = [&map] (const juce::var& channel, const juce::var& cc, const juce::String& param) {
        juce::ValueTree node ("Controller");
        node.setProperty ("channel", channel, nullptr);
        node.setProperty ("cc", cc, nullptr);
        node.setProperty ("param", param, nullptr);
        map.appendChild (node, nullptr);
    };
    add (1, 74, "t1_cutoff");   // kept
    add (2, 10, "t1_warble");   // no such parameter
    add (3, 11, "t9_cutoff");
    add (0, 12, "t1_reso");     // channels are 1..16
    add (17, 13, "t1_reso");
    add (4, 120, "t1_reso");    // cannot be learnt
    add (4, 128, "t1_reso");
    add (4, "x", "t1_reso");
    add (4, 2.5, "t1_reso");
    add (16, "5", "master");    // kept: numbers may come as text

    auto tree = proc.makeState();
    tree.appendChild (map, nullptr);
    const auto bytes = CorvaneProcessor::encodeState (tree);
    proc.setStateInformation (bytes.getData(), (int) bytes.getSize());
    EXPECT_EQ (cv::numBindings (proc.controllers), 2);
    EXPECT_TRUE (boundTo (cutoff (0), 1, 74));
    EXPECT_TRUE (boundTo (cv::globalSlot (gp::master), 16, 5));
}

TEST_F (MidiLearnFixture, PresetsNeitherCarryNorChangeTheBindings)
{
    TempFolder folder;
    cv::bind (proc.controllers, 0, 74, cutoff (0));
    ASSERT_TRUE (cv::savePresetFile (proc, "Mine", folder.dir));
    const auto file = folder.file ("Mine.corvane");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto tree = CorvaneProcessor::decodeState (bytes.getData(), (int) bytes.getSize());
    EXPECT_FALSE (tree.getChildWithName (cv::kControllerMapType).isValid());

    cv::bind (proc.controllers, 0, 75, cv::trackSlot (0, tp::reso));
    ASSERT_TRUE (cv::loadPresetFile (proc, { file.getFullPathName().toStdString(), "Mine" }));
    proc.applyPreset (3);
    EXPECT_EQ (cv::numBindings (proc.controllers), 2);
}

TEST (MidiLearnDefaults, NewInstancesOfAHostStartWithTheSavedDefaultBindings)
{
    ScopedDataHome home;
    {
        CorvaneProcessor p;
        cv::bind (p.controllers, 0, 74, cv::trackSlot (0, tp::cutoff));
        cv::bind (p.controllers, 9, 71, cv::trackSlot (2, tp::reso));
        ASSERT_TRUE (p.saveControllerMapAsDefault());
    }
    const auto file = CorvaneProcessor::defaultControllerMapFile();
    EXPECT_TRUE (file.isAChildOf (home.folder.dir));
    EXPECT_EQ (file.getParentDirectory(), CorvaneProcessor::userPresetDir().getParentDirectory());

    const auto hosted = createdByAHost();
    EXPECT_EQ (cv::numBindings (hosted->controllers), 2);
    EXPECT_EQ (hosted->controllers.slots[0][74].load(), cv::trackSlot (0, tp::cutoff));
    EXPECT_EQ (hosted->controllers.slots[9][71].load(), cv::trackSlot (2, tp::reso));

    // The tools and tests make instances of their own: those never read the user's files.
    CorvaneProcessor tool;
    EXPECT_EQ (cv::numBindings (tool.controllers), 0);

    // A song that has no bindings replaces the defaults with none.
    const auto old = stateOf (tool);
    hosted->setStateInformation (old.getData(), (int) old.getSize());
    EXPECT_EQ (cv::numBindings (hosted->controllers), 0);

    // A file that is not XML, or not bindings, leaves a new instance without any.
    ASSERT_TRUE (file.replaceWithText ("not a mapping"));
    EXPECT_EQ (cv::numBindings (createdByAHost()->controllers), 0);
    ASSERT_TRUE (file.replaceWithText ("<Presets/>"));
    EXPECT_EQ (cv::numBindings (createdByAHost()->controllers), 0);
}

} // namespace
