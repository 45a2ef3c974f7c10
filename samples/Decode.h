#pragma once

#include "samples/SampleData.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace cv
{

// Reads a whole sample (at most five minutes, the first two channels) from an opened reader,
// zeroes non-finite values and analyses it. Null on any failure; never throws.
std::shared_ptr<SampleData> decode (juce::AudioFormatReader& reader, const juce::String& name);

// Decodes an audio file image held in memory with the first registered format that accepts it.
std::shared_ptr<SampleData> decodeMemory (juce::AudioFormatManager& formats, const void* data, size_t size,
                                          const juce::String& name);

// Registers the formats the instrument reads, in the order they are tried.
void registerFormats (juce::AudioFormatManager& formats);

} // namespace cv
