#pragma once

#include <juce_core/juce_core.h>

class CorvaneProcessor;

namespace cv
{

// Opens the processor's editor off-screen at `percent` (60..150) of the design size, plays the
// kit for a moment (its samples must be loaded), lets the refresh run, and writes what the
// panel shows to a PNG. With `focus` (a stop as cv::ui::stopName spells it: "widget:cutoff",
// "key:save", "grid") the keyboard's focus ring shows on that stop. Returns an error message,
// empty on success.
juce::String writePanelSnapshot (CorvaneProcessor& proc, const juce::File& target, int percent,
                                 const juce::String& focus = {});

} // namespace cv
