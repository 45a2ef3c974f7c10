/*
 * Builds the instrument's panel from the layout tables and keeps it in step with the processor.
 * The constructor makes the controls, binds them to parameters and starts a timer; clicks and key
 * presses write to the processor, and refresh then redraws what changed. The mode and the set of
 * selected steps are shared state: applyOverrides must follow a change to either, since it decides
 * whether a control edits its parameter, a step lock or a scene value. A new track needs bindAll
 * as well. Edits that depart from the loaded kit set presetIndex to -1.
 */
#include "editor/Panel.h"

#include "editor/Accessibility.h"
#include "editor/Drawing.h"
#include "editor/Layout.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace cv::ui
{

namespace
{

constexpr int kRefreshMs = 33;
constexpr juce::uint32 kFlashMs = 1600;
constexpr int kNumKits = 12;
constexpr double kMinSampleTempo = 20.0, kMaxSampleTempo = 999.0;
// At 33 ms a refresh, each half of the phase lasts about a quarter of a second; refreshes caused
// by actions advance it too.
constexpr int kBlinkBit = 8; // the blink phase: 8 refreshes on, 8 off
constexpr int kPageSteps = 16;

// Returns -1 for an unknown id, which the rest of the panel reads as no parameter.
int trackIndexOf (const juce::String& id)
{
    for (int i = 0; i < kNumTrackParams; ++i)
        if (id == kTrack[i].id)
            return i;
    return -1;
}

int globalIndexOf (const juce::String& id)
{
    for (int i = 0; i < kNumGlobalParams; ++i)
        if (id == kGlobal[i].id)
            return i;
    return -1;
}

const layout::WidgetRow* rowOf (const juce::String& key)
{
    for (const auto& row : layout::kWidgets)
        if (key == row.key)
            return &row;
    return nullptr;
}

// Resolves a layout row's parameter entry: "#key" (selected track), "t<n>_level" (one track's
// level), a global ID, or "" (none).
Panel::Binding bindingFor (const layout::WidgetRow& row)
{
    Panel::Binding b;
    const juce::String entry (row.param);
    if (entry.startsWithChar ('#'))
        b.trackParam = trackIndexOf (entry.substring (1));
    else if (entry.length() == 8 && entry.startsWithChar ('t') && entry.endsWith ("_level")
             && juce::CharacterFunctions::isDigit (entry[1]))
    {
        // "t2_level" has eight characters and a digit in second place: it binds the level of track
        // index 1, whatever track is selected.
        b.trackParam = tp::level;
        b.fixedTrack = std::clamp (entry[1] - '1', 0, kNumTracks - 1);
    }
    else if (entry.isNotEmpty())
        b.globalParam = globalIndexOf (entry);
    return b;
}

std::unique_ptr<ParamWidget> makeControl (const layout::WidgetRow& row)
{
    using layout::Kind;
    switch (row.kind)
    {
        case Kind::smallKnob: return std::make_unique<FilmKnob> ("knobS", layout::knobSize (row.kind));
        case Kind::largeKnob: return std::make_unique<FilmKnob> ("knobL", layout::knobSize (row.kind));
        case Kind::toggle2: return std::make_unique<Toggle> (2);
        case Kind::toggle3: return std::make_unique<Toggle> (3);
        case Kind::faderV: return std::make_unique<Fader> (false, row.length);
        case Kind::faderH: return std::make_unique<Fader> (true, row.length);
    }
    // Reached only by a kind without a case above. The constructor uses the control without a null
    // test, so a new kind needs its case here.
    return {};
}

// The scene slot of a binding for track t, or -1 when scenes do not hold its parameter.
int sceneSlotOf (const Panel::Binding& b, int t)
{
    // Globals sit in one block from kSceneGlobalBase, in the order of their table. A track
    // parameter is looked for first among the ordinary scene parameters and then among the grain
    // ones, each with its own slot formula.
    if (b.globalParam >= 0)
    {
        for (int j = 0; j < kSceneGlobalCount; ++j)
            if (kSceneGlobalParams[j] == b.globalParam)
                return kSceneGlobalBase + j;
        return -1;
    }
    for (int j = 0; j < kSceneTrackParamCount; ++j)
        if (kSceneTrackParams[j] == b.trackParam)
            return sceneTrackSlot (t, j);
    for (int g = 0; g < kSceneGrainCount; ++g)
        if (kSceneGrainParams[g] == b.trackParam)
            return sceneGrainSlot (t, g);
    return -1;
}

bool finiteSlotIn (const std::atomic<float>* scene)
{
    // A scene slot that holds nothing is not a finite number, so one finite value is enough to
    // stop.
    for (int i = 0; i < kNumSceneSlots; ++i)
        if (std::isfinite (scene[i].load()))
            return true;
    return false;
}

int finiteSlots (const std::atomic<float>* scene)
{
    int n = 0;
    for (int i = 0; i < kNumSceneSlots; ++i)
        n += std::isfinite (scene[i].load()) ? 1 : 0;
    return n;
}

// A step back at its defaults (its own slice, velocity 100, chance 100, always, one hit, no
// locks), on or off. A step being switched off stops first; one being switched on starts last,
// so the audio thread never plays it half reset.
void resetStep (Step& s, int index, bool on)
{
    if (! on)
        s.on.store (false);
    s.resetFields (index);
    if (on)
        s.on.store (true);
}

bool isPopupClick (const juce::MouseEvent& e)
{
    // Covers the platform's own gesture too, such as a Ctrl-click on macOS.
    return e.mods.isPopupMenu();
}

} // namespace

juce::String condText (int cond)
{
    // Anything below 1 reads as no condition; numbers past the table show its last entry.
    if (cond < 1)
        return "ALWAYS";
    const auto& c = kConditions[std::min (cond, kNumConditions - 1)];
    return juce::String (c.a) + ":" + juce::String (c.b);
}

// The order matters. Controls and bindings come first, because setupStepKnobs finds its knobs by
// key, and bindAll and applyOverrides walk the bindings. The legend and a full refresh follow, and
// the timer starts last, so no tick meets a half-built panel.
Panel::Panel (CorvaneProcessor& p)
    : processor (p), screen (p), grid (p), face (asset ("face"))
{
    setSize (layout::kDesignWidth, layout::kDesignHeight);
    // paint covers the whole area with the plate, so nothing behind the panel has to be drawn.
    setOpaque (true);

    const auto place = [] (juce::Component& c, layout::Rect r) { c.setBounds (r.x, r.y, r.w, r.h); };
    place (screen, layout::kScreen);
    screen.trackGetter = [this] { return selectedTrack(); };
    screen.statusText = [this] { return statusText(); };
    screen.onSliceClick = [this] (int slice) { sliceClicked (slice); };
    screen.onHover = [this] { showHelp ("screen", "DISPLAY", ""); };
    addAndMakeVisible (screen);

    presetDir = CorvaneProcessor::userPresetDir();
    place (presetWindow, layout::kPresetWindow);
    presetWindow.onClick = [this] { showPresetMenu(); };
    place (helpWindow, layout::kHelpWindow);
    place (shapeWindow, layout::kShapeWindow);
    shapeWindow.onClick = [this] { choiceMenu (tp::lfoShape, shapeWindow); };
    place (destWindow, layout::kDestWindow);
    destWindow.onClick = [this] { choiceMenu (tp::lfoDest, destWindow); };
    for (auto* w : { &presetWindow, &helpWindow, &shapeWindow, &destWindow })
        addAndMakeVisible (*w);

    for (int t = 0; t < kNumTracks; ++t)
    {
        auto& row = rows[t];
        row = std::make_unique<RowHeader> (p, t);
        place (*row, layout::rowHeader (t));
        row->onSelect = [this] (int track) { selectTrack (track); };
        // Selecting first makes the menu act on the track the panel is showing.
        row->onMenu = [this] (int track) {
            selectTrack (track);
            trackMenu (track);
        };
        row->onEnter = [this, t] { showHelp ("row", "TRACK " + juce::String (t + 1), rows[t]->outputName()); };
        row->onDragOut = [this] (int track, bool audio) { dragOut (track, audio); };
        addAndMakeVisible (*row);
    }

    place (grid, layout::kStepGrid);
    // The selection holds step numbers without a track, so it counts only for the selected track
    // and only in LOCK mode.
    grid.isSelected = [this] (int track, int step) {
        return mode == Mode::Lock && track == selectedTrack() && selection.count (step) > 0;
    };
    grid.onClick = [this] (int track, int step, const juce::MouseEvent& e) { stepClicked (track, step, e); };
    grid.onDrag = [this] (int track, int step) { stepDragged (track, step); };
    grid.onHover = [this] { showHelp ("steps", "STEPS", ""); };
    addAndMakeVisible (grid);

    for (const auto& row : layout::kWidgets)
    {
        auto control = makeControl (row);
        place (*control, layout::widgetBounds (row));
        control->key = row.key;
        control->onShow = [this] (ParamWidget& w) { show (w); };
        control->onPopup = [this] (ParamWidget& w) { controllerMenu (slotOf (w), w); };
        addAndMakeVisible (*control);
        auto binding = bindingFor (row);
        // The raw pointer survives the move into widgets: moving the unique_ptr leaves the control
        // where it is. applyOverrides hands out addresses inside the bindings vector, so that must
        // not grow once hooks are installed.
        binding.widget = control.get();
        bindings.push_back (binding);
        widgets.push_back (std::move (control));
    }
    setupStepKnobs();

    for (const auto& row : layout::kKeys)
    {
        auto key = std::make_unique<Key>();
        // The component reaches a margin beyond the printed key on all four sides; the size grows
        // by twice the margin to balance the shifted origin.
        key->setBounds (row.x - layout::kKeyMargin, row.y - layout::kKeyMargin, row.w + 2 * layout::kKeyMargin,
                        row.h + 2 * layout::kKeyMargin);
        key->id = row.id;
        key->onPress = [this, id = key->id] { pressKey (id); };
        const juce::String label (juce::CharPointer_UTF8 (row.label));
        const juce::String title = key->id == "grainDice" ? juce::String ("GRAIN DICE")
                                   : label.isNotEmpty()   ? label
                                                          : key->id.toUpperCase();
        key->onEnter = [this, id = key->id, title] { showHelp (id, title, ""); };
        // The keys that switch a parameter can learn a controller too.
        if (keySlot (key->id) != kNoSlot)
            key->onPopup = [this, k = key.get()] { controllerMenu (keySlot (k->id), *k); };
        addAndMakeVisible (*key);
        keys.push_back (std::move (key));
    }

    exporter.onFinished = [this] (const ExportRequest& r, const RenderResult& result) { exportFinished (r, result); };
    // A random folder name per panel keeps the drag files of two open editors apart.
    dragFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("Corvane drag")
                     .getChildFile (juce::Uuid().toString());
    // The false forbids the target to move the files: it may only copy them.
    startExternalDrag = [this] (const juce::StringArray& files) {
        return juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, this);
    };

    setUpKeyboard();
    setUpAccessibility();
    seenLearnt = learntCount (processor.controllers.lastLearnt.load());
    bindAll();
    applyOverrides();
    renderPrint();
    showHelp ("", "CORVANE", "");
    refresh (true);
    startTimer (kRefreshMs);
}

