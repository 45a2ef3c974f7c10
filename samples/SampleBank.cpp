#include "samples/SampleBank.h"

#include "samples/Analysis.h"
#include "samples/Decode.h"
#include "samples/Utf8.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <new>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace cv
{

namespace
{
const juce::Identifier idSampleType ("Sample");
const juce::Identifier idKind ("kind");
const juce::Identifier idTrack ("track");
const juce::Identifier idPath ("path");
const juce::Identifier idName ("name");
const juce::Identifier idFactory ("factory");
const juce::Identifier idBpm ("bpm");
const juce::Identifier idManual ("manual");
const juce::Identifier idFlac ("flac");

constexpr int kIdleWaitMs = 250;
constexpr int kTimerMs = 250;
constexpr int kStopWaitMs = 5000;
constexpr int kFlacBits = 24;
constexpr int kFlacChunk = 32768; // frames per write, so a request or a stop is seen quickly
constexpr float kLongSeconds = 1.5f;

bool validTrack (int track) { return track >= 0 && track < SampleBank::kTracks; }

// Whether the state embeds a copy of the sample: up to a minute; longer ones are saved by path.
bool wantsCopy (const SampleData& sample)
{
    const bool hasRate = sample.sampleRate > 0.0;
    const float seconds = hasRate ? (float) ((double) sample.length / sample.sampleRate) : 0.0f;
    return sample.length >= 1 && seconds <= (float) SampleBank::kMaxFlacSeconds;
}

// Samples and file images are megabytes each, yet below the size from which glibc keeps
// returning freed blocks to the system (its threshold rises to each block freed, up to 32 MB):
// a host stepping through songs would see the memory of every sample ever replaced stay
// resident. Handing the free pages back after each release keeps what the process holds to
// what it uses, without touching the allocator's settings, which belong to the host.
void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim (0);
#endif
}
} // namespace

juce::ValueTree emptyInfo()
{
    juce::ValueTree node (idSampleType);
    node.setProperty (idKind, "empty", nullptr);
    return node;
}

SampleBank::SampleBank (TrackSampleSlot* trackSlots)
    : juce::Thread ("Corvane loader"), slots (trackSlots)
{
    registerFormats (formats);
    for (int t = 0; t < kTracks; ++t)
    {
        info[(size_t) t] = settledInfo[(size_t) t] = emptyInfo();
        changes[(size_t) t] = 0;
        pending[(size_t) t] = 0;
    }
    startThread (juce::Thread::Priority::low);
    startTimer (kTimerMs);
}

SampleBank::~SampleBank()
{
    stopTimer();
    signalThreadShouldExit();
    wake.signal();
    // The loader stops between stages, but one decode can't be interrupted. Killing the thread
    // mid-decode would leave the heap and the lock in an unknown state, so after the usual grace
    // period we keep waiting rather than force it.
    if (! waitForThreadToExit (kStopWaitMs))
        stopThread (-1);
    copySettled.signal(); // a save still waiting for a copy sees that none will come

    for (int t = 0; t < kTracks; ++t)
        slots[t].sample.store (nullptr);

    const juce::ScopedLock sl (lock);
    queue.clear();
    retired.clear();
    for (auto& sample : current)
        sample.reset();
}

//==============================================================================
void SampleBank::loadFile (int track, const juce::File& file)
{
    if (! validTrack (track))
        return;
    // A file system name is bytes; one that is not UTF-8 cannot be shown or saved safely.
    if (const auto path = file.getFullPathName(); ! isValidUtf8 ({ path.toRawUTF8(), path.getNumBytesAsUTF8() }))
    {
        fail (track, "Can't read " + readableText (path.toRawUTF8()).fromLastOccurrenceOf ("/", false, false));
        return;
    }

    // The description changes only when the file has been read: until then the state keeps the
    // sample that plays, with its audio, and a file that fails to load never replaces it.
    juce::ValueTree node (idSampleType);
    node.setProperty (idKind, "file", nullptr);
    node.setProperty (idPath, file.getFullPathName(), nullptr);
    node.setProperty (idName, file.getFileNameWithoutExtension(), nullptr);

    Job job;
    job.track = track;
    job.kind = kFile;
    job.file = file;
    job.adopt = true;
    job.notify = true;
    job.description = node;
    enqueue (std::move (job));
}

