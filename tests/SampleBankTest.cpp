/*
 * Follows a sample through the bank: a request is queued, the loader thread decodes it, the result
 * is published to the track's slot, a notification goes through the message loop, and a FLAC copy
 * is made for saving. The first tests use a bare bank from the fixture, the later ones a whole
 * processor. They wait with pumpUntil, read shared fields under bank->lock, and stop the loader at
 * a chosen point with HeldCopy, HeldLookup or HeldFormat to fix the order of events. A replaced
 * sample goes to a retired list and is freed after enough blocks and time.
 */
#include "BankHelpers.h"
#include "fuzz/FuzzTargets.h"
#include "plugin/PluginProcessor.h"
#include "samples/Analysis.h"
#include "samples/FactorySamples.h"
#include "samples/Decode.h"
#include "samples/SampleBank.h"
#include "tools/LyingFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using cv::test::idle;
using cv::test::pumpUntil;

using cv::test::TempFolder;

juce::MemoryBlock noise (size_t size)
{
    juce::MemoryBlock block (size);
    // The fixed seed gives the same bytes in each run, so what the decoders make of them does not
    // vary.
    juce::Random random (42);
    for (size_t i = 0; i < size; ++i)
        block[i] = (char) random.nextInt (256);
    return block;
}

// A WAV header that announces 16-bit stereo audio but holds no frames.
juce::MemoryBlock emptyWav()
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The size of what follows this field: 4 bytes for WAVE, 24 for the format chunk with its
    // header, and 8 for the header of the empty data chunk.
    out.writeInt (36);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (2);
    out.writeInt (44100);
    // Bytes per second: 44,100 frames of 4 bytes, two channels of 2 bytes each.
    out.writeInt (176400);
    out.writeShort (4);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (0);
    return out.getMemoryBlock();
}

// `count` slices need one bound more than that, hence the loop up to and including `count`: three
// slices get 0, 1000, 2000 and 3000. The version goes up last, once the rest is in place.
void setMarkers (cv::ManualSlices& manual, int count, int mode)
{
    for (int i = 0; i <= count; ++i)
        manual.bounds[i] = i * 1000;
    manual.mode = mode;
    manual.count = count;
    ++manual.version;
}

// The audio a reader gives, or an empty buffer when there is no reader.
juce::AudioBuffer<float> readAll (std::unique_ptr<juce::AudioFormatReader> reader)
{
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    // A failed read gives an empty buffer, just as a missing reader does. worstDifference turns
    // that into infinity, so audio that could not be decoded never passes as equal.
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
        return {};
    return audio;
}

juce::AudioBuffer<float> audioOfFlac (const juce::MemoryBlock& image)
{
    juce::FlacAudioFormat flac;
    // The stream reads straight from `image` without copying it, so the block must stay alive
    // until readAll returns. The stream belongs to the reader, and the last argument has it
    // deleted when no reader can be made.
    return readAll (std::unique_ptr<juce::AudioFormatReader> (
        flac.createReaderFor (new juce::MemoryInputStream (image, false), true)));
}

juce::AudioBuffer<float> audioOfWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The stream is released from its smart pointer because the reader takes it over and deletes
    // it.
    return readAll (std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true)));
}