Panel::~Panel()
{
    // Stopped first, so no refresh runs while the panel is being taken down.
    stopTimer();
    tearDownKeyboard();
}

int Panel::selectedTrack() const
{
    // Clamped because the result is used directly as an array index.
    return std::clamp ((int) processor.selTrack.load(), 0, kNumTracks - 1);
}

ParamWidget* Panel::widget (const juce::String& key) const
{
    for (const auto& w : widgets)
        if (w->key == key)
            return w.get();
    return nullptr;
}

Key* Panel::keyFor (const juce::String& id) const
{
    for (const auto& k : keys)
        if (k->id == id)
            return k.get();
    return nullptr;
}

Panel::Binding* Panel::bindingOf (const ParamWidget& w)
{
    for (auto& b : bindings)
        if (b.widget == &w)
            return &b;
    return nullptr;
}

juce::RangedAudioParameter* Panel::parameterOf (const Binding& b) const
{
    // A global index wins over a track index. A fixed track keeps its own parameter; other
    // bindings follow the selected track, which is why selectTrack has to bind again. Null means
    // the control has no parameter.
    if (b.globalParam >= 0)
        return processor.globalParams[b.globalParam];
    if (b.trackParam >= 0)
        return processor.trackParams[b.fixedTrack >= 0 ? b.fixedTrack : selectedTrack()][b.trackParam];
    return nullptr;
}

