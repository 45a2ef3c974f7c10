#pragma once

#include "samples/SampleData.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace cv
{

// A new "Sample" description of an empty track.
juce::ValueTree emptyInfo();

// Owns the samples of the three tracks. Requests come from the message thread; the loader
// thread decodes them one at a time and publishes each result through the track's slot, so the
// audio thread switches samples without locking, allocating or freeing. A replaced sample is
// kept until the audio thread has certainly let go of it, then freed on the message thread.
// The FLAC copy of a user file, which only the saved state needs, is made after the file is
// published, when no request is waiting.
class SampleBank : public juce::Thread, public juce::Timer
{
public:
    // One load request.
    struct Job
    {
        int track = 0;
        int generation = 0;      // set by enqueue
        int kind = 0;            // kFile, kFactory or kMemory
        juce::File file;         // kFile
        juce::String factoryKey; // kFactory
        juce::String name;       // kMemory: display name of the saved copy
        juce::String path;       // kMemory: where the saved copy was made from
        juce::MemoryBlock data;  // kMemory: the saved file image, unless the description holds it
        bool adopt = false;      // take the sample's tempo and drop the track's markers
        bool notify = false;     // call onLoaded once published
        // The track's new description: for a request made by the user (a file, a factory
        // sample), or the restored description whose "flac" holds the saved image (kMemory
        // without data); invalid for other restored samples, whose description the restore
        // sets itself.
        juce::ValueTree description;
    };

    enum JobKind : int
    {
        kFile = 0,
        kFactory = 1,
        kMemory = 2
    };

    // A replaced sample waiting until the audio thread can no longer be reading it.
    struct Retired
    {
        std::shared_ptr<const SampleData> sample;
        juce::int64 block = 0;  // audioBlocks when it was replaced
        juce::uint32 timeMs = 0; // juce::Time::getMillisecondCounter() when it was replaced
    };

    static constexpr int kTracks = 3;
    static constexpr double kMaxFlacSeconds = 60.0;
    static constexpr juce::int64 kRetireBlocks = 2;
    static constexpr juce::uint32 kRetireMs = 300;

    // Starts the loader thread and the retirement timer. `trackSlots` points at three slots
    // that outlive the bank.
    explicit SampleBank (TrackSampleSlot* trackSlots);
    // Stops the timer and the thread, then empties the slots before the samples go.
    ~SampleBank() override;

    // Message thread. Requests for a track outside 0..2 are ignored.
    void loadFile (int track, const juce::File& file);
    void loadFactory (int track, const juce::String& key, bool adopt);
    void clear (int track);
    void enqueue (Job job);
    // Replaces a track's "Sample" description (what the plug-in state saves for it) for good:
    // a later failed request goes back to it.
    void describe (int track, juce::ValueTree description);
    // Cancels a track's pending requests and shows why it has no new sample.
    void fail (int track, const juce::String& why);

    // No request of any track is queued or decoding.
    bool idle() const
    {
        for (const auto& p : pending)
            if (p.load() != 0)
                return false;
        return true;
    }

    // The node the plug-in state saves for a track. The caller normally holds `lock` around the
    // calls for all three tracks, so that they describe one moment.
    juce::ValueTree infoFor (int track) const;

    // Waits, at most `timeoutMs`, until no published file sample is still waiting for its FLAC
    // copy; false if it stopped waiting first (time out, or the bank is stopping). Never call
    // it holding `lock` or on the loader thread: the loader needs both to finish the copy.
    bool waitForCopies (int timeoutMs);
    // Makes on the calling thread every copy still owed (the loader being held up by other
    // requests), so that a save never has to fall back to a path alone. Nothing while the bank
    // stops. Returns whether no copy is owed any more.
    bool makeOwedCopiesNow();

    // The retirement sweep, every 250 ms.
    void timerCallback() override;
    // Frees every retired sample that the audio thread has stopped using by the given block
    // count and millisecond counter.
    void sweep (juce::int64 blocksNow, juce::uint32 nowMs);

    // Factory sample lookup (key -> bytes, size, display name).
    std::function<bool (const juce::String&, const void*&, size_t&, juce::String&)> findFactory;
    // Message thread, after a user file has been published: (track, whether it should follow
    // the song tempo: it lasts 1.5 s or more and plays as a loop at its guessed tempo).
    std::function<void (int, bool)> onLoaded;
    // Loader thread, with the track, just before the FLAC copy of its published file is made.
    // Unset in the plug-in; a test sets it to hold the copy step.
    std::function<void (int)> beforeCopy;
    // Loader thread, with the track, just before a request is decoded. Unset in the plug-in; the
    // benchmark sets it to play a slow loader.
    std::function<void (int)> beforeDecode;

    juce::AudioFormatManager formats;
    TrackSampleSlot* const slots;

    // Guards everything below except the atomics.
    juce::CriticalSection lock;
    std::array<std::shared_ptr<const SampleData>, kTracks> current;
    std::array<juce::ValueTree, kTracks> info;
    // The description that stands whatever the pending requests bring: that of the published
    // sample, or the one a restore set. A user's request that fails puts it back.
    std::array<juce::ValueTree, kTracks> settledInfo;
    std::array<juce::String, kTracks> message;
    std::array<int, kTracks> generation {};
    std::array<std::atomic<int>, kTracks> changes {};
    std::array<std::atomic<int>, kTracks> pending {};
    std::vector<Job> queue;
    juce::WaitableEvent wake;
    std::vector<Retired> retired;
    // The FLAC image of each track's published file sample, made after the publication; empty
    // until then, and for samples that have none (factory samples, files over a minute). A
    // sample restored from the state carries its saved image in its own `flac` instead.
    std::array<juce::MemoryBlock, kTracks> copies;
    // The track's published sample is a file whose image is still to be made.
    std::array<bool, kTracks> copyOwed {};
    // Signalled, under `lock`, whenever a track stops owing its copy.
    juce::WaitableEvent copySettled { true };

    // Incremented by the processor at the end of every audio block.
    std::atomic<juce::int64> audioBlocks { 0 };

private:
    enum class Copy
    {
        made,
        none,       // the writer failed: the state keeps only the path
        interrupted // a request came in, the sample was replaced or the thread is stopping
    };

    void run() override;
    // Takes a track's queued requests out of the queue (the caller holds `lock`): they are stale
    // once a newer request, a clear or a failure comes. Handed back so that their data is freed
    // after the lock is released.
    std::vector<Job> dropQueued (int track);
    // Takes and processes queued jobs until the queue is empty.
    void serveQueue();
    void process (Job& job);
    std::shared_ptr<SampleData> readFile (const juce::File& file, juce::String& failure,
                                          const std::function<bool()>& cancelled);
    // Makes the first owed copy and attaches it; false when none is owed.
    bool makeOwedCopy();
    Copy makeFlacCopy (int track, const SampleData& sample, juce::MemoryBlock& image, bool yieldToRequests = true);
    // Attaches a copy made from `sample` when that sample still plays and still owes it.
    void attachCopy (int track, const std::shared_ptr<const SampleData>& sample, juce::MemoryBlock& image);
    bool copyInterrupted (int track, const SampleData& sample, bool yieldToRequests = true);
    void publish (int track, std::shared_ptr<SampleData> sample, const Job* job);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleBank)
};

} // namespace cv
