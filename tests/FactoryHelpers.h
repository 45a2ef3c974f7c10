#pragma once

// The factory samples decoded as the sample bank decodes them, for tests that check their
// content or play them.
#include "samples/Decode.h"
#include "samples/FactorySamples.h"

#include <memory>

namespace cv::test
{

inline std::shared_ptr<SampleData> decodeEntry (const FactoryEntry& entry)
{
    juce::AudioFormatManager formats;
    registerFormats (formats);
    return decodeMemory (formats, entry.data, entry.size, entry.displayName);
}

// The factory sample of `key`, or null for a key not in the table.
inline std::shared_ptr<SampleData> decodeFactory (const char* key)
{
    for (const auto& entry : kEntries)
        if (juce::String (entry.key) == key)
            return decodeEntry (entry);
    return nullptr;
}

} // namespace cv::test
