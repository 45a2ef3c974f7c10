#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace cv
{

// A host's play head that plays on from a song position: each block moves it on by its length.
// The renderer, the benchmarks, the fuzzers and the tests drive the processor with it.
struct HostTransport : juce::AudioPlayHead
{
    double bpm = 120.0;
    double ppq = 0.0;
    bool playing = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        return info;
    }

    void advance (int samples, double rate) { ppq += samples * bpm / 60.0 / rate; }
};

} // namespace cv