void SampleBank::loadFactory (int track, const juce::String& key, bool adopt)
{
    if (! validTrack (track))
        return;

    // A factory key describes its audio completely, so it is recorded at once (a kit saved
    // right after it was chosen names its own samples); a key that fails to load goes back.
    juce::ValueTree node (idSampleType);
    node.setProperty (idKind, "factory", nullptr);
    node.setProperty (idFactory, key, nullptr);
    {
        const juce::ScopedLock sl (lock);
        info[(size_t) track] = node;
    }

    Job job;
    job.track = track;
    job.kind = kFactory;
    job.factoryKey = key;
    job.adopt = adopt;
    job.notify = false;
    job.description = node;
    enqueue (std::move (job));
}

void SampleBank::clear (int track)
{
    if (! validTrack (track))
        return;

    std::vector<Job> dropped; // freed once the lock is released
    {
        const juce::ScopedLock sl (lock);
        dropped = dropQueued (track);
        ++generation[(size_t) track]; // whatever is still decoding for it is stale now
        info[(size_t) track] = settledInfo[(size_t) track] = emptyInfo();
        message[(size_t) track].clear();
    }
    publish (track, nullptr, nullptr);
}

void SampleBank::describe (int track, juce::ValueTree description)
{
    if (! validTrack (track))
        return;
    const juce::ScopedLock sl (lock);
    info[(size_t) track] = settledInfo[(size_t) track] = std::move (description);
}

void SampleBank::fail (int track, const juce::String& why)
{
    if (! validTrack (track))
        return;
    std::vector<Job> dropped; // freed once the lock is released
    const juce::ScopedLock sl (lock);
    dropped = dropQueued (track);
    ++generation[(size_t) track]; // whatever is still decoding for it is stale now
    message[(size_t) track] = why;
    changes[(size_t) track].fetch_add (1);
}

void SampleBank::enqueue (Job job)
{
    if (! validTrack (job.track))
        return;

    // Requests replaced before they started go at once, with their data, rather than when the
    // loader reaches them: a host stepping through many saved songs queues an embedded file
    // image for each, and only the newest of a track can ever play.
    std::vector<Job> dropped;
    {
        const juce::ScopedLock sl (lock);
        const auto t = (size_t) job.track;
        dropped = dropQueued (job.track);
        job.generation = ++generation[t];
        message[t].clear();
        ++pending[t];
        queue.push_back (std::move (job));
    }
    wake.signal();
}

std::vector<SampleBank::Job> SampleBank::dropQueued (int track)
{
    std::vector<Job> dropped;
    for (auto it = queue.begin(); it != queue.end();)
    {
        if (it->track != track)
        {
            ++it;
            continue;
        }
        dropped.push_back (std::move (*it));
        it = queue.erase (it);
        // As for a stale request the loader passes over: the counter moves, so a watcher sees
        // the end of "loading" even when no publication follows.
        --pending[(size_t) track];
        ++changes[(size_t) track];
    }
    return dropped;
}

//==============================================================================
void SampleBank::run()
{
    while (! threadShouldExit())
    {
        wake.wait (kIdleWaitMs);

        // Requests first: the user waits for them, while a copy only completes the saved state.
        // A copy that a request interrupts is made again once the queue is empty.
        do
            serveQueue();
        while (! threadShouldExit() && makeOwedCopy());
    }
}

void SampleBank::serveQueue()
{
    while (! threadShouldExit())
    {
        Job job;
        bool stale = false;
        {
            const juce::ScopedLock sl (lock);
            if (queue.empty())
                break;
            job = std::move (queue.front());
            queue.erase (queue.begin());
            stale = job.generation != generation[(size_t) job.track];
            if (stale)
                --pending[(size_t) job.track];
        }

        if (stale)
        {
            // A newer request or a clear replaced it: no decoding. The counter moves too, so
            // a watcher sees the end of "loading" even when no publication follows.
            ++changes[(size_t) job.track];
            continue;
        }

        process (job);
        job = Job(); // its file image goes now, not when the next request takes its place
        returnFreedMemory();
    }
}