// The largest difference between two buffers; infinity when their shapes differ or they are empty.
float worstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The shapes must be compared first, because the loop below indexes `b` with the sizes of `a`.
    // Infinity fails each EXPECT_LT that uses the result.
    if (a.getNumSamples() == 0 || a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

// 24-bit audio survives a 24-bit copy unchanged.
constexpr float kSameAudio = 1.0e-6f;

// A copy step that holds the loader until the test lets it go; every later copy passes. Shared
// with the bank's hook, which the loader may still call after the test's locals are gone.
struct HeldCopy
{
    // `release` is a manual-reset event: once signalled it stays so, and later copies pass without
    // stopping. `entered` resets itself after one successful wait.
    juce::WaitableEvent entered, release { true };

    // The returned function holds its own shared pointer, so the events live as long as the bank
    // keeps the hook.
    static std::function<void (int)> hook (const std::shared_ptr<HeldCopy>& held)
    {
        return [held] (int)
        {
            held->entered.signal();
            // Waiting in steps of 5 ms lets the loader notice a request to exit. With a single
            // endless wait, a bank destroyed while the copy is held would never see its thread
            // end.
            while (! held->release.wait (5))
                if (juce::Thread::currentThreadShouldExit())
                    break;
        };
    }
};

// The arguments of one onLoaded call, kept in the order of delivery.
struct Loaded
{
    int track;
    bool followsTempo;
};

struct SampleBankTest : ::testing::Test
{
    // Members are destroyed in reverse order, so the folder and the slots, which the bank's loader
    // uses, are declared before the bank.
    TempFolder temp;
    cv::TrackSampleSlot slots[cv::SampleBank::kTracks];
    std::unique_ptr<cv::SampleBank> bank = std::make_unique<cv::SampleBank> (slots);
    // Shared with the callbacks, which may be delivered after this test is over.
    std::shared_ptr<std::vector<Loaded>> loaded = std::make_shared<std::vector<Loaded>>();

    SampleBankTest()
    {
        bank->findFactory = cv::factorySample;
        bank->onLoaded = [log = loaded] (int track, bool followsTempo) { log->push_back ({ track, followsTempo }); };
    }

    // The bank goes first, which ends the loader while the slots still exist. The short run of the
    // message loop then delivers notifications left over from this test, so that they don't arrive
    // during the next one.
    ~SampleBankTest() override
    {
        bank.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    // An ASSERT in a helper leaves only the helper. After a timeout the calling test carries on,
    // with the failure recorded.
    void waitIdle() { ASSERT_TRUE (pumpUntil ([this] { return idle (*bank); })) << "the loader never finished"; }

    // The returned pointer shares ownership, so a sample held by a test is not freed. Tests about
    // freeing therefore keep only a weak pointer.
    std::shared_ptr<const cv::SampleData> current (int track)
    {
        const juce::ScopedLock sl (bank->lock);
        return bank->current[(size_t) track];
    }

    juce::String message (int track)
    {
        const juce::ScopedLock sl (bank->lock);
        return bank->message[(size_t) track];
    }

    size_t retiredCount()
    {
        const juce::ScopedLock sl (bank->lock);
        return bank->retired.size();
    }

    juce::ValueTree info (int track)
    {
        const juce::ScopedLock sl (bank->lock);
        return bank->infoFor (track);
    }

    // What a save gives for a track: like the state writer, once the FLAC copies are made.
    juce::ValueTree saved (int track)
    {
        EXPECT_TRUE (bank->waitForCopies (cv::test::kWaitMs)) << "the copy never came";
        return info (track);
    }

    // An empty block means that the track would be saved without a copy of its audio.
    juce::MemoryBlock savedCopy (int track)
    {
        const auto node = saved (track);
        const auto* image = node["flac"].getBinaryData();
        return image != nullptr ? *image : juce::MemoryBlock();
    }

    // Returns what the track holds once the loader is idle. After a failed load that is the
    // earlier sample, so a result other than null proves a new load only if the track was empty
    // before or the sample's name is checked too.
    std::shared_ptr<const cv::SampleData> loadAndWait (int track, const juce::File& file)
    {
        bank->loadFile (track, file);
        waitIdle();
        return current (track);
    }
};

//==============================================================================
TEST_F (SampleBankTest, StartsEmptyWithItsThreadRunning)
{
    EXPECT_TRUE (bank->isThreadRunning());
    EXPECT_EQ (bank->getThreadName(), "Corvane loader");
    for (int t = 0; t < cv::SampleBank::kTracks; ++t)
    {
        EXPECT_EQ (current (t), nullptr);
        EXPECT_EQ (bank->pending[(size_t) t].load(), 0);
        const auto node = info (t);
        EXPECT_EQ (node.getType().toString(), "Sample");
        EXPECT_EQ ((int) node["track"], t);
        EXPECT_EQ (node["kind"].toString(), "empty");
        EXPECT_EQ (node.getNumProperties(), 2) << "an empty track saves nothing else";
    }
    // The shared empty description carries no track number, whereas the one infoFor gives does.
    EXPECT_TRUE (cv::emptyInfo().isEquivalentTo (juce::ValueTree ("Sample").setProperty ("kind", "empty", nullptr)));
}

TEST_F (SampleBankTest, FileLoadPublishesAdoptsTheTempoDropsMarkersAndNotifies)
{
    struct Case
    {
        int track;
        double seconds;
        bool followsTempo; // what the warp callback is told
    };
    // Clicks every quarter second: a loop at 2 s (120 BPM); too short at 1.4 s; at 3 s (read
    // as 80 BPM) they miss that tempo's grid.
    const Case cases[] = { { 0, 1.4, false }, { 1, 2.0, true }, { 2, 3.0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        const auto file = temp.wav ("loop" + juce::String (c.track) + ".wav", c.seconds);
        auto& slot = slots[c.track];
        // A tempo none of these files has, and markers in place, so that taking over the file's
        // tempo and dropping the markers both show.
        slot.tempo = 99.0;
        setMarkers (slot.manual, 8, 1);
        // Read after setMarkers, which raises the version itself, so the single step expected
        // below is the load's own.
        const int version = slot.manual.version;
        const int changesBefore = bank->changes[(size_t) c.track];
        loaded->clear();

        const auto sample = loadAndWait (c.track, file);
        ASSERT_NE (sample, nullptr);
        // The slot holds a bare pointer for the engine and `current` the owning one; both must
        // name the same sample, or the engine would play something the bank does not keep alive.
        EXPECT_EQ (slot.sample.load(), sample.get());
        EXPECT_EQ (sample->name, "loop" + juce::String (c.track));
        EXPECT_EQ (sample->path, file.getFullPathName());
        EXPECT_TRUE (sample->factoryKey.isEmpty());
        // Rounded, because the product may land just beside a whole number; 1.4 s is 61,740
        // samples.
        EXPECT_EQ (sample->length, (int) std::lround (c.seconds * 44100.0));
        EXPECT_EQ (message (c.track), "");
        EXPECT_GT (bank->changes[(size_t) c.track].load(), changesBefore);

        EXPECT_EQ (slot.tempo.load(), sample->bpm);
        EXPECT_EQ (slot.manual.count.load(), 0);
        EXPECT_EQ (slot.manual.mode.load(), -1);
        EXPECT_EQ (slot.manual.version.load(), version + 1);

        // The notification travels through the message loop and may arrive after the bank is idle,
        // so it needs a wait of its own.
        ASSERT_TRUE (pumpUntil ([&] { return ! loaded->empty(); }));
        ASSERT_EQ (loaded->size(), 1u);
        EXPECT_EQ (loaded->front().track, c.track);
        EXPECT_EQ (loaded->front().followsTempo, c.followsTempo);

        const auto node = info (c.track);
        EXPECT_EQ (node["kind"].toString(), "file");
        EXPECT_EQ (node["path"].toString(), file.getFullPathName());
        EXPECT_EQ (node["name"].toString(), "loop" + juce::String (c.track));
        EXPECT_EQ ((double) node["bpm"], sample->bpm);
        EXPECT_FALSE (node.hasProperty ("manual"));
    }
}

TEST_F (SampleBankTest, FactoryLoadAdoptsOnlyWhenAskedAndNeverNotifies)
{
    // Without adoption the load swaps the audio but keeps the track's tempo and markers. With it,
    // both are replaced by the sample's own tempo and no markers.
    for (const bool adopt : { false, true })
    {
        SCOPED_TRACE (adopt);
        auto& slot = slots[1];
        slot.tempo = 99.0;
        setMarkers (slot.manual, 4, 0);
        const int version = slot.manual.version;

        bank->loadFactory (1, "stab", adopt);
        waitIdle();
        const auto sample = current (1);
        ASSERT_NE (sample, nullptr);
        EXPECT_EQ (sample->factoryKey, "stab");
        EXPECT_EQ (sample->name, "DUB STAB C");
        EXPECT_TRUE (sample->path.isEmpty());
        EXPECT_TRUE (sample->flac.isEmpty());
        EXPECT_EQ (sample->length, 79380);

        EXPECT_DOUBLE_EQ (slot.tempo.load(), adopt ? 133.33 : 99.0);
        EXPECT_EQ (slot.manual.count.load(), adopt ? 0 : 4);
        EXPECT_EQ (slot.manual.version.load(), adopt ? version + 1 : version);

        const auto node = info (1);
        EXPECT_EQ (node["kind"].toString(), "factory");
        EXPECT_EQ (node["factory"].toString(), "stab");
        EXPECT_FALSE (node.hasProperty ("flac")) << "factory audio is compiled in, never saved";
        EXPECT_EQ (node.hasProperty ("manual"), ! adopt);
        if (! adopt)
        {
            // The text is the count, the mode and then the bounds: 4 slices, mode 0, five bounds
            // from 0 to 4000.
            EXPECT_EQ (node["manual"].toString(), "4 0 0 1000 2000 3000 4000");
        }
    }
    // Gives a notification sent by mistake time to arrive before the log is checked for being
    // empty.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (loaded->empty());
}

TEST_F (SampleBankTest, FailuresReportWhyAndKeepThePreviousSample)
{
    const auto good = loadAndWait (0, temp.wav ("good.wav", 2.0));
    ASSERT_NE (good, nullptr);
    // The good load sends a notification of its own. It is delivered and cleared here, or it would
    // look as if a failing load had sent it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    loaded->clear();

    struct Case
    {
        const char* what;
        // Held as a function so that the request is made inside the loop, one case at a time, and
        // not while the table is built.
        std::function<void()> request;
        juce::String expected;
    };
    const auto garbage = noise (5000);
    // The inner function runs after this one has returned, so it keeps copies of `name` and
    // `data`; references to the parameters would dangle by then.
    auto loadBytes = [&] (const char* name, const juce::MemoryBlock& data)
    { return [&, name, data] { bank->loadFile (0, temp.bytes (name, data)); }; };
    auto loadPath = [&] (const char* name) { return [&, name] { bank->loadFile (0, temp.file (name)); }; };
    temp.file ("folder.wav").createDirectory();

    // "Can't read" is the answer when nothing readable is there: an unknown extension, a missing
    // file or a folder. "Empty or broken file" means that the extension is known but no audio came
    // out. Factory keys respect case, so Break is unknown although break exists. In the name that
    // is not UTF-8, both invalid bytes are shown as question marks.
    const Case cases[] = {
        { "garbage in a .wav", loadBytes ("broken.wav", garbage), "Empty or broken file: broken.wav" },
        { "zero bytes", loadBytes ("nothing.aiff", {}), "Empty or broken file: nothing.aiff" },
        { "a header without audio", loadBytes ("silent.wav", emptyWav()), "Empty or broken file: silent.wav" },
        { "an extension nothing reads", loadBytes ("notes.txt", garbage), "Can't read notes.txt" },
        { "a file that isn't there", loadPath ("gone.wav"), "Can't read gone.wav" },
        { "a folder named like a sample", loadPath ("folder.wav"), "Can't read folder.wav" },
        { "a file name that is not UTF-8",
          [&] { bank->loadFile (0, juce::File (temp.dir.getFullPathName() + juce::String::fromUTF8 ("/bad\xC0\xAF.wav"))); },
          "Can't read bad??.wav" },
        { "an unknown factory key", [&] { bank->loadFactory (0, "Break", true); }, "Missing factory sample Break" },
        { "a saved copy that doesn't decode",
          [&]
          {
              // Jobs of this kind carry the audio bytes themselves, as when a saved state is
              // restored, so the message names the sample and not a file.
              cv::SampleBank::Job job;
              job.track = 0;
              job.kind = cv::SampleBank::kMemory;
              job.name = "Old Loop";
              job.data = garbage;
              bank->enqueue (job);
          },
          "Can't decode the saved copy of Old Loop" },
    };

    auto& slot = slots[0];
    const double tempo = slot.tempo;
    // Set after the good load, which would have dropped them. A failed load has to leave them,
    // their version and the tempo alone.
    setMarkers (slot.manual, 8, 0);
    const int version = slot.manual.version;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.request();
        waitIdle();
        EXPECT_EQ (message (0), c.expected);
        EXPECT_EQ (current (0), good);
        EXPECT_EQ (slot.sample.load(), good.get());
        EXPECT_EQ (slot.tempo.load(), tempo);
        EXPECT_EQ (slot.manual.count.load(), 8);
        EXPECT_EQ (slot.manual.version.load(), version);
    }
    // No sample was replaced, so none may be waiting to be freed.
    EXPECT_EQ (retiredCount(), 0u);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (loaded->empty());

    // A new request clears the old message at once.
    bank->loadFactory (0, "hats", false);
    EXPECT_EQ (message (0), "");
    waitIdle();
    EXPECT_EQ (message (0), "");
}

TEST_F (SampleBankTest, AFileHoldsOnlyTheAudioItsStreamDelivers)
{
    // Headers that claim hours: the file found by the decode fuzz target, whose stream holds no
    // audio frame at all, and a second of real FLAC whose header claims ten hours.
    const auto regression = juce::File (CORVANE_SOURCE_DIR).getChildFile ("fuzz/regressions/decode/flac-claims-long-stream.flac");
    ASSERT_TRUE (regression.existsAsFile());
    juce::FlacAudioFormat flac;
    // The second channel is shifted in phase, so the comparison at the end would also notice
    // swapped channels.
    juce::AudioBuffer<float> second (2, 44100);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 44100; ++i)
            second.setSample (c, i, 0.3f * std::sin (0.05f * (float) i + (float) c));
    // Real audio of 44,100 frames under a header that claims 10 x 3600 x 44,100 = 1,587,600,000. A
    // loader that believed the header would reserve memory for all of them.
    const auto tenHours = cv::lying::withClaimedFlacFrames (cv::lying::encodeImage (flac, second, 44100.0, 24),
                                                            (uint64_t) 10 * 3600 * 44100);

    bank->loadFile (0, regression);
    waitIdle();
    EXPECT_EQ (message (0), "Empty or broken file: flac-claims-long-stream.flac");
    EXPECT_EQ (current (0), nullptr);

    const auto sample = loadAndWait (1, temp.bytes ("long claim.flac", tenHours));
    ASSERT_NE (sample, nullptr);
    // The length comes from the frames that were delivered, not from the header's claim.
    EXPECT_EQ (sample->length, 44100);
    EXPECT_EQ (sample->buffer.getNumSamples(), 44100);
    // Its copy for the saved state holds that second and no more.
    EXPECT_LT (worstDifference (audioOfFlac (savedCopy (1)), second), 1.0e-6f);
}

// A format whose reader holds its first read until the test lets it go, and counts how far it
// was asked to read: ten minutes of stereo silence at 44.1 kHz.
struct HeldFormat : cv::fuzz::ReadingFormat
{
    // Kept apart from the format and its readers, because those belong to the bank while the test
    // still has to signal the events and read the counter.
    struct Shared
    {
        juce::WaitableEvent reading, release { true };
        std::atomic<juce::int64> furthest { 0 };
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    HeldFormat() : cv::fuzz::ReadingFormat ("Held", ".held") {}

    struct Reader : juce::AudioFormatReader
    {
        std::shared_ptr<Shared> shared;
        // The base class takes the stream over and deletes it together with the reader.
        Reader (juce::InputStream* in, std::shared_ptr<Shared> s) : juce::AudioFormatReader (in, "Held"), shared (std::move (s))
        {
            sampleRate = 44100.0;
            numChannels = 2;
            lengthInSamples = 600 * 44100;
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }
        bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int frames) override
        {
            // Only the read that starts at frame 0 stops, which lets the test replace the request
            // while the first block is being read. The wait has a time limit, so a failing test
            // can't block the loader for good.
            if (start == 0)
            {
                shared->reading.signal();
                shared->release.wait (cv::test::kWaitMs);
            }
            // The end of the furthest read so far. A first block of 65,536 frames leaves 65,536
            // here, and any read after it goes beyond what the test accepts.
            shared->furthest = std::max (shared->furthest.load(), start + frames);
            // An entry of the destination may be null when the caller does not want that channel.
            for (int c = 0; c < numDest; ++c)
                if (dest[c] != nullptr)
                    std::memset (dest[c] + offset, 0, (size_t) frames * sizeof (float));
            return true;
        }
    };

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool) override { return new Reader (in, shared); }
};

