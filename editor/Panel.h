#pragma once

// The front panel: one component of 1630 x 860 design pixels that the editor scales into its
// window. It draws the plate and its printed legend, places every control of the layout tables
// and binds each to the parameter it edits (most to the selected track's).

#include "editor/Widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class CorvaneProcessor;

namespace cv::ui
{

class Panel : public juce::Component, private juce::Timer
{
public:
    explicit Panel (CorvaneProcessor& p);
    ~Panel() override;

    // What a value control edits: a track parameter (of the selected track, or of a fixed
    // track), a global parameter, or nothing (the step knobs).
    struct Binding
    {
        ParamWidget* widget = nullptr;
        int trackParam = -1;
        int globalParam = -1;
        int fixedTrack = -1;
        OverrideHooks hooks;
    };

    CorvaneProcessor& processor;
    std::function<void()> onScaleChanged; // filled by the editor; called after uiScale changes

    std::vector<std::unique_ptr<ParamWidget>> widgets; // in layout order
    std::vector<std::unique_ptr<Key>> keys;            // in layout order
    std::vector<Binding> bindings;                     // parallel to widgets
    juce::Image face, wear, stepKey;
    juce::Image print; // the legend, rendered once at twice the design size
    juce::Image plate; // face and print together, at the size the panel is shown at
    int currentTrack = -1;
    int seenGeneration = -1;

    // Makes track t (clamped to 0..2) the selected one and re-binds the controls.
    void selectTrack (int track);
    // Follows outside changes (selected track, restored state) and lights the key lamps.
    void refresh();
    void paint (juce::Graphics& g) override;
    // Draws the legend into `print`, faded where the wear image is dark.
    void renderPrint();

    ParamWidget* widget (const juce::String& key) const;
    Key* keyFor (const juce::String& id) const;

private:
    void timerCallback() override { refresh(); }
    juce::RangedAudioParameter* parameterOf (const Binding& b) const;
    void bindAll();
    void setupStepKnobs();
    void pressKey (const juce::String& id);
    void flipParameter (juce::RangedAudioParameter* p);
    void paintStepKeys (juce::Graphics& g) const;
    void composePlate (int w, int h);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
};

} // namespace cv::ui