void Panel::bindAll()
{
    for (auto& b : bindings)
        b.widget->setParam (parameterOf (b));
    // Recording the track here tells refresh that the change has been dealt with; otherwise it
    // would treat it as an outside change and leave LOCK mode.
    currentTrack = selectedTrack();
    updateSpokenTitles();
}

// The five step knobs edit the selected steps in LOCK mode and show the first of them; with
// nothing selected they have nothing to show and stay dimmed.
void Panel::setupStepKnobs()
{
    struct StepField
    {
        const char* key;
        int steps;
        std::function<float (const Step&, int)> get; // (step, slice count)
        std::function<void (Step&, float, int)> set;
        int keyPositions; // what the arrows step through: every value; -1: every slice
    };
    // Each pair maps a step field to the knob's 0 to 1 range and back. Velocity runs from 1 to
    // 127, so 0.5 stores 63 + 1 = 64 and reads back as 63 / 126. Retriggers run from 1 to 8 in the
    // same way. A slice number is wrapped by the slice count first: number 7 of 5 slices is 2,
    // shown as 2 / 4 = 0.5, and fewer than two slices show 0 rather than dividing by zero.
    const StepField fields[] = {
        { "stepVel", 0, [] (const Step& s, int) { return (float) (s.vel.load() - 1) / 126.0f; },
          [] (Step& s, float v, int) { s.vel.store ((int) std::lround (126.0f * v) + 1); }, 127 },
        { "stepChance", 0, [] (const Step& s, int) { return (float) s.chance.load() / 100.0f; },
          [] (Step& s, float v, int) { s.chance.store ((int) std::lround (100.0f * v)); }, 101 },
        { "stepCond", kNumConditions, [] (const Step& s, int) { return (float) s.cond.load() / 9.0f; },
          [] (Step& s, float v, int) { s.cond.store ((int) std::lround (9.0f * v)); }, kNumConditions },
        { "stepRetrig", 8, [] (const Step& s, int) { return (float) (s.retrig.load() - 1) / 7.0f; },
          [] (Step& s, float v, int) { s.retrig.store ((int) std::lround (7.0f * v) + 1); }, 8 },
        { "stepSlice", 0,
          [] (const Step& s, int n) { return n < 2 ? 0.0f : (float) (s.slice.load() % n) / (float) (n - 1); },
          [] (Step& s, float v, int n) { s.slice.store ((int) std::lround (v * (float) std::max (n - 1, 0))); }, -1 },
    };

    for (const auto& field : fields)
    {
        auto* w = widget (field.key);
        if (w == nullptr)
            continue;
        const bool isSlice = juce::String (field.key) == "stepSlice";
        w->steps = field.steps;
        if (field.keyPositions > 0)
            w->keyPositions = [n = field.keyPositions] { return n; };
        else
            w->keyPositions = [this] {
                // slicesFor needs room for the slice bounds; only the count it returns is used. It
                // is asked for at each call because the number of slices can change.
                int32_t bounds[kMaxSlices + 1];
                return processor.slicesFor (selectedTrack(), bounds);
            };
        w->getter = [this, get = field.get] (float& v) {
            // False tells the knob it has nothing to show, and the test also guards the begin()
            // below against an empty selection.
            if (mode != Mode::Lock || selection.empty())
                return false;
            int32_t bounds[kMaxSlices + 1];
            const int t = selectedTrack();
            v = get (processor.pattern.tracks[t].steps[*selection.begin()], processor.slicesFor (t, bounds));
            return true;
        };
        w->setter = [this, set = field.set, isSlice] (float v) {
            int32_t bounds[kMaxSlices + 1];
            const int t = selectedTrack();
            const int n = processor.slicesFor (t, bounds);
            if (mode == Mode::Lock && ! selection.empty())
            {
                for (const int s : selection)
                    set (processor.pattern.tracks[t].steps[s], v, n);
                processor.presetIndex = -1;
                grid.repaint();
            }
            // Outside the test above: turning the slice knob plays the slice even when no step is
            // selected. Of 8 slices, 0.5 rounds 3.5 up to 4, the fifth one.
            if (isSlice)
                processor.postAudition ((int) std::lround (v * (float) std::max (n - 1, 0)));
        };
    }
}

