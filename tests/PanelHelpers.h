#pragma once

// A processor with its front panel in a real window and a mouse on it, for the panel's tests.
// Positions are in panel (design) coordinates, as the layout tables give them.
#include "GuiHelpers.h"

#include "editor/Panel.h"
#include "plugin/PluginProcessor.h"

#include <memory>

namespace cv::test
{

struct PanelOnScreen
{
    CorvaneProcessor proc; // outlives the panel: members go in reverse order
    std::unique_ptr<ui::Panel> panel;
    std::unique_ptr<OnScreen> window;
    std::unique_ptr<Mouse> mouse;

    // Builds the panel and puts it on screen (after whatever the panel should start with).
    void open();
    ~PanelOnScreen();

    // The centre of a key's face and of a step key's face.
    static juce::Point<float> keyCentre (const char* id);
    static juce::Point<float> stepCentre (int row, int column);

    Step& step (int track, int index) { return proc.pattern.tracks[track].steps[index]; }
};

} // namespace cv::test
