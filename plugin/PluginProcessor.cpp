#include "plugin/PluginProcessor.h"

#include "plugin/FactoryKits.h"
#include "samples/FactorySamples.h"
#include "samples/Slicing.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint8_t kNoteOffVelocity = 100;
constexpr uint8_t kAuditionVelocity = 110;
constexpr int kAllSoundOff = 120;
constexpr int kAllNotesOff = 123;
constexpr int kControllerReportMs = 20; // how often the host and the editor hear of controller moves

int clampTrack (int t) { return std::clamp (t, 0, cv::kNumTracks - 1); }
} // namespace

juce::AudioProcessor::BusesProperties CorvaneProcessor::outputBuses()
{
    // The main output, always on, and an output of its own for each track, off until a host
    // switches it on. LV2 has no buses a host switches: every port listed is there for good,
    // and new ones would move the ports after them, so there the instrument keeps the one
    // output it always had.
    if (juce::PluginHostType::getPluginLoadedAs() == wrapperType_LV2)
        return BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true);
    auto buses = BusesProperties().withOutput ("Main", juce::AudioChannelSet::stereo(), true);
    for (int t = 0; t < cv::kNumTracks; ++t)
        buses = buses.withOutput ("Track " + juce::String (t + 1), juce::AudioChannelSet::stereo(), false);
    return buses;
}

CorvaneProcessor::CorvaneProcessor()
    : juce::AudioProcessor (outputBuses()),
      parameters (*this, nullptr, "PARAMS", cv::createLayout())
{
    pattern.clear();
    scenes.clear();

    engine.pattern = &pattern;
    engine.scenes = &scenes;
    engine.slots = slots;

    for (int t = 0; t < cv::kNumTracks; ++t)
        for (int i = 0; i < cv::kNumTrackParams; ++i)
            trackParams[t][i] = parameters.getParameter (cv::trackParamId (t, i));
    for (int g = 0; g < cv::kNumGlobalParams; ++g)
        globalParams[g] = parameters.getParameter (cv::kGlobal[g].id);
    for (int t = 0; t < cv::kNumTracks; ++t)
        for (int i = 0; i < cv::kNumTrackParams; ++i)
            slotParams[cv::trackSlot (t, i)] = trackParams[t][i];
    for (int g = 0; g < cv::kNumGlobalParams; ++g)
        slotParams[cv::globalSlot (g)] = globalParams[g];

    bank.findFactory = cv::factorySample;
    // A user file decides the track's WARP switch: loops of 1.5 s or more, whose hits fall on
    // their guessed tempo's grid, follow the song tempo; one-shots and phrases keep theirs.
    // The call arrives asynchronously and may find the processor gone.
    bank.onLoaded = [this, token = std::weak_ptr<int> (alive)] (int track, bool followsTempo)
    {
        if (token.expired() || track < 0 || track >= cv::kNumTracks)
            return;
        if (auto* warp = trackParams[track][cv::tp::warp])
        {
            warp->beginChangeGesture();
            warp->setValueNotifyingHost (followsTempo ? 1.0f : 0.0f);
            warp->endChangeGesture();
        }
        presetIndex = -1;
    };

    applyPreset (0);

    // An instance that a host or the standalone app creates starts with the user's default
    // controller bindings, and has the editor's images decoded ahead of its window; one made by
    // the tools or the tests starts with no bindings, so that what it renders never depends on
    // the user's files.
    if (wrapperType != wrapperType_Undefined)
    {
        loadDefaultControllerMap();
        prepareEditorResources();
    }
    startTimer (kControllerReportMs);
}

CorvaneProcessor::~CorvaneProcessor()
{
    stopTimer();
    // Callbacks that may still arrive hold this weakly; they must find it gone first.
    alive.reset();
}

