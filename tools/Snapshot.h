#pragma once

#include <juce_core/juce_core.h>

class CorvaneProcessor;

namespace cv
{

// Opens the processor's editor off-screen at `percent` (60..150) of the design size, lets its
// refresh run, and writes what it shows to a PNG. Returns an error message, empty on success.
juce::String writePanelSnapshot (CorvaneProcessor& proc, const juce::File& target, int percent);

} // namespace cv
