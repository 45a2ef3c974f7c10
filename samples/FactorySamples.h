#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace cv
{

// One of the five samples compiled into the plug-in. Kits, the track menu and saved states
// refer to it by its key.
struct FactoryEntry
{
    const char* key;
    const char* displayName;
    const void* data; // the WAV file image
    size_t size;      // bytes
};

constexpr int kNumFactorySamples = 5;

// In the order the track menu lists them.
extern const FactoryEntry kEntries[kNumFactorySamples];

// Finds the entry whose key equals `key` exactly (case-sensitive) and fills the outputs from
// it. False, with the outputs untouched, for any other key. Fits the bank's findFactory.
bool factorySample (const juce::String& key, const void*& data, size_t& size, juce::String& displayName);

} // namespace cv
