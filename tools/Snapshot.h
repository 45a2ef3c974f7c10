#pragma once

#include <juce_core/juce_core.h>

class CorvaneProcessor;

namespace cv
{

// Opens the processor's editor off-screen at `percent` (60..150) of the design size, plays the
// kit for a moment (its samples must be loaded), lets the refresh run, and writes what the
// panel shows to a PNG. Returns an error message, empty on success.
juce::String writePanelSnapshot (CorvaneProcessor& proc, const juce::File& target, int percent);

} // namespace cv
