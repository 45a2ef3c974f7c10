#pragma once

namespace cv
{

struct Pattern;
struct Scenes;

// Everything a factory kit may write. The kits know nothing else of the processor: parameters
// and samples go through the calls, steps and scene values straight into `pattern` and `scenes`
// with their usual atomic stores.
class PresetTarget
{
public:
    virtual ~PresetTarget() = default;

    // Row `index` of track `track`'s parameters (kTrack rows), as a normalised value.
    virtual void setTrack (int track, int index, float value) = 0;
    // Row `index` of the global parameters (kGlobal rows), as a normalised value.
    virtual void setGlobal (int index, float value) = 0;
    // A factory sample for the track, by key; null or empty empties the track.
    virtual void sample (int track, const char* key) = 0;

    Pattern* pattern = nullptr;
    Scenes* scenes = nullptr;
};

// The shorthand the kit programs are written in; lives with them.
class Kit;

struct FactoryPreset
{
    const char* name;
    const char* category;
    void (*build) (Kit&);
};

constexpr int kNumPresets = 12;

// In the order the preset menu lists them; entry 0 is "Init".
extern const FactoryPreset kPresets[kNumPresets];

// Runs kit `index` (clamped to the table) against the target. The target is expected to have
// been reset to defaults with a cleared pattern and empty scenes: a kit writes only what
// differs from that.
void buildPreset (int index, PresetTarget& target);

} // namespace cv