void CorvaneProcessor::applyPreset (int kit)
{
    // What a kit writes goes through here; it knows nothing else of the processor.
    class Target : public cv::PresetTarget
    {
    public:
        explicit Target (CorvaneProcessor& p) : owner (p)
        {
            pattern = &owner.pattern;
            scenes = &owner.scenes;
        }

        void setTrack (int track, int index, float value) override
        {
            if (track >= 0 && track < cv::kNumTracks && index >= 0 && index < cv::kNumTrackParams)
                owner.trackParams[track][index]->setValueNotifyingHost (std::clamp (value, 0.0f, 1.0f));
        }

        void setGlobal (int index, float value) override
        {
            if (index >= 0 && index < cv::kNumGlobalParams)
                owner.globalParams[index]->setValueNotifyingHost (std::clamp (value, 0.0f, 1.0f));
        }

        void sample (int track, const char* key) override
        {
            if (key != nullptr && *key != 0)
                owner.bank.loadFactory (track, key, true);
            else
                owner.bank.clear (track);
        }

    private:
        CorvaneProcessor& owner;
    };

    for (auto& row : trackParams)
        for (auto* p : row)
            p->setValueNotifyingHost (p->getDefaultValue());
    for (auto* p : globalParams)
        p->setValueNotifyingHost (p->getDefaultValue());
    pattern.clear();
    scenes.clear();

    const int index = std::clamp (kit, 0, cv::kNumPresets - 1);
    Target target (*this);
    cv::buildPreset (index, target);

    presetIndex = index;
    presetName = cv::kPresets[index].name;
    selTrack = 0;
    page = 0;
    for (auto& valid : undoValid)
        valid = false;
    ++stateGeneration;
}

bool CorvaneProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    if (! layout.inputBuses.isEmpty() && ! layout.getMainInputChannelSet().isDisabled())
        return false;
    const auto monoOrStereo = [] (const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };
    if (layout.outputBuses.isEmpty() || ! monoOrStereo (layout.getMainOutputChannelSet()))
        return false;
    // A track's own output: off, mono or stereo.
    for (int bus = 1; bus < layout.outputBuses.size(); ++bus)
        if (! layout.outputBuses[bus].isDisabled() && ! monoOrStereo (layout.outputBuses[bus]))
            return false;
    return true;
}

void CorvaneProcessor::processorLayoutsChanged()
{
    for (int t = 0; t < cv::kNumTracks; ++t)
    {
        const auto* bus = getBus (false, 1 + t);
        ownOutput[(size_t) t] = bus != nullptr && bus->isEnabled() && bus->getNumberOfChannels() > 0;
    }
}

void CorvaneProcessor::prepareToPlay (double sampleRate, int)
{
    engine.prepare (sampleRate);
}

void CorvaneProcessor::reset()
{
    engine.reset();
}

cv::Transport CorvaneProcessor::readTransport()
{
    cv::Transport transport;
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
                transport.bpm = *bpm;
            if (const auto ppq = position->getPpqPosition())
            {
                transport.ppq = *ppq;
                transport.playing = position->getIsPlaying();
            }
        }
    }
    if (! std::isfinite (transport.bpm) || transport.bpm <= 1.0)
        transport.bpm = 120.0;
    if (! std::isfinite (transport.ppq))
    {
        transport.ppq = 0.0;
        transport.playing = false;
    }
    lastBpm.store (transport.bpm);
    lastPlaying.store (transport.playing);
    return transport;
}

int CorvaneProcessor::collectMidi (juce::MidiBuffer& midi)
{
    const int fallback = clampTrack (selTrack.load());
    int count = 0;
    for (const auto meta : midi)
    {
        const auto* data = meta.data;
        const int s = meta.numBytes > 0 ? data[0] : 0;
        const int d1 = meta.numBytes > 1 ? data[1] : 0;
        const int d2 = meta.numBytes > 2 ? data[2] : 0;
        const int channel = s >= 0xF0 ? 0 : (s & 0x0F) + 1;

        // Every controller counts, however many notes the block holds: a learnt one sets its
        // parameter before the block's snapshot, so the whole block plays the new value.
        if (s < 0xF0 && (s & 0xF0) == 0xB0 && meta.numBytes > 2 && d1 != kAllNotesOff && d1 != kAllSoundOff)
        {
            controllerMoved (channel - 1, d1, d2);
            continue;
        }
        if (count >= kMaxBlockEvents)
            continue;

        cv::Event e;
        e.offset = meta.samplePosition;
        e.track = (uint8_t) (channel >= 1 && channel <= cv::kNumTracks ? channel - 1 : fallback);
        e.note = (uint8_t) (d1 & 0x7F);
        const int kind = s & 0xF0;
        if (s < 0xF0 && kind == 0x90 && d2 > 0)
        {
            e.type = cv::Event::NoteOn;
            e.velocity = (uint8_t) std::min (d2, 127);
        }
        else if (s < 0xF0 && (kind == 0x80 || kind == 0x90))
        {
            e.type = cv::Event::NoteOff;
            e.velocity = kNoteOffVelocity;
        }
        else if (s < 0xF0 && kind == 0xB0 && (d1 == kAllNotesOff || d1 == kAllSoundOff))
        {
            e.type = cv::Event::AllNotesOff;
            e.note = 60;
            e.velocity = kNoteOffVelocity;
        }
        else
        {
            continue;
        }
        midiEvents[count++] = e;
    }
    return count;
}

