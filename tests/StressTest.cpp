// Everything at once: an audio thread renders without pause while the message thread changes
// all it can: kits, sample loads and clears, restored states, pattern commands and parameters.
// Built to run under ThreadSanitizer too (make test-tsan).
#include "plugin/HostTransport.h"
#include "AllocationCounter.h"
#include "BankHelpers.h"
#include "plugin/PluginProcessor.h"
#include "plugin/FactoryKits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cmath>
#include <thread>
#include <vector>

namespace
{

using cv::test::idle;
using cv::test::pumpUntil;
using cv::test::TempFolder;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kStressMs = 4000;

#if defined(__SANITIZE_THREAD__)
constexpr bool kCountsAllocations = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kCountsAllocations = false;
#else
constexpr bool kCountsAllocations = true;
#endif
#else
constexpr bool kCountsAllocations = true;
#endif

// The host transport, at 128.0 BPM unless a test says otherwise.
struct PlayingHead : cv::HostTransport
{
    PlayingHead() { bpm = 128.0; }
};

// The host's audio thread: renders blocks back to back, with a few MIDI notes of its own, and
// keeps score of what it saw.
class AudioThread
{
public:
    explicit AudioThread (CorvaneProcessor& p) : proc (p)
    {
        proc.setPlayHead (&head);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 }, badBlocks { 0 }, allocations { 0 }, frees { 0 };
    std::atomic<float> worst { 0.0f };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (256); // room for the notes below, so adding them never allocates
        juce::Random random (99);

        while (running.load())
        {
            const long n = blocks.load();
            if (n % 8 == 0)
            {
                const int channel = 1 + random.nextInt (4); // 4: the selected track
                midi.addEvent (juce::MidiMessage::noteOn (channel, 36 + random.nextInt (24), (juce::uint8) 100),
                               random.nextInt (kBlock));
                midi.addEvent (juce::MidiMessage::noteOff (channel, 36 + random.nextInt (24)), random.nextInt (kBlock));
            }
            if (n % 500 == 499)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

            {
                cv::test::AllocationScope scope;
                proc.processBlock (buffer, midi);
                allocations += scope.allocations();
                frees += scope.frees();
            }
            head.ppq += kBlock * head.bpm / 60.0 / kRate;

            float peak = 0.0f;
            bool sound = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                {
                    const float x = buffer.getSample (c, i);
                    sound = sound && std::isfinite (x);
                    peak = std::isfinite (x) ? std::max (peak, std::abs (x)) : peak;
                }
            if (! sound || peak > 1.0f)
                ++badBlocks;
            if (peak > worst.load())
                worst = peak;
            ++blocks;
        }
    }

    CorvaneProcessor& proc;
    PlayingHead head;
    std::thread thread;
};

TEST (StressTest, RendersCleanlyWhileEverythingChanges)
{
    {
        // The counter must be live, or the check below proves nothing. ThreadSanitizer's runtime
        // brings an operator new of its own that takes precedence: there, races are the point.
        cv::test::AllocationScope scope;
        auto probe = std::make_unique<int> (1);
        ASSERT_EQ (scope.allocations(), kCountsAllocations ? 1 : 0);
    }

    TempFolder temp;
    const juce::File files[] = { temp.wav ("short.wav", 0.3), temp.wav ("loop.wav", 2.0, 48000.0),
                                 temp.wav ("mono.wav", 0.8, 22050.0, 1, 16) };
    const char* const factory[] = { "break", "pulse", "hats", "stab", "texture" };

    CorvaneProcessor proc;
    proc.prepareToPlay (kRate, kBlock);
    ASSERT_TRUE (pumpUntil ([&] { return idle (proc.bank); }));

    // A few states to restore: two kits, one of them with a user sample embedded.
    std::vector<juce::MemoryBlock> states;
    for (int kit : { 4, 9 })
    {
        proc.applyPreset (kit);
        ASSERT_TRUE (pumpUntil ([&] { return idle (proc.bank); }));
        if (kit == 9)
        {
            proc.bank.loadFile (0, files[0]);
            ASSERT_TRUE (pumpUntil ([&] { return idle (proc.bank); }));
        }
        states.emplace_back();
        proc.getStateInformation (states.back());
    }

    AudioThread audio (proc);
    juce::Random random (2024);
    const auto start = juce::Time::getMillisecondCounter();
    while (juce::Time::getMillisecondCounter() - start < (juce::uint32) kStressMs)
    {
        const int track = random.nextInt (cv::kNumTracks);
        switch (random.nextInt (12))
        {
            case 0: proc.applyPreset (random.nextInt (cv::kNumPresets)); break;
            case 1: proc.bank.loadFile (track, files[random.nextInt (3)]); break;
            case 2: proc.bank.loadFactory (track, factory[random.nextInt (5)], random.nextBool()); break;
            case 3: proc.bank.clear (track); break;
            case 4:
            {
                const auto& s = states[(size_t) random.nextInt ((int) states.size())];
                proc.setStateInformation (s.getData(), (int) s.getSize());
                break;
            }
            case 5: proc.dice (track); break;
            case 6: proc.diceGrain (track); break;
            case 7:
                proc.copyTrack (track);
                proc.pasteTrack (random.nextInt (cv::kNumTracks));
                proc.undoTrack (track);
                break;
            case 8: proc.postAudition (random.nextInt (cv::kMaxSlices)); break;
            default:
                for (int k = 0; k < 10; ++k)
                {
                    auto* p = random.nextInt (10) == 0
                                  ? proc.globalParams[random.nextInt (cv::kNumGlobalParams)]
                                  : proc.trackParams[random.nextInt (cv::kNumTracks)][random.nextInt (cv::kNumTrackParams)];
                    p->setValueNotifyingHost (random.nextFloat());
                }
                break;
        }
        proc.selTrack = track;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (random.nextInt (6));
    }
    // Loads still in flight finish while the audio goes on.
    EXPECT_TRUE (pumpUntil ([&] { return idle (proc.bank); }));
    audio.stop();

    EXPECT_GT (audio.blocks.load(), 0);
    EXPECT_EQ (audio.badBlocks.load(), 0) << "loudest sample " << audio.worst.load();
    EXPECT_EQ (audio.allocations.load(), 0);
    EXPECT_EQ (audio.frees.load(), 0);
    proc.setPlayHead (nullptr);
}

} // namespace
