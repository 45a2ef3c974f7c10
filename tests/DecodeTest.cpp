#include "samples/Decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{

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
    juce::MemoryBlock block;
    auto* stream = new juce::MemoryOutputStream (block, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream, rate, (unsigned int) audio.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
    {
        delete stream;
        ADD_FAILURE() << "no " << format.getFormatName() << " writer";
        return {};
    }
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset(); // finishes the file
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

// A reader that makes its audio up: channel c of frame i holds value (c, i). It records the
// furthest frame it was asked for and can be told to fail its reads.
struct SyntheticReader : juce::AudioFormatReader
{
    std::function<float (int, int64_t)> value = [] (int, int64_t) { return 0.0f; };
    bool failReads = false;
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
        if (failReads)
            return false;
        for (int c = 0; c < numDest; ++c)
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

    // Header and no audio at all: nothing to play.
    EXPECT_EQ (decodeBlock (PcmImage { 8000, 1, 0, 100000, false }.wav()), nullptr);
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
        // Beyond what the record's 32-bit frame count holds: refused before allocating.
        { "five minutes at 1 GHz", 1.0e9, 2, (int64_t) 1 << 40 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SyntheticReader reader (c.rate, c.channels, c.frames);
        EXPECT_EQ (cv::decode (reader, "x"), nullptr);
    }
}

TEST (Decode, AHeaderCanAskForNoMoreThanTwoGigabytes)
{
    // A compressed file's header can claim any length, and a rate is only a number: five
    // minutes at 7 MHz is two billion frames. At most 2^29 floats are read (2 GiB), the first
    // frames of the file, as with any long file. The read fails here, so nothing is analysed.
    for (const unsigned int channels : { 1u, 2u, 6u })
    {
        SyntheticReader reader (7.0e6, channels, (int64_t) 1 << 31);
        reader.failReads = true;
        EXPECT_EQ (cv::decode (reader, "x"), nullptr);
        EXPECT_EQ (reader.furthestFrame, ((int64_t) 1 << 29) / std::min (channels, 2u)) << channels;
    }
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
    const auto lame = juce::File ("/usr/bin/lame");
    if (! lame.existsAsFile())
        GTEST_SKIP() << "the lame encoder (Debian package lame) is not installed";

    constexpr double rate = 44100.0;
    constexpr int frames = 44100;
    const auto audio = toneBuffer (2, frames, rate);
    juce::WavAudioFormat wav;
    const auto wavImage = encode (wav, audio, rate, 16);

    juce::TemporaryFile wavFile (".wav"), mp3File (".mp3");
    ASSERT_TRUE (wavFile.getFile().replaceWithData (wavImage.getData(), wavImage.getSize()));

    juce::ChildProcess encoder;
    ASSERT_TRUE (encoder.start (juce::StringArray { lame.getFullPathName(), "--quiet", "-b", "128",
                                                    wavFile.getFile().getFullPathName(),
                                                    mp3File.getFile().getFullPathName() }));
    ASSERT_TRUE (encoder.waitForProcessToFinish (30000));
    ASSERT_EQ (encoder.getExitCode(), 0u);

    juce::MemoryBlock mp3;
    ASSERT_TRUE (mp3File.getFile().loadFileAsData (mp3));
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

} // namespace