TEST_F (SampleBankTest, AReplacedOrClearedLoadStopsDecodingWithinOneBlock)
{
    const std::pair<const char*, std::function<void()>> cases[] = {
        { "a newer file", [this] { bank->loadFile (0, temp.wav ("newer.wav", 0.5)); } },
        { "a clear", [this] { bank->clear (0); } },
    };
    for (const auto& [what, replace] : cases)
    {
        SCOPED_TRACE (what);
        auto* format = new HeldFormat();
        // The bank owns the format once it is registered and deletes it in clearFormats below, so
        // the test keeps the shared part only.
        const auto shared = format->shared;
        bank->formats.registerFormat (format, false);

        bank->loadFile (0, temp.bytes ("long.held", noise (64)));
        // The loader must be inside the first read before the request is replaced. Any earlier,
        // the job could still be in the queue and simply be taken out, with no decoding to stop.
        ASSERT_TRUE (shared->reading.wait (cv::test::kWaitMs));
        replace();
        shared->release.signal();
        waitIdle();

        // Five minutes of it would be 13,230,000 frames: the loader read its first block of
        // 65,536 and stopped at the next.
        EXPECT_LE (shared->furthest.load(), 65536);
        // After the clear nothing is loaded, and the empty name used then also differs from
        // "long".
        EXPECT_NE (current (0) != nullptr ? current (0)->name : juce::String(), "long");
        // The next round registers a held format of its own, so this one has to go. clearFormats
        // removes the standard formats too, hence the line after it. Both run after waitIdle, when
        // the loader no longer decodes with any of them.
        bank->formats.clearFormats();
        cv::registerFormats (bank->formats);
    }
}

