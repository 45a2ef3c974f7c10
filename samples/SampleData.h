#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace cv
{

// One decoded sample with its analysis. Immutable once published to a track; shared by
// std::shared_ptr off the audio thread and read through a plain pointer by the engine.
struct SampleData
{
    juce::AudioBuffer<float> buffer; // 1 channel for mono files, else the first two channels
    double sampleRate = 44100.0;     // the file's own rate
    int32_t length = 0;              // frames per channel
    float peak = 0.0f;               // largest absolute sample value
    double bpm = 120.0;              // tempo estimate
    std::vector<int32_t> hits;       // onset frames, strongest first, at most 255
    std::vector<int32_t> attacks;    // the hits that are sharp attacks, in time order
    juce::String name;
    juce::String path;
    juce::String factoryKey;
    // The FLAC image a sample restored from the plug-in state was decoded from, which the state
    // embeds again; empty otherwise (the bank keeps a user file's copy, made once it plays).
    juce::MemoryBlock flac;
};

constexpr int kMaxSlices = 64;

// Slice markers the user dragged on one track. They apply only while the track's slice count
// and slice mode equal `count` and `mode`.
struct ManualSlices
{
    std::atomic<int32_t> count { 0 };    // 0: no markers
    std::atomic<int32_t> mode { -1 };    // 0 GRID, 1 HITS, -1 none
    std::atomic<int32_t> version { 0 };  // bumped after every change of the fields above
    std::atomic<int32_t> bounds[kMaxSlices + 1] {};
};

// Per track: the sample the engine plays, its tempo and its markers.
struct TrackSampleSlot
{
    std::atomic<const SampleData*> sample { nullptr };
    std::atomic<double> tempo { 120.0 };
    ManualSlices manual;
};

} // namespace cv
