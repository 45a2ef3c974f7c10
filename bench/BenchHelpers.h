#pragma once

#include "plugin/HostTransport.h"
#include "plugin/PluginProcessor.h"
#include "samples/SampleBank.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cv::bench
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Runs the message loop until `done` holds; false after `boundMs`.
inline bool pumpUntil (const std::function<bool()>& done, int boundMs = 60000)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) boundMs)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}

inline bool bankIdle (const SampleBank& bank) { return bank.idle(); }

// One file whose header claims far more audio than it holds, loaded in a process of its own.
struct LyingLoad
{
    std::string what;
    bool measured = false;
    double ms = 0.0;     // from the request until the track can play
    double peakMB = 0.0; // growth of the resident peak, the FLAC copy included
    juce::int64 frames = 0;
};

// The load of lying file `index` in this process, printed for runLyingProbes; 1 when there is
// no such file.
int lyingProbe (int index);
// Every lying file, each loaded by a fresh copy of the program at `self`.
std::vector<LyingLoad> runLyingProbes (const char* self);

// 100 songs with three embedded 30 s samples each, restored one after another while the loader
// is slow, in a process of its own: how far resident memory rises.
struct RestoreResult
{
    bool measured = false;
    double peakMB = 0.0;    // resident growth at its highest
    double settledMB = 0.0; // once the loader has caught up
    double audioMB = 0.0;   // one sample's decoded audio
    double imageMB = 0.0;   // one embedded FLAC image
};

int restoreProbe();
RestoreResult runRestoreProbe (const char* self);

// The host transport, at 120.0 BPM unless a test says otherwise.
struct PlayingHead : cv::HostTransport
{
    PlayingHead() { bpm = 120.0; }
};

// A processor rendering like a host: play head, prepared for 512-sample blocks at 48 kHz.
struct HostedProcessor
{
    std::unique_ptr<CorvaneProcessor> proc = std::make_unique<CorvaneProcessor>();
    PlayingHead head;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;

    HostedProcessor()
    {
        proc->setPlayHead (&head);
        proc->prepareToPlay (kRate, kBlock);
    }

    // Applies a factory kit and waits for its samples.
    bool kit (int index)
    {
        proc->applyPreset (index);
        return pumpUntil ([this] { return bankIdle (proc->bank); });
    }

    void set (int track, int index, float normalised)
    {
        proc->trackParams[track][index]->setValueNotifyingHost (normalised);
    }

    void setGlobal (int index, float normalised) { proc->globalParams[index]->setValueNotifyingHost (normalised); }

    void block()
    {
        proc->processBlock (buffer, midi);
        head.advance (kBlock, kRate);
    }

    const float* output() const { return buffer.getReadPointer (0); }
};

// Renders one block per iteration and reports the real-time factor: audio seconds rendered
// per CPU second of this thread.
template <typename Renderer>
void renderBlocks (benchmark::State& state, Renderer& renderer)
{
    for (auto _ : state)
    {
        renderer.block();
        benchmark::DoNotOptimize (renderer.output());
    }
    state.counters["realtime_x"] = benchmark::Counter (kBlock / kRate * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
}

// `seconds` of a stereo drum-like loop at 44.1 kHz: clicks on every eighth at 120 BPM over a
// hum and some noise, so the analysis has hits to find.
inline juce::AudioBuffer<float> makeLoop (double seconds, double rate = 44100.0)
{
    const int frames = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> audio (2, frames);
    juce::Random random (7);
    const int eighth = (int) (rate / 4.0);
    for (int i = 0; i < frames; ++i)
    {
        const int k = i % eighth;
        const double accent = (i / eighth) % 4 == 0 ? 0.7 : 0.35;
        const double click = accent * std::exp (-k / 300.0) * (random.nextFloat() * 2.0 - 1.0);
        const double hum = 0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * i / rate);
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, (float) (click + hum));
    }
    return audio;
}

// Writes the audio as a 24-bit WAV file.
inline bool writeWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double rate = 44100.0)
{
    target.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::OutputStream> stream = target.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

} // namespace cv::bench