TEST_F (SampleBankTest, MissingLookupIsAMissingFactorySample)
{
    // An empty function must count as a key not found; calling it would throw in the loader.
    bank->findFactory = nullptr;
    bank->loadFactory (2, "break", true);
    waitIdle();
    EXPECT_EQ (message (2), "Missing factory sample break");

    bank->findFactory = [] (const juce::String&, const void*& data, size_t& size, juce::String& name)
    {
        // Static, because the caller reads the bytes through the pointer after the lookup has
        // returned.
        static const char notAudio[] = "definitely not a wave file";
        data = notAudio;
        size = sizeof (notAudio);
        name = "Fake";
        // The lookup reports success here, so what fails is the decoding of its data. The message
        // is the same as for an unknown key.
        return true;
    };
    bank->loadFactory (2, "fake", true);
    waitIdle();
    EXPECT_EQ (message (2), "Missing factory sample fake");
    EXPECT_EQ (current (2), nullptr);
}

TEST_F (SampleBankTest, RequestsForOtherTracksAreIgnored)
{
    const auto file = temp.wav ("x.wav", 0.5);
    // Valid tracks are 0 to 2; -1 and 3 lie just outside. Indexing the slots with them would reach
    // beyond the array.
    for (const int track : { -1, 3, 100 })
    {
        bank->loadFile (track, file);
        bank->loadFactory (track, "break", true);
        bank->clear (track);
        cv::SampleBank::Job job;
        job.track = track;
        bank->enqueue (job);
    }
    const juce::ScopedLock sl (bank->lock);
    EXPECT_TRUE (bank->queue.empty());
    EXPECT_TRUE (idle (*bank));
}

//==============================================================================
TEST_F (SampleBankTest, OnlyTheNewestOfRapidRequestsPublishes)
{
    const auto a = temp.wav ("a.wav", 0.5), b = temp.wav ("b.wav", 0.5), c = temp.wav ("c.wav", 2.0);
    {
        // Holding the lock keeps the loader from taking any of them before the last arrives.
        const juce::ScopedLock sl (bank->lock);
        // A juce::CriticalSection can be entered again by the thread that already holds it, so
        // these calls may lock it themselves.
        bank->loadFile (0, a);
        bank->loadFile (0, b);
        bank->loadFile (0, c);
        // The replaced requests leave the queue at once, with their data.
        EXPECT_EQ (bank->pending[0].load(), 1);
        ASSERT_EQ (bank->queue.size(), 1u);
        EXPECT_EQ (bank->queue.front().file, c);
    }
    waitIdle();

    const auto sample = current (0);
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->name, "c");
    EXPECT_EQ (retiredCount(), 0u) << "nothing was published before the newest";
    ASSERT_TRUE (pumpUntil ([&] { return ! loaded->empty(); }));
    // Leaves time for a second, unwanted notification to arrive before the count is checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (loaded->size(), 1u);
}

// A lookup that holds the loader in the middle of a job until the test lets it go.
struct HeldLookup
{
    // Both events reset themselves, so one signal of `release` lets a single lookup through,
    // unlike the one in HeldCopy.
    juce::WaitableEvent entered, release;

    // The function refers to this object, which must therefore outlive the loader's use of it: a
    // test either puts another lookup in place once the bank is idle, or declares this object
    // outside the processor's scope.
    std::function<bool (const juce::String&, const void*&, size_t&, juce::String&)> lookup()
    {
        return [this] (const juce::String& key, const void*& data, size_t& size, juce::String& name)
        {
            entered.signal();
            while (! release.wait (5))
                if (juce::Thread::currentThreadShouldExit())
                    break;
            // The lookup then answers as usual, so the load held up here goes on with real audio.
            return cv::factorySample (key, data, size, name);
        };
    }
};

TEST_F (SampleBankTest, ClearAndFailureTakeOnlyTheirTracksQueuedRequests)
{
    const auto a = temp.wav ("a.wav", 0.5), b = temp.wav ("b.wav", 0.5);
    {
        const juce::ScopedLock sl (bank->lock);
        // With the lock held, the loader can't start any of these. Track 2 gets a file and then a
        // saved copy that replaces it, track 0 is cleared again and track 2 is failed by hand,
        // which leaves the request of track 1 as the only one in the queue.
        bank->loadFile (0, a);
        bank->loadFile (1, b);
        bank->loadFile (2, a);
        cv::SampleBank::Job saved;
        saved.track = 2;
        saved.kind = cv::SampleBank::kMemory;
        saved.name = "Saved";
        // About a million bytes that must leave the queue together with their request.
        saved.data = noise (1 << 20);
        bank->enqueue (saved);
        bank->clear (0);
        bank->fail (2, "gone");
        EXPECT_EQ (bank->pending[0].load(), 0);
        EXPECT_EQ (bank->pending[2].load(), 0);
        EXPECT_EQ (bank->pending[1].load(), 1);
        ASSERT_EQ (bank->queue.size(), 1u);
        EXPECT_EQ (bank->queue.front().track, 1);
    }
    waitIdle();
    EXPECT_EQ (current (0), nullptr);
    EXPECT_EQ (message (2), "gone");
    ASSERT_NE (current (1), nullptr);
    EXPECT_EQ (current (1)->name, "b");
}

TEST_F (SampleBankTest, ARequestOvertakenWhileDecodingIsDropped)
{
    struct Case
    {
        const char* what;
        bool clearInstead; // else a newer file load
    };
    const Case cases[] = { { "a newer file", false }, { "a clear", true } };
    const auto newer = temp.wav ("newer.wav", 0.5);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The track starts empty, and the retired list is emptied once the loader is idle.
        // Whatever is in that list at the end would have to come from the overtaken load.
        bank->clear (1);
        waitIdle();
        { const juce::ScopedLock sl (bank->lock); bank->retired.clear(); }

        HeldLookup held;
        bank->findFactory = held.lookup();
        bank->loadFactory (1, "break", true);
        // From here on the job is out of the queue and in work. A newer request can no longer
        // remove it, so the loader itself has to find out that its result is outdated.
        ASSERT_TRUE (held.entered.wait (cv::test::kWaitMs));

        if (c.clearInstead)
            bank->clear (1);
        else
            bank->loadFile (1, newer);
        held.release.signal();
        waitIdle();
        // `held` ends with this round of the loop. The usual lookup is put back only when the
        // loader is idle and nothing can be inside the old one.
        bank->findFactory = cv::factorySample;

        const auto sample = current (1);
        // After the clear both sides are null; after the newer file both name that file's sample.
        EXPECT_EQ (slots[1].sample.load(), sample.get());
        EXPECT_EQ (retiredCount(), 0u) << "the overtaken sample was never published";
        EXPECT_EQ (message (1), "");
        if (c.clearInstead)
        {
            EXPECT_EQ (sample, nullptr);
            EXPECT_EQ (info (1)["kind"].toString(), "empty");
        }
        else
        {
            ASSERT_NE (sample, nullptr);
            EXPECT_EQ (sample->name, "newer");
        }
    }
}

