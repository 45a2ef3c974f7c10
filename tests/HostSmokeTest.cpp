// Loads the built VST3 bundle through JUCE's own VST3 hosting, as a DAW would.
#include "GuiHelpers.h"

#include "plugin/Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

namespace
{

// The VST3 parameter number the wrapper derives from one of our parameter IDs.
juce::String vst3IdFor (const juce::String& id)
{
    return juce::String ((juce::uint32) id.hashCode() & 0x7FFFFFFFu);
}

struct HostSmokeTest : ::testing::Test
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    void SetUp() override
    {
        format.findAllTypesForFile (found, CORVANE_VST3_BUNDLE);
        ASSERT_EQ (found.size(), 1) << "bundle " << CORVANE_VST3_BUNDLE;
        juce::String error;
        instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    // The instance's state, opened by a fresh instance of the bundle, saves back the same bytes.
    void expectASecondInstanceToReopenTheState()
    {
        juce::MemoryBlock saved;
        instance->getStateInformation (saved);
        juce::String error;
        auto second = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
        ASSERT_NE (second, nullptr) << error;
        second->setStateInformation (saved.getData(), (int) saved.getSize());
        juce::MemoryBlock reopened;
        second->getStateInformation (reopened);
        EXPECT_EQ (reopened, saved);
    }

    std::map<juce::String, juce::AudioProcessorParameter*> parametersById() const
    {
        std::map<juce::String, juce::AudioProcessorParameter*> byId;
        for (auto* p : instance->getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                byId[hosted->getParameterID()] = p;
        return byId;
    }
};

TEST_F (HostSmokeTest, IdentityAsTheHostSeesIt)
{
    const auto& d = *found[0];
    EXPECT_EQ (d.name, "Corvane");
    EXPECT_EQ (d.manufacturerName, "Marlith");
    EXPECT_EQ (d.category, "Instrument|Sampler");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());
    EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 6.0);
}

TEST_F (HostSmokeTest, PublishesEveryParameterByIdAndName)
{
    const auto byId = parametersById();
    // Ours, plus the wrapper's bypass and its hidden MIDI controller parameters.
    EXPECT_GT ((int) byId.size(), cv::kNumParams);

    for (int t = 0; t < cv::kNumTracks; ++t)
    {
        for (int i = 0; i < cv::kNumTrackParams; ++i)
        {
            const auto id = cv::trackParamId (t, i);
            const auto it = byId.find (vst3IdFor (id));
            ASSERT_NE (it, byId.end()) << id;
            EXPECT_EQ (it->second->getName (64), "T" + juce::String (t + 1) + " " + cv::kTrack[i].name);
        }
    }
    for (const auto& row : cv::kGlobal)
    {
        const auto it = byId.find (vst3IdFor (row.id));
        ASSERT_NE (it, byId.end()) << row.id;
        EXPECT_EQ (it->second->getName (64), row.name);
    }

    auto* cutoff = byId.at (vst3IdFor ("t1_cutoff"));
    EXPECT_FLOAT_EQ (cutoff->getDefaultValue(), 1.0f);
    EXPECT_EQ (cutoff->getText (0.5f, 32), "632 Hz");
}

