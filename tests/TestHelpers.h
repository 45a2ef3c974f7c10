#pragma once

#include "engine/Engine.h"
#include "plugin/Params.h"

namespace cv::test
{

// A row's default as the host holds it: normalised 0..1.
inline float normalisedDefault (const ParamSpec& row)
{
    switch (row.kind)
    {
        case kSwitch: return row.def > 0.5f ? 1.0f : 0.0f;
        case kChoice:
        {
            int items = 1;
            for (const char* c = row.choices; *c != 0; ++c)
                items += *c == '|' ? 1 : 0;
            return row.def / float (items - 1);
        }
        default: return (row.def - row.min) / (row.max - row.min);
    }
}

// Every parameter at its default, as the processor would hand them to the engine.
inline EngineParams defaultParams()
{
    EngineParams p;
    for (int t = 0; t < kNumTracks; ++t)
        for (int i = 0; i < kNumTrackParams; ++i)
            p.track[t][i] = normalisedDefault (kTrack[i]);
    for (int g = 0; g < kNumGlobalParams; ++g)
        p.global[g] = normalisedDefault (kGlobal[g]);
    return p;
}

// mix32 written out from its definition, so tests of the repeatable random values do not take
// their expected values from the engine's own mixer.
constexpr uint32_t mixBits (uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

} // namespace cv::test
