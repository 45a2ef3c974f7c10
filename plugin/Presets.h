#pragma once

// Preset files: the plug-in state written to "<name>.corvane" in one folder of the user's.
// Message thread only.

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

class CorvaneProcessor;

namespace cv
{
constexpr const char* kPresetExtension = ".corvane";

// One preset file of the folder. The path keeps the file system's own bytes, so a file whose
// name is not UTF-8 still loads; `name` is what the user sees.
struct PresetEntry
{
    std::string path;
    juce::String name; // the file name without its extension, malformed bytes shown as '?'
};

// The file name a typed preset name is saved under (without the extension): trimmed and made
// legal; empty when nothing usable is left.
juce::String presetFileName (const juce::String& typed);

// Saves the processor's current state as the preset `typed` in `dir` (created with its parents
// when missing), replacing a preset of that name. On success, and also when only the write
// fails, the processor's preset name becomes the file name and its preset index -1.
bool savePresetFile (CorvaneProcessor& proc, const juce::String& typed, const juce::File& dir);

// The "*.corvane" files directly inside dir, sorted by path ignoring case; none when dir is
// missing.
std::vector<PresetEntry> listPresetFiles (const juce::File& dir);

// Restores the preset in `path`: presetName becomes its name and presetIndex -1. A file that
// cannot be read whole or does not decode changes nothing and returns false.
bool loadPresetFile (CorvaneProcessor& proc, const PresetEntry& entry);

// The preset of dir named `name` (its file name, extension optional, compared ignoring case);
// nullptr-like empty path when there is none.
PresetEntry findPresetFile (const juce::File& dir, const juce::String& name);
} // namespace cv
