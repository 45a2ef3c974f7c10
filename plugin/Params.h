#pragma once

#include "engine/ParamTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace cv
{

// The 141 host parameters in host order: track 1, track 2, track 3, then the globals.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// "t1_level" for (0, tp::level); index is clamped to 0..43, track must be 0..2.
juce::String trackParamId (int track, int index);

// Display text of a track row for a normalised value; synced only matters for lfoRate.
juce::String trackValueText (int index, float value, bool synced);

// Display text of a global row for a normalised value.
juce::String globalValueText (int index, float value);

} // namespace cv
