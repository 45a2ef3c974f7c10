#pragma once

// The instrument rendered offline, as a host would run it (prepare, blocks with an advancing
// play head, MIDI, automation): the command-line renderer and the panel's exports share it.
#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <vector>

namespace cv
{

// A parameter moved in a straight line from `from` to `to` (normalised) over the bars rendered.
struct Automation
{
    juce::RangedAudioParameter* param = nullptr;
    float from = 0.0f, to = 0.0f;
};

// One trigger of a render, by a step of the sequencer or by a MIDI note: the sample it
// started on, counted from the render's start.
struct Trigger
{
    juce::int64 sample = 0;
    int track = 0;
    int slice = 0;
    int velocity = 100;
    bool sequenced = true;
    double beats = 0.0; // a step's: the spacing of its hits (its length, or its ratchet's)

    bool operator== (const Trigger& o) const
    {
        return sample == o.sample && track == o.track && slice == o.slice && velocity == o.velocity;
    }
};

// What to render: `bars` bars at `bpm` from the song's start, then `tail` seconds with the
// transport stopped so that releases, echoes and the reverb ring out.
struct OfflineRender
{
    double bpm = 124.0, rate = 48000.0, tail = 2.0;
    int bars = 4, block = 512;
    bool mono = false;
    int bits = 16;                // of the files written: 16 (dithered), 24 or 32 (float)
    bool stems = false;           // every track on its own output, written after the main one
    juce::MidiMessageSequence midi; // played along; time stamps in seconds from the start
    std::vector<Automation> automations;
    bool collectTriggers = false; // list every trigger, by the sequencer or by a note
    // Called after every block with the share done (0 to 1); may be empty.
    std::function<void (double)> progress;
    // Set from another thread to stop the render; may be null.
    const std::atomic<bool>* cancel = nullptr;
};

struct RenderResult
{
    juce::String error; // empty when the render went through
    bool cancelled = false;
    double seconds = 0.0, peak = 0.0, rms = 0.0, cpuSeconds = 0.0; // of the main output
    std::vector<Trigger> triggers;
};

// The frames a render of `job` lasts: its bars, then its tail.
juce::int64 renderLength (const OfflineRender& job);

// Renders into `writers` (the main output, then each track's for stems; none for triggers
// alone). The processor gets the job's bus layout, rate and play head, and is released after.
RenderResult render (CorvaneProcessor& processor, const OfflineRender& job,
                     const std::vector<juce::AudioFormatWriter*>& writers);

// Renders into WAV files (the main output first, then the tracks' for stems). Each is written
// beside its target and renamed once all are done: a failed or cancelled render leaves none.
RenderResult renderToFiles (CorvaneProcessor& processor, const OfflineRender& job,
                            const std::vector<juce::File>& targets);

} // namespace cv
