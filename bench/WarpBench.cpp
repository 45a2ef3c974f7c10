// The time-stretch (WARP) as a listener hears it, measured rather than timed: each benchmark
// renders once through the processor and reports its figures as counters, which the summary
// and bench/RESULTS.md show.
//   warpTremolo       a held 220 Hz sine stretched 1.55 times: the level's swing in dB
//   warpChordTremolo  a held chord (tools/Listening.h) stretched 1.55 times: its level's swing
//                     in dB, beside the swing it has unstretched
//   warpPitchUp/Down  a 440 Hz sine transposed an octave up or down at the sample's tempo:
//                     its error in cents and the share of its energy off the note
//   warpBreakOnsets   the factory break as one slice at 60 BPM: its onsets (tools/Listening.h),
//                     beside the same count played unstretched at its own 124 BPM
#include "BenchHelpers.h"
#include "tools/Listening.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

using cv::bench::HostedProcessor;
using cv::bench::kBlock;
using cv::bench::kRate;

constexpr double kSourceRate = 44100.0;
constexpr double kPi = juce::MathConstants<double>::pi;

// Four seconds of a steady stereo signal made by `wave` (time in seconds).
template <typename Wave>
juce::AudioBuffer<float> steadyTone (Wave wave)
{
    const int frames = (int) (4.0 * kSourceRate);
    juce::AudioBuffer<float> audio (2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, (float) wave (i / kSourceRate));
    return audio;
}

// Track 1 plays its sample as one slice, once, with WARP on; the other tracks are empty.
struct WarpPlayer
{
    HostedProcessor host;
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("corvane-warp", "");

    WarpPlayer()
    {
        dir.createDirectory();
        for (int t = 1; t < cv::kNumTracks; ++t)
            host.proc->bank.clear (t);
    }

    ~WarpPlayer() { dir.deleteRecursively(); }

    bool load (const juce::AudioBuffer<float>& audio)
    {
        const auto file = dir.getChildFile ("source.wav");
        return cv::bench::writeWav (file, audio, kSourceRate) && settle ([&] { host.proc->bank.loadFile (0, file); });
    }

    bool loadFactory (const char* key)
    {
        return settle ([&] { host.proc->bank.loadFactory (0, key, true); });
    }

    // Plays note 36 (slice 1) transposed by `semis` at the host tempo `bpm`, for `seconds`.
    std::vector<float> play (double bpm, float semis, double seconds)
    {
        host.set (0, cv::tp::slices, 0.0f);
        host.set (0, cv::tp::sliceMode, 0.0f);
        host.set (0, cv::tp::warp, 1.0f);
        host.set (0, cv::tp::pitch, (semis + 24.0f) / 48.0f);
        host.head.bpm = bpm;
        host.midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
        std::vector<float> out;
        for (int done = 0; done < (int) (seconds * kRate); done += kBlock)
        {
            host.block();
            host.midi.clear();
            const float* left = host.buffer.getReadPointer (0);
            out.insert (out.end(), left, left + kBlock);
        }
        return out;
    }

private:
    template <typename Load>
    bool settle (Load load)
    {
        const int before = host.proc->bank.changes[0].load();
        load();
        return cv::bench::pumpUntil ([&] { return host.proc->bank.idle() && host.proc->bank.changes[0].load() != before; });
    }
};

constexpr double kToneHz = 220.0;

void warpTremolo (benchmark::State& state)
{
    // A plain sine shows every cancellation between the heads: nothing else in it can fill in.
    WarpPlayer player;
    if (! player.load (steadyTone ([] (double t) { return 0.4 * std::sin (2.0 * kPi * kToneHz * t); })))
    {
        state.SkipWithError ("the tone never loaded");
        return;
    }
    const double tempo = player.host.proc->slots[0].tempo.load();
    std::vector<float> out;
    for (auto _ : state)
        out = player.play (tempo / 1.55, 0.0f, 4.0 * 1.55);

    // The steady middle, in windows of two periods of the tone.
    const auto db = cv::listening::levels (out.data(), (int) (0.15 * kRate), (int) ((4.0 * 1.55 - 0.15) * kRate),
                                           (int) std::lround (2.0 * kRate / kToneHz));
    state.counters["tremolo_db"] = cv::listening::swing (db);
}
BENCHMARK (warpTremolo)->Iterations (1)->Unit (benchmark::kMillisecond);