void Panel::selectTrack (int track)
{
    track = std::clamp (track, 0, kNumTracks - 1);
    // Choosing the same track again keeps the selection; a real change drops it, since its step
    // numbers belonged to the old track.
    if (track != selectedTrack())
    {
        selection.clear();
        processor.selTrack = track;
    }
    bindAll();
    applyOverrides();
    refresh (true);
}

void Panel::setMode (Mode m)
{
    // Asking for the mode already on turns it off, so the LOCK and scene keys work as toggles.
    // Only LOCK keeps a selection.
    mode = m == mode ? Mode::Normal : m;
    if (mode != Mode::Lock)
        selection.clear();
    applyOverrides();
    refresh (true);
}

void Panel::applyOverrides()
{
    const int sel = selectedTrack();
    for (auto& b : bindings)
    {
        // Remembered before the hooks are rebuilt, so that a control losing them is repainted as
        // well as one gaining them.
        const bool hadHooks = b.widget->overrideHooks != nullptr;
        b.hooks = {};
        const int t = b.fixedTrack >= 0 ? b.fixedTrack : sel;
        const int lockSlot = b.trackParam >= 0 ? lockSlotOf (b.trackParam) : -1;
        const int sceneSlot = b.trackParam >= 0 || b.globalParam >= 0 ? sceneSlotOf (b, t) : -1;
        bool installed = false;

        // Locks are edited on the selected track only, so a level fader fixed to another track
        // gets no hooks and goes on editing its parameter.
        if (mode == Mode::Lock && b.trackParam >= 0 && t == sel && lockSlot >= 0 && ! selection.empty())
        {
            // The closures keep a reference to this track's steps, so they must be rebuilt when
            // the track changes.
            auto& steps = processor.pattern.tracks[sel].steps;
            b.hooks.get = [this, &steps, lockSlot] (float& v) {
                if (selection.empty())
                    return false;
                // A lock that is not set does not read as a finite number; false then means this
                // step holds no lock.
                const float value = steps[*selection.begin()].lockValue (lockSlot);
                if (! std::isfinite (value))
                    return false;
                v = value;
                return true;
            };
            b.hooks.set = [this, &steps, lockSlot] (float v) {
                for (const int s : selection)
                    steps[s].writeLock (lockSlot, v); // the value, then its bit
                processor.presetIndex = -1;
            };
            b.hooks.clear = [this, &steps, lockSlot] {
                for (const int s : selection)
                    steps[s].removeLock (lockSlot);
                processor.presetIndex = -1;
            };
            installed = true;
        }
        else if ((mode == Mode::SceneA || mode == Mode::SceneB) && sceneSlot >= 0)
        {
            auto& slot = (mode == Mode::SceneA ? processor.scenes.a : processor.scenes.b)[sceneSlot];
            b.hooks.get = [&slot] (float& v) {
                const float value = slot.load();
                if (! std::isfinite (value))
                    return false;
                v = value;
                return true;
            };
            b.hooks.set = [this, &slot] (float v) {
                storeSceneValue (slot, std::clamp (v, 0.0f, 1.0f));
                processor.presetIndex = -1;
            };
            b.hooks.clear = [this, &slot] {
                // Not-a-number marks an empty slot, which finiteSlots and finiteSlotIn pass over.
                storeSceneValue (slot, std::numeric_limits<float>::quiet_NaN());
                processor.presetIndex = -1;
            };
            installed = true;
        }

        b.widget->overrideHooks = installed ? &b.hooks : nullptr;
        if (installed || hadHooks)
            b.widget->repaint();
    }
}

