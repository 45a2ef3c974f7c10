#pragma once

// The three inputs the outside world controls byte for byte: a saved state (host or preset
// file), an audio file, and the host's MIDI. Each harness takes any bytes, feeds them through
// the real entry point and checks what must hold whatever the input. The libFuzzer programs in
// this folder and the replay test in tests/ share them.
#include "plugin/HostTransport.h"
#include "plugin/PluginProcessor.h"
#include "samples/Decode.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace cv::fuzz
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

inline bool bankIdle (const SampleBank& bank)
{
    for (const auto& p : bank.pending)
        if (p.load() != 0)
            return false;
    return true;
}

// Runs the message loop until the bank has nothing queued or decoding; false after the bound.
inline bool settle (SampleBank& bank, int boundMs = 20000)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! bankIdle (bank))
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) boundMs)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1); // deliver the load callbacks
    return true;
}

// The host transport, at 126.0 BPM unless a test says otherwise.
struct PlayingHead : cv::HostTransport
{
    PlayingHead() { bpm = 126.0; }
};

// Finite and within the soft clipper's range: what every output block must be. Says where
// it is not.
inline bool outputIsSound (const juce::AudioBuffer<float>& buffer, juce::String& failure)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (x[i]) || std::abs (x[i]) > 1.0f)
            {
                failure = "output " + juce::String (x[i]) + " at channel " + juce::String (c) + ", sample "
                          + juce::String (i);
                return false;
            }
    }
    return true;
}

// A processor playing like a host would drive it.
struct Host
{
    CorvaneProcessor proc;
    PlayingHead head;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;
    juce::String failure; // what broke, when render returned false

    Host()
    {
        proc.setPlayHead (&head);
        proc.prepareToPlay (kRate, kBlock);
        settle (proc.bank);
    }

    // Renders `blocks` blocks; false if any of them was not sound.
    bool render (int blocks)
    {
        bool ok = true;
        for (int b = 0; b < blocks; ++b)
        {
            proc.processBlock (buffer, midi);
            head.ppq += kBlock * head.bpm / 60.0 / kRate;
            ok = ok && outputIsSound (buffer, failure);
        }
        return ok;
    }
};

//==============================================================================
// Stands in for every decoder of the bank while the state reader is searched: any bytes (a
// saved FLAC copy, a factory sample, a file a state names) read as 64 frames of a quiet stereo
// ramp at 44.1 kHz. Decoding real audio costs a thousand times more and has its own target.
// A format that only reads, for decoders that stand in for the real ones.
struct ReadingFormat : juce::AudioFormat
{
    using juce::AudioFormat::AudioFormat;
    juce::Array<int> getPossibleSampleRates() override { return { 44100 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};

struct StandInAudio : ReadingFormat
{
    static constexpr int kFrames = 64;

    StandInAudio() : ReadingFormat ("Stand-in", ".wav .aif .aiff .flac .ogg .mp3 .m4a .caf") {}

    struct Reader : juce::AudioFormatReader
    {
        explicit Reader (juce::InputStream* in) : juce::AudioFormatReader (in, "Stand-in")
        {
            sampleRate = 44100.0;
            numChannels = 2;
            lengthInSamples = kFrames;
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }
        bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int frames) override
        {
            for (int c = 0; c < numDest; ++c)
                if (dest[c] != nullptr)
                    for (int i = 0; i < frames; ++i)
                        reinterpret_cast<float*> (dest[c])[offset + i] = 0.001f * (float) ((start + i) % kFrames);
            return true;
        }
    };

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool) override { return new Reader (in); }
};

// Any bytes as a saved state: decoded and, when they pass as one, restored; then the processor
// plays, saves and decodes its own state again. False when an invariant broke. With
// `standInAudio` (the fuzz target), the samples a state brings decode through StandInAudio.
struct StateHarness
{
    Host host;
    const bool standInAudio;
    int runs = 0;

    explicit StateHarness (bool standIn = true) : standInAudio (standIn)
    {
        // The loader is idle (the host has settled): its decoders can be swapped.
        if (standInAudio)
        {
            host.proc.bank.formats.clearFormats();
            host.proc.bank.formats.registerFormat (new StandInAudio(), true);
        }
    }

