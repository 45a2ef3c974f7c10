// The processor as a host drives it: play head running, 512-sample blocks at 48 kHz. Each
// benchmark reports its real-time factor, audio seconds rendered per CPU second; the summary
// takes the median of three repetitions, since a shared machine wanders by a third.
#include "BenchHelpers.h"

#include <benchmark/benchmark.h>

namespace
{

using cv::bench::HostedProcessor;
using cv::bench::renderBlocks;

constexpr int kWarmUpBlocks = 100; // about a second: voices started, clouds and reverb filled

int activeVoices (const cv::Engine& engine)
{
    int n = 0;
    for (const auto& track : engine.tracks)
        for (const auto& v : track.voices)
            n += v.active ? 1 : 0;
    return n;
}

int grainsInUse (const cv::Engine& engine)
{
    int n = 0;
    for (const auto& track : engine.tracks)
        for (const auto& g : track.grains)
            n += g.owner >= 0 ? 1 : 0;
    return n;
}

// Sample reads (each a stereo frame, interpolated) per output sample: one per plain voice, one
// per stretch head of a WARP voice, one per grain. A GRAIN voice reads only through its grains.
int stereoReads (const cv::Engine& engine)
{
    int n = 0;
    for (const auto& track : engine.tracks)
        for (const auto& v : track.voices)
            n += v.active && ! v.grain ? (v.warp ? 2 : 1) : 0;
    return n + grainsInUse (engine);
}

// Held notes on each track's MIDI channel, slices 1 to `notes` of tracks 1 to 3. POLY keeps
// five voices a track sounding; the sixth slot is where a stolen voice fades out.
void holdNotes (HostedProcessor& host, int notes)
{
    for (int t = 0; t < cv::kNumTracks; ++t)
        for (int n = 0; n < notes; ++n)
            host.midi.addEvent (juce::MidiMessage::noteOn (t + 1, 36 + n, (juce::uint8) 110), n);
}

// A factory kit playing its patterns: what a user hears first.
void typicalKit (benchmark::State& state)
{
    HostedProcessor host;
    if (! host.kit ((int) state.range (0)))
    {
        state.SkipWithError ("the kit's samples never arrived");
        return;
    }
    host.head.bpm = 124.0;
    for (int i = 0; i < kWarmUpBlocks; ++i)
        host.block();
    renderBlocks (state, host);
}
BENCHMARK (typicalKit)->Arg (2)->MinTime (1.0)->Repetitions (3);

// The same with every track on an output of its own, as a host that routes them to its mixer
// does: eight channels a block.
void typicalKitOwnOutputs (benchmark::State& state)
{
    HostedProcessor host;
    if (! host.kit (2))
    {
        state.SkipWithError ("the kit's samples never arrived");
        return;
    }
    host.proc->enableAllBuses();
    host.buffer.setSize (8, cv::bench::kBlock);
    host.head.bpm = 124.0;
    for (int i = 0; i < kWarmUpBlocks; ++i)
        host.block();
    renderBlocks (state, host);
}
BENCHMARK (typicalKitOwnOutputs)->MinTime (1.0)->Repetitions (3);

// "Init" with the transport running: samples loaded, no step, nothing sounding. What the
// plug-in costs on a track of the song where it is silent.
void nothingPlaying (benchmark::State& state)
{
    HostedProcessor host;
    if (! host.kit (0))
    {
        state.SkipWithError ("the kit's samples never arrived");
        return;
    }
    host.head.bpm = 124.0;
    for (int i = 0; i < kWarmUpBlocks; ++i)
        host.block();
    state.counters["reads"] = stereoReads (host.proc->engine);
    renderBlocks (state, host);
}
BENCHMARK (nothingPlaying)->MinTime (1.0)->Repetitions (3);

// Every voice of every track sounding, time-stretched and through the whole track channel;
// transposed by `semis`, the stretch's heads search for their waveform match at every turn.
void voiceWorstCase (benchmark::State& state, float semis)
{
    HostedProcessor host;
    if (! host.kit (2))
    {
        state.SkipWithError ("the kit's samples never arrived");
        return;
    }
    host.proc->pattern.clear(); // only the held notes play, so no voice is cut short
    for (int t = 0; t < cv::kNumTracks; ++t)
    {
        host.set (t, cv::tp::slices, 15.0f / 63.0f); // 16 slices on a grid: notes 36-41 all play
        host.set (t, cv::tp::sliceMode, 0.0f);
        host.set (t, cv::tp::keys, 0.0f);
        host.set (t, cv::tp::voice, 1.0f);   // POLY
        host.set (t, cv::tp::loop, 0.5f);    // LOOP: held notes sound on
        host.set (t, cv::tp::hold, 1.0f);    // INF
        host.set (t, cv::tp::warp, 1.0f);
        host.set (t, cv::tp::cutoff, 0.55f);
        host.set (t, cv::tp::reso, 0.6f);
        host.set (t, cv::tp::fType, 0.5f);   // BP
        host.set (t, cv::tp::drive, 0.7f);
        host.set (t, cv::tp::bits, 0.6f);
        host.set (t, cv::tp::down, 0.4f);
        host.set (t, cv::tp::delay, 0.5f);
        host.set (t, cv::tp::reverb, 0.5f);
        host.set (t, cv::tp::pitch, (semis + 24.0f) / 48.0f);
    }
    host.head.bpm = 137.0; // away from every sample's own tempo, so the stretch runs
    holdNotes (host, cv::kVoicesPerTrack - 1);
    for (int i = 0; i < kWarmUpBlocks; ++i)
        host.block();
    state.counters["voices"] = activeVoices (host.proc->engine);
    state.counters["reads"] = stereoReads (host.proc->engine);
    renderBlocks (state, host);
}
void voiceWorstCase (benchmark::State& state) { voiceWorstCase (state, 0.0f); }
void voiceWorstCaseTransposed (benchmark::State& state) { voiceWorstCase (state, 7.0f); }
BENCHMARK (voiceWorstCase)->MinTime (1.0)->Repetitions (3);
BENCHMARK (voiceWorstCaseTransposed)->MinTime (1.0)->Repetitions (3);

// Every track five grain clouds of one-second grains at the highest density: the pool of 40
// grains a track is full all the time.
void grainWorstCase (benchmark::State& state)
{
    HostedProcessor host;
    if (! host.kit (2))
    {
        state.SkipWithError ("the kit's samples never arrived");
        return;
    }
    host.proc->pattern.clear();
    for (int t = 0; t < cv::kNumTracks; ++t)
    {
        host.set (t, cv::tp::slices, 15.0f / 63.0f);
        host.set (t, cv::tp::sliceMode, 0.0f);
        host.set (t, cv::tp::keys, 0.0f);
        host.set (t, cv::tp::voice, 1.0f);
        host.set (t, cv::tp::hold, 1.0f);
        host.set (t, cv::tp::grain, 1.0f);
        host.set (t, cv::tp::loop, 0.5f);      // the scan goes round the slice while the note is held
        host.set (t, cv::tp::grSize, 1.0f);    // 1 s
        host.set (t, cv::tp::grDensity, 1.0f); // 200 grains per second
        host.set (t, cv::tp::grSpray, 0.5f);
        host.set (t, cv::tp::grDetune, 0.3f);
        host.set (t, cv::tp::delay, 0.6f);
        host.set (t, cv::tp::reverb, 0.6f);
    }
    host.head.bpm = 124.0;
    holdNotes (host, cv::kVoicesPerTrack - 1);
    for (int i = 0; i < kWarmUpBlocks; ++i)
        host.block();
    state.counters["grains"] = grainsInUse (host.proc->engine);
    state.counters["reads"] = stereoReads (host.proc->engine);
    renderBlocks (state, host);
}
BENCHMARK (grainWorstCase)->MinTime (1.0)->Repetitions (3);

} // namespace
