#pragma once

// What the panel takes out of the instrument into files for a DAW: the pattern of one track or
// of all three as MIDI, or a bounce of the loop's main mix or of one track alone as a 24-bit
// WAV. Each is rendered offline (plugin/OfflineRender.h) on an instance that is not the one
// playing.
#include "plugin/OfflineRender.h"

#include <atomic>
#include <functional>

namespace cv
{

enum class ExportKind
{
    trackMidi, // one track's pattern as MIDI
    allMidi,   // every track's pattern as MIDI
    trackAudio, // one track alone: its dry signal and its share of the delay and reverb
    loopAudio   // the main mix
};

// What becomes of the delay and reverb tail after the loop's last bar.
enum class TailMode
{
    appended, // the file runs on past the loop until the tail has rung out
    folded    // the tail is added into the loop's start, so the file repeats seamlessly
};

constexpr int kBounceBits = 24;

struct ExportRequest
{
    ExportKind kind = ExportKind::loopAudio;
    int track = 0; // of the track kinds
    TailMode tail = TailMode::appended;
    int bars = 4;
    double bpm = 120.0, rate = 48000.0;
    double tailSeconds = 6.0; // audio only: how long after the loop the effects are rendered
    juce::File target;
};

bool isAudio (ExportKind kind);

// The file name an export suggests, after the kit and the track: "Break Cut - T1.mid",
// "Break Cut - all tracks.mid", "Break Cut - T1.wav", "Break Cut - loop.wav". Characters that
// no file system takes are left out of the kit's name.
juce::String exportFileName (const juce::String& kitName, ExportKind kind, int track);

// The render an export makes: its bars at its tempo and rate; audio with the tail after the
// bars, MIDI with its triggers listed and no tail.
OfflineRender renderJobFor (const ExportRequest& request);

// For a bounce of one track: that track plays, the other two are muted, so the delay and
// reverb hear only its sends.
void soloTrack (CorvaneProcessor& processor, int track);

// Renders the request on `processor` (prepared for it: soloTrack for a track's bounce) and
// writes its target, written beside it and renamed when complete, so that a failed or cancelled
// export leaves no file. `progress` and `cancel` as in OfflineRender.
RenderResult runExport (CorvaneProcessor& processor, const ExportRequest& request,
                        std::function<void (double)> progress = {}, const std::atomic<bool>* cancel = nullptr);

} // namespace cv