//==============================================================================
juce::String Panel::titleOf (const ParamWidget& w) const
{
    const auto* row = rowOf (w.key);
    const juce::String label = row != nullptr ? juce::String (row->label) : w.key.toUpperCase();
    const auto& key = w.key;
    if (key.startsWith ("level"))
        return "LEVEL " + label;
    if (key == "master")
        return "MAIN LEVEL";
    if (key == "xfade")
        return "CROSSFADER";
    // A prefix names a group only where a capital follows it: dlyTime, revSize, lfoRate,
    // stepVel, grSize; not reverse, reverb or grain.
    const auto grouped = [&key] (const char* prefix) {
        const int n = (int) std::strlen (prefix);
        return key.startsWith (prefix) && key.length() > n && juce::CharacterFunctions::isUpperCase (key[n]);
    };
    if (grouped ("dly"))
        return "DELAY " + label;
    if (grouped ("rev"))
        return "REVERB " + label;
    if (grouped ("lfo"))
        return "LFO " + label;
    if (grouped ("step"))
        return "STEP " + label;
    if (grouped ("gr"))
        return "GRAIN " + label;
    return label;
}

juce::String Panel::valueTextOf (const ParamWidget& w) const
{
    const int t = selectedTrack();
    const float v = w.effectiveValue();
    for (const auto& b : bindings)
    {
        if (b.widget != &w)
            continue;
        if (b.globalParam >= 0)
            return globalValueText (b.globalParam, v);
        if (b.trackParam >= 0)
            return trackValueText (b.trackParam, v, processor.trackParams[t][tp::lfoSync]->getValue() > 0.5f);
    }
    if (! w.key.startsWith ("step"))
        return {};
    float unused = 0.0f;
    // Called only for its verdict: true proves LOCK mode and a selection that is not empty, which
    // the begin() below relies on.
    if (! w.getter || ! w.getter (unused))
        return "SELECT A STEP (LOCK)";
    const auto& s = processor.pattern.tracks[t].steps[*selection.begin()];
    if (w.key == "stepVel")
        return juce::String (s.vel.load());
    if (w.key == "stepChance")
        return juce::String (s.chance.load()) + "%";
    if (w.key == "stepCond")
        return condText (s.cond.load());
    if (w.key == "stepRetrig")
        return s.retrig.load() <= 1 ? juce::String ("OFF") : juce::String (s.retrig.load()) + "X";
    int32_t bounds[kMaxSlices + 1];
    // Wrapped like the knob and shown from 1: number 9 of 8 slices reads as 2. With no slices the
    // raw number is used, avoiding a remainder by zero.
    const int n = processor.slicesFor (t, bounds);
    return juce::String ((n > 0 ? s.slice.load() % n : s.slice.load()) + 1);
}

// Every control's show handler: on hover, on press and after every edit.
void Panel::show (ParamWidget& w)
{
    juce::String suffix;
    // Hooks are installed only in LOCK and scene modes, so the suffix needs to tell just those
    // apart; held says whether the override has a value of its own.
    if (w.overrideHooks != nullptr)
    {
        const bool held = w.hasOverrideValue();
        suffix = mode == Mode::Lock ? (held ? "  (LOCKED)" : "  (NOT LOCKED)") : (held ? "  (IN SCENE)" : "  (NOT IN SCENE)");
    }
    const auto title = titleOf (w), value = valueTextOf (w);
    flashMessage (title + "  " + value + suffix);
    showHelp (w.key, title, value);
}

void Panel::flashMessage (const juce::String& text)
{
    // One message at a time: a new one replaces the old and starts its 1600 ms afresh.
    screen.flash = text;
    screen.flashUntil = juce::Time::getMillisecondCounter() + kFlashMs;
}

//==============================================================================
void Panel::flipParameter (juce::RangedAudioParameter* p)
{
    if (p == nullptr)
        return;
    p->beginChangeGesture();
    p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.0f : 1.0f);
    p->endChangeGesture();
}

void Panel::changeSampleTempo (double factor)
{
    // The result is held between 20 and 999 BPM, so at the limits halving and doubling do not
    // cancel out: 600 doubled is 999, and half of that is 499.5.
    auto& tempo = processor.slots[selectedTrack()].tempo;
    const double value = std::clamp (tempo.load() * factor, kMinSampleTempo, kMaxSampleTempo);
    tempo.store (value);
    processor.presetIndex = -1;
    flashMessage ("SAMPLE TEMPO " + juce::String (value, 1) + " BPM");
}