// Audio thread: the table binds a waiting learn; a bound parameter jumps to the controller's
// value (snapped to a value the parameter can hold) with a plain store, and the message thread
// reports it later. Nothing here locks, allocates or notifies a listener.
void CorvaneProcessor::controllerMoved (int channel, int controller, int value)
{
    const int slot = cv::controllerArrived (controllers, channel, controller);
    if (slot == cv::kNoSlot)
        return;
    auto* p = slotParams[slot];
    const float v = std::clamp ((float) value / 127.0f, 0.0f, 1.0f);
    p->setValue (p->convertTo0to1 (p->convertFrom0to1 (v)));
    cv::markMoved (controllers, slot);
}

void CorvaneProcessor::timerCallback()
{
    reportControllerMoves (juce::Time::getMillisecondCounter());
}

void CorvaneProcessor::reportControllerMoves (uint32_t nowMs)
{
    cv::MoveTarget target;
    target.begin = [this] (int slot) { slotParams[slot]->beginChangeGesture(); };
    // The value is already set: only the listeners (the host, the parameter tree, the editor)
    // are told, so a later move by the audio thread is never overwritten with an older one.
    target.changed = [this] (int slot) {
        auto* p = slotParams[slot];
        p->sendValueChangedMessageToListeners (p->getValue());
    };
    target.end = [this] (int slot) { slotParams[slot]->endChangeGesture(); };
    cv::reportMoves (controllers, moveReports, nowMs, target);
}

int CorvaneProcessor::collectEditorEvents (int count)
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    uiEventFifo.prepareToRead (uiEventFifo.getNumReady(), start1, size1, start2, size2);
    for (int i = 0; i < size1 + size2; ++i)
        if (count < kMaxBlockEvents)
            midiEvents[count++] = uiEvents[i < size1 ? start1 + i : start2 + i - size1];
    uiEventFifo.finishedRead (size1 + size2);
    return count;
}

void CorvaneProcessor::takeSnapshot()
{
    for (int t = 0; t < cv::kNumTracks; ++t)
        for (int i = 0; i < cv::kNumTrackParams; ++i)
            snapshot.track[t][i] = trackParams[t][i]->getValue();
    for (int g = 0; g < cv::kNumGlobalParams; ++g)
        snapshot.global[g] = globalParams[g]->getValue();
}

void CorvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numChannels < 1 || numSamples < 1)
    {
        midi.clear();
        return;
    }

    const auto transport = readTransport();
    numBlockEvents = collectEditorEvents (collectMidi (midi));
    takeSnapshot();

    // The main output's channels come first, then those of each track output the host has
    // switched on; a track without one plays into the main mix.
    cv::Outputs outputs;
    int written = std::min (numChannels, getMainBusNumOutputChannels() > 1 ? 2 : 1);
    outputs.left = buffer.getWritePointer (0);
    outputs.right = written > 1 ? buffer.getWritePointer (1) : nullptr;
    for (int t = 0; t < cv::kNumTracks; ++t)
    {
        const auto* bus = getBus (false, 1 + t);
        if (bus == nullptr || ! bus->isEnabled())
            continue;
        const int first = bus->getChannelIndexInProcessBlockBuffer (0), count = bus->getNumberOfChannels();
        if (count < 1 || first + count > numChannels)
            continue;
        outputs.trackLeft[t] = buffer.getWritePointer (first);
        outputs.trackRight[t] = count > 1 ? buffer.getWritePointer (first + 1) : nullptr;
        written = std::max (written, first + std::min (count, 2));
    }
    engine.process (outputs, numSamples, transport, snapshot, midiEvents, numBlockEvents);
    for (int ch = written; ch < numChannels; ++ch)
        buffer.clear (ch, 0, numSamples);

    bank.audioBlocks.fetch_add (1);
    midi.clear();
}