TEST_F (SampleBankTest, ClearEmptiesTheTrackAndRetiresItsSample)
{
    const auto sample = loadAndWait (2, temp.wav ("drop.wav", 0.5));
    ASSERT_NE (sample, nullptr);
    const int changesBefore = bank->changes[2];

    // Takes effect before it returns: the checks below follow without waiting for the loader.
    bank->clear (2);
    EXPECT_EQ (current (2), nullptr);
    EXPECT_EQ (slots[2].sample.load(), nullptr);
    EXPECT_EQ (info (2)["kind"].toString(), "empty");
    EXPECT_GT (bank->changes[2].load(), changesBefore);
    const juce::ScopedLock sl (bank->lock);
    ASSERT_EQ (bank->retired.size(), 1u);
    // The list keeps the sample alive, because the engine may still be reading through the pointer
    // it took from the slot.
    EXPECT_EQ (bank->retired[0].sample, sample);
}

//==============================================================================
TEST_F (SampleBankTest, FileSamplesUpToAMinuteCarryA24BitFlacCopy)
{
    struct Case
    {
        double seconds;
        double rate;
        int channels;
        bool copied;
    };
    // The limit is one minute, included: at 8 kHz that is 480,000 frames, and 60.05 s makes
    // 480,400, which is too many. The low rate and single channel keep these long files small.
    const Case cases[] = {
        { 2.0, 44100.0, 2, true },
        { 60.0, 8000.0, 1, true },
        { 60.05, 8000.0, 1, false },
        { 61.0, 8000.0, 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        const auto file = temp.wav ("long.wav", c.seconds, c.rate, c.channels);
        const auto sample = loadAndWait (0, file);
        ASSERT_NE (sample, nullptr);
        const auto node = saved (0);
        EXPECT_EQ (node["path"].toString(), file.getFullPathName());

        if (! c.copied)
        {
            EXPECT_FALSE (node.hasProperty ("flac")) << "a long file is saved by its path only";
            continue;
        }

        const auto* image = node["flac"].getBinaryData();
        ASSERT_NE (image, nullptr);

        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatReader> reader (
            flac.createReaderFor (new juce::MemoryInputStream (*image, false), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ ((int) reader->numChannels, c.channels);
        EXPECT_EQ (reader->sampleRate, c.rate);
        ASSERT_EQ (reader->lengthInSamples, (juce::int64) sample->length);
        // The reader is given away here, so the checks that ask it for its format have to come
        // first.
        EXPECT_LT (worstDifference (readAll (std::move (reader)), sample->buffer), kSameAudio);
    }
}

TEST_F (SampleBankTest, ASavedCopyRestoresWithItsNameAndPath)
{
    const auto original = loadAndWait (0, temp.wav ("keep.wav", 1.0));
    ASSERT_NE (original, nullptr);
    const auto image = savedCopy (0);
    ASSERT_FALSE (image.isEmpty());
    // A value unlike the file's own tempo, to show that publishing the restored sample leaves the
    // slot's tempo as it is.
    slots[1].tempo = 97.5;

    cv::SampleBank::Job job;
    job.track = 1;
    job.kind = cv::SampleBank::kMemory;
    job.name = "Restored";
    // No such file exists, so the audio can only come from the bytes in the job. The path is
    // carried along for the next save.
    job.path = "/nowhere/keep.wav";
    job.data = image;
    bank->enqueue (job);
    waitIdle();

    const auto restored = current (1);
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->name, "Restored");
    EXPECT_EQ (restored->path, "/nowhere/keep.wav");
    // The sample keeps the same bytes it was restored from, so saving it once more gives the same
    // copy.
    EXPECT_EQ (restored->flac, image);
    EXPECT_EQ (restored->length, original->length);
    EXPECT_LT (worstDifference (restored->buffer, original->buffer), kSameAudio);
    EXPECT_EQ (slots[1].tempo.load(), 97.5) << "a restore brings its own tempo";
}

TEST_F (SampleBankTest, ARestoredDescriptionKeepsItsCopyOnlyUntilTheTrackChanges)
{
    ASSERT_NE (loadAndWait (0, temp.wav ("keep.wav", 1.0)), nullptr);
    const auto image = savedCopy (0);
    ASSERT_FALSE (image.isEmpty());

    // What a state restore does: a description that carries the saved bytes, then the job.
    juce::ValueTree restoredInfo ("Sample");
    restoredInfo.setProperty ("kind", "file", nullptr)
        .setProperty ("path", "/nowhere/keep.wav", nullptr)
        .setProperty ("name", "keep", nullptr)
        .setProperty ("flac", juce::var (image), nullptr);
    {
        const juce::ScopedLock sl (bank->lock);
        // A ValueTree is a handle on a shared node, so the bank and `restoredInfo` point at the
        // same one. Removing the copy from it in place would change the caller's tree as well,
        // which is checked after the load.
        bank->info[1] = restoredInfo;
    }
    ASSERT_NE (info (1)["flac"].getBinaryData(), nullptr) << "saved before the copy is decoded";

    cv::SampleBank::Job job;
    job.track = 1;
    job.kind = cv::SampleBank::kMemory;
    job.name = "keep";
    job.path = "/nowhere/keep.wav";
    job.data = image;
    bank->enqueue (job);
    waitIdle();

    EXPECT_TRUE (restoredInfo.hasProperty ("flac")) << "the restore's own node is not edited";
    const juce::ScopedLock sl (bank->lock);
    EXPECT_FALSE (bank->info[1].hasProperty ("flac"));
    // Called with the lock held, so the stored description and the one built from it belong to the
    // same moment.
    const auto node = bank->infoFor (1);
    const auto* saved = node["flac"].getBinaryData();
    ASSERT_NE (saved, nullptr) << "the published sample's copy is saved instead";
    EXPECT_EQ (*saved, image);
}

TEST_F (SampleBankTest, AFailedOrPendingLoadNeverLosesThePlayingAudio)
{
    const auto first = loadAndWait (0, temp.wav ("first.wav", 1.0));
    ASSERT_NE (first, nullptr);
    const auto firstImage = savedCopy (0);
    ASSERT_FALSE (firstImage.isEmpty());

    // What the state saves for track 0 while `first` plays: its own name, path and audio.
    auto expectFirstSaved = [&]
    {
        const auto node = info (0);
        EXPECT_EQ (node["kind"].toString(), "file");
        EXPECT_EQ (node["name"].toString(), "first");
        EXPECT_EQ (node["path"].toString(), first->path);
        const auto* saved = node["flac"].getBinaryData();
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (*saved, firstImage);
    };

    // Saved while a new file waits for the loader (which can't take the job while the lock is
    // held): the audio that plays, never that audio under the new file's name.
    {
        const juce::ScopedLock sl (bank->lock);
        // The name ends in .wav but the bytes are noise: the request is accepted and queued here
        // and fails later in the decoder, so one file serves both checks.
        bank->loadFile (0, temp.bytes ("second.wav", noise (3000)));
        expectFirstSaved();
    }

    // The new file fails: the old sample plays on, and so it is what the state keeps.
    waitIdle();
    EXPECT_EQ (message (0), "Empty or broken file: second.wav");
    EXPECT_EQ (current (0), first);
    expectFirstSaved();

    // This request fails in the lookup and not in the decoder; the description must survive that
    // path as well.
    bank->loadFactory (0, "Break", true); // no such key
    waitIdle();
    expectFirstSaved();

    // A load that works describes its own sample.
    const auto third = loadAndWait (0, temp.wav ("third.wav", 0.5));
    ASSERT_NE (third, nullptr);
    const auto node = saved (0);
    EXPECT_EQ (node["name"].toString(), "third");
    ASSERT_NE (node["flac"].getBinaryData(), nullptr);
    EXPECT_LT (worstDifference (audioOfFlac (*node["flac"].getBinaryData()), third->buffer), kSameAudio);
}

TEST_F (SampleBankTest, ANewerRequestDuringTheCopyNeverSavesTheOldAudioUnderItsName)
{
    // The two good files differ in length, 3 s and 2 s. Audio saved under the wrong name would
    // therefore give a difference of infinity.
    const auto first = temp.wav ("first.wav", 3.0);
    const auto second = temp.wav ("second.wav", 2.0, 44100.0, 2, 24, 0.5);
    const auto broken = temp.bytes ("broken.wav", noise (3000));

    struct Case
    {
        const char* what;
        std::function<void()> request;
        juce::String kind;  // what the track is saved as in the end
        juce::File audioOf; // the file whose audio is saved in the end
    };
    const Case cases[] = {
        { "a newer file", [&] { bank->loadFile (0, second); }, "file", second },
        // The first file plays on, so its copy, stopped for the request, is made after all.
        { "a newer file that fails", [&] { bank->loadFile (0, broken); }, "file", first },
        { "a clear", [&] { bank->clear (0); }, "empty", {} },
    };

    // Whatever a save gives, its audio is that of the file it names.
    auto expectConsistent = [] (const juce::ValueTree& node)
    {
        // A description without a copy passes: a path alone can't be paired with the wrong audio.
        if (const auto* image = node["flac"].getBinaryData())
        {
            EXPECT_LT (worstDifference (audioOfFlac (*image), audioOfWav (juce::File (node["path"].toString()))), kSameAudio)
                << "saved as " << node["path"].toString();
        }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Empties the track, so that the sample found while the copy is held must be the one
        // loaded in this round.
        bank->clear (0);
        waitIdle();
        // Made anew for each case, because `release` stays signalled once it has been used.
        auto held = std::make_shared<HeldCopy>();
        bank->beforeCopy = HeldCopy::hook (held);

        bank->loadFile (0, first);
        ASSERT_TRUE (held->entered.wait (cv::test::kWaitMs));
        ASSERT_NE (current (0), nullptr) << "it plays before its copy is made";
        // Arrives while the loader is held just before the first file's copy, which is then
        // already outdated or, in the failing case, only put off.
        c.request();

        // A save taken now, while the first file's copy is held, waits and stays consistent.
        juce::ValueTree during;
        // The save blocks until the copies are settled, so it needs its own thread: this one still
        // has to release the loader.
        std::thread saver ([&] { during = saved (0); });
        held->release.signal();
        // Only after the join may `during` be read, as the other thread writes it.
        saver.join();
        expectConsistent (during);

        waitIdle();
        const auto node = saved (0);
        expectConsistent (node);
        EXPECT_EQ (node["kind"].toString(), c.kind);
        // The cleared track has an empty file in the table, which compares equal to a default
        // juce::File.
        if (c.audioOf != juce::File())
        {
            EXPECT_EQ (node["path"].toString(), c.audioOf.getFullPathName());
            EXPECT_NE (node["flac"].getBinaryData(), nullptr);
        }
        else
        {
            EXPECT_FALSE (node.hasProperty ("flac"));
        }
    }
}

TEST_F (SampleBankTest, ASaveWaitingForACopyGivesUpWhenTheBankStops)
{
    auto held = std::make_shared<HeldCopy>();
    bank->beforeCopy = HeldCopy::hook (held);
    const auto file = temp.wav ("held.wav", 1.0);
    bank->loadFile (0, file);
    ASSERT_TRUE (held->entered.wait (cv::test::kWaitMs));

    // `release` is never signalled in this test. The hook leaves its wait because the thread has
    // been told to exit, and the waiting save must notice that too and report failure.
    bank->signalThreadShouldExit();
    EXPECT_FALSE (bank->waitForCopies (cv::test::kWaitMs)) << "no copy will come";
    const auto node = info (0);
    EXPECT_EQ (node["path"].toString(), file.getFullPathName());
    EXPECT_FALSE (node.hasProperty ("flac")) << "the path alone, never a part of the audio";
}

TEST_F (SampleBankTest, ManualMarkersAreSavedAsText)
{
    ASSERT_NE (loadAndWait (2, temp.wav ("m.wav", 1.0)), nullptr);
    setMarkers (slots[2].manual, 3, 1);
    // 3 slices in mode 1, followed by their four bounds.
    EXPECT_EQ (info (2)["manual"].toString(), "3 1 0 1000 2000 3000");
    setMarkers (slots[2].manual, 1, 1);
    EXPECT_FALSE (info (2).hasProperty ("manual")) << "one slice needs no markers";
}

//==============================================================================
TEST_F (SampleBankTest, AReplacedSampleIsFreedAfterTwoBlocksAnd300Ms)
{
    // Weak, so that the test does not itself keep alive the sample whose release it watches.
    std::weak_ptr<const cv::SampleData> first = loadAndWait (0, temp.wav ("one.wav", 0.5));
    ASSERT_FALSE (first.expired());
    ASSERT_NE (loadAndWait (0, temp.wav ("two.wav", 0.5)), nullptr);

    cv::SampleBank::Retired entry;
    {
        const juce::ScopedLock sl (bank->lock);
        ASSERT_EQ (bank->retired.size(), 1u);
        entry = bank->retired[0];
    }
    EXPECT_EQ (entry.sample, first.lock());
    // The copied entry shares ownership of the sample. That share is dropped, and only its block
    // number and time are used from here on.
    entry.sample.reset();

    struct Step
    {
        juce::int64 blocks;
        juce::uint32 ms;
        bool freed;
    };
    // Both conditions must hold: at least two blocks, and more than 300 ms. Two blocks with
    // exactly 300 ms still keep the sample, and one millisecond more frees it.
    const Step steps[] = {
        { 0, 100000, false }, // time alone is not enough
        { 1, 100000, false },
        { 2, 0, false },      // nor are blocks alone
        { 2, 300, false },
        { 2, 301, true },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (testing::Message() << s.blocks << " blocks, " << s.ms << " ms");
        // The sweep is given the block count and the time, so these steps need no real waiting.
        bank->sweep (entry.block + s.blocks, entry.timeMs + s.ms);
        EXPECT_EQ (first.expired(), s.freed);
    }
    EXPECT_EQ (retiredCount(), 0u);
}

TEST_F (SampleBankTest, TheSweepSurvivesTheMillisecondCounterWrapping)
{
    std::weak_ptr<const cv::SampleData> first = loadAndWait (0, temp.wav ("one.wav", 0.5));
    ASSERT_NE (loadAndWait (0, temp.wav ("two.wav", 0.5)), nullptr);
    {
        const juce::ScopedLock sl (bank->lock);
        ASSERT_EQ (bank->retired.size(), 1u);
        // This is 256 ms before the 32-bit counter starts again at 0. Unsigned subtraction still
        // gives the true distance: 0x10 - 0xFFFFFF00 is 0x110, or 272. Comparing the two times
        // directly would see the later one as smaller.
        bank->retired[0].timeMs = 0xFFFFFF00u;
        bank->retired[0].block = 0;
    }
    bank->sweep (2, 0x10u); // 272 ms later
    EXPECT_FALSE (first.expired());
    bank->sweep (2, 0x40u); // 320 ms later
    EXPECT_TRUE (first.expired());
}

TEST_F (SampleBankTest, TheTimerFreesRetiredSamplesOnceAudioHasMoved)
{
    std::weak_ptr<const cv::SampleData> first = loadAndWait (0, temp.wav ("one.wav", 0.5));
    ASSERT_NE (loadAndWait (0, temp.wav ("two.wav", 0.5)), nullptr);

    // No audio blocks: however long the timer runs, the engine might still be on it.
    const auto start = juce::Time::getMillisecondCounter();
    // The condition only lets time pass, twice the 300 ms a sample must wait, while the message
    // loop runs so that the timer can fire.
    pumpUntil ([&] { return juce::Time::getMillisecondCounter() - start > 600; });
    EXPECT_FALSE (first.expired());

    // Counts two blocks by hand. The time has long passed by now, so the next sweep by the timer
    // can free the sample.
    bank->audioBlocks += 2;
    EXPECT_TRUE (pumpUntil ([&] { return first.expired(); }));
}

//==============================================================================
// The processor's side: the bank's wiring, the block counter and the warp switch.

struct GestureLog : juce::AudioProcessorListener
{
    // `parameter` keeps the index of the last change, with -1 for none. Counting begins and ends
    // separately shows whether each gesture was closed.
    int parameter = -1, begins = 0, ends = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { parameter = index; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
};

TEST (SampleBankProcessor, AUserFileStretchesToTheSongTempoOnlyWhenItIsALoop)
{
    TempFolder temp;
    CorvaneProcessor proc;
    // The loads a new processor starts by itself must be over, or they could mix with those of the
    // cases.
    ASSERT_TRUE (pumpUntil ([&] { return idle (proc.bank); }));
    auto* warp = proc.trackParams[1][cv::tp::warp];

    struct Case
    {
        const char* what;
        juce::File file;
        float warp;
        bool loop; // whether its hits lie on the grid of its tempo
    };
    // The tempo of a loop is read from its length: 1.5 s is two beats at 80 BPM (sixteenths of
    // 0.1875 s), 1.4 s two beats at 600 / 7 BPM (sixteenths of 0.175 s). Both are loops; only
    // the one of 1.5 s or more is long enough to stretch.
    const Case cases[] = {
        { "a drum loop of one bar at 120 BPM", temp.wav ("bar.wav", 2.0), 1.0f, true },
        { "a drum loop of two bars at 120 BPM", temp.wav ("bars.wav", 4.0), 1.0f, true },
        { "a loop of exactly 1.5 s", temp.wav ("edge.wav", 1.5, 44100.0, 2, 24, 0.1875), 1.0f, true },
        { "a loop too short to stretch", temp.wav ("short.wav", 1.4, 44100.0, 2, 24, 0.175), 0.0f, true },
        { "a long one-shot", temp.oneShot ("note.wav", 3.0), 0.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Set to the opposite of the expected value, so that a notification that leaves the switch
        // alone can't pass.
        warp->setValueNotifyingHost (1.0f - c.warp);
        // Any index other than -1 will do. The load's notification sets it to -1, and that is what
        // the wait below looks for.
        proc.presetIndex = 3;
        GestureLog log;
        // Added after the setup above, whose own parameter change must not be logged, and removed
        // before `log` goes out of scope at the end of the round.
        proc.addListener (&log);

        proc.bank.loadFile (1, c.file);
        EXPECT_TRUE (pumpUntil ([&] { return proc.presetIndex == -1; }));
        proc.removeListener (&log);

        EXPECT_EQ (warp->getValue(), c.warp);
        // Being a loop and being stretched are checked apart: the loop of 1.4 s is recognised as
        // one but is too short to stretch.
        EXPECT_EQ (cv::playsAsLoop (*proc.slots[1].sample.load()), c.loop);
        EXPECT_EQ (log.begins, 1);
        EXPECT_EQ (log.ends, 1);
        EXPECT_EQ (log.parameter, warp->getParameterIndex());
    }
}

TEST (SampleBankProcessor, EveryAudioBlockAdvancesTheBlockCounter)
{
    CorvaneProcessor proc;
    proc.prepareToPlay (48000.0, 64);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 64), none (2, 0);
    // Read after the preparation, so that the difference comes from the three calls below alone.
    const auto before = proc.bank.audioBlocks.load();

    proc.processBlock (block, midi);
    proc.processBlock (block, midi);
    proc.processBlock (none, midi); // an empty call is no block
    EXPECT_EQ (proc.bank.audioBlocks.load(), before + 2);
}

TEST (SampleBankProcessor, SlicesForSeesTheBanksSample)
{
    TempFolder temp;
    CorvaneProcessor proc;
    ASSERT_TRUE (pumpUntil ([&] { return idle (proc.bank); }));
    // Parameters take normalised values: with 1 to 64 slices, three steps out of 63 above the
    // lowest give 4.
    proc.trackParams[0][cv::tp::slices]->setValueNotifyingHost (3.0f / 63.0f);
    proc.trackParams[0][cv::tp::sliceMode]->setValueNotifyingHost (0.0f);

    proc.bank.loadFile (0, temp.wav ("s.wav", 1.0));
    ASSERT_TRUE (pumpUntil ([&] { return idle (proc.bank); }));
    // One more entry than the largest number of slices, because the last slice needs an end as
    // well.
    int32_t out[cv::kMaxSlices + 1] {};
    EXPECT_EQ (proc.slicesFor (0, out), 4);
    // The last bound is the end of the sample: one second at 44.1 kHz.
    EXPECT_EQ (out[4], 44100);

    proc.bank.clear (0);
    EXPECT_EQ (proc.slicesFor (0, out), 1);
    // Without a sample there is still one slice, and it ends at 1 and not at 0, so its length is
    // never zero.
    EXPECT_EQ (out[1], 1);
}

TEST (SampleBankProcessor, DestroyingItWithALoadInFlightIsSafe)
{
    TempFolder temp;
    const auto file = temp.wav ("big.wav", 20.0);

    enum Hold
    {
        none, // a plain file load of a few hundred milliseconds
        inLookup,
        inCopy
    };
    struct Case
    {
        const char* what;
        Hold hold;
    };
    for (const auto& c : { Case { "held mid-job", inLookup }, Case { "held in a file's copy", inCopy },
                           Case { "decoding a file", none } })
    {
        SCOPED_TRACE (c.what);
        // Declared outside the processor's block, because the loader may be waiting inside the
        // lookup until the processor's destructor has stopped it.
        HeldLookup held;
        auto heldCopy = std::make_shared<HeldCopy>();
        {
            CorvaneProcessor proc;
            if (c.hold != none)
            {
                ASSERT_TRUE (pumpUntil ([&] { return idle (proc.bank); })); // Init's loads use the lookup
            }
            if (c.hold == inLookup)
            {
                proc.bank.findFactory = held.lookup();
                proc.bank.loadFactory (2, "texture", true);
                ASSERT_TRUE (held.entered.wait (cv::test::kWaitMs));
            }
            if (c.hold == inCopy)
            {
                proc.bank.beforeCopy = HeldCopy::hook (heldCopy);
                proc.bank.loadFile (2, file);
                ASSERT_TRUE (heldCopy->entered.wait (cv::test::kWaitMs));
            }
            // Two more requests for the loader, which in the held cases is stuck in an earlier
            // job. The processor is then destroyed with work still open, and nobody signals a
            // release, so the loader must get out by its exit check.
            proc.bank.loadFile (0, file);
            proc.bank.loadFile (1, file);
        }
        // Runs whatever the dead processor left in the message queue, which must not touch it any
        // more.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
}

// A new processor restored from `state`, once its loader is idle: the sample `track` plays
// (null when none) and the track's message.
std::shared_ptr<const cv::SampleData> restoredSample (const juce::MemoryBlock& state, int track, juce::String& message)
{
    CorvaneProcessor restored;
    // Lets the new processor's own first loads end, so that what is found after the second wait
    // comes from `state`.
    EXPECT_TRUE (pumpUntil ([&] { return idle (restored.bank); }));
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (pumpUntil ([&] { return idle (restored.bank); }));
    // The sample and its message are read under one lock, so they belong together. The returned
    // pointer keeps the sample alive after `restored` is destroyed.
    const juce::ScopedLock sl (restored.bank.lock);
    message = restored.bank.message[(size_t) track];
    return restored.bank.current[(size_t) track];
}

TEST (SampleBankProcessor, ASaveTakenBeforeTheCopyIsMadeStillHoldsTheWholeAudio)
{
    TempFolder temp;
    const auto file = temp.wav ("fresh.wav", 5.0);
    std::shared_ptr<const cv::SampleData> playing;
    juce::MemoryBlock state;
    {
        CorvaneProcessor proc;
        ASSERT_TRUE (pumpUntil ([&] { return idle (proc.bank); }));
        // Hooked in only after the first loads are over, so the copy that stops is the one of
        // `file`.
        auto held = std::make_shared<HeldCopy>();
        proc.bank.beforeCopy = HeldCopy::hook (held);

        proc.bank.loadFile (2, file);
        ASSERT_TRUE (held->entered.wait (cv::test::kWaitMs));
        {
            const juce::ScopedLock sl (proc.bank.lock);
            playing = proc.bank.current[2];
        }
        ASSERT_NE (playing, nullptr);
        EXPECT_EQ (proc.slots[2].sample.load(), playing.get()) << "it plays before its copy is made";
        EXPECT_TRUE (idle (proc.bank)) << "and is no longer loading";

        // The save starts while the copy is held, and waits for it.
        juce::WaitableEvent done;
        // The save blocks while the copy is held, so it runs on a thread of its own and leaves
        // this one free to release the loader.
        std::thread saver ([&]
        {
            proc.getStateInformation (state);
            done.signal();
        });
        // Still unfinished after 100 ms, with nothing but the held copy in its way, means that the
        // save is waiting.
        EXPECT_FALSE (done.wait (100)) << "the save did not wait for the copy";
        held->release.signal();
        saver.join();
        // The notification of this load is delivered here, while the processor still exists.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    // Restored without the file: the audio can only come from the state.
    ASSERT_TRUE (file.deleteFile());
    juce::String message;
    const auto back = restoredSample (state, 2, message);
    EXPECT_EQ (message, "");
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->name, "fresh");
    EXPECT_EQ (back->path, file.getFullPathName());
    EXPECT_LT (worstDifference (back->buffer, playing->buffer), kSameAudio);
}

// The loader held up past the save's wait (by other requests, say): the save makes the copy
// itself, and the song still holds the whole audio.
TEST (SampleBankProcessor, ASaveThatWaitedInVainMakesTheCopyItself)
{
    TempFolder temp;
    const auto file = temp.wav ("held up.wav", 3.0);
    std::shared_ptr<const cv::SampleData> playing;
    juce::MemoryBlock state;
    // Outside the processor's block, so that `held` can be signalled at any point of the
    // processor's life.
    auto held = std::make_shared<HeldCopy>();
    {
        CorvaneProcessor proc;
        ASSERT_TRUE (pumpUntil ([&] { return idle (proc.bank); }));
        proc.bank.beforeCopy = HeldCopy::hook (held);
        // Shortens the time a save waits for the loader's copy, so that it gives up after 50 ms
        // while the copy is still held.
        proc.copyWaitMs = 50;
        proc.bank.loadFile (1, file);
        ASSERT_TRUE (held->entered.wait (cv::test::kWaitMs));
        {
            const juce::ScopedLock sl (proc.bank.lock);
            playing = proc.bank.current[1];
        }
        ASSERT_NE (playing, nullptr);
        // A request waits behind the held copy: the loader's copy would give way to it, the
        // save's own copy must not.
        proc.bank.loadFile (2, temp.wav ("waiting.wav", 1.0));
        proc.getStateInformation (state); // the loader's copy is still held
        // Signalled only when the state is complete, so the audio in it can't have come from the
        // loader's copy.
        held->release.signal();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    // With the file gone, a state that held only the path would restore nothing.
    ASSERT_TRUE (file.deleteFile());
    juce::String message;
    const auto back = restoredSample (state, 1, message);
    ASSERT_NE (back, nullptr) << "the audio came from the state, the file being gone";
    EXPECT_EQ (back->length, playing->length);
    EXPECT_LT (worstDifference (back->buffer, playing->buffer), kSameAudio);
}

TEST (SampleBankProcessor, ALoadFinishedAfterTheProcessorIsGoneTouchesNothing)
{
    TempFolder temp;
    const auto file = temp.wav ("late.wav", 2.0);

    // The processor lives in memory of our own, so that what happens to it afterwards shows.
    const auto align = std::align_val_t (alignof (CorvaneProcessor));
    void* memory = ::operator new (sizeof (CorvaneProcessor), align);
    auto* proc = new (memory) CorvaneProcessor();
    ASSERT_TRUE (pumpUntil ([&] { return idle (proc->bank); }));

    // A copy that outlives the processor, for the direct call after the destructor.
    const auto callback = proc->bank.onLoaded; // what a queued notification holds
    proc->bank.loadFile (0, file);
    // Wait without running the message loop: the notification stays queued.
    const auto start = juce::Time::getMillisecondCounter();
    // The unsigned difference stays right even if the millisecond counter wraps during the wait.
    while (! idle (proc->bank) && juce::Time::getMillisecondCounter() - start < (juce::uint32) cv::test::kWaitMs)
        juce::Thread::sleep (2);
    ASSERT_TRUE (idle (proc->bank));

    // Only the destructor runs and the memory stays allocated, so it can still be filled and read.
    // The loader's notification is waiting in the message queue at this point.
    proc->~CorvaneProcessor();
    // A known pattern over the whole object: a late write into it shows up as a byte that differs.
    std::memset (memory, 0x5A, sizeof (CorvaneProcessor));

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50); // the queued notification
    callback (0, true);                                                  // and a direct call

    const auto* bytes = static_cast<const unsigned char*> (memory);
    // Counts the changed bytes, so that a failure tells how much was written and not just that
    // something was.
    size_t touched = 0;
    for (size_t i = 0; i < sizeof (CorvaneProcessor); ++i)
        touched += bytes[i] != 0x5A ? 1 : 0;
    EXPECT_EQ (touched, 0u);
    ::operator delete (memory, align);
}

} // namespace
