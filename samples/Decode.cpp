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
// No real recording runs faster; a header claiming more is broken, and believing it would let
// a tiny file ask for gigabytes.
constexpr double kMaxSampleRate = 768000.0;

// Frames to keep from a reader: its length, but no more than five minutes. -1 when that
// count can't be held in the record's 32-bit length (only absurd header rates get there).
int64_t cappedLength (const juce::AudioFormatReader& reader)
{
    const double capFrames = reader.sampleRate * kMaxSeconds;
    const int64_t cap = capFrames >= 9.0e18 ? std::numeric_limits<int64_t>::max() : (int64_t) capFrames;
    const int64_t frames = std::min ((int64_t) reader.lengthInSamples, cap);
    return frames > (int64_t) std::numeric_limits<int32_t>::max() ? -1 : frames;
}

std::shared_ptr<SampleData> decodeUnguarded (juce::AudioFormatReader& reader, const juce::String& name)
{
    if (reader.lengthInSamples < 1 || reader.numChannels == 0 || ! (reader.sampleRate > 0.0)
        || reader.sampleRate > kMaxSampleRate)
        return nullptr;

    const int64_t frames = cappedLength (reader);
    if (frames < 0)
        return nullptr;

    const int channels = (int) std::min (reader.numChannels, (unsigned int) kMaxChannels);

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