void CorvaneProcessor::postEditorEvent (const cv::Event& event)
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    uiEventFifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 > 0)
        uiEvents[start1] = event;
    else if (size2 > 0)
        uiEvents[start2] = event;
    uiEventFifo.finishedWrite (size1 + size2);
}

void CorvaneProcessor::postAudition (int slice)
{
    cv::Event e;
    e.type = cv::Event::Audition;
    e.track = (uint8_t) clampTrack (selTrack.load());
    e.slice = (int8_t) std::clamp (slice, 0, cv::kMaxSlices - 1);
    e.velocity = kAuditionVelocity;
    postEditorEvent (e);
}

int CorvaneProcessor::slicesFor (int track, int32_t* out) const
{
    const int t = clampTrack (track);
    std::shared_ptr<const cv::SampleData> sample;
    {
        // The copy keeps the sample alive for this call even if it is replaced meanwhile.
        const juce::ScopedLock sl (bank.lock);
        sample = bank.current[(size_t) t];
    }
    if (sample == nullptr || sample->length <= 0)
    {
        out[0] = 0;
        out[1] = 1;
        return 1;
    }

    // The same decoding of the two parameters as the engine's, so both cut alike.
    const float slices = trackParams[t][cv::tp::slices]->getValue();
    const float mode = trackParams[t][cv::tp::sliceMode]->getValue();
    const int wanted = std::clamp ((int) std::lround (slices * 63.0f), 0, 63) + 1;
    return cv::computeSlices (*sample, wanted, std::lround (mode) > 0 ? 1 : 0, &slots[t].manual, out);
}

//==============================================================================
juce::RangedAudioParameter* CorvaneProcessor::slotParameter (int slot) const
{
    return slot >= 0 && slot < cv::kNumLearnSlots ? slotParams[slot] : nullptr;
}

juce::String CorvaneProcessor::slotId (int slot) const
{
    auto* p = slotParameter (slot);
    return p != nullptr ? p->getParameterID() : juce::String();
}

int CorvaneProcessor::slotOfId (const juce::String& id) const
{
    for (int slot = 0; slot < cv::kNumLearnSlots; ++slot)
        if (slotParams[slot]->getParameterID() == id)
            return slot;
    return cv::kNoSlot;
}

juce::String CorvaneProcessor::slotName (int slot) const
{
    auto* p = slotParameter (slot);
    return p != nullptr ? p->getName (64).toUpperCase() : juce::String();
}

juce::ValueTree CorvaneProcessor::controllerMapTree() const
{
    return cv::mapToTree (controllers, [this] (int slot) { return slotId (slot); });
}

void CorvaneProcessor::restoreControllerMap (const juce::ValueTree& tree)
{
    cv::mapFromTree (controllers, tree, [this] (const juce::String& id) { return slotOfId (id); });
}

bool CorvaneProcessor::saveControllerMapAsDefault() const
{
    const auto file = defaultControllerMapFile();
    const auto xml = controllerMapTree().createXml();
    return xml != nullptr && file.getParentDirectory().createDirectory().wasOk() && xml->writeTo (file);
}

bool CorvaneProcessor::loadDefaultControllerMap()
{
    const auto file = defaultControllerMapFile();
    if (! file.existsAsFile())
        return false;
    const auto xml = juce::parseXML (file);
    if (xml == nullptr)
        return false;
    restoreControllerMap (juce::ValueTree::fromXml (*xml));
    return true;
}
