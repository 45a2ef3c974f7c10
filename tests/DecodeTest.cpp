#include "samples/Decode.h"
#include "tools/LyingFiles.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{

using cv::lying::lameEncode;
using cv::lying::withClaimedFlacFrames;
using cv::lying::withClaimedOggFrames;

// Signal used by the round trips: a 220 Hz tone at half scale, a different phase per channel.
float tone (int channel, int frame, double rate)
{
    return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * frame / rate + channel);
}

juce::AudioBuffer<float> toneBuffer (int channels, int frames, double rate)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, tone (c, i, rate));
    return audio;
}

// A complete file image written by one of JUCE's writers.
juce::MemoryBlock encode (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate, int bits,
                          int quality = 0)
{
    auto block = cv::lying::encodeImage (format, audio, rate, bits, quality);
    if (block.isEmpty())
        ADD_FAILURE() << "no " << format.getFormatName() << " writer";
    return block;
}

// A 32-bit float WAV built byte by byte, so that NaN and infinity reach the file untouched.
juce::MemoryBlock floatWav (int channels, int rate, const std::vector<float>& interleaved)
{
    const int dataBytes = (int) interleaved.size() * 4;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3); // IEEE float
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt (rate * channels * 4);
    out.writeShort ((short) (channels * 4));
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    for (float v : interleaved)
        out.writeFloat (v);
    return out.getMemoryBlock();
}

// A 16-bit PCM file image built byte by byte, holding `frames` frames of a ramp (frame i of
// channel c is (i * 7 + c * 1000) mod 30000 - 15000) but whose header may claim more.
struct PcmImage
{
    int rate = 8000;
    int channels = 1;
    int frames = 1000;
    int64_t claimedFrames = -1; // -1: what it holds
    bool chunkBeforeData = false;
    bool withoutData = false; // no data chunk at all

    static int16_t valueAt (int frame, int channel) { return (int16_t) ((frame * 7 + channel * 1000) % 30000 - 15000); }

    juce::MemoryBlock wav() const
    {
        const int64_t claimed = claimedFrames < 0 ? frames : claimedFrames;
        const auto dataBytes = (uint32_t) std::min<int64_t> (claimed * channels * 2, 0xFFFFFFF0);
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt ((int) std::min<int64_t> ((int64_t) dataBytes + 36 + (chunkBeforeData ? 20 : 0), 0xFFFFFFFF));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort ((short) channels);
        out.writeInt (rate);
        out.writeInt ((int) (uint32_t) ((int64_t) rate * channels * 2)); // 32 bits: wraps at GHz rates
        out.writeShort ((short) (channels * 2));
        out.writeShort (16);
        if (chunkBeforeData)
        {
            out.write ("LIST", 4);
            out.writeInt (12);
            out.write ("INFOISFT\0\0\0\0", 12);
        }
        if (withoutData)
            return out.getMemoryBlock();
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                out.writeShort (valueAt (i, c));
        return out.getMemoryBlock();
    }

    juce::MemoryBlock aiff() const
    {
        const int64_t claimed = claimedFrames < 0 ? frames : claimedFrames;
        const auto dataBytes = (uint32_t) std::min<int64_t> (claimed * channels * 2, 0x7FFFFF00); // FORM's size is signed
        juce::MemoryOutputStream out;
        out.write ("FORM", 4);
        out.writeIntBigEndian ((int) dataBytes + 46);
        out.write ("AIFFCOMM", 8);
        out.writeIntBigEndian (18);
        out.writeShortBigEndian ((short) channels);
        out.writeIntBigEndian ((int) std::min<int64_t> (claimed, 0x7FFFFFFF));
        out.writeShortBigEndian (16);
        // The rate as an 80-bit extended float: exponent, then the mantissa with its integer bit.
        int exponent = 0;
        while ((rate >> (exponent + 1)) != 0)
            ++exponent;
        out.writeShortBigEndian ((short) (16383 + exponent));
        out.writeInt64BigEndian ((juce::int64) ((uint64_t) rate << (63 - exponent)));
        if (withoutData)
            return out.getMemoryBlock();
        out.write ("SSND", 4);
        out.writeIntBigEndian ((int) dataBytes + 8);
        out.writeIntBigEndian (0); // offset
        out.writeIntBigEndian (0); // block size
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                out.writeShortBigEndian (valueAt (i, c));
        return out.getMemoryBlock();
    }
};

