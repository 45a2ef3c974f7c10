// The sample library off the audio thread: analysis, a whole file load and the processor's
// start-up, all in wall-clock time where threads are involved.
#include "BenchHelpers.h"
#include "samples/Analysis.h"
#include "samples/FactorySamples.h"

#include <benchmark/benchmark.h>

namespace
{

using cv::bench::bankIdle;
using cv::bench::pumpUntil;

// cv::analyse on one minute of a stereo loop: milliseconds per minute of audio.
void analysisPerMinute (benchmark::State& state)
{
    cv::SampleData sample;
    sample.buffer = cv::bench::makeLoop (60.0);
    sample.length = sample.buffer.getNumSamples();
    sample.sampleRate = 44100.0;
    sample.peak = sample.buffer.getMagnitude (0, sample.length);
    for (auto _ : state)
    {
        cv::analyse (sample);
        benchmark::DoNotOptimize (sample.hits.data());
    }
    state.counters["hits"] = (double) sample.hits.size();
}
BENCHMARK (analysisPerMinute)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// A 60-second WAV file through SampleBank::loadFile: until it is published and plays (decoding
// and analysis), or, with `withCopy`, until the FLAC copy that the plug-in state embeds is made
// as well. Each load starts on a quiet loader: the previous copy is finished untimed.
void loadFile60sCase (benchmark::State& state, bool withCopy)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("corvane-bench", "");
    dir.createDirectory();
    const auto file = dir.getChildFile ("minute.wav");
    if (! cv::bench::writeWav (file, cv::bench::makeLoop (60.0)))
    {
        state.SkipWithError ("can't write the test file");
        dir.deleteRecursively();
        return;
    }

    constexpr int kCopyWaitMs = 60000;
    cv::TrackSampleSlot slots[cv::SampleBank::kTracks];
    {
        cv::SampleBank bank (slots);
        for (auto _ : state)
        {
            const int before = bank.changes[0].load();
            bank.loadFile (0, file);
            if (! pumpUntil ([&] { return bankIdle (bank) && bank.changes[0].load() != before; }))
            {
                state.SkipWithError ("the load never finished");
                break;
            }
            if (slots[0].sample.load() == nullptr)
            {
                state.SkipWithError ("the file was not published");
                break;
            }
            if (! withCopy)
                state.PauseTiming();
            const bool copied = bank.waitForCopies (kCopyWaitMs);
            if (! withCopy)
                state.ResumeTiming();
            if (! copied)
            {
                state.SkipWithError ("the copy never came");
                break;
            }
        }
    }
    dir.deleteRecursively();
}

void loadFile60s (benchmark::State& state) { loadFile60sCase (state, false); }
BENCHMARK (loadFile60s)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);

void loadFile60sCopied (benchmark::State& state) { loadFile60sCase (state, true); }
BENCHMARK (loadFile60sCopied)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);

// A new processor until the samples of "Init" are published and it is ready to play.
void constructionWithInit (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto proc = std::make_unique<CorvaneProcessor>();
        proc->prepareToPlay (cv::bench::kRate, cv::bench::kBlock);
        const bool ready = pumpUntil ([&]
        {
            if (! bankIdle (proc->bank))
                return false;
            for (const auto& slot : proc->slots)
                if (slot.sample.load() == nullptr)
                    return false;
            return true;
        });
        state.PauseTiming();
        if (! ready)
            state.SkipWithError ("Init's samples never arrived");
        proc.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        state.ResumeTiming();
        if (! ready)
            break;
    }
}
BENCHMARK (constructionWithInit)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);

} // namespace
