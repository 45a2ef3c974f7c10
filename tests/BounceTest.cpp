// Bounces and exports made on a copy of the instrument by the export worker: the same audio as
// a plain render, the tail folded or appended, nothing written when cancelled, and the playing
// instance left to its audio thread.
#include "AllocationCounter.h"
#include "BankHelpers.h"

#include "plugin/ExportWorker.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{

using cv::ExportKind;
using cv::TailMode;
using cv::test::pumpUntil;
using cv::test::TempFolder;

constexpr double kRate = 48000.0, kBpm = 124.0;
constexpr int kDubStabs = 4;                     // a kit with delay and reverb sends: a real tail
constexpr double kLsb = 1.0 / 8388608.0;         // one step of a 24-bit file
constexpr int kLongBars = 64;                    // long enough to be cancelled midway

bool loadKit (CorvaneProcessor& proc, int kit)
{
    proc.applyPreset (kit);
    return pumpUntil ([&proc] { return proc.bank.idle(); });
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    EXPECT_EQ (reader->sampleRate, kRate);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

cv::ExportRequest request (ExportKind kind, int track, TailMode tail, int bars, const juce::File& target)
{
    cv::ExportRequest r;
    r.kind = kind;
    r.track = track;
    r.tail = tail;
    r.bars = bars;
    r.bpm = kBpm;
    r.rate = kRate;
    r.tailSeconds = 1.5;
    r.target = target;
    return r;
}

// Runs one export on the worker to its end; the result as the worker reported it.
cv::RenderResult exportOn (CorvaneProcessor& source, const cv::ExportRequest& r)
{
    cv::ExportWorker worker;
    cv::RenderResult result;
    bool finished = false;
    worker.onFinished = [&] (const cv::ExportRequest&, const cv::RenderResult& res) {
        result = res;
        finished = true;
    };
    EXPECT_TRUE (worker.start (source, r));
    EXPECT_FALSE (worker.start (source, r)); // one at a time
    EXPECT_TRUE (pumpUntil ([&finished] { return finished; }));
    return result;
}

TEST (Bounce, FileNamesFollowTheKitAndTheTrack)
{
    const std::tuple<const char*, ExportKind, int, const char*> cases[] = {
        { "Break Cut", ExportKind::trackMidi, 0, "Break Cut - T1.mid" },
        { "Break Cut", ExportKind::allMidi, 2, "Break Cut - all tracks.mid" },
        { "Break Cut", ExportKind::trackAudio, 2, "Break Cut - T3.wav" },
        { "Break Cut", ExportKind::loopAudio, 1, "Break Cut - loop.wav" },
        { "Kick: A/B?", ExportKind::trackMidi, 1, "Kick AB - T2.mid" },
        { "  ", ExportKind::loopAudio, 0, "Corvane - loop.wav" },
    };
    for (const auto& [kit, kind, track, name] : cases)
        EXPECT_EQ (cv::exportFileName (kit, kind, track), name) << kit;
}

// The main mix, or one track alone (the others muted, so the effects hear its sends only),
// of the song rendered plainly with the tail after the bars: the appended bounce is that file; the folded
// one is its bars with everything after them added back in, bar length after bar length.
TEST (Bounce, AppendedIsThePlainRenderAndFoldedAddsTheTailIntoTheStart)
{
    constexpr int bars = 2;
    const std::pair<ExportKind, int> cases[] = { { ExportKind::loopAudio, 0 }, { ExportKind::trackAudio, 1 } };
    for (const auto& [kind, track] : cases)
    {
        SCOPED_TRACE (kind == ExportKind::loopAudio ? "loop" : "track");
        TempFolder out;
        CorvaneProcessor playing;
        ASSERT_TRUE (loadKit (playing, kDubStabs));

        // The plain render: of the playing instance's song as a host reloads it.
        juce::MemoryBlock song;
        playing.getStateInformation (song);
        CorvaneProcessor plain;
        plain.setStateInformation (song.getData(), (int) song.getSize());
        ASSERT_TRUE (pumpUntil ([&plain] { return plain.bank.idle(); }));
        if (kind == ExportKind::trackAudio)
            for (int t = 0; t < cv::kNumTracks; ++t)
                plain.trackParams[t][cv::tp::mute]->setValueNotifyingHost (t == track ? 0.0f : 1.0f);
        auto plainJob = cv::renderJobFor (request (kind, track, TailMode::appended, bars, {}));
        ASSERT_TRUE (cv::renderToFiles (plain, plainJob, { out.file ("plain.wav") }).error.isEmpty());

        for (const auto tail : { TailMode::appended, TailMode::folded })
        {
            const auto target = out.file (tail == TailMode::appended ? "appended.wav" : "folded.wav");
            const auto result = exportOn (playing, request (kind, track, tail, bars, target));
            ASSERT_TRUE (result.error.isEmpty() && ! result.cancelled) << result.error;
        }
        // The playing instance keeps its own mutes.
        for (int t = 0; t < cv::kNumTracks; ++t)
            EXPECT_EQ (playing.trackParams[t][cv::tp::mute]->getValue(), 0.0f);

        juce::MemoryBlock plainBytes, appendedBytes;
        out.file ("plain.wav").loadFileAsData (plainBytes);
        out.file ("appended.wav").loadFileAsData (appendedBytes);
        EXPECT_TRUE (plainBytes == appendedBytes);

        const auto p = readWav (out.file ("plain.wav"));
        const auto folded = readWav (out.file ("folded.wav"));
        const int loop = (int) std::llround (bars * 4 * 60.0 / kBpm * kRate);
        ASSERT_EQ (folded.getNumSamples(), loop);
        ASSERT_GT (p.getNumSamples(), loop); // there is a tail to fold
        const int terms = (p.getNumSamples() + loop - 1) / loop;
        double tailEnergy = 0.0, worst = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < loop; ++i)
            {
                double expected = 0.0;
                for (int k = i; k < p.getNumSamples(); k += loop)
                    expected += p.getSample (c, k);
                tailEnergy += std::pow (expected - p.getSample (c, i), 2.0);
                worst = std::max (worst, std::abs (folded.getSample (c, i) - expected));
            }
        EXPECT_GT (tailEnergy, 1.0e-3); // the fold changed the loop audibly
        // Each 24-bit value read is the float written, cut to less than one step.
        EXPECT_LT (worst, (terms + 1) * kLsb);
    }
}