void SampleBank::process (Job& job)
{
    const auto t = (size_t) job.track;
    std::shared_ptr<SampleData> sample;
    juce::String failure;
    if (beforeDecode != nullptr)
        beforeDecode (job.track);

    // What the user is told if this job fails, whatever the reason.
    const juce::String failText = job.kind == kMemory    ? "Can't decode the saved copy of " + job.name
                                  : job.kind == kFactory ? "Missing factory sample " + job.factoryKey
                                                         : "Can't read " + job.file.getFileName();
    // A newer request, a clear or the end of the bank stops the decoding within one block.
    const std::function<bool()> replaced = [this, &job]
    {
        if (threadShouldExit())
            return true;
        const juce::ScopedLock sl (lock);
        return job.generation != generation[(size_t) job.track];
    };
    try
    {
        switch (job.kind)
        {
            case kMemory:
            {
                // The bytes travel with the job, or stay in the restored description it carries.
                const auto* saved = job.data.isEmpty() ? job.description.getProperty (idFlac).getBinaryData() : &job.data;
                if (saved != nullptr)
                    sample = decodeMemory (formats, saved->getData(), saved->getSize(), job.name, replaced);
                if (sample != nullptr)
                {
                    // The saved bytes become the sample's copy.
                    if (saved == &job.data)
                        sample->flac.swapWith (job.data);
                    else
                        sample->flac = *saved;
                    sample->path = job.path;
                }
                break;
            }

            case kFactory:
            {
                const void* data = nullptr;
                size_t size = 0;
                juce::String displayName;
                if (findFactory != nullptr && findFactory (job.factoryKey, data, size, displayName))
                    sample = decodeMemory (formats, data, size, displayName, replaced);
                if (sample != nullptr)
                    sample->factoryKey = job.factoryKey;
                break;
            }

            case kFile:
                // Its FLAC copy is made once it plays (publish, makeOwedCopy).
                sample = readFile (job.file, failure, replaced);
                if (sample != nullptr)
                    sample->path = job.file.getFullPathName();
                break;

            default:
                break;
        }
    }
    catch (...)
    {
        // Nothing a request brings may take the loader thread down with it.
        sample.reset();
    }

    if (sample == nullptr && failure.isEmpty() && ! threadShouldExit())
        failure = failText;

    if (sample != nullptr && ! threadShouldExit())
    {
        publish (job.track, std::move (sample), &job);
    }
    else if (failure.isNotEmpty())
    {
        const juce::ScopedLock sl (lock);
        if (job.generation == generation[t])
        {
            message[t] = failure;
            // The track plays on what it had, and that is what the state keeps.
            if (job.description.isValid())
                info[t] = settledInfo[t];
        }
    }

    --pending[t];
    ++changes[t];
}

std::shared_ptr<SampleData> SampleBank::readFile (const juce::File& file, juce::String& failure,
                                                  const std::function<bool()>& cancelled)
{
    // A format that claims the extension and gets a readable file decides. If it can't make
    // sense of the bytes, the file is broken; "Can't read" is kept for files nothing claims or
    // that can't be opened at all.
    bool claimed = false;
    bool opened = false;

    if (! file.existsAsFile()) // missing, or a folder that happens to be named like a sample
    {
        failure = "Can't read " + file.getFileName();
        return nullptr;
    }

    try
    {
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        {
            auto* format = formats.getKnownFormat (i);
            if (! format->canHandleFile (file))
                continue;
            claimed = true;

            auto stream = std::make_unique<juce::FileInputStream> (file);
            if (! stream->openedOk())
                continue;
            opened = true;

            std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.get(), false));
            if (reader == nullptr)
                continue;
            stream.release(); // the reader owns it now

            auto sample = decode (*reader, file.getFileNameWithoutExtension(), cancelled);
            if (sample == nullptr)
                failure = "Empty or broken file: " + file.getFileName();
            return sample;
        }
    }
    catch (...)
    {
        // A codec that throws on a hostile file is a broken file, not a dead loader thread.
        failure = "Empty or broken file: " + file.getFileName();
        return nullptr;
    }

    failure = (claimed && opened ? "Empty or broken file: " : "Can't read ") + file.getFileName();
    return nullptr;
}

bool SampleBank::makeOwedCopy()
{
    int track = -1;
    std::shared_ptr<const SampleData> sample;
    {
        const juce::ScopedLock sl (lock);
        for (int t = 0; t < kTracks && track < 0; ++t)
            if (copyOwed[(size_t) t])
            {
                track = t;
                sample = current[(size_t) t];
            }
    }
    if (sample == nullptr)
        return false;

    if (beforeCopy != nullptr)
        beforeCopy (track);

    // The published sample is only read, so the encoder works on it without the lock.
    juce::MemoryBlock image;
    // An interrupted copy stays owed and starts again once the queue is empty.
    if (makeFlacCopy (track, *sample, image) != Copy::interrupted)
        attachCopy (track, sample, image);
    return true;
}