void Panel::pressKey (const juce::String& id)
{
    const int t = selectedTrack();
    const juce::String track (t + 1);
    // Taken from numbered ids, "page3" giving 3, and turned into an index by subtracting 1; ids
    // without a number give 0, which their branches ignore.
    const int n = id.getTrailingIntValue();
    if (id.startsWith ("track"))
        selectTrack (n - 1);
    else if (id.startsWith ("mute"))
        flipParameter (processor.trackParams[std::clamp (n - 1, 0, kNumTracks - 1)][tp::mute]);
    else if (id.startsWith ("page"))
    {
        processor.page = std::clamp (n - 1, 0, 3);
        grid.repaint();
    }
    else if (id == "lfoSync")
        flipParameter (processor.trackParams[t][tp::lfoSync]);
    else if (id == "lfoTrig")
        flipParameter (processor.trackParams[t][tp::lfoTrig]);
    else if (id == "load")
        chooseFile (t);
    else if (id == "bpmHalf")
        changeSampleTempo (0.5);
    else if (id == "bpmDouble")
        changeSampleTempo (2.0);
    else if (id == "marks")
    {
        auto& manual = processor.slots[t].manual;
        // Clearing the count and setting the mode to -1 come before the version goes up, so
        // whoever notices the new version finds both values in place.
        manual.count.store (0);
        manual.mode.store (-1);
        manual.version.fetch_add (1);
        flashMessage ("AUTOMATIC SLICE MARKERS");
    }
    else if (id == "clearSample")
    {
        processor.bank.clear (t);
        processor.presetIndex = -1;
    }
    else if (id == "save")
        savePreset();
    else if (id == "prev" || id == "next")
    {
        const int current = processor.presetIndex;
        // Going back adds 11 instead of subtracting 1, which keeps the remainder from turning
        // negative: from kit 0, (0 + 11) % 12 is 11. With no kit loaded both keys apply kit 0.
        const int step = id == "next" ? 1 : kNumKits - 1;
        processor.applyPreset (current < 0 ? 0 : (current + step) % kNumKits);
    }
    else if (id == "lock")
        setMode (Mode::Lock);
    else if (id == "sceneA")
        setMode (Mode::SceneA);
    else if (id == "sceneB")
        setMode (Mode::SceneB);
    else if (id == "dice")
    {
        processor.dice (t);
        flashMessage ("DICE TRACK " + track + " (UNDO TAKES IT BACK)");
    }
    else if (id == "grainDice")
    {
        processor.diceGrain (t);
        flashMessage ("NEW GRAIN SETTINGS ON TRACK " + track);
    }
    else if (id == "clear")
    {
        // In LOCK mode with steps selected this key removes just their locks; otherwise it clears
        // the whole track.
        if (mode == Mode::Lock && ! selection.empty())
        {
            for (const int s : selection)
                processor.pattern.tracks[t].steps[s].clearLocks();
            processor.presetIndex = -1;
            flashMessage ("LOCKS CLEARED");
        }
        else
        {
            processor.clearTrack (t);
            flashMessage ("TRACK " + track + " CLEARED (UNDO TAKES IT BACK)");
        }
    }
    else if (id == "undo")
    {
        if (processor.undoTrack (t))
            flashMessage ("UNDO");
    }
    else if (id == "copy")
    {
        processor.copyTrack (t);
        flashMessage ("PATTERN COPIED");
    }
    else if (id == "paste")
    {
        if (processor.pasteTrack (t))
            flashMessage ("PATTERN PASTED");
    }
    refresh (true);
}

//==============================================================================
void Panel::sliceClicked (int slice)
{
    // A clicked slice is given to the selected steps and then played; without a LOCK selection it
    // is only played.
    if (mode == Mode::Lock && ! selection.empty())
    {
        for (const int s : selection)
            processor.pattern.tracks[selectedTrack()].steps[s].slice.store (slice);
        processor.presetIndex = -1;
    }
    processor.postAudition (slice);
    flashMessage ("SLICE " + juce::String (slice + 1));
}

void Panel::stepClicked (int track, int step, const juce::MouseEvent& e)
{
    // Reduces the mouse event to two flags, so stepPressed can be called without one.
    stepPressed (track, step, isPopupClick (e), e.mods.isShiftDown());
}

void Panel::stepPressed (int track, int step, bool popup, bool shift)
{
    if (track != selectedTrack())
        selectTrack (track);
    if (popup && mode != Mode::Lock)
    {
        // Assigned directly because setMode toggles. When LOCK is already on, a pop-up click is
        // treated as a plain one.
        mode = Mode::Lock;
        selection.clear();
    }
    auto& s = processor.pattern.tracks[track].steps[step];
    if (mode != Mode::Lock)
    {
        // Kept for stepDragged: the first step decides whether the whole stroke switches steps on
        // or off.
        paintValue = ! s.on.load();
        resetStep (s, step, paintValue);
        processor.presetIndex = -1;
        grid.repaint();
        return;
    }
    if (shift)
    {
        // insert fails when the step is already selected, and then it is erased: a Shift-click
        // toggles one step and leaves the rest.
        if (! selection.insert (step).second)
            selection.erase (step);
    }
    else
        selection = { step };
    if (! s.on.load())
    {
        s.on.store (true); // a step selected for locks always plays
        processor.presetIndex = -1;
    }
    // Lock hooks are installed only for a selection that is not empty, so they have to be worked
    // out again here.
    applyOverrides();
    refresh (true);
}

