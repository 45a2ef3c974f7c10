#pragma once

#include "samples/SampleData.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace cv
{

// Reads a whole sample from an opened reader: the audio its stream really holds, at most the
// first five minutes and never more than five minutes of stereo at 192 kHz, the first two
// channels. Zeroes non-finite values and analyses it. Null on any failure, and when
// `cancelled` answers true between two blocks of reading; never throws.
std::shared_ptr<SampleData> decode (juce::AudioFormatReader& reader, const juce::String& name,
                                    const std::function<bool()>& cancelled = {});

// Decodes an audio file image held in memory with the first registered format that accepts it.
std::shared_ptr<SampleData> decodeMemory (juce::AudioFormatManager& formats, const void* data, size_t size,
                                          const juce::String& name, const std::function<bool()>& cancelled = {});

// Registers the formats the instrument reads, in the order they are tried.
void registerFormats (juce::AudioFormatManager& formats);

} // namespace cv