void SampleBank::attachCopy (int track, const std::shared_ptr<const SampleData>& sample, juce::MemoryBlock& image)
{
    const juce::ScopedLock sl (lock);
    const auto t = (size_t) track;
    // Attached only to the sample it was made from: if a clear or a newer file replaced it
    // meanwhile, publish() has already settled the track. Of two copies made at once (the
    // loader's and a save's), the first to arrive is kept.
    if (current[t] == sample && copyOwed[t])
    {
        copies[t].swapWith (image);
        copyOwed[t] = false;
        copySettled.signal();
    }
}

bool SampleBank::makeOwedCopiesNow()
{
    for (int track = 0; track < kTracks; ++track)
    {
        std::shared_ptr<const SampleData> sample;
        {
            const juce::ScopedLock sl (lock);
            if (threadShouldExit() || ! copyOwed[(size_t) track])
                continue;
            sample = current[(size_t) track];
        }
        if (sample == nullptr)
            continue;
        juce::MemoryBlock image;
        if (makeFlacCopy (track, *sample, image, false) != Copy::interrupted)
            attachCopy (track, sample, image);
    }
    const juce::ScopedLock sl (lock);
    return std::none_of (copyOwed.begin(), copyOwed.end(), [] (bool owed) { return owed; });
}

// The loader's copy gives way to waiting requests; a save's own copy only to the sample's
// replacement or the bank's end.
bool SampleBank::copyInterrupted (int track, const SampleData& sample, bool yieldToRequests)
{
    if (threadShouldExit())
        return true;
    const juce::ScopedLock sl (lock);
    return (yieldToRequests && ! queue.empty()) || current[(size_t) track].get() != &sample;
}