std::shared_ptr<cv::SampleData> decodeBlock (const juce::MemoryBlock& block, const juce::String& name = "clip")
{
    juce::AudioFormatManager formats;
    cv::registerFormats (formats);
    return cv::decodeMemory (formats, block.getData(), block.getSize(), name);
}

// A reader that makes its audio up: channel c of frame i holds value (c, i), or whatever the
// memory held when there is no value. It records the furthest frame it was asked for and can be
// told to fail its reads, or those that reach a given frame.
struct SyntheticReader : juce::AudioFormatReader
{
    std::function<float (int, int64_t)> value = [] (int, int64_t) { return 0.0f; };
    bool failReads = false;
    int64_t failFrom = std::numeric_limits<int64_t>::max();
    int64_t furthestFrame = 0;

    SyntheticReader (double rate, unsigned int channels, int64_t frames) : juce::AudioFormatReader (nullptr, "Synthetic")
    {
        sampleRate = rate;
        numChannels = channels;
        lengthInSamples = frames;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int destOffset, juce::int64 start, int num) override
    {
        furthestFrame = std::max (furthestFrame, (int64_t) (start + num));
        if (failReads || start + num > failFrom)
            return false;
        for (int c = 0; c < numDest && value != nullptr; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < num; ++i)
                    reinterpret_cast<float*> (dest[c])[destOffset + i] = value (c, start + i);
        return true;
    }
};

// A stand-in codec for checking the order in which decodeMemory tries formats. It reads the
// first byte of the stream (so a rejection leaves the stream moved) and accepts or not.
struct ProbeFormat : juce::AudioFormat
{
    enum Behaviour { rejects, acceptsButFailsReads, accepts };

    Behaviour behaviour;
    int tries = 0;
    int firstByteSeen = -1;

    explicit ProbeFormat (Behaviour b) : juce::AudioFormat ("Probe", ".probe"), behaviour (b) {}

    juce::Array<int> getPossibleSampleRates() override { return { 44100 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        ++tries;
        firstByteSeen = (uint8_t) stream->readByte();
        if (behaviour == rejects)
        {
            if (deleteStreamIfOpeningFails)
                delete stream;
            return nullptr;
        }
        auto* reader = new SyntheticReader (44100.0, 1, 4410);
        reader->input = stream;
        reader->failReads = behaviour == acceptsButFailsReads;
        return reader;
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};

TEST (Decode, KeepsTheFirstTwoChannelsOfAWiderFile)
{
    constexpr int frames = 4410;
    juce::AudioBuffer<float> audio (6, frames);
    for (int c = 0; c < 6; ++c)
        juce::FloatVectorOperations::fill (audio.getWritePointer (c), (float) (c + 1) / 8.0f, frames);

    juce::WavAudioFormat wav;
    const auto sample = decodeBlock (encode (wav, audio, 48000.0, 24), "six");
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->buffer.getNumChannels(), 2);
    EXPECT_EQ (sample->length, frames);
    EXPECT_EQ (sample->buffer.getNumSamples(), frames);
    EXPECT_EQ (sample->sampleRate, 48000.0);
    EXPECT_EQ (sample->name, "six");
    for (int i : { 0, frames / 2, frames - 1 })
    {
        EXPECT_FLOAT_EQ (sample->buffer.getSample (0, i), 0.125f);
        EXPECT_FLOAT_EQ (sample->buffer.getSample (1, i), 0.25f);
    }
    EXPECT_FLOAT_EQ (sample->peak, 0.25f);
}

TEST (Decode, MonoStaysOneChannel)
{
    juce::WavAudioFormat wav;
    const auto audio = toneBuffer (1, 22050, 44100.0);
    const auto sample = decodeBlock (encode (wav, audio, 44100.0, 16));
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->buffer.getNumChannels(), 1);
    EXPECT_EQ (sample->length, 22050);
    EXPECT_NEAR (sample->peak, 0.5f, 0.001f);
    EXPECT_NEAR (sample->buffer.getSample (0, 1000), tone (0, 1000, 44100.0), 0.0001f);
}