void Panel::stepDragged (int track, int step)
{
    if (mode == Mode::Lock)
        return;
    auto& s = processor.pattern.tracks[track].steps[step];
    // Steps already in the painted state are passed over, because resetStep would wipe their
    // velocity, chance and locks.
    if (s.on.load() == paintValue)
        return;
    resetStep (s, step, paintValue);
    processor.presetIndex = -1;
    grid.repaint();
}

//==============================================================================
juce::String Panel::statusText() const
{
    const int t = selectedTrack();
    if (mode == Mode::SceneA || mode == Mode::SceneB)
    {
        const bool a = mode == Mode::SceneA;
        return juce::String ("EDITING SCENE ") + (a ? "A" : "B") + "  "
               + juce::String (finiteSlots (a ? processor.scenes.a : processor.scenes.b)) + " VALUES  TURN KNOBS TO STORE";
    }
    int32_t bounds[kMaxSlices + 1];
    if (mode == Mode::Lock)
    {
        if (selection.empty())
            return "LOCK: CLICK A STEP, THEN TURN KNOBS";
        const int first = *selection.begin();
        const auto& s = processor.pattern.tracks[t].steps[first];
        const int n = processor.slicesFor (t, bounds);
        juce::String line = "LOCK  STEP " + juce::String (first + 1);
        if (selection.size() > 1)
            line << " +" << (int) selection.size() - 1;
        line << "  " << juce::countNumberOfBits (s.lockMask.load()) << " LOCKS  SLICE "
             << (n > 0 ? s.slice.load() % n : s.slice.load()) + 1;
        return line;
    }
    juce::String line = processor.lastPlaying.load() ? "PLAYING " : "STOPPED ";
    line << juce::String (processor.lastBpm.load(), 1) << " BPM";
    const int last = processor.engine.reports[t].lastSlice.load();
    if (last >= 0)
        line << "  SLICE " << last + 1 << " OF " << processor.slicesFor (t, bounds);
    return line;
}

// Returns a brightness from 0 (dark) to 1; active states are full or alternate with a dimmer
// level, and ids not named here give 0.
float Panel::lampLevel (const Key& key) const
{
    const int t = selectedTrack();
    const bool blink = (tick & kBlinkBit) != 0;
    const auto& id = key.id;
    const int n = id.getTrailingIntValue();
    auto on = [] (const juce::RangedAudioParameter* p) { return p->getValue() > 0.5f ? 1.0f : 0.0f; };
    if (id.startsWith ("track"))
        return n - 1 == t ? 1.0f : 0.0f;
    if (id.startsWith ("mute"))
        return on (processor.trackParams[std::clamp (n - 1, 0, kNumTracks - 1)][tp::mute]);
    if (id.startsWith ("page"))
    {
        if (processor.page.load() + 1 == n)
            return 1.0f;
        // Page 2 starts at step index 16: a lastStep of 15 leaves its lamp dark, 16 lights it
        // dimly.
        if (StepGrid::lastStep (processor, t) < kPageSteps * (n - 1))
            return 0.0f;
        // The playing page blinks. The test for cur >= 0 is needed because -1 / 16 is 0 in C++ and
        // would pass for page 1.
        const int cur = processor.engine.reports[t].currentStep.load();
        if (processor.lastPlaying.load() && cur / kPageSteps == n - 1 && cur >= 0)
            return blink ? 0.25f : 0.7f;
        return 0.25f;
    }
    if (id == "lfoSync")
        return on (processor.trackParams[t][tp::lfoSync]);
    if (id == "lfoTrig")
        return on (processor.trackParams[t][tp::lfoTrig]);
    if (id == "lock")
        return mode == Mode::Lock ? (blink ? 0.5f : 1.0f) : 0.0f;
    if (id == "sceneA" || id == "sceneB")
    {
        const bool a = id == "sceneA";
        if (mode == (a ? Mode::SceneA : Mode::SceneB))
            return blink ? 0.5f : 1.0f;
        return finiteSlotIn (a ? processor.scenes.a : processor.scenes.b) ? 0.3f : 0.0f;
    }
    if (id == "undo")
        return processor.undoValid[t] ? 0.35f : 0.0f;
    // Blinks for as long as sample loads for this track are pending.
    if (id == "load")
        return processor.bank.pending[(size_t) t].load() > 0 ? (blink ? 0.3f : 1.0f) : 0.0f;
    return 0.0f;
}

void Panel::updateLamps()
{
    for (auto& key : keys)
    {
        const float level = lampLevel (*key);
        // Changes of up to 0.02 are ignored, except that a lamp going dark is set to exactly 0.
        if (std::abs (level - key->lens) > 0.02f || (level == 0.0f && key->lens != 0.0f))
        {
            key->lens = level;
            key->repaint();
            notifyValueChanged (*key);
        }
    }
}