SampleBank::Copy SampleBank::makeFlacCopy (int track, const SampleData& sample, juce::MemoryBlock& image,
                                           bool yieldToRequests)
{
    image.reset();
    try
    {
        juce::FlacAudioFormat flacFormat;
        auto stream = std::make_unique<juce::MemoryOutputStream> (image, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (flacFormat.createWriterFor (
            stream.get(), sample.sampleRate, (unsigned int) sample.buffer.getNumChannels(), kFlacBits, {}, 0));
        if (writer == nullptr)
        {
            // Only a writer that was created takes the stream; this one is still ours.
            stream.reset();
            image.reset();
            return Copy::none;
        }
        stream.release();

        bool written = true;
        for (int start = 0; start < sample.length && written; start += kFlacChunk)
        {
            if (copyInterrupted (track, sample, yieldToRequests))
            {
                writer.reset();
                image.reset();
                return Copy::interrupted;
            }
            const int frames = std::min (kFlacChunk, sample.length - start);
            written = writer->writeFromAudioSampleBuffer (sample.buffer, start, frames);
        }

        writer.reset(); // finishes the stream and trims the block to its size
        if (! written)
        {
            image.reset(); // a cut-off image would only fail on restore
            return Copy::none;
        }
    }
    catch (const std::bad_alloc&)
    {
        image.reset();
        return Copy::none;
    }
    return Copy::made;
}

void SampleBank::publish (int track, std::shared_ptr<SampleData> sample, const Job* job)
{
    if (! validTrack (track))
        return;

    const auto t = (size_t) track;
    auto& slot = slots[track];
    std::function<void (int, bool)> callback;
    bool warp = false;
    juce::MemoryBlock oldCopy; // freed after the lock is released

    {
        const juce::ScopedLock sl (lock);
        if (job != nullptr && job->generation != generation[t])
            return; // a newer request or a clear came in while this one was decoding

        // Everything that allocates happens before the switch: once the slot points at the new
        // sample, the old one must reach `retired`, or it would be freed under the engine.
        try
        {
            retired.reserve (retired.size() + 1);
            if (job != nullptr && sample != nullptr && job->notify && onLoaded != nullptr)
                callback = onLoaded;
        }
        catch (const std::bad_alloc&)
        {
            return;
        }

        auto old = std::move (current[t]);
        current[t] = sample;

        if (job != nullptr && sample != nullptr && job->adopt)
        {
            slot.tempo.store (sample->bpm);
            slot.manual.count.store (0);
            slot.manual.mode.store (-1);
            ++slot.manual.version;
        }
        if (callback != nullptr)
            warp = sample->sampleRate > 0.0
                   && (float) ((double) sample->length / sample->sampleRate) >= kLongSeconds && playsAsLoop (*sample);

        // From the next block on the engine plays the new sample; the old one stays owned by
        // `retired` until the audio thread can no longer hold it.
        slot.sample.store (sample.get());

        if (old != nullptr)
            retired.push_back ({ std::move (old), audioBlocks.load(), juce::Time::getMillisecondCounter() });

        // The old sample's image goes with it. A new user file owes its own, which the loader
        // makes next unless a request is waiting; a save waits for it (waitForCopies).
        oldCopy.swapWith (copies[t]);
        copyOwed[t] = sample != nullptr && job != nullptr && job->kind == kFile && wantsCopy (*sample);
        if (! copyOwed[t])
            copySettled.signal();

        // The request's own description takes over. A saved copy that came with a restored
        // description belongs to the sample it restored; once something new plays, the
        // published sample's own copy is what gets saved. The node is replaced rather than
        // edited, as others may hold a handle to it.
        if (job != nullptr && job->description.isValid())
            info[t] = job->description;
        if (sample != nullptr && info[t].hasProperty (idFlac))
        {
            juce::ValueTree node (info[t].createCopy());
            node.removeProperty (idFlac, nullptr);
            info[t] = node;
        }
        settledInfo[t] = info[t];
    }

    ++changes[t];

    if (callback != nullptr)
        juce::MessageManager::callAsync ([callback, track, warp] { callback (track, warp); });
}

//==============================================================================
void SampleBank::timerCallback()
{
    sweep (audioBlocks.load(), juce::Time::getMillisecondCounter());
}

void SampleBank::sweep (juce::int64 blocksNow, juce::uint32 nowMs)
{
    std::vector<Retired> freed;
    {
        const juce::ScopedLock sl (lock);
        auto expired = [&] (const Retired& r)
        {
            // Unsigned difference: correct across the counter's wrap-around.
            return blocksNow >= r.block + kRetireBlocks && (juce::uint32) (nowMs - r.timeMs) > kRetireMs;
        };
        auto keep = std::stable_partition (retired.begin(), retired.end(),
                                           [&] (const Retired& r) { return ! expired (r); });
        std::move (keep, retired.end(), std::back_inserter (freed));
        retired.erase (keep, retired.end());
    }
    // The samples are released here, outside the lock.
    if (! freed.empty())
    {
        freed.clear();
        returnFreedMemory();
    }
}

//==============================================================================
bool SampleBank::waitForCopies (int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    for (;;)
    {
        {
            const juce::ScopedLock sl (lock);
            if (std::none_of (copyOwed.begin(), copyOwed.end(), [] (bool owed) { return owed; }))
                return true;
            // Reset only while a copy is owed, and under the lock: the loader signals under
            // the lock when it settles that copy, so the signal can't slip in between.
            copySettled.reset();
        }
        const auto waited = (int) (juce::Time::getMillisecondCounter() - start);
        if (threadShouldExit() || ! isThreadRunning() || waited >= timeoutMs)
            return false;
        copySettled.wait (timeoutMs - waited);
    }
}

juce::ValueTree SampleBank::infoFor (int track) const
{
    const juce::ScopedLock sl (lock);

    juce::ValueTree node (idSampleType);
    node.setProperty (idTrack, track, nullptr);
    if (! validTrack (track))
    {
        node.setProperty (idKind, "empty", nullptr);
        return node;
    }

    const auto t = (size_t) track;
    const auto& description = info[t];
    const auto kind = description.getProperty (idKind).toString();
    node.setProperty (idKind, kind, nullptr);
    if (kind == "empty")
        return node;

    for (const auto& id : { idPath, idName, idFactory })
        if (description.hasProperty (id))
            node.setProperty (id, description.getProperty (id), nullptr);

    const auto& slot = slots[track];
    node.setProperty (idBpm, slot.tempo.load(), nullptr);

    const int count = slot.manual.count.load();
    if (count >= 2 && count <= kMaxSlices)
    {
        juce::String text;
        text << count << " " << slot.manual.mode.load();
        for (int i = 0; i <= count; ++i)
            text << " " << slot.manual.bounds[i].load();
        node.setProperty (idManual, text, nullptr);
    }

    if (kind != "factory")
    {
        if (const auto* saved = description.getProperty (idFlac).getBinaryData())
        {
            node.setProperty (idFlac, juce::var (*saved), nullptr);
        }
        else if (const auto& sample = current[t];
                 sample != nullptr && sample->path == description.getProperty (idPath).toString())
        {
            // Only the audio of the file described: while a new file is loading, or after it
            // failed, the old sample's audio must not be saved under the new file's name. A
            // restored sample brings the image it came from; a file's is the bank's copy.
            const auto& image = sample->flac.isEmpty() ? copies[t] : sample->flac;
            if (! image.isEmpty())
                node.setProperty (idFlac, juce::var (image), nullptr);
        }
    }
    return node;
}

} // namespace cv
