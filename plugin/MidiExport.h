#pragma once

// What the sequencer played, as a standard MIDI file that a DAW takes onto its tracks: the
// hits with chance, pass conditions and ratchets resolved into the notes that sounded.
#include "plugin/OfflineRender.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace cv
{

// Ticks per quarter note: fine enough that at 88 BPM and above (at 48 kHz) every note starts
// within the audio sample of the hit it stands for, so that the file plays back exactly.
constexpr int kMidiTicksPerBeat = 30720;
constexpr int kFirstSliceNote = 36; // KEYS on SLICES: note 36 plays the first slice

// The sequencer's hits of a render at `bpm` and `rate` as a type 1 file: a tempo track, then
// a track for each instrument track in `tracks` (bit t for track t) that played, named
// "T1" to "T3", on MIDI channel t + 1. Each hit is note 36 + its slice at its velocity, as long
// as the spacing of its step's hits.
juce::MidiFile triggersToMidi (const std::vector<Trigger>& triggers, double bpm, double rate, uint32_t tracks = 7);

// Writes the file beside `target` and renames it, so a failed write leaves no partial file.
bool writeMidiFile (const juce::MidiFile& file, const juce::File& target);

// The bars a pattern export covers by default: enough for every track's pattern to come round
// (the least common multiple of their lengths in bars, at the tracks' speeds), at most 64.
int barsForPatterns (const CorvaneProcessor& processor);

} // namespace cv