    // Until the loader has nothing queued or decoding. With stand-in audio that takes
    // microseconds, so the wait spins rather than running the message loop, whose every turn
    // sleeps a millisecond; the loop runs now and then for the timers' messages.
    bool waitForLoader()
    {
        auto& bank = host.proc.bank;
        if (! standInAudio)
            return settle (bank);
        const auto start = juce::Time::getMillisecondCounter();
        while (! bankIdle (bank))
        {
            if (juce::Time::getMillisecondCounter() - start > 20000)
                return false;
            std::this_thread::yield();
        }
        if (++runs % 256 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        return true;
    }

    // Frees what the restores replaced once the engine has played past it: the renders here run
    // on this thread, so blocks, not milliseconds, tell when it has let go (the timer's sweep
    // would keep them 300 ms).
    void freeReplaced()
    {
        auto& bank = host.proc.bank;
        if (standInAudio)
            bank.sweep (bank.audioBlocks.load(), juce::Time::getMillisecondCounter() + SampleBank::kRetireMs + 1);
    }

    bool run (const uint8_t* data, size_t size)
    {
        auto& proc = host.proc;
        const auto tree = CorvaneProcessor::decodeState (data, (int) size);
        if (! tree.isValid())
            return true;

        proc.restoreState (tree);
        if (! waitForLoader())
        {
            host.failure = "the loader never finished";
            return false;
        }
        if (! host.render (4))
            return false;
        freeReplaced();

        // Whatever was restored saves as a state that reads back.
        juce::MemoryBlock saved;
        proc.getStateInformation (saved);
        if (! CorvaneProcessor::decodeState (saved.getData(), (int) saved.getSize()).isValid())
        {
            host.failure = "the restored state saves as a state that does not read back";
            return false;
        }
        return true;
    }

    juce::String failure() const { return host.failure; }
};

//==============================================================================
// Any bytes as an audio file image, through every registered format.
struct DecodeHarness
{
    juce::AudioFormatManager formats;
    juce::String why;

    DecodeHarness() { registerFormats (formats); }

    juce::String failure() const { return why; }

    bool run (const uint8_t* data, size_t size)
    {
        const auto sample = decodeMemory (formats, data, size, "fuzz");
        if (sample == nullptr)
            return true;

        // What the engine relies on: a consistent length, one or two channels of finite audio,
        // a positive rate and hits inside the sample.
        const auto& b = sample->buffer;
        if (sample->length < 1 || b.getNumSamples() != sample->length || b.getNumChannels() < 1
            || b.getNumChannels() > 2 || ! (sample->sampleRate > 0.0) || ! std::isfinite (sample->bpm))
        {
            why = "inconsistent sample record";
            return false;
        }
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < sample->length; ++i)
                if (! std::isfinite (b.getSample (c, i)))
                {
                    why = "non-finite audio";
                    return false;
                }
        for (const auto hit : sample->hits)
            if (hit < 0 || hit >= sample->length)
            {
                why = "a hit outside the sample";
                return false;
            }
        return true;
    }
};

//==============================================================================
// Any bytes as the host's MIDI, a few blocks of it. The bytes are read as records:
//   offset (one byte: position in the block; 0xFF ends the block), length n (one byte, 1..8),
//   then n bytes of message as the host delivers them.
// The processor holds "Init" with its samples and plays.
struct MidiHarness
{
    Host host;

    bool run (const uint8_t* data, size_t size)
    {
        auto& proc = host.proc;
        proc.reset();
        bool ok = true;
        size_t i = 0;
        int blocks = 0;
        while (i < size && blocks < 64)
        {
            const int offset = data[i++];
            if (offset == 0xFF || i >= size)
            {
                ok = host.render (1) && ok;
                ++blocks;
                continue;
            }
            const int n = 1 + data[i++] % 8;
            const int avail = (int) std::min<size_t> ((size_t) n, size - i);
            if (avail > 0)
                host.midi.addEvent (data + i, avail, offset % kBlock);
            i += (size_t) avail;
        }
        ok = host.render (2) && ok;
        host.midi.clear();
        return ok;
    }

    juce::String failure() const { return host.failure; }
};

} // namespace cv::fuzz

// The libFuzzer entry points for one harness. JUCE and the harness live for the whole run, and
// the fuzzing thread becomes the message thread; a broken invariant traps so the input is kept.
#define CORVANE_FUZZ_TARGET(HarnessType)                                                    \
    namespace                                                                               \
    {                                                                                       \
    juce::ScopedJuceInitialiser_GUI* juceInit = nullptr;                                    \
    HarnessType* harness = nullptr;                                                         \
    }                                                                                       \
    extern "C" int LLVMFuzzerInitialize (int*, char***)                                     \
    {                                                                                       \
        juceInit = new juce::ScopedJuceInitialiser_GUI();                                   \
        harness = new HarnessType();                                                        \
        return 0;                                                                           \
    }                                                                                       \
    extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)                \
    {                                                                                       \
        if (! harness->run (data, size))                                                    \
            __builtin_trap();                                                               \
        return 0;                                                                           \
    }