TEST (Decode, NonFiniteFloatSamplesBecomeZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> interleaved (2 * 3000, 0.25f);
    interleaved[0] = nan;
    interleaved[11] = inf;
    interleaved[2000] = -inf;
    interleaved[5999] = nan;
    interleaved[100] = -0.75f;

    const auto sample = decodeBlock (floatWav (2, 44100, interleaved));
    ASSERT_NE (sample, nullptr);
    ASSERT_EQ (sample->length, 3000);
    EXPECT_EQ (sample->buffer.getSample (0, 0), 0.0f);
    EXPECT_EQ (sample->buffer.getSample (1, 5), 0.0f);
    EXPECT_EQ (sample->buffer.getSample (0, 1000), 0.0f);
    EXPECT_EQ (sample->buffer.getSample (1, 2999), 0.0f);
    EXPECT_EQ (sample->buffer.getSample (1, 0), 0.25f);
    EXPECT_EQ (sample->buffer.getSample (0, 50), -0.75f);
    EXPECT_EQ (sample->peak, 0.75f);
}

TEST (Decode, SilenceHasNoPeakAndNoHitsButATempo)
{
    juce::AudioBuffer<float> audio (2, 4 * 44100);
    audio.clear();
    juce::WavAudioFormat wav;
    const auto sample = decodeBlock (encode (wav, audio, 44100.0, 16));
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->peak, 0.0f);
    EXPECT_TRUE (sample->hits.empty());
    EXPECT_DOUBLE_EQ (sample->bpm, 120.0);
}

TEST (Decode, CutsLongFilesToFiveMinutes)
{
    // Ten minutes at 44.1 kHz, made up on the fly rather than stored.
    SyntheticReader reader (44100.0, 1, 600 * 44100);
    reader.value = [] (int, int64_t frame) { return frame == 300 * 44100 - 1 ? 0.5f : 0.0f; };

    const auto sample = cv::decode (reader, "long");
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->length, 13230000);
    EXPECT_EQ (sample->buffer.getNumSamples(), 13230000);
    EXPECT_EQ (reader.furthestFrame, 13230000);
    EXPECT_EQ (sample->buffer.getSample (0, 13230000 - 1), 0.5f);
    EXPECT_DOUBLE_EQ (sample->bpm, 102.4);
}