// What the step grid shows, folded into one number: it repaints only when this changes.
int Panel::gridSummary() const
{
    // Each value is mixed in by multiplying by 31 and adding, so the order counts as well;
    // unsigned arithmetic lets the number wrap without undefined behaviour.
    uint32_t h = 17;
    const auto mixIn = [&h] (int v) { h = 31u * h + (uint32_t) v; };
    mixIn (processor.page.load());
    mixIn ((int) mode);
    for (const int s : selection)
        mixIn (s);
    if (mode == Mode::Lock && ! selection.empty())
        mixIn (grid.blinkOn ? 1 : 0); // only selected steps blink
    const int first = kPageSteps * std::clamp ((int) processor.page.load(), 0, 3);
    for (int r = 0; r < kNumTracks; ++r)
    {
        mixIn (processor.engine.reports[r].currentStep.load());
        mixIn (StepGrid::lastStep (processor, r));
        for (int k = 0; k < kPageSteps; ++k)
        {
            const auto& s = processor.pattern.tracks[r].steps[first + k];
            // Only the on state and the lock mask of a step are watched. Code that changes another
            // field has to ask for the repaint itself, as the step knobs do.
            mixIn (s.on.load() ? 1 : 0);
            mixIn ((int) s.lockMask.load());
        }
    }
    return (int) h;
}

// Runs every 33 ms and after every action: takes over outside changes (a state loaded by the
// host, another selected track), then redraws lamps, rows, screen, windows, the step grid and
// the controls where they changed.
void Panel::refresh (bool full)
{
    if (processor.stateGeneration.load() != seenGeneration || selectedTrack() != currentTrack)
    {
        seenGeneration = processor.stateGeneration.load();
        // The selected numbers may mean nothing in the new state, so LOCK mode ends with them; a
        // scene mode stays on.
        selection.clear();
        if (mode == Mode::Lock)
            mode = Mode::Normal;
        bindAll();
        applyOverrides();
        full = true;
    }
    ++tick;
    grid.blinkOn = (tick & kBlinkBit) == 0;
    // Runs before the screen update, so a new binding's message shows in this same pass.
    showNewLearn();
    updateLamps();

    const int t = selectedTrack();
    for (int r = 0; r < kNumTracks; ++r)
        rows[r]->update (r == t);

    // -1 means no slice is marked. Otherwise the first selected step's slice is wrapped by the
    // slice count, as the knob wraps it.
    screen.lockSlice = -1;
    if (mode == Mode::Lock && ! selection.empty())
    {
        int32_t bounds[kMaxSlices + 1];
        const int n = processor.slicesFor (t, bounds);
        const int slice = processor.pattern.tracks[t].steps[*selection.begin()].slice.load();
        screen.lockSlice = n > 0 ? slice % n : slice;
    }
    screen.update();
    updateWindows();
    showExportProgress();

    // Taken after blinkOn and the selection are settled, because both go into the number.
    const int summary = gridSummary();
    if (full || summary != gridHash)
        grid.repaint();
    gridHash = summary;

    // The step knobs follow the selection; in LOCK and scene modes every knob shows a value of
    // its own. Elsewhere the attachments repaint a control when its parameter moves.
    for (auto& w : widgets)
        if (full || mode != Mode::Normal || w->key.startsWith ("step"))
            w->repaint();
}

// The preset window (kit number and name) and the selected track's LFO shape and destination.
void Panel::updateWindows()
{
    // Kit index 6 is printed as 07 before the name; an index below 0 shows the name alone.
    const int index = processor.presetIndex;
    const auto name = processor.presetName.toUpperCase();
    presetWindow.set ({ index >= 0 ? juce::String (index + 1).paddedLeft ('0', 2) + " " + name : name }, true);
    const auto& params = processor.trackParams[selectedTrack()];
    shapeWindow.set ({ trackValueText (tp::lfoShape, params[tp::lfoShape]->getValue(), true) }, true);
    destWindow.set ({ trackValueText (tp::lfoDest, params[tp::lfoDest]->getValue(), true) }, true);
}

// The plate with its legend: face, then print, each scaled to fill the panel. They are laid
// together once for the size the panel is shown at, so that a repaint copies pixels instead of
// resampling two double-size images.
void Panel::paint (juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int w = std::max (1, juce::roundToInt ((float) layout::kDesignWidth * scale));
    const int h = std::max (1, juce::roundToInt ((float) layout::kDesignHeight * scale));
    // The plate is built again only when the size in physical pixels changes. At a scale of 1.5 it
    // is one and a half times the design size, and the transform below shrinks it by the same
    // factor, so pixels land one to one.
    if (plate.getWidth() != w || plate.getHeight() != h)
        composePlate (w, h);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (plate, juce::AffineTransform::scale ((float) layout::kDesignWidth / (float) w,
                                                                 (float) layout::kDesignHeight / (float) h));
}

void Panel::composePlate (int w, int h)
{
    // No alpha is needed, because the panel is opaque; the image starts cleared, so a missing face
    // leaves black.
    plate = juce::Image (juce::Image::RGB, w, h, true);
    juce::Graphics g (plate);
    // The costly smoothing happens here, once per size.
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const juce::Rectangle<float> bounds (0.0f, 0.0f, (float) w, (float) h);
    if (face.isValid())
        g.drawImage (face, bounds);
    if (print.isValid())
        g.drawImage (print, bounds);
}

} // namespace cv::ui
