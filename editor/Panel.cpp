#include "editor/Panel.h"

#include "editor/Drawing.h"
#include "editor/Layout.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cstring>

namespace cv::ui
{

namespace
{

constexpr int kRefreshMs = 33;

int selectedTrack (const CorvaneProcessor& p)
{
    return std::clamp ((int) p.selTrack.load(), 0, kNumTracks - 1);
}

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
    return {};
}

} // namespace

Panel::Panel (CorvaneProcessor& p)
    : processor (p), face (asset ("face")), wear (asset ("wear")), stepKey (asset ("step_up"))
{
    setSize (layout::kDesignWidth, layout::kDesignHeight);
    setOpaque (true);

    for (const auto& row : layout::kWidgets)
    {
        auto control = makeControl (row);
        const auto r = layout::widgetBounds (row);
        control->setBounds (r.x, r.y, r.w, r.h);
        control->key = row.key;
        addAndMakeVisible (*control);
        auto binding = bindingFor (row);
        binding.widget = control.get();
        bindings.push_back (binding);
        widgets.push_back (std::move (control));
    }
    setupStepKnobs();

    for (const auto& row : layout::kKeys)
    {
        auto key = std::make_unique<Key>();
        key->setBounds (row.x - layout::kKeyMargin, row.y - layout::kKeyMargin, row.w + 2 * layout::kKeyMargin,
                        row.h + 2 * layout::kKeyMargin);
        key->id = row.id;
        key->onPress = [this, id = key->id] { pressKey (id); };
        addAndMakeVisible (*key);
        keys.push_back (std::move (key));
    }

    bindAll();
    renderPrint();
    refresh();
    startTimer (kRefreshMs);
}

Panel::~Panel()
{
    stopTimer();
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

juce::RangedAudioParameter* Panel::parameterOf (const Binding& b) const
{
    if (b.globalParam >= 0)
        return processor.globalParams[b.globalParam];
    if (b.trackParam >= 0)
        return processor.trackParams[b.fixedTrack >= 0 ? b.fixedTrack : selectedTrack (processor)][b.trackParam];
    return nullptr;
}

void Panel::bindAll()
{
    for (auto& b : bindings)
        b.widget->setParam (parameterOf (b));
    currentTrack = selectedTrack (processor);
}

// The five step knobs edit the selected steps in LOCK mode; until a step is selected they have
// nothing to show and stay dimmed.
void Panel::setupStepKnobs()
{
    for (auto& b : bindings)
    {
        auto& w = *b.widget;
        if (! w.key.startsWith ("step"))
            continue;
        w.steps = w.key == "stepCond" ? 10 : w.key == "stepRetrig" ? 8 : 0;
        w.getter = [] (float&) { return false; };
        w.setter = [] (float) {};
    }
}

void Panel::selectTrack (int track)
{
    track = std::clamp (track, 0, kNumTracks - 1);
    processor.selTrack = track;
    bindAll();
    refresh();
}

void Panel::flipParameter (juce::RangedAudioParameter* p)
{
    if (p == nullptr)
        return;
    p->beginChangeGesture();
    p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.0f : 1.0f);
    p->endChangeGesture();
}

void Panel::pressKey (const juce::String& id)
{
    const int t = selectedTrack (processor);
    if (id.startsWith ("track"))
        selectTrack (id.getTrailingIntValue() - 1);
    else if (id.startsWith ("mute"))
        flipParameter (processor.trackParams[std::clamp (id.getTrailingIntValue() - 1, 0, kNumTracks - 1)][tp::mute]);
    else if (id == "lfoSync")
        flipParameter (processor.trackParams[t][tp::lfoSync]);
    else if (id == "lfoTrig")
        flipParameter (processor.trackParams[t][tp::lfoTrig]);
    refresh();
}

void Panel::refresh()
{
    if (processor.stateGeneration.load() != seenGeneration || selectedTrack (processor) != currentTrack)
    {
        seenGeneration = processor.stateGeneration.load();
        bindAll();
    }
    const int t = selectedTrack (processor);
    auto on = [] (juce::RangedAudioParameter* p) { return p != nullptr && p->getValue() > 0.5f ? 1.0f : 0.0f; };
    for (auto& key : keys)
    {
        float level = 0.0f;
        if (key->id.startsWith ("track"))
            level = key->id.getTrailingIntValue() - 1 == t ? 1.0f : 0.0f;
        else if (key->id.startsWith ("mute"))
            level = on (processor.trackParams[std::clamp (key->id.getTrailingIntValue() - 1, 0, kNumTracks - 1)][tp::mute]);
        else if (key->id == "lfoSync")
            level = on (processor.trackParams[t][tp::lfoSync]);
        else if (key->id == "lfoTrig")
            level = on (processor.trackParams[t][tp::lfoTrig]);
        if (std::abs (level - key->lens) > 0.02f || (level == 0.0f && key->lens != 0.0f))
        {
            key->lens = level;
            key->repaint();
        }
    }
}

// The plate with its legend: face, then print, each scaled to fill the panel. They are laid
// together once for the size the panel is shown at, so that a repaint copies pixels instead of
// resampling two double-size images.
void Panel::paint (juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int w = std::max (1, juce::roundToInt ((float) layout::kDesignWidth * scale));
    const int h = std::max (1, juce::roundToInt ((float) layout::kDesignHeight * scale));
    if (plate.getWidth() != w || plate.getHeight() != h)
        composePlate (w, h);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (plate, juce::AffineTransform::scale ((float) layout::kDesignWidth / (float) w,
                                                                 (float) layout::kDesignHeight / (float) h));
    paintStepKeys (g);
}

void Panel::composePlate (int w, int h)
{
    plate = juce::Image (juce::Image::RGB, w, h, true);
    juce::Graphics g (plate);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const juce::Rectangle<float> bounds (0.0f, 0.0f, (float) w, (float) h);
    if (face.isValid())
        g.drawImage (face, bounds);
    if (print.isValid())
        g.drawImage (print, bounds);
}

// The step keys at rest, until the step grid that plays and edits them takes their place.
void Panel::paintStepKeys (juce::Graphics& g) const
{
    for (int r = 0; r < layout::kStepRows; ++r)
        for (int c = 0; c < layout::kStepColumns; ++c)
            g.drawImage (stepKey, juce::Rectangle<float> ((float) (layout::kStepGrid.x + layout::kStepPitchX * c),
                                                          (float) (layout::kStepGrid.y + layout::kStepPitchY * r),
                                                          (float) layout::kStepImageW, (float) layout::kStepImageH));
}

} // namespace cv::ui
