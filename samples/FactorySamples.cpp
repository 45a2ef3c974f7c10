/*
 * Keeps the table of built-in sample images and looks them up by key with a linear scan.
 */
#include "samples/FactorySamples.h"

#include <CorvaneSamples.h>

namespace cv
{

// Saved states store the key, so a renamed key no longer matches them. Too few rows for
// kNumFactorySamples would still compile, leaving zeroed entries at the end.
const FactoryEntry kEntries[kNumFactorySamples] = {
    { "break", "BREAK 124", CorvaneSamples::break_wav, (size_t) CorvaneSamples::break_wavSize },
    { "pulse", "PULSE 124", CorvaneSamples::pulse_wav, (size_t) CorvaneSamples::pulse_wavSize },
    { "hats", "HATS 124", CorvaneSamples::hats_wav, (size_t) CorvaneSamples::hats_wavSize },
    { "stab", "DUB STAB C", CorvaneSamples::stab_wav, (size_t) CorvaneSamples::stab_wavSize },
    { "texture", "TEXTURE 124", CorvaneSamples::texture_wav, (size_t) CorvaneSamples::texture_wavSize },
};

bool factorySample (const juce::String& key, const void*& data, size_t& size, juce::String& displayName)
{
    for (const auto& entry : kEntries)
    {
        if (key == entry.key) // juce::String compares exactly, case included
        {
            // Hands out a pointer into the table's image, not a copy, so the caller must not free
            // it.
            data = entry.data;
            size = entry.size;
            displayName = entry.displayName;
            return true;
        }
    }
    return false;
}

} // namespace cv