TEST (Decode, UncompressedFilesKeepOnlyTheFramesTheyHold)
{
    // Headers that claim far more audio than the bytes hold: a cut-off copy, a recording that
    // never finished, or a hostile file asking for gigabytes. Only the frames present count.
    struct Case
    {
        const char* what;
        PcmImage image;
        bool aiff;
    };
    const Case cases[] = {
        { "WAV claiming 4 GB", { 8000, 1, 1000, (int64_t) 1 << 31, false }, false },
        { "stereo WAV claiming twice its frames", { 44100, 2, 3000, 6000, false }, false },
        { "WAV with a chunk before its data", { 8000, 1, 1000, (int64_t) 1 << 30, true }, false },
        { "AIFF claiming 2^31 frames", { 8000, 1, 1000, 0x7FFFFFFF, false }, true },
        { "stereo AIFF claiming twice its frames", { 22050, 2, 3000, 6000, false }, true },
        // A rate is not an allocation: files at rates beyond audio hardware are still files.
        { "WAV at 1 MHz", { 1000000, 1, 5000, -1, false }, false },
        { "AIFF at 2.8224 MHz", { 2822400, 2, 5000, -1, false }, true },
        { "WAV at 4 GHz", { (int) 0x7FFFFFFF, 1, 500, -1, false }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto sample = decodeBlock (c.aiff ? c.image.aiff() : c.image.wav());
        if (sample == nullptr)
        {
            ADD_FAILURE() << "not decoded";
            continue;
        }
        EXPECT_EQ (sample->sampleRate, (double) c.image.rate);
        EXPECT_EQ (sample->length, c.image.frames);
        EXPECT_EQ (sample->buffer.getNumChannels(), c.image.channels);
        if (sample->buffer.getNumSamples() != c.image.frames || sample->buffer.getNumChannels() != c.image.channels)
            continue;
        for (int ch = 0; ch < c.image.channels; ++ch)
            for (int i = 0; i < c.image.frames; i += 97)
                EXPECT_EQ (sample->buffer.getSample (ch, i), PcmImage::valueAt (i, ch) / 32768.0f) << i;
    }

    // Header and no audio at all: nothing to play. Without a data chunk, whatever the header
    // claims, there is nothing to read either (the reader would pad every frame it claims).
    EXPECT_EQ (decodeBlock (PcmImage { 8000, 1, 0, 100000, false }.wav()), nullptr);
    EXPECT_EQ (decodeBlock (PcmImage { 44100, 2, 0, 0x7FFFFFFF, false, true }.aiff()), nullptr);
    EXPECT_EQ (decodeBlock (PcmImage { 44100, 2, 0, 0x7FFFFFFF, false, true }.wav()), nullptr);

    // A depth of less than a byte: a frame of no bytes, which the reader cannot step through.
    for (const bool aiff : { false, true })
    {
        auto image = aiff ? PcmImage { 8000, 1, 1000 }.aiff() : PcmImage { 8000, 1, 1000 }.wav();
        auto* b = static_cast<uint8_t*> (image.getData());
        if (aiff)
            b[27] = 4; // COMM's sample size, big-endian, after channels (2) and frames (4)
        else
            b[34] = 4; // fmt's bits per sample
        EXPECT_EQ (decodeBlock (image), nullptr) << (aiff ? "AIFF" : "WAV");
    }
}

TEST (Decode, RejectsReadersWithoutAudio)
{
    struct Case
    {
        const char* what;
        double rate;
        unsigned int channels;
        int64_t frames;
    };
    const Case cases[] = {
        { "zero rate", 0.0, 2, 44100 },
        { "negative rate", -44100.0, 2, 44100 },
        { "NaN rate", std::numeric_limits<double>::quiet_NaN(), 2, 44100 },
        { "no channels", 44100.0, 0, 44100 },
        { "no frames", 44100.0, 2, 0 },
        { "negative length", 44100.0, 2, -5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SyntheticReader reader (c.rate, c.channels, c.frames);
        EXPECT_EQ (cv::decode (reader, "x"), nullptr);
    }
}

TEST (Decode, TheSmallestReadersStillDecode)
{
    struct Case
    {
        const char* what;
        double rate;
        unsigned int channels;
        int64_t frames;
    };
    const Case cases[] = {
        { "one frame", 44100.0, 2, 1 },
        { "a rate of 1 Hz", 1.0, 1, 10 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SyntheticReader reader (c.rate, c.channels, c.frames);
        reader.value = [] (int, int64_t) { return 0.25f; };
        const auto sample = cv::decode (reader, "x");
        ASSERT_NE (sample, nullptr);
        EXPECT_EQ (sample->length, c.frames);
        EXPECT_EQ (sample->sampleRate, c.rate);
        EXPECT_EQ (sample->buffer.getNumChannels(), (int) c.channels);
        EXPECT_EQ (sample->peak, 0.25f);
    }
}

TEST (Decode, NoHeaderRaisesTheCeiling)
{
    // A rate and a length are only numbers in a header. Whatever they claim, at most five
    // minutes of stereo at 192 kHz are read: 115.2 million samples, the first frames of the file.
    // The reads fail at the very last frame, so the memory is never touched or analysed.
    struct Case
    {
        const char* what;
        double rate;
        unsigned int channels;
        int64_t expectedFrames;
    };
    const Case cases[] = {
        { "mono at 7 MHz", 7.0e6, 1, 115200000 },
        { "stereo at 7 MHz", 7.0e6, 2, 57600000 },
        { "six channels at 7 MHz keep two", 7.0e6, 6, 57600000 },
        { "stereo at 1 GHz", 1.0e9, 2, 57600000 },
        { "stereo at 384 kHz", 384000.0, 2, 57600000 },
        { "stereo at 192 kHz: five minutes", 192000.0, 2, 57600000 },
        { "mono at 192 kHz: five minutes", 192000.0, 1, 57600000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SyntheticReader reader (c.rate, c.channels, (int64_t) 1 << 40);
        reader.value = nullptr;
        reader.failFrom = c.expectedFrames - 1;
        EXPECT_EQ (cv::decode (reader, "x"), nullptr);
        EXPECT_EQ (reader.furthestFrame, c.expectedFrames);
    }
}

TEST (Decode, ACancelledDecodeStopsWithinOneBlock)
{
    // A load that is replaced while it decodes stops at its next block (65,536 frames) and gives
    // nothing.
    constexpr int64_t cancelAt = 100000;
    SyntheticReader reader (44100.0, 2, 300 * 44100);
    reader.value = nullptr;
    const auto sample = cv::decode (reader, "x", [&reader] { return reader.furthestFrame >= cancelAt; });
    EXPECT_EQ (sample, nullptr);
    EXPECT_GE (reader.furthestFrame, cancelAt);
    EXPECT_LT (reader.furthestFrame, cancelAt + 65536);

    // Untouched, the same reader gives the whole file.
    SyntheticReader whole (44100.0, 1, 3 * 44100);
    const auto full = cv::decode (whole, "x", [] { return false; });
    ASSERT_NE (full, nullptr);
    EXPECT_EQ (full->length, 3 * 44100);
}

TEST (Decode, FailedReadGivesNull)
{
    SyntheticReader reader (44100.0, 2, 44100);
    reader.failReads = true;
    EXPECT_EQ (cv::decode (reader, "x"), nullptr);
}

TEST (DecodeMemory, NoBytesTriesNoFormat)
{
    juce::AudioFormatManager formats;
    auto* probe = new ProbeFormat (ProbeFormat::accepts);
    formats.registerFormat (probe, true);
    const char byte = 'x';

    EXPECT_EQ (cv::decodeMemory (formats, nullptr, 16, "x"), nullptr);
    EXPECT_EQ (cv::decodeMemory (formats, &byte, 0, "x"), nullptr);
    EXPECT_EQ (probe->tries, 0);
}

TEST (DecodeMemory, FirstAcceptingFormatDecidesEvenWhenItFails)
{
    const char bytes[] = "QRSTUVWX";

    {
        juce::AudioFormatManager formats;
        auto* failing = new ProbeFormat (ProbeFormat::acceptsButFailsReads);
        auto* working = new ProbeFormat (ProbeFormat::accepts);
        formats.registerFormat (failing, true);
        formats.registerFormat (working, false);
        EXPECT_EQ (cv::decodeMemory (formats, bytes, sizeof (bytes), "x"), nullptr);
        EXPECT_EQ (failing->tries, 1);
        EXPECT_EQ (working->tries, 0);
    }
    {
        // A format that turns the data down hands the next one the stream from its start.
        juce::AudioFormatManager formats;
        auto* rejecting = new ProbeFormat (ProbeFormat::rejects);
        auto* working = new ProbeFormat (ProbeFormat::accepts);
        formats.registerFormat (rejecting, true);
        formats.registerFormat (working, false);
        const auto sample = cv::decodeMemory (formats, bytes, sizeof (bytes), "probe");
        ASSERT_NE (sample, nullptr);
        EXPECT_EQ (sample->length, 4410);
        EXPECT_EQ (sample->name, "probe");
        EXPECT_EQ (rejecting->tries, 1);
        EXPECT_EQ (working->firstByteSeen, 'Q');
    }
    {
        juce::AudioFormatManager formats;
        formats.registerFormat (new ProbeFormat (ProbeFormat::rejects), true);
        EXPECT_EQ (cv::decodeMemory (formats, bytes, sizeof (bytes), "x"), nullptr);
    }
}

TEST (DecodeMemory, UnknownBytesGiveNull)
{
    juce::MemoryBlock junk (5000);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = (char) (i * 7 + 3);
    EXPECT_EQ (decodeBlock (junk), nullptr);
}

TEST (DecodeMemory, FormatsAreTriedInTheirOrder)
{
    juce::AudioFormatManager formats;
    cv::registerFormats (formats);
    juce::StringArray names;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        names.add (formats.getKnownFormat (i)->getFormatName());
    ASSERT_GE (names.size(), 5);
    EXPECT_EQ (names[0], "WAV file");
    EXPECT_EQ (names[1], "AIFF file");
    EXPECT_EQ (names[2], "FLAC file");
    EXPECT_EQ (names[3], "Ogg-Vorbis file");
    EXPECT_EQ (names[4], "MP3 file");
}

TEST (DecodeMemory, FlacRoundTripIsExact)
{
    constexpr double rate = 48000.0;
    const auto audio = toneBuffer (2, 24000, rate);
    juce::FlacAudioFormat flac;
    const auto sample = decodeBlock (encode (flac, audio, rate, 24));
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->sampleRate, rate);
    EXPECT_EQ (sample->length, 24000);
    ASSERT_EQ (sample->buffer.getNumChannels(), 2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 24000; i += 997)
            EXPECT_NEAR (sample->buffer.getSample (c, i), audio.getSample (c, i), 1.0e-6f);
}

// A FLAC frame that fails its check comes from the library as silence after the error. The
// audio ends before that frame: what came before is kept as it was, and no silent gap stands
// where the broken frame was.
TEST (DecodeMemory, AFlacFrameThatFailsItsCheckEndsTheAudio)
{
    constexpr double rate = 44100.0;
    constexpr int frames = 44100;
    const auto audio = toneBuffer (2, frames, rate);
    juce::FlacAudioFormat flac;
    auto image = encode (flac, audio, rate, 24);
    ASSERT_GT (image.getSize(), 1000u);
    // A byte well inside the stream's frames: the frame holding it fails its checksum.
    auto* bytes = static_cast<uint8_t*> (image.getData());
    bytes[image.getSize() * 3 / 5] ^= 0x5A;

    const auto sample = decodeBlock (image);
    ASSERT_NE (sample, nullptr);
    EXPECT_GT (sample->length, 0);
    EXPECT_LT (sample->length, frames);
    int differing = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < (int) sample->length; ++i)
            differing += std::abs (sample->buffer.getSample (c, i) - audio.getSample (c, i)) > 1.0e-6f ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

TEST (DecodeMemory, OggRoundTripKeepsLengthAndLevel)
{
    constexpr double rate = 44100.0;
    const auto audio = toneBuffer (2, 44100, rate);
    juce::OggVorbisAudioFormat ogg;
    const auto sample = decodeBlock (encode (ogg, audio, rate, 32, 5));
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->sampleRate, rate);
    EXPECT_EQ (sample->length, 44100);
    EXPECT_EQ (sample->buffer.getNumChannels(), 2);
    EXPECT_NEAR (sample->peak, 0.5f, 0.05f);
    EXPECT_NEAR (sample->buffer.getRMSLevel (0, 0, 44100), audio.getRMSLevel (0, 0, 44100), 0.02f);
}

TEST (DecodeMemory, Mp3MadeByLameDecodes)
{
    constexpr double rate = 44100.0;
    constexpr int frames = 44100;
    const auto audio = toneBuffer (2, frames, rate);
    const auto mp3 = lameEncode (audio, rate, { "-b", "128" });
    if (mp3.isEmpty())
        GTEST_SKIP() << "the lame encoder (Debian package lame) is not installed";

    const auto sample = decodeBlock (mp3);
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->sampleRate, rate);
    EXPECT_EQ (sample->buffer.getNumChannels(), 2);
    // The codec adds its own delay and padding of a few 1152-frame packets.
    EXPECT_GE (sample->length, frames);
    EXPECT_LE (sample->length, frames + 4 * 1152);
    EXPECT_NEAR (sample->peak, 0.5f, 0.1f);
    EXPECT_GT (sample->buffer.getRMSLevel (0, 0, sample->length), 0.2f);
}

//==============================================================================
// Compressed files whose headers claim more audio than their streams hold.

// The frames libvorbisfile decodes from an Ogg image, asked for directly.
int64_t vorbisFramesDecoded (const juce::MemoryBlock& image)
{
    juce::MemoryInputStream in (image, false);
    ov_callbacks callbacks {
        [] (void* buffer, size_t size, size_t count, void* source) -> size_t
        { return (size_t) static_cast<juce::InputStream*> (source)->read (buffer, (int) (size * count)) / size; },
        [] (void* source, ogg_int64_t offset, int whence) -> int
        {
            auto* stream = static_cast<juce::InputStream*> (source);
            const auto base = whence == SEEK_CUR ? stream->getPosition() : whence == SEEK_END ? stream->getTotalLength() : 0;
            return stream->setPosition (base + offset) ? 0 : -1;
        },
        nullptr,
        [] (void* source) -> long { return (long) static_cast<juce::InputStream*> (source)->getPosition(); }
    };
    OggVorbis_File file;
    if (ov_open_callbacks (&in, &file, nullptr, 0, callbacks) != 0)
        return -1;
    int64_t frames = 0;
    for (;;)
    {
        float** pcm = nullptr;
        int link = 0;
        const long got = ov_read_float (&file, &pcm, 4096, &link);
        if (got == OV_HOLE)
            continue;
        if (got <= 0)
            break;
        frames += got;
    }
    ov_clear (&file);
    return frames;
}

// The samples in the audio frames of an MPEG layer III stream as lame writes it: frames back to
// back from the first sync word, the first of them a "Xing" or "Info" tag frame when there is
// one, which holds no audio.
int64_t mp3AudioSamples (const juce::MemoryBlock& image)
{
    static const int kbps1[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static const int kbps2[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
    static const int rates1[] = { 44100, 48000, 32000 };
    const auto* b = static_cast<const uint8_t*> (image.getData());
    const size_t size = image.getSize();
    int64_t samples = 0;
    for (size_t at = 0; at + 40 <= size && b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0;)
    {
        const bool mpeg1 = (b[at + 1] & 0x18) == 0x18, mpeg25 = (b[at + 1] & 0x18) == 0;
        const int bitrate = (mpeg1 ? kbps1 : kbps2)[b[at + 2] >> 4];
        const int rate = rates1[(b[at + 2] >> 2) & 3] >> (mpeg1 ? 0 : mpeg25 ? 2 : 1);
        const int frameBytes = (mpeg1 ? 144000 : 72000) * bitrate / rate + ((b[at + 2] >> 1) & 1);
        const bool mono = (b[at + 3] >> 6) == 3;
        const size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const bool tag = at == 0
                         && (std::memcmp (b + 4 + sideInfo, "Xing", 4) == 0 || std::memcmp (b + 4 + sideInfo, "Info", 4) == 0);
        if (! tag)
            samples += mpeg1 ? 1152 : 576;
        if (frameBytes <= 0)
            break;
        at += (size_t) frameBytes;
    }
    return samples;
}

// The length a format's own reader announces for an image; -1 when it opens none.
int64_t claimedLength (juce::AudioFormat& format, const juce::MemoryBlock& image)
{
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (image, false), true));
    return reader != nullptr ? (int64_t) reader->lengthInSamples : -1;
}

TEST (Decode, AnMp3CodedInIntensityStereoIsNotRead)
{
    // JUCE's MP3 decoder can write past its buffers on an intensity-stereo frame with crafted
    // side information: such files are refused, and a joint-stereo file without the mode
    // (what every encoder of today writes) still plays.
    const auto tone = toneBuffer (2, 44100, 44100.0);
    auto mp3 = lameEncode (tone, 44100.0, { "-b", "128", "-m", "j", "-t" });
    if (mp3.isEmpty())
        GTEST_SKIP() << "the lame encoder (Debian package lame) is not installed";
    ASSERT_NE (decodeBlock (mp3), nullptr);

    // The same frames, each header marked as intensity stereo (mode extension bit 0).
    auto* b = static_cast<uint8_t*> (mp3.getData());
    int marked = 0;
    for (size_t at = 0; at + 4 <= mp3.getSize() && b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0;)
    {
        static const int kbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
        const int frameBytes = 144000 * kbps[b[at + 2] >> 4] / 44100 + ((b[at + 2] >> 1) & 1);
        b[at + 3] = (uint8_t) ((b[at + 3] & 0x0F) | 0x40 | 0x10); // joint stereo, intensity on
        ++marked;
        at += (size_t) std::max (frameBytes, 1);
    }
    ASSERT_GT (marked, 30);
    EXPECT_EQ (decodeBlock (mp3), nullptr);
}

TEST (Decode, CompressedHeadersThatClaimMoreLoadWhatTheStreamHolds)
{
    constexpr double rate = 44100.0;
    constexpr int frames = 44100;
    const auto tone = toneBuffer (2, frames, rate);
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const auto flacImage = encode (flac, tone, rate, 24);
    constexpr int64_t tenHours = (int64_t) 10 * 3600 * 44100;
    // Long enough for several pages: the stream's start is worked out from its first one.
    const auto oggClaimingHours = withClaimedOggFrames (encode (ogg, toneBuffer (2, 5 * frames, rate), rate, 32, 5), tenHours);

    // The lies are what JUCE's own readers take for the length.
    EXPECT_EQ (claimedLength (ogg, oggClaimingHours), tenHours);
    EXPECT_EQ (claimedLength (flac, withClaimedFlacFrames (flacImage, tenHours)), tenHours);

    struct Case
    {
        const char* what;
        juce::MemoryBlock image;
        int64_t expectedFrames;
    };
    std::vector<Case> cases = {
        { "FLAC claiming ten hours", withClaimedFlacFrames (flacImage, tenHours), frames },
        { "FLAC claiming nine days", withClaimedFlacFrames (flacImage, (uint64_t) 1 << 35), frames },
        { "FLAC that gives no length", withClaimedFlacFrames (flacImage, 0), frames },
        // The header's end is trusted when the stream holds more.
        { "FLAC claiming less than it holds", withClaimedFlacFrames (flacImage, 20000), 20000 },
        { "Ogg whose last page claims ten hours", oggClaimingHours, vorbisFramesDecoded (oggClaimingHours) },
    };

    // Variable bit rate without a tag: the length is guessed from the first frame, a quiet
    // and small one, and the file's size. And a file followed by 20 kB of zeros.
    juce::AudioBuffer<float> quietThenLoud (2, 3 * frames);
    quietThenLoud.clear();
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = frames; i < 3 * frames; ++i)
            quietThenLoud.setSample (c, i, 0.8f * (random.nextFloat() * 2.0f - 1.0f));
    if (auto vbr = lameEncode (quietThenLoud, rate, { "-V", "0", "-t" }); ! vbr.isEmpty())
    {
        cases.push_back ({ "VBR MP3 without a tag", vbr, mp3AudioSamples (vbr) });
        auto padded = lameEncode (tone, rate, { "-b", "128", "-t" });
        const auto audioSamples = mp3AudioSamples (padded);
        padded.append (juce::MemoryBlock (20000, true).getData(), 20000);
        cases.push_back ({ "MP3 followed by zeros", padded, audioSamples });
        // MPEG-2 at 22.05 kHz: 576 samples a frame.
        auto low = lameEncode (toneBuffer (2, 33333, 22050.0), 22050.0, { "-b", "64", "-t" });
        const auto lowSamples = mp3AudioSamples (low);
        low.append (juce::MemoryBlock (20000, true).getData(), 20000);
        cases.push_back ({ "MPEG-2 MP3 followed by zeros", low, lowSamples });

        // The first case is one whose header's guess overshoots.
        juce::MP3AudioFormat mp3;
        EXPECT_GT (claimedLength (mp3, vbr), 2 * mp3AudioSamples (vbr));
        EXPECT_GT (claimedLength (mp3, padded), audioSamples);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_GT (c.expectedFrames, 0);
        const auto sample = decodeBlock (c.image);
        if (sample == nullptr)
        {
            ADD_FAILURE() << "not decoded";
            continue;
        }
        EXPECT_EQ (sample->length, c.expectedFrames);
        EXPECT_EQ (sample->buffer.getNumSamples(), c.expectedFrames);
        EXPECT_EQ (sample->buffer.getNumChannels(), 2);
    }
}