TEST_F (HostSmokeTest, ParametersComeSteppedAndInFourGroups)
{
    // Integer rows, choices and switches are steps (VST3 stepCount + 1); continuous rows are
    // lanes, but for PITCH, in whole semitones. Each row counted from its table: an integer row
    // holds max - min + 1 values, a choice its items, a switch two.
    const auto byId = parametersById();
    auto expectSteps = [&] (const cv::ParamSpec& row, const juce::String& id)
    {
        SCOPED_TRACE (id.toStdString());
        const auto it = byId.find (vst3IdFor (id));
        ASSERT_NE (it, byId.end());
        auto* p = it->second;
        switch (row.kind)
        {
            case cv::kInteger:
                EXPECT_TRUE (p->isDiscrete());
                EXPECT_EQ (p->getNumSteps(), (int) (row.max - row.min) + 1);
                break;
            case cv::kChoice:
                EXPECT_TRUE (p->isDiscrete());
                EXPECT_EQ (p->getNumSteps(), juce::StringArray::fromTokens (row.choices, "|", "").size());
                break;
            case cv::kSwitch:
                EXPECT_TRUE (p->isDiscrete());
                EXPECT_EQ (p->getNumSteps(), 2);
                break;
            default:
                // PITCH moves in whole semitones: 49 of them.
                EXPECT_EQ (p->isDiscrete(), row.max - row.min > 2.0f);
                if (p->isDiscrete())
                {
                    EXPECT_EQ (p->getNumSteps(), 49);
                }
                break;
        }
    };
    for (int t = 0; t < cv::kNumTracks; ++t)
        for (int i = 0; i < cv::kNumTrackParams; ++i)
            expectSteps (cv::kTrack[i], cv::trackParamId (t, i));
    for (const auto& row : cv::kGlobal)
        expectSteps (row, row.id);

    // The integer rows keep their normalised values and texts: SLICES at 47 of 64 values.
    auto* slices = byId.at (vst3IdFor ("t1_slices"));
    EXPECT_EQ (slices->getText (46.0f / 63.0f, 16), "47");

    // A tree of four units, each holding its parameters in their order.
    const auto groups = instance->getParameterTree().getSubgroups (false);
    ASSERT_EQ (groups.size(), 4);
    juce::StringArray names;
    for (const auto* g : groups)
        names.add (g->getName());
    EXPECT_EQ (names, juce::StringArray ({ "Track 1", "Track 2", "Track 3", "Global" }));
    auto idsOf = [] (const juce::AudioProcessorParameterGroup& group)
    {
        juce::StringArray ids;
        for (const auto* p : group.getParameters (false))
            if (const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (p))
                ids.add (hosted->getParameterID());
        return ids;
    };
    for (int t = 0; t < cv::kNumTracks; ++t)
    {
        juce::StringArray expected;
        for (int i = 0; i < cv::kNumTrackParams; ++i)
            expected.add (vst3IdFor (cv::trackParamId (t, i)));
        EXPECT_EQ (idsOf (*groups[t]), expected) << "track " << t + 1;
    }
    juce::StringArray globals;
    for (const auto& row : cv::kGlobal)
        globals.add (vst3IdFor (row.id));
    EXPECT_EQ (idsOf (*groups[3]), globals);
}

TEST_F (HostSmokeTest, RendersAndKeepsItsStateThroughTheHost)
{
    instance->enableAllBuses();
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 400);
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
        midi.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                const float s = buffer.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (s));
                ASSERT_LE (std::abs (s), 1.0f);
            }
    }

    auto byId = parametersById();
    auto* level = byId.at (vst3IdFor ("t2_level"));
    auto* delayTime = byId.at (vst3IdFor ("dlyTime"));
    level->setValueNotifyingHost (0.25f);
    delayTime->setValueNotifyingHost (1.0f);
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 8u);

    level->setValueNotifyingHost (0.9f);
    delayTime->setValueNotifyingHost (0.0f);
    instance->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (level->getValue(), 0.25f, 1e-6);
    EXPECT_NEAR (delayTime->getValue(), 1.0f, 1e-6);
    EXPECT_EQ (delayTime->getCurrentValueAsText(), "1 BAR");
    instance->releaseResources();
}

