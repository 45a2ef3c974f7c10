#pragma once

#include "engine/Engine.h"
#include "engine/Pattern.h"
#include "plugin/MidiLearn.h"
#include "plugin/Params.h"
#include "samples/SampleBank.h"
#include "samples/SampleData.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

// The object the host creates. It owns every piece of the instrument's state and, on the audio
// thread, turns each block's MIDI, play head and parameter values into the engine's inputs.
namespace cv::ui
{
class EditorResources;
}

class CorvaneProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    static constexpr int kMaxBlockEvents = 512;
    static constexpr int kEditorQueueSize = 64;

    CorvaneProcessor();
    ~CorvaneProcessor() override;

    const juce::String getName() const override { return "Corvane"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 6.0; }

    bool hasEditor() const override { return true; }
    // Defined with the editor (editor/PluginEditor.cpp): the core library holds no editor code.
    juce::AudioProcessorEditor* createEditor() override;

    // The output buses for the plug-in format that loads the instrument.
    static BusesProperties outputBuses();
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    void processorLayoutsChanged() override;
    void prepareToPlay (double sampleRate, int maxBlock) override;
    void releaseResources() override {}
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Corvane"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& block) override;
    void setStateInformation (const void* data, int size) override;

    // The state tree and its binary form, shared by the host's state calls and preset files.
    juce::ValueTree makeState();
    void restoreState (const juce::ValueTree& tree);
    static juce::MemoryBlock encodeState (const juce::ValueTree& tree);
    static juce::ValueTree decodeState (const void* data, int size);
    // The folder of the user's preset files (not created by this call).
    static juce::File userPresetDir();

    // MIDI learn (message thread). A slot names a learnable parameter (plugin/MidiLearn.h).
    juce::RangedAudioParameter* slotParameter (int slot) const;
    juce::String slotId (int slot) const;
    int slotOfId (const juce::String& id) const;
    // What the panel calls a slot's parameter: "T1 CUTOFF", "MAIN LEVEL".
    juce::String slotName (int slot) const;
    // The controller bindings as the song's state holds them, and their restore (a tree that is
    // not a "MidiMap" leaves none).
    juce::ValueTree controllerMapTree() const;
    void restoreControllerMap (const juce::ValueTree& tree);
    // The file of the default bindings, beside the preset folder; new instances that a host or
    // the standalone app creates start with them.
    static juce::File defaultControllerMapFile();
    bool saveControllerMapAsDefault() const;
    bool loadDefaultControllerMap();
    // Tells the host and the editor what the controllers moved, in gestures that end once a
    // controller has rested (the timer calls it every few milliseconds).
    void reportControllerMoves (uint32_t nowMs);

    // Resets every parameter, the pattern and the scenes, then runs factory kit `kit` (clamped
    // to 0..11). Its samples follow in the background. Message thread.
    void applyPreset (int kit);

    // Queues an event from the editor for the next block; dropped when the queue is full.
    void postEditorEvent (const cv::Event& event);
    // Queues the audition of one slice of the selected track.
    void postAudition (int slice);

    // The current slice boundaries of a track (0..2, clamped), as the engine cuts them: fills
    // out (room for 65) and returns the slice count. Message thread.
    int slicesFor (int track, int32_t* out) const;

    // Pattern commands for one track (0..2). Clear, paste and dice can be undone; an undo swaps,
    // so a second undo redoes. dice rolls a musical pattern, diceGrain new grain settings.
    void clearTrack (int track);
    void copyTrack (int track);
    bool pasteTrack (int track);
    bool undoTrack (int track);
    void dice (int track);
    void diceGrain (int track);

    juce::AudioProcessorValueTreeState parameters;
    cv::Pattern pattern;
    cv::Scenes scenes;
    cv::TrackSampleSlot slots[cv::kNumTracks];
    cv::Engine engine;
    // Declared after the slots and the engine so that it goes first: its loader thread stops
    // and the slots are emptied before anything it publishes into is destroyed.
    cv::SampleBank bank { slots };

    std::atomic<int32_t> selTrack { 0 };
    std::atomic<int32_t> page { 0 };
    std::atomic<int32_t> uiScale { 100 };
    std::atomic<int32_t> stateGeneration { 0 };

    juce::RangedAudioParameter* trackParams[cv::kNumTracks][cv::kNumTrackParams] {};
    juce::RangedAudioParameter* globalParams[cv::kNumGlobalParams] {};

    // The factory kit last applied, or -1 once the sound no longer is one; the name shown for
    // the current state. Message thread only.
    int presetIndex = 0;
    juce::String presetName { "Init" };
    // The folder the panel's export dialogs last wrote to; not part of the saved state.
    juce::File exportFolder;

    // Undo entries and clipboard of the pattern commands; the dice's roll counter and clock.
    cv::TrackPattern undo[cv::kNumTracks];
    bool undoValid[cv::kNumTracks] {};
    cv::TrackPattern clipboard;
    bool clipboardValid = false;
    int32_t diceCounter = 0;
    // How long a save waits for the loader's FLAC copy of a new file before making it itself.
    int copyWaitMs = 5000;
    std::function<uint32_t()> millis = [] { return juce::Time::getMillisecondCounter(); };

    // Which parameter each MIDI controller moves; read and written by the audio thread.
    cv::ControllerMap controllers;

    // What the editor's window needs, prepared ahead of it and shared by the process's instances
    // (made by the editor's code). Instances that a host or the standalone app creates start it;
    // those of the tools and the tests only when asked, so that they start no threads.
    std::shared_ptr<cv::ui::EditorResources> editorResources;
    void prepareEditorResources();

    std::atomic<double> lastBpm { 120.0 };
    std::atomic<bool> lastPlaying { false };
    // Whether each track plays to an output of its own (the host has switched it on); the editor
    // shows it.
    std::array<std::atomic<bool>, cv::kNumTracks> ownOutput {};

    // What the last block handed to the engine (audio thread only).
    cv::EngineParams snapshot;
    cv::Event midiEvents[kMaxBlockEvents];
    int numBlockEvents = 0;

private:
    cv::Transport readTransport();
    int collectMidi (juce::MidiBuffer& midi);
    void controllerMoved (int channel, int controller, int value);
    juce::ValueTree withControlledValues (juce::ValueTree params) const;
    void timerCallback() override;
    int collectEditorEvents (int count);
    void takeSnapshot();
    void rememberForUndo (int track);
    void restoreParameters (const juce::ValueTree& saved);
    void restoreSample (const juce::ValueTree& node, int track);
    void setTrackParamAsHost (int track, int index, float value);

    juce::AbstractFifo uiEventFifo { kEditorQueueSize };
    cv::Event uiEvents[kEditorQueueSize];
    std::shared_ptr<int> alive = std::make_shared<int> (0);
    juce::RangedAudioParameter* slotParams[cv::kNumLearnSlots] {};
    cv::MoveReports moveReports; // message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneProcessor)
};