TEST (Decode, CompressedFilesDecodeToJucesOwnSamples)
{
    // The readers that find the stream's end give the samples JUCE's own readers give, bit for
    // bit: a state saved with an embedded FLAC copy plays exactly as before.
    constexpr double rate = 48000.0;
    const auto tone = toneBuffer (2, 30000, rate);
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::MP3AudioFormat mp3;
    struct Case
    {
        const char* what;
        juce::AudioFormat& format;
        juce::MemoryBlock image;
    };
    std::vector<Case> cases = {
        { "16-bit FLAC", flac, encode (flac, tone, rate, 16) },
        { "24-bit FLAC", flac, encode (flac, tone, rate, 24) },
        { "mono FLAC", flac, encode (flac, toneBuffer (1, 30000, rate), rate, 24) },
        { "Ogg Vorbis", ogg, encode (ogg, tone, rate, 32, 5) },
    };
    if (auto image = lameEncode (tone, rate, { "-b", "192" }); ! image.isEmpty())
        cases.push_back ({ "MP3", mp3, image });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto sample = decodeBlock (c.image);
        ASSERT_NE (sample, nullptr);
        std::unique_ptr<juce::AudioFormatReader> reference (
            c.format.createReaderFor (new juce::MemoryInputStream (c.image, false), true));
        ASSERT_NE (reference, nullptr);
        const int channels = sample->buffer.getNumChannels();
        juce::AudioBuffer<float> expected (channels, sample->length);
        ASSERT_TRUE (reference->read (expected.getArrayOfWritePointers(), channels, 0, sample->length));
        int differences = 0;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < sample->length; ++i)
                differences += std::memcmp (expected.getReadPointer (ch) + i, sample->buffer.getReadPointer (ch) + i, 4) != 0;
        EXPECT_EQ (differences, 0);
    }
}

} // namespace