// The host switches the tracks' own outputs on (VST3 auxiliary buses) and off again while the
// instrument plays the same notes from the start each time.
TEST_F (HostSmokeTest, TracksPlayToTheirOwnOutputsWhenTheHostSwitchesThemOn)
{
    // Three buses beside the main one, named for their tracks, off until the host asks.
    ASSERT_EQ (instance->getBusCount (false), 4);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Main");
    for (int t = 1; t <= 3; ++t)
    {
        EXPECT_EQ (instance->getBus (false, t)->getName(), "Track " + juce::String (t));
        EXPECT_FALSE (instance->getBus (false, t)->isEnabled());
    }

    // Every track echoes, so the main output keeps the returns when the tracks leave it.
    auto byId = parametersById();
    for (const auto* id : { "t1_delay", "t2_delay", "t3_reverb" })
        byId.at (vst3IdFor (id))->setValueNotifyingHost (0.6f);
    // The factory samples of "Init" load in the background.
    for (int i = 0; i < 100; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    constexpr int kBlock = 512, kBlocks = 40;
    auto render = [&] (int channels)
    {
        instance->prepareToPlay (48000.0, kBlock);
        juce::AudioBuffer<float> buffer (channels, kBlock), all (channels, kBlock * kBlocks);
        juce::MidiBuffer midi;
        for (int b = 0; b < kBlocks; ++b)
        {
            midi.clear();
            if (b == 0)
                for (int ch = 1; ch <= 3; ++ch)
                    midi.addEvent (juce::MidiMessage::noteOn (ch, 36, 0.8f), 10 * ch);
            buffer.clear();
            instance->processBlock (buffer, midi);
            for (int c = 0; c < channels; ++c)
                all.copyFrom (c, b * kBlock, buffer, c, 0, kBlock);
        }
        instance->releaseResources();
        return all;
    };

    const auto before = render (2);
    instance->enableAllBuses();
    for (int t = 1; t <= 3; ++t)
        EXPECT_TRUE (instance->getBus (false, t)->isEnabled());
    const auto split = render (8);
    instance->disableNonMainBuses();
    const auto after = render (2);

    // Each track on channels 3-4, 5-6, 7-8; together with the main output, the mix.
    float worst = 0.0f, quietestTrack = 1.0f;
    for (int t = 1; t <= 3; ++t)
        quietestTrack = std::min (quietestTrack, split.getMagnitude (2 * t, 0, split.getNumSamples()));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < before.getNumSamples(); ++i)
        {
            const float sum = split.getSample (c, i) + split.getSample (2 + c, i) + split.getSample (4 + c, i)
                              + split.getSample (6 + c, i);
            worst = std::max (worst, std::abs (sum - before.getSample (c, i)));
        }
    EXPECT_GT (quietestTrack, 1.0e-5f); // every track sounds on its own output
    EXPECT_GT (split.getMagnitude (0, 0, split.getNumSamples()), 0.001f); // the echoes stay on Main
    EXPECT_LT (worst, 1.0e-5f);

    // Switched off again, the main output is what it was, bit for bit.
    int differences = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < before.getNumSamples(); ++i)
            differences += before.getSample (c, i) != after.getSample (c, i);
    EXPECT_EQ (differences, 0);

    // And the state saved with the buses on restores in an instance that has them off.
    instance->enableAllBuses();
    expectASecondInstanceToReopenTheState();
}

TEST_F (HostSmokeTest, ASecondInstanceReopensTheSavedStateExactly)
{
    auto byId = parametersById();
    byId.at (vst3IdFor ("t3_cutoff"))->setValueNotifyingHost (0.125f);
    byId.at (vst3IdFor ("swing"))->setValueNotifyingHost (0.5f);
    expectASecondInstanceToReopenTheState();
}

// The host opens the plug-in's window, closes it and opens it again, while its audio thread
// keeps rendering, as a user looking at the instrument during playback would.
TEST_F (HostSmokeTest, OpensAndClosesTheEditorTwiceWhileRendering)
{
    CV_SKIP_WITHOUT_DISPLAY();
    instance->enableAllBuses();
    instance->prepareToPlay (48000.0, 512);

    std::atomic<bool> running { true }, outOfRange { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int n = 0; running; ++n)
        {
            buffer.clear();
            midi.clear();
            if (n % 40 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1 + n % 3, 60, 0.8f), 0);
            instance->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    if (const float v = buffer.getSample (ch, i); ! std::isfinite (v) || std::abs (v) > 1.0f)
                        outOfRange = true;
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        const int before = blocks.load();
        cv::test::pump (600);
        EXPECT_TRUE (editor->isShowing());
        // The plug-in's panel at its remembered 100 %, or smaller on a small screen.
        EXPECT_GE (editor->getWidth(), 978);
        EXPECT_LE (editor->getWidth(), 1630);
        EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 1630.0 / 860.0, 0.01);
        EXPECT_GT (blocks.load(), before) << "the audio thread stalled while the editor was open";
        editor.reset();
        cv::test::pump (100);
    }

    running = false;
    audio.join();
    EXPECT_FALSE (outOfRange.load());
    instance->releaseResources();
}

} // namespace
