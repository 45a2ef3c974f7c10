#include "samples/Decode.h"

#include "samples/Analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace cv
{

namespace
{
constexpr double kMaxSeconds = 300.0; // longer files keep only their first five minutes
constexpr int kMaxChannels = 2;       // wider files keep their first two channels
constexpr int kChunkHeaderBytes = 8;  // a chunk's four-letter ID and its 32-bit size
// At most 2 GiB of float audio per sample, whatever the header's rate and length claim: five
// minutes of stereo at 768 kHz fit; a compressed file's header can claim any length, and its
// reader pads with silence what isn't there.
constexpr int64_t kMaxBufferSamples = (int64_t) 1 << 29;

// Frames to keep from a reader: its length, but no more than five minutes. -1 when that
// count can't be held in the record's 32-bit length.
int64_t cappedLength (const juce::AudioFormatReader& reader)
{
    const double capFrames = reader.sampleRate * kMaxSeconds;
    const int64_t cap = capFrames >= 9.0e18 ? std::numeric_limits<int64_t>::max() : (int64_t) capFrames;
    const int64_t frames = std::min ((int64_t) reader.lengthInSamples, cap);
    return frames > (int64_t) std::numeric_limits<int32_t>::max() ? -1 : frames;
}

int chunkId (const char* name) { return (int) juce::ByteOrder::littleEndianInt (name); }

// Where the audio bytes of a WAV or AIFF image begin: the chunks after the 12-byte file header
// are walked until the data chunk ("data", or "SSND" with its offset). -1 when there is none.
int64_t audioBytesStart (juce::InputStream& in, bool aiff)
{
    const int64_t total = in.getTotalLength();
    for (int64_t at = 12; at + kChunkHeaderBytes <= total;)
    {
        if (! in.setPosition (at))
            return -1;
        const int id = in.readInt();
        const auto size = (uint32_t) (aiff ? in.readIntBigEndian() : in.readInt());
        if (! aiff && id == chunkId ("data"))
            return at + kChunkHeaderBytes;
        if (aiff && id == chunkId ("SSND"))
            return at + kChunkHeaderBytes + 8 + (uint32_t) in.readIntBigEndian(); // offset, block size
        at += kChunkHeaderBytes + (int64_t) size + (size & 1);
    }
    return -1;
}

// The whole frames that the bytes of an uncompressed file actually hold. Its header may claim
// more (a cut-off copy, a recording that never finished, a hostile file asking for gigabytes);
// the reader would then pad with silence what isn't there. -1 for other formats, or when the
// image can't be measured.
int64_t framesPresent (juce::AudioFormatReader& reader)
{
    const auto& format = reader.getFormatName();
    const bool wav = format == "WAV file", aiff = format == "AIFF file";
    const int64_t bytesPerFrame = (int64_t) reader.numChannels * reader.bitsPerSample / 8;
    if ((! wav && ! aiff) || reader.input == nullptr || bytesPerFrame <= 0 || reader.input->getTotalLength() < 0)
        return -1;

    auto& in = *reader.input;
    const auto position = in.getPosition();
    const int64_t start = audioBytesStart (in, aiff);
    in.setPosition (position);
    return start < 0 ? -1 : std::max ((int64_t) in.getTotalLength() - start, (int64_t) 0) / bytesPerFrame;
}

std::shared_ptr<SampleData> decodeUnguarded (juce::AudioFormatReader& reader, const juce::String& name)
{
    if (reader.lengthInSamples < 1 || reader.numChannels == 0 || ! (reader.sampleRate > 0.0))
        return nullptr;

    const int channels = (int) std::min (reader.numChannels, (unsigned int) kMaxChannels);

    // Bounded before anything is allocated or analysed.
    int64_t frames = cappedLength (reader);
    if (frames < 0)
        return nullptr;
    frames = std::min (frames, kMaxBufferSamples / channels);
    if (const int64_t present = framesPresent (reader); present >= 0)
        frames = std::min (frames, present);
    if (frames < 1)
        return nullptr;

    std::shared_ptr<SampleData> sample;
    try
    {
        // A broken header can claim far more audio than memory holds; that is a failed load,
        // not a crash.
        sample = std::make_shared<SampleData>();
        sample->buffer.setSize (channels, (int) frames);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }

    sample->sampleRate = reader.sampleRate;
    sample->length = (int32_t) frames;

    // The reader's float read scales integer formats to full scale 1.0. A mono file stays one
    // channel: the engine plays it to both sides itself.
    if (frames > 0 && ! reader.read (sample->buffer.getArrayOfWritePointers(), channels, 0, (int) frames))
        return nullptr;

    for (int c = 0; c < channels; ++c)
    {
        float* data = sample->buffer.getWritePointer (c);
        for (int i = 0; i < (int) frames; ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f;
    }

    sample->name = name;
    sample->peak = frames > 0 ? sample->buffer.getMagnitude (0, (int) frames) : 0.0f;
    analyse (*sample);
    return sample;
}
} // namespace

std::shared_ptr<SampleData> decode (juce::AudioFormatReader& reader, const juce::String& name)
{
    // The loader thread must survive any file: whatever a codec or an allocation throws ends
    // as a failed load.
    try
    {
        return decodeUnguarded (reader, name);
    }
    catch (...)
    {
        return nullptr;
    }
}

std::shared_ptr<SampleData> decodeMemory (juce::AudioFormatManager& formats, const void* data, size_t size,
                                          const juce::String& name)
{
    if (data == nullptr || size == 0)
        return nullptr;

    try
    {
        auto stream = std::make_unique<juce::MemoryInputStream> (data, size, false);
        const auto start = stream->getPosition();

        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (
                formats.getKnownFormat (i)->createReaderFor (stream.get(), false));

            if (reader != nullptr)
            {
                // The reader owns the stream now. The first format that takes the data decides:
                // a file that it then fails to read is broken, not something to retry.
                stream.release();
                return decode (*reader, name);
            }

            stream->setPosition (start);
        }
    }
    catch (...)
    {
    }
    return nullptr;
}

void registerFormats (juce::AudioFormatManager& formats)
{
    // WAV, AIFF, FLAC, Ogg Vorbis, then MP3, plus whatever the platform decodes natively.
    formats.registerBasicFormats();
}

} // namespace cv