// A long bounce cancelled once it is under way writes nothing. Meanwhile the playing instance
// goes on block after block on its own audio thread, without allocating, and the export never
// calls into it: its block count is the audio thread's own.
TEST (Bounce, ACancelledBounceWritesNothingAndThePlayingInstanceKeepsToItsAudioThread)
{
    TempFolder out;
    CorvaneProcessor playing;
    ASSERT_TRUE (loadKit (playing, kDubStabs));
    constexpr int block = 256;
    playing.setRateAndBufferSizeDetails (kRate, block);
    playing.prepareToPlay (kRate, block);

    std::atomic<bool> stop { false };
    std::atomic<long> allocations { 0 }, blocks { 0 };
    const auto blocksBefore = playing.bank.audioBlocks.load(); // before the audio thread runs
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            cv::test::AllocationScope scope;
            playing.processBlock (buffer, midi);
            allocations += scope.allocations() + scope.frees();
            ++blocks;
        }
    });

    cv::ExportWorker worker;
    cv::RenderResult result;
    bool finished = false;
    worker.onFinished = [&] (const cv::ExportRequest&, const cv::RenderResult& r) {
        result = r;
        finished = true;
    };
    const auto target = out.file ("loop.wav");
    ASSERT_TRUE (worker.start (playing, request (ExportKind::loopAudio, 0, TailMode::appended, kLongBars, target)));
    ASSERT_TRUE (pumpUntil ([&worker] { return worker.progress() > 0.0; }));
    worker.cancel();
    ASSERT_TRUE (pumpUntil ([&finished] { return finished; }));
    stop = true;
    audio.join();

    EXPECT_TRUE (result.cancelled);
    EXPECT_FALSE (worker.busy());
    EXPECT_EQ (out.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
    EXPECT_EQ (out.dir.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0); // no partial file
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (playing.bank.audioBlocks.load() - blocksBefore, blocks.load());
}

} // namespace