void warpChordTremolo (benchmark::State& state)
{
    WarpPlayer player;
    if (! player.load (steadyTone (cv::listening::heldChord)))
    {
        state.SkipWithError ("the chord never loaded");
        return;
    }
    const double tempo = player.host.proc->slots[0].tempo.load();
    constexpr double ratio = 1.55;
    std::vector<float> stretched, own;
    for (auto _ : state)
    {
        stretched = player.play (tempo / ratio, 0.0f, 4.0 * ratio);
        own = player.play (tempo, 0.0f, 4.0);
    }
    const int window = (int) (cv::listening::kChordWindowSeconds * kRate);
    const auto swingOf = [&] (const std::vector<float>& out, double seconds)
    { return cv::listening::swing (cv::listening::levels (out.data(), (int) (0.15 * kRate), (int) ((seconds - 0.15) * kRate), window)); };
    state.counters["stretched_db"] = swingOf (stretched, 4.0 * ratio);
    state.counters["unstretched_db"] = swingOf (own, 4.0);
}
BENCHMARK (warpChordTremolo)->Iterations (1)->Unit (benchmark::kMillisecond);

// Frequency of the strongest peak of out[from, from + 2^16), Blackman-Harris windowed, refined
// between bins by a parabola through the log magnitudes; and the share of the energy that lies
// more than 1 % away from it.
struct Tone
{
    double hz = 0.0, offNote = 1.0;
};

Tone analyseTone (const std::vector<float>& out, int from)
{
    constexpr int kOrder = 16, kSize = 1 << kOrder;
    juce::dsp::FFT fft (kOrder);
    std::vector<float> work ((size_t) kSize * 2, 0.0f);
    for (int i = 0; i < kSize; ++i)
    {
        const double u = 2.0 * kPi * i / kSize;
        const double w = 0.35875 - 0.48829 * std::cos (u) + 0.14128 * std::cos (2.0 * u) - 0.01168 * std::cos (3.0 * u);
        work[(size_t) i] = (float) (out[(size_t) (from + i)] * w);
    }
    fft.performFrequencyOnlyForwardTransform (work.data(), true);

    int peak = 1;
    for (int k = 1; k < kSize / 2; ++k)
        if (work[(size_t) k] > work[(size_t) peak])
            peak = k;
    const double a = std::log (work[(size_t) peak - 1] + 1e-20), b = std::log (work[(size_t) peak] + 1e-20),
                 c = std::log (work[(size_t) peak + 1] + 1e-20);
    Tone tone;
    tone.hz = (peak + 0.5 * (a - c) / (a - 2.0 * b + c)) * kRate / kSize;

    double near = 0.0, total = 0.0;
    for (int k = 1; k < kSize / 2; ++k)
    {
        const double power = (double) work[(size_t) k] * work[(size_t) k];
        total += power;
        if (std::abs (k * kRate / kSize - tone.hz) <= 0.01 * tone.hz)
            near += power;
    }
    tone.offNote = total > 0.0 ? 1.0 - near / total : 1.0;
    return tone;
}

void warpPitch (benchmark::State& state, float semis)
{
    WarpPlayer player;
    if (! player.load (steadyTone ([] (double t) { return 0.4 * std::sin (2.0 * kPi * 440.0 * t); })))
    {
        state.SkipWithError ("the sine never loaded");
        return;
    }
    const double tempo = player.host.proc->slots[0].tempo.load();
    std::vector<float> out;
    for (auto _ : state)
        out = player.play (tempo, semis, 3.0);

    const auto tone = analyseTone (out, (int) (0.5 * kRate));
    const double expected = 440.0 * std::exp2 (semis / 12.0);
    state.counters["cents"] = 1200.0 * std::log2 (tone.hz / expected);
    state.counters["sidebands_pct"] = 100.0 * tone.offNote;
}
void warpPitchUp (benchmark::State& state) { warpPitch (state, 12.0f); }
void warpPitchDown (benchmark::State& state) { warpPitch (state, -12.0f); }
BENCHMARK (warpPitchUp)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (warpPitchDown)->Iterations (1)->Unit (benchmark::kMillisecond);

void warpBreakOnsets (benchmark::State& state)
{
    WarpPlayer player;
    if (! player.loadFactory ("break"))
    {
        state.SkipWithError ("the break never loaded");
        return;
    }
    const double tempo = player.host.proc->slots[0].tempo.load();
    const double seconds = 170710.0 / kSourceRate;
    std::vector<float> stretched, own;
    for (auto _ : state)
    {
        stretched = player.play (60.0, 0.0f, seconds * tempo / 60.0);
        own = player.play (tempo, 0.0f, seconds);
    }
    state.counters["onsets"] = (double) cv::listening::onsets (stretched.data(), (int) stretched.size(), kRate).size();
    state.counters["unstretched"] = (double) cv::listening::onsets (own.data(), (int) own.size(), kRate).size();
}
BENCHMARK (warpBreakOnsets)->Iterations (1)->Unit (benchmark::kMillisecond);

} // namespace
