// The plug-in state: one value tree, written behind a magic and a version. The host's state
// calls and preset files share this encoding. Restoring treats the bytes as hostile: whatever a
// host or a preset file hands over, every count is bounded by the data and every value is
// validated and clamped before it reaches the instrument.
#include "plugin/PluginProcessor.h"
#include "plugin/StateReader.h"
#include "plugin/FactoryKits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace
{
constexpr char kMagic[4] = { 'C', 'R', 'V', 'A' };
constexpr int32_t kStateVersion = 1;
constexpr int kHeaderSize = 8;
constexpr double kDefaultBpm = 120.0;

namespace id
{
const juce::Identifier root ("CORVANE"), version ("version"), presetName ("presetName"),
    presetIndex ("presetIndex"), selTrack ("selTrack"), page ("page"), uiScale ("uiScale"),
    pattern ("Pattern"), seed ("seed"), track ("Track"), step ("Step"), i ("i"), on ("on"), slice ("slice"),
    vel ("vel"), chance ("chance"), cond ("cond"), retrig ("retrig"), locks ("locks"), scenes ("Scenes"),
    a ("A"), b ("B"), samples ("Samples"), sampleTrack ("track"), kind ("kind"), path ("path"), name ("name"),
    factory ("factory"), bpm ("bpm"), manual ("manual"), flac ("flac"), paramId ("id"), value ("value");
} // namespace id

//==============================================================================
// Numbers from the tree or from its texts, accepted only when they are whole and finite.
bool numberOf (const juce::var& v, double& out)
{
    if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        out = (double) v;
    else if (v.isString())
        return cv::state::parseNumber (v.toString().trim().toStdString(), out);
    else
        return false;
    return std::isfinite (out);
}

int intProperty (const juce::ValueTree& node, const juce::Identifier& name, int fallback, int lo, int hi)
{
    double v = 0.0;
    if (! numberOf (node.getProperty (name), v))
        v = fallback;
    return (int) std::clamp (std::floor (v), (double) lo, (double) hi);
}

// "k=v k=v ...": calls store (k, v) for every well-formed item with k in 0..maxKey.
template <typename Store>
void parsePairs (const juce::String& text, int maxKey, Store&& store)
{
    const auto utf8 = text.toStdString();
    for (const auto item : cv::state::splitItems (utf8))
    {
        const auto eq = item.find ('=');
        int k = 0;
        double v = 0.0;
        if (eq != std::string_view::npos && eq > 0 && cv::state::parseInt (item.substr (0, eq), 0, maxKey, k)
            && cv::state::parseNumber (item.substr (eq + 1), v))
            store (k, (float) std::clamp (v, 0.0, 1.0));
    }
}

juce::String fiveDecimals (float v) { return juce::String (v, 5); }

//==============================================================================
bool isClearedStep (const cv::Step& s, int i)
{
    return ! s.on.load() && s.slice.load() == i && s.vel.load() == 100 && s.chance.load() == 100
           && s.cond.load() == 0 && s.retrig.load() == 1 && s.lockMask.load() == 0;
}

juce::ValueTree stepNode (const cv::Step& s, int i)
{
    juce::ValueTree node (id::step);
    node.setProperty (id::i, i, nullptr);
    node.setProperty (id::on, s.on.load() ? 1 : 0, nullptr);
    node.setProperty (id::slice, (int) s.slice.load(), nullptr);
    node.setProperty (id::vel, (int) s.vel.load(), nullptr);
    node.setProperty (id::chance, (int) s.chance.load(), nullptr);
    node.setProperty (id::cond, (int) s.cond.load(), nullptr);
    node.setProperty (id::retrig, (int) s.retrig.load(), nullptr);
    const uint32_t mask = s.lockMask.load();
    if (mask != 0)
    {
        juce::StringArray items;
        for (int k = 0; k < cv::kNumLockSlots; ++k)
            if ((mask >> k) & 1u)
                items.add (juce::String (k) + "=" + fiveDecimals (s.locks[k].load()));
        node.setProperty (id::locks, items.joinIntoString (" "), nullptr);
    }
    return node;
}

void restoreStep (cv::Step& s, const juce::ValueTree& node, int i)
{
    s.on = intProperty (node, id::on, 0, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()) != 0;
    s.slice = intProperty (node, id::slice, i, 0, cv::kNumSteps - 1);
    s.vel = intProperty (node, id::vel, 100, 1, 127);
    s.chance = intProperty (node, id::chance, 100, 0, 100);
    s.cond = intProperty (node, id::cond, 0, 0, cv::kNumConditions - 1);
    s.retrig = intProperty (node, id::retrig, 1, 1, 8);
    parsePairs (node.getProperty (id::locks).toString(), cv::kNumLockSlots - 1,
                [&s] (int k, float v) { s.writeLock (k, v); });
}

juce::String sceneText (const std::atomic<float>* slots)
{
    juce::StringArray items;
    for (int i = 0; i < cv::kNumSceneSlots; ++i)
        if (const float v = slots[i].load(); std::isfinite (v))
            items.add (juce::String (i) + "=" + fiveDecimals (v));
    return items.joinIntoString (" ");
}

void restoreScene (std::atomic<float>* slots, const juce::String& text)
{
    parsePairs (text, cv::kNumSceneSlots - 1, [slots] (int k, float v) { cv::storeSceneValue (slots[k], v); });
}

// An item of a list read as a whole number the way the tree's integers are: fractions are
// dropped and values beyond 32 bits held at the limit. False when it is not a number.
bool itemInt (std::string_view item, int& out)
{
    double v = 0.0;
    if (! cv::state::parseNumber (item, v))
        return false;
    out = (int) std::clamp (std::floor (v), (double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max());
    return true;
}

// "n mode b0 .. bn": n markers of the given mode, or none when the text does not hold a
// whole set (n outside 2..64, fewer than n + 3 items, an item that is not a number).
void restoreMarkers (cv::ManualSlices& manual, const juce::String& text)
{
    manual.count = 0;
    const auto utf8 = text.toStdString();
    const auto items = cv::state::splitItems (utf8);
    int n = 0, mode = 0;
    if (items.size() >= 2 && itemInt (items[0], n) && n >= 2 && n <= cv::kMaxSlices && (int) items.size() >= n + 3
        && itemInt (items[1], mode))
    {
        int bounds[cv::kMaxSlices + 1] {};
        bool whole = true;
        for (int b = 0; b <= n && whole; ++b)
            whole = itemInt (items[(size_t) b + 2], bounds[b]);
        if (whole)
        {
            for (int b = 0; b <= n; ++b)
                manual.bounds[b] = std::max (bounds[b], 0);
            manual.mode = mode;
            manual.count = n;
        }
    }
    manual.version.fetch_add (1);
}
} // namespace

//==============================================================================
// The parameter tree learns of a controller's move from its report on the message thread; a
// save made before then (by a host on any thread) takes the value the controller set.
juce::ValueTree CorvaneProcessor::withControlledValues (juce::ValueTree params) const
{
    for (const auto& channel : controllers.slots)
        for (const auto& bound : channel)
        {
            const int slot = bound.load();
            if (slot < 0 || slot >= cv::kNumLearnSlots)
                continue;
            const auto* p = slotParams[slot];
            auto entry = params.getChildWithProperty (id::paramId, p->getParameterID());
            if (entry.isValid())
                entry.setProperty (id::value, p->convertFrom0to1 (p->getValue()), nullptr);
        }
    return params;
}

juce::ValueTree CorvaneProcessor::makeState()
{
    juce::ValueTree root (id::root);
    root.setProperty (id::version, kStateVersion, nullptr);
    root.setProperty (id::presetName, presetName, nullptr);
    root.setProperty (id::presetIndex, presetIndex, nullptr);
    root.setProperty (id::selTrack, (int) selTrack.load(), nullptr);
    root.setProperty (id::page, (int) page.load(), nullptr);
    root.setProperty (id::uiScale, (int) uiScale.load(), nullptr);

    root.appendChild (withControlledValues (parameters.copyState()), nullptr);

    juce::ValueTree patternNode (id::pattern);
    patternNode.setProperty (id::seed, (int) pattern.seed.load(), nullptr);
    for (const auto& track : pattern.tracks)
    {
        juce::ValueTree trackNode (id::track);
        for (int i = 0; i < cv::kNumSteps; ++i)
            if (! isClearedStep (track.steps[i], i))
                trackNode.appendChild (stepNode (track.steps[i], i), nullptr);
        patternNode.appendChild (trackNode, nullptr);
    }
    root.appendChild (patternNode, nullptr);

    juce::ValueTree scenesNode (id::scenes);
    scenesNode.setProperty (id::a, sceneText (scenes.a), nullptr);
    scenesNode.setProperty (id::b, sceneText (scenes.b), nullptr);
    root.appendChild (scenesNode, nullptr);

    // A user file plays as soon as it is decoded; the FLAC copy that the state embeds follows on
    // the loader thread. A save right after a load waits for it rather than encoding the file
    // again here: the copy of a file of up to a minute takes well under a second, the loader
    // finishes it sooner than a second encoder would, and the bank's lock is free meanwhile.
    // The wait is bounded: if the loader is held up by other requests for longer, the save
    // makes the copy itself, so the audio is never lost; only a bank that is stopping leaves a
    // track saved by its path alone, as a file too long to embed is.
    if (! bank.waitForCopies (copyWaitMs))
        bank.makeOwedCopiesNow();
    juce::ValueTree samplesNode (id::samples);
    {
        const juce::ScopedLock sl (bank.lock);
        for (int t = 0; t < cv::kNumTracks; ++t)
            samplesNode.appendChild (bank.infoFor (t), nullptr);
    }
    root.appendChild (samplesNode, nullptr);
    return root;
}

void CorvaneProcessor::restoreParameters (const juce::ValueTree& saved)
{
    // Only well-formed entries of known parameters count, their values clamped to the range.
    // The new tree holds every parameter: one without a usable entry keeps its current value,
    // because the framework resets a parameter that the tree it is given lacks.
    std::map<juce::String, float> values;
    for (const auto& child : saved)
    {
        auto* param = parameters.getParameter (child.getProperty (id::paramId).toString());
        double v = 0.0;
        if (param == nullptr || ! numberOf (child.getProperty (id::value), v))
            continue;
        const auto range = param->getNormalisableRange();
        values[param->getParameterID()] = std::clamp ((float) v, range.start, range.end);
    }

    // In the order of the current tree, so that a restored state saves like the one it came from.
    juce::ValueTree clean (parameters.state.getType());
    for (const auto& current : parameters.state)
    {
        auto* param = parameters.getParameter (current.getProperty (id::paramId).toString());
        if (param == nullptr)
            continue;
        const auto found = values.find (param->getParameterID());
        juce::ValueTree entry ("PARAM"); // the parameter tree's own node type, whatever the input named it
        entry.setProperty (id::paramId, param->getParameterID(), nullptr);
        entry.setProperty (id::value, found != values.end() ? found->second : param->convertFrom0to1 (param->getValue()),
                           nullptr);
        clean.appendChild (entry, nullptr);
    }
    parameters.replaceState (clean);
}

void CorvaneProcessor::restoreSample (const juce::ValueTree& node, int t)
{
    auto& slot = slots[t];
    double bpm = kDefaultBpm;
    if (! numberOf (node.getProperty (id::bpm), bpm) || bpm <= 10.0 || bpm >= 1000.0)
        bpm = kDefaultBpm;
    slot.tempo = bpm;
    restoreMarkers (slot.manual, node.getProperty (id::manual).toString());

    // The saved tempo and markers stay: these loads neither adopt nor notify. The description is
    // the song's own and stays even if its sample fails to load, so that a later save keeps it.
    const auto kind = node.getProperty (id::kind, "empty").toString();
    cv::SampleBank::Job job;
    job.track = t;
    if (kind == "factory")
    {
        juce::ValueTree description ("Sample");
        description.setProperty (id::kind, kind, nullptr);
        description.setProperty (id::factory, node.getProperty (id::factory).toString(), nullptr);
        bank.describe (t, description);
        job.kind = cv::SampleBank::kFactory;
        job.factoryKey = node.getProperty (id::factory).toString();
        bank.enqueue (std::move (job));
        return;
    }
    if (kind != "file" && kind != "embedded")
    {
        bank.clear (t);
        return;
    }

    const auto name = node.getProperty (id::name).toString();
    const auto path = node.getProperty (id::path).toString();
    const auto* flac = node.getProperty (id::flac).getBinaryData();
    const bool hasCopy = flac != nullptr && ! flac->isEmpty();
    juce::ValueTree description ("Sample");
    description.setProperty (id::kind, kind, nullptr);
    for (const auto& property : { id::path, id::name })
        if (node.hasProperty (property))
            description.setProperty (property, node.getProperty (property).toString(), nullptr);
    if (hasCopy)
        description.setProperty (id::flac, *flac, nullptr);
    bank.describe (t, description);

    job.name = name;
    job.path = path;
    if (hasCopy)
    {
        // The loader decodes the image where the description holds it: one copy of it per
        // restored track, not two.
        job.kind = cv::SampleBank::kMemory;
        job.description = description;
    }
    else if (path.startsWith ("~") || path.startsWith ("/"))
    {
        // Only ever opened for reading, as an audio file.
        job.kind = cv::SampleBank::kFile;
        job.file = juce::File (path);
    }
    else
    {
        bank.fail (t, "Missing sample " + name);
        return;
    }
    bank.enqueue (std::move (job));
}

void CorvaneProcessor::restoreState (const juce::ValueTree& tree)
{
    if (! tree.isValid() || ! tree.hasType (id::root))
        return;

    if (const auto params = tree.getChildWithName (parameters.state.getType()); params.isValid())
        restoreParameters (params);

    pattern.clear();
    if (const auto patternNode = tree.getChildWithName (id::pattern); patternNode.isValid())
    {
        pattern.seed = intProperty (patternNode, id::seed, 1, std::numeric_limits<int>::min(),
                                    std::numeric_limits<int>::max());
        for (int t = 0; t < std::min (cv::kNumTracks, patternNode.getNumChildren()); ++t)
            for (const auto& stepTree : patternNode.getChild (t))
                if (const int i = intProperty (stepTree, id::i, -1, -1, cv::kNumSteps); i >= 0 && i < cv::kNumSteps)
                    restoreStep (pattern.tracks[t].steps[i], stepTree, i);
    }

    scenes.clear();
    if (const auto scenesNode = tree.getChildWithName (id::scenes); scenesNode.isValid())
    {
        restoreScene (scenes.a, scenesNode.getProperty (id::a).toString());
        restoreScene (scenes.b, scenesNode.getProperty (id::b).toString());
    }

    if (const auto samplesNode = tree.getChildWithName (id::samples); samplesNode.isValid())
        for (const auto& node : samplesNode)
            if (const int t = intProperty (node, id::sampleTrack, -1, -1, cv::kNumTracks); t >= 0 && t < cv::kNumTracks)
                restoreSample (node, t);

    presetName = tree.getProperty (id::presetName, "Init").toString();
    // An index that names no kit means no kit, not the nearest one.
    presetIndex = intProperty (tree, id::presetIndex, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (presetIndex < -1 || presetIndex >= cv::kNumPresets)
        presetIndex = -1;
    selTrack = intProperty (tree, id::selTrack, 0, 0, cv::kNumTracks - 1);
    page = intProperty (tree, id::page, 0, 0, 3);
    uiScale = intProperty (tree, id::uiScale, uiScale.load(), 60, 150);

    std::fill (std::begin (undoValid), std::end (undoValid), false);
    stateGeneration.fetch_add (1);
}

juce::MemoryBlock CorvaneProcessor::encodeState (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        out.write (kMagic, sizeof (kMagic));
        out.writeInt (kStateVersion);
        tree.writeToStream (out);
    }
    return block;
}

juce::ValueTree CorvaneProcessor::decodeState (const void* data, int size)
{
    if (data == nullptr || size < 12 || std::memcmp (data, kMagic, sizeof (kMagic)) != 0)
        return {};
    auto tree = cv::state::readTree (static_cast<const char*> (data) + kHeaderSize, (size_t) (size - kHeaderSize));
    return tree.isValid() && tree.hasType (id::root) ? tree : juce::ValueTree();
}

// The song's state is the sound (makeState, which presets share) and the controller bindings,
// which belong to the song and the player's controller rather than to a sound: presets neither
// carry nor change them. A song without bindings is written exactly as before they existed.
void CorvaneProcessor::getStateInformation (juce::MemoryBlock& block)
{
    auto tree = makeState();
    if (cv::numBindings (controllers) > 0)
        tree.appendChild (controllerMapTree(), nullptr);
    block = encodeState (tree);
}

// A song saved without bindings, by this version or an earlier one, restores with none.
void CorvaneProcessor::setStateInformation (const void* data, int size)
{
    const auto tree = decodeState (data, size);
    if (! tree.isValid())
        return;
    restoreState (tree);
    restoreControllerMap (tree.getChildWithName (cv::kControllerMapType));
}
