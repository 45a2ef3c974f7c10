#include "samples/Decode.h"

#include "samples/Analysis.h"
#include "samples/StreamReaders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace cv
{

namespace
{
constexpr double kMaxSeconds = 300.0; // longer files keep only their first five minutes
constexpr int kMaxChannels = 2;       // wider files keep their first two channels
constexpr int kChunkHeaderBytes = 8;  // a chunk's four-letter ID and its 32-bit size
// Whatever a header claims of its rate, length or channels, a sample holds no more than five
// minutes of stereo at 192 kHz: 115.2 million floats, 461 MB.
constexpr int64_t kMaxDecodedSamples = (int64_t) 300 * 192000 * 2;
// Frames read at a time: a cancelled load stops within one block, and audio whose length only
// the stream knows grows by at most one block past what arrived.
constexpr int kBlockFrames = 1 << 16;

// Frames to read at most: the header's length, the first five minutes and the ceiling.
int64_t framesWanted (const juce::AudioFormatReader& reader, int channels)
{
    const double fiveMinutes = reader.sampleRate * kMaxSeconds;
    const int64_t ceiling = kMaxDecodedSamples / channels;
    const int64_t byTime = fiveMinutes >= (double) ceiling ? ceiling : (int64_t) fiveMinutes;
    return std::min ({ (int64_t) reader.lengthInSamples, byTime, ceiling });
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
// the reader would then pad with silence what isn't there. A file without a data chunk holds
// none. -1 for other formats, or when the image's length is unknown.
int64_t framesPresent (juce::AudioFormatReader& reader)
{
    const auto& format = reader.getFormatName();
    const bool wav = format == "WAV file", aiff = format == "AIFF file";
    const int64_t bytesPerFrame = (int64_t) reader.numChannels * reader.bitsPerSample / 8;
    if ((! wav && ! aiff) || reader.input == nullptr || reader.input->getTotalLength() < 0)
        return -1;
    if (bytesPerFrame <= 0)
        return 0; // fewer than 8 bits a sample: no frame JUCE's reader can read (it divides by its size)

    auto& in = *reader.input;
    const auto position = in.getPosition();
    const int64_t start = audioBytesStart (in, aiff);
    in.setPosition (position);
    return start < 0 ? 0 : std::max ((int64_t) in.getTotalLength() - start, (int64_t) 0) / bytesPerFrame;
}

bool stopped (const std::function<bool()>& cancelled) { return cancelled != nullptr && cancelled(); }

// Reads `frames` frames, which the file's bytes are known to hold, straight into `audio`.
bool readKnownLength (juce::AudioFormatReader& reader, int64_t frames, int channels, juce::AudioBuffer<float>& audio,
                      const std::function<bool()>& cancelled)
{
    if (frames < 1)
        return false;
    audio.setSize (channels, (int) frames);
    for (int64_t at = 0; at < frames; at += kBlockFrames)
    {
        if (stopped (cancelled))
            return false;
        const int n = (int) std::min<int64_t> (kBlockFrames, frames - at);
        float* dest[kMaxChannels] = { audio.getWritePointer (0, (int) at),
                                      channels > 1 ? audio.getWritePointer (1, (int) at) : nullptr };
        if (! reader.read (dest, channels, at, n))
            return false;
    }
    return true;
}

// Reads block after block until the stream's audio ends or `limit` frames have come, then
// gathers the blocks into `audio`. Nothing is allocated for audio that never arrives: a
// header's length is only the furthest the reading may go.
bool readToTheEnd (juce::AudioFormatReader& reader, int64_t limit, int channels, juce::AudioBuffer<float>& audio,
                   const std::function<bool()>& cancelled)
{
    const auto* end = dynamic_cast<const StreamEnd*> (&reader);
    std::vector<juce::AudioBuffer<float>> blocks;
    int64_t total = 0;
    while (total < limit)
    {
        if (stopped (cancelled))
            return false;
        const int n = (int) std::min<int64_t> (kBlockFrames, limit - total);
        auto& block = blocks.emplace_back (channels, n);
        if (! reader.read (block.getArrayOfWritePointers(), channels, total, n))
            return false;
        const int64_t got = end != nullptr ? std::clamp<int64_t> (end->framesDelivered() - total, 0, n) : n;
        total += got;
        if (got < n || (end != nullptr && end->streamEnded() && end->framesDelivered() <= total))
            break;
    }
    if (total < 1)
        return false;

    audio.setSize (channels, (int) total);
    int64_t at = 0;
    for (auto& block : blocks)
    {
        const int n = (int) std::min<int64_t> (block.getNumSamples(), total - at);
        for (int c = 0; c < channels && n > 0; ++c)
            audio.copyFrom (c, (int) at, block, c, 0, n);
        at += n;
        block = {}; // freed as it is copied, so the audio is held about once
    }
    return true;
}

std::shared_ptr<SampleData> decodeUnguarded (juce::AudioFormatReader& reader, const juce::String& name,
                                             const std::function<bool()>& cancelled)
{
    if (reader.lengthInSamples < 1 || reader.numChannels == 0 || ! (reader.sampleRate > 0.0))
        return nullptr;

    const int channels = (int) std::min (reader.numChannels, (unsigned int) kMaxChannels);
    const int64_t wanted = framesWanted (reader, channels);

    // A broken header can claim far more audio than memory holds; a failed allocation is a
    // failed load, not a crash (decode catches it).
    auto sample = std::make_shared<SampleData>();
    auto& audio = sample->buffer;
    const int64_t present = framesPresent (reader);
    const bool read = present >= 0 ? readKnownLength (reader, std::min (wanted, present), channels, audio, cancelled)
                                   : readToTheEnd (reader, wanted, channels, audio, cancelled);
    if (! read)
        return nullptr;

    const int frames = audio.getNumSamples();
    sample->sampleRate = reader.sampleRate;
    sample->length = (int32_t) frames;

    // The reader's float read scales integer formats to full scale 1.0. A mono file stays one
    // channel: the engine plays it to both sides itself.
    for (int c = 0; c < channels; ++c)
    {
        float* data = audio.getWritePointer (c);
        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f;
    }

    sample->name = name;
    sample->peak = audio.getMagnitude (0, frames);
    analyse (*sample);
    return sample;
}
} // namespace

std::shared_ptr<SampleData> decode (juce::AudioFormatReader& reader, const juce::String& name,
                                    const std::function<bool()>& cancelled)
{
    // The loader thread must survive any file: whatever a codec or an allocation throws ends
    // as a failed load.
    try
    {
        return decodeUnguarded (reader, name, cancelled);
    }
    catch (...)
    {
        return nullptr;
    }
}

std::shared_ptr<SampleData> decodeMemory (juce::AudioFormatManager& formats, const void* data, size_t size,
                                          const juce::String& name, const std::function<bool()>& cancelled)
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
                return decode (*reader, name, cancelled);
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
    // WAV, AIFF, FLAC, Ogg Vorbis, then MP3, as JUCE's basic set orders them. The compressed
    // formats read until their stream's audio really ends, whatever their headers claim.
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new FlacFormat(), false);
    formats.registerFormat (new OggFormat(), false);
    formats.registerFormat (new Mp3Format(), false);
}

} // namespace cv
