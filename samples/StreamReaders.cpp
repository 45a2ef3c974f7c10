#include "samples/StreamReaders.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace cv
{

namespace
{

void silence (int* const* dest, int channels, int offset, int frames)
{
    for (int c = 0; c < channels; ++c)
        if (dest[c] != nullptr)
            std::memset (dest[c] + offset, 0, (size_t) frames * sizeof (int));
}

//==============================================================================
// FLAC through libFLAC, frame by frame. The samples are JUCE's: each is shifted up to 32 bits
// from the stream's declared depth, and the base class scales them to floats.
class FlacReader final : public juce::AudioFormatReader, public StreamEnd
{
public:
    explicit FlacReader (juce::InputStream* in) : juce::AudioFormatReader (in, "FLAC file")
    {
        sampleRate = 0.0;
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return;
        // No seek, tell or length callbacks: the loader reads from the start, in order.
        if (FLAC__stream_decoder_init_stream (decoder, readBytes, nullptr, nullptr, nullptr, atEnd, takeFrame,
                                              takeInfo, noteError, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return;
        FLAC__stream_decoder_process_until_end_of_metadata (decoder);
        if (! sawInfo || broken)
            sampleRate = 0.0;
    }

    ~FlacReader() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    bool opened() const { return sampleRate > 0.0; }

    juce::int64 framesDelivered() const override { return delivered; }
    bool streamEnded() const override { return ended; }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int frames) override
    {
        if (! opened() || start != position)
            return false;
        while (frames > 0)
        {
            if (taken == buffered && ! decodeNextFrame())
                break;
            const int n = std::min (frames, buffered - taken);
            for (int c = 0; c < std::min (numDest, (int) numChannels); ++c)
                if (dest[c] != nullptr)
                    std::memcpy (dest[c] + offset, reservoir[(size_t) c].data() + taken, (size_t) n * sizeof (int));
            taken += n;
            offset += n;
            frames -= n;
            position += n;
        }
        silence (dest, numDest, offset, frames);
        position += frames;
        return true;
    }

private:
    static constexpr int kMaxEmptySteps = 16; // decoder steps in a row that give no frame

    bool decodeNextFrame()
    {
        buffered = taken = 0;
        for (int step = 0; ! ended && buffered == 0; ++step)
        {
            const bool stepped = FLAC__stream_decoder_process_single (decoder);
            const auto state = FLAC__stream_decoder_get_state (decoder);
            if (buffered == 0
                && (! stepped || broken || state >= FLAC__STREAM_DECODER_END_OF_STREAM || step >= kMaxEmptySteps))
                ended = true;
        }
        return buffered > 0;
    }

    void keepFrame (const FLAC__Frame& frame, const FLAC__int32* const buffer[])
    {
        // A header may promise fewer frames than the stream holds (its end is then trusted), or
        // none at all.
        const int blockSize = (int) frame.header.blocksize;
        const juce::int64 room = claimed > 0 ? claimed - delivered : (juce::int64) blockSize;
        const int frames = (int) std::min<juce::int64> (blockSize, std::max<juce::int64> (room, 0));
        const int frameChannels = (int) frame.header.channels;
        const int shift = 32 - (int) bitsPerSample;
        if (frames <= 0 || frameChannels < 1)
        {
            ended = true;
            return;
        }

        reservoir.resize (numChannels);
        for (int c = 0; c < (int) numChannels; ++c)
        {
            auto& out = reservoir[(size_t) c];
            out.resize ((size_t) std::max ((int) out.size(), frames));
            const FLAC__int32* in = buffer[std::min (c, frameChannels - 1)];
            // Shifted as unsigned: the same bits as a signed shift, without its undefined case.
            for (int i = 0; i < frames; ++i)
                out[(size_t) i] = (int) ((uint32_t) in[i] << shift);
        }
        buffered = frames;
        delivered += frames;
        if (claimed > 0 && delivered >= claimed)
            ended = true;
    }

    static FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                    void* self)
    {
        auto* reader = static_cast<FlacReader*> (self);
        const int wanted = (int) std::min<size_t> (*bytes, INT_MAX);
        const int got = reader->input->read (buffer, wanted);
        *bytes = (size_t) std::max (got, 0);
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__bool atEnd (const FLAC__StreamDecoder*, void* self)
    {
        return static_cast<FlacReader*> (self)->input->isExhausted();
    }

    static FLAC__StreamDecoderWriteStatus takeFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                     const FLAC__int32* const buffer[], void* self)
    {
        auto* reader = static_cast<FlacReader*> (self);
        // A frame that failed its check arrives as silence after the error: the audio ended
        // before it.
        if (reader->broken || reader->ended)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        reader->keepFrame (*frame, buffer);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void takeInfo (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
    {
        auto* reader = static_cast<FlacReader*> (self);
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || reader->sawInfo)
            return;
        const auto& info = metadata->data.stream_info;
        if (info.sample_rate == 0 || info.channels == 0 || info.bits_per_sample < 1 || info.bits_per_sample > 32)
            return;
        reader->sawInfo = true;
        reader->sampleRate = info.sample_rate;
        reader->numChannels = info.channels;
        reader->bitsPerSample = info.bits_per_sample;
        reader->claimed = (juce::int64) std::min<FLAC__uint64> (info.total_samples, (FLAC__uint64) kUnknownLength);
        reader->lengthInSamples = reader->claimed > 0 ? reader->claimed : kUnknownLength;
    }

    static void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self)
    {
        static_cast<FlacReader*> (self)->broken = true;
    }

    FLAC__StreamDecoder* decoder = nullptr;
    std::vector<std::vector<int>> reservoir; // the current frame, per channel
    int buffered = 0, taken = 0;
    juce::int64 claimed = 0; // the header's total; 0 when it gives none
    juce::int64 position = 0, delivered = 0;
    bool sawInfo = false, broken = false, ended = false;
};

//==============================================================================
// Ogg Vorbis through libvorbisfile. The floats are the library's, as JUCE's reader copies them.
class OggReader final : public juce::AudioFormatReader, public StreamEnd
{
public:
    explicit OggReader (juce::InputStream* in) : juce::AudioFormatReader (in, "Ogg-Vorbis file")
    {
        sampleRate = 0.0;
        usesFloatingPointData = true;
        bitsPerSample = 16;
        const ov_callbacks callbacks { readBytes, seekBytes, nullptr, tellBytes };
        if (ov_open_callbacks (input, &file, nullptr, 0, callbacks) != 0)
            return; // the library has cleared the file itself
        open = true;
        if (const auto* info = ov_info (&file, -1); info != nullptr && info->rate > 0 && info->channels > 0)
        {
            sampleRate = (double) info->rate;
            numChannels = (unsigned int) info->channels;
            // The last page's position: a claim that only the decoded packets can prove.
            const auto total = ov_pcm_total (&file, -1);
            lengthInSamples = total > 0 ? (juce::int64) total : kUnknownLength;
        }
    }

    ~OggReader() override
    {
        if (open)
            ov_clear (&file);
    }

    bool opened() const { return sampleRate > 0.0; }

    juce::int64 framesDelivered() const override { return position - padded; }
    bool streamEnded() const override { return ended; }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int frames) override
    {
        if (! opened() || start != position)
            return false;
        while (frames > 0 && ! ended)
        {
            float** pcm = nullptr;
            int link = 0;
            const long got = ov_read_float (&file, &pcm, frames, &link);
            // A hole is a lost page: the stream goes on after it.
            if (got == OV_HOLE && ++holes <= kMaxHoles)
                continue;
            if (got <= 0 || got > frames)
            {
                ended = true;
                break;
            }
            holes = 0;
            const auto* info = ov_info (&file, -1);
            const int linkChannels = info != nullptr ? info->channels : 0;
            for (int c = 0; c < std::min (numDest, (int) numChannels); ++c)
                if (dest[c] != nullptr)
                {
                    if (c < linkChannels)
                        std::memcpy (dest[c] + offset, pcm[c], (size_t) got * sizeof (float));
                    else
                        std::memset (dest[c] + offset, 0, (size_t) got * sizeof (float));
                }
            offset += (int) got;
            frames -= (int) got;
            position += got;
        }
        silence (dest, numDest, offset, frames);
        position += frames;
        padded += frames;
        return true;
    }

private:
    static constexpr int kMaxHoles = 64; // lost pages in a row before the stream counts as ended

    static size_t readBytes (void* buffer, size_t size, size_t count, void* source)
    {
        if (size == 0)
            return 0;
        const int wanted = (int) std::min<size_t> (size * count, INT_MAX);
        const int got = static_cast<juce::InputStream*> (source)->read (buffer, wanted);
        return (size_t) std::max (got, 0) / size;
    }

    static int seekBytes (void* source, ogg_int64_t offset, int whence)
    {
        auto* in = static_cast<juce::InputStream*> (source);
        if (whence == SEEK_CUR)
            offset += in->getPosition();
        else if (whence == SEEK_END)
            offset += in->getTotalLength();
        return in->setPosition (offset) ? 0 : -1;
    }

    static long tellBytes (void* source) { return (long) static_cast<juce::InputStream*> (source)->getPosition(); }

    OggVorbis_File file {};
    bool open = false, ended = false;
    int holes = 0;
    juce::int64 position = 0, padded = 0;
};

//==============================================================================
// The MP3 decoder's byte stream, watched. JUCE's decoder reads through a buffer of its own and
// asks whether its stream is exhausted only once it has used every byte it buffered, at the
// start of a frame: the first "yes" marks the exact end of the audio. Owns the source only
// once a reader has taken it.
class WatchedInput final : public juce::InputStream
{
public:
    explicit WatchedInput (juce::InputStream* s) : source (s) {}
    ~WatchedInput() override
    {
        if (owns)
            delete source;
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override
    {
        const bool exhausted = source->isExhausted();
        sawEnd = sawEnd || exhausted;
        return exhausted;
    }
    int read (void* buffer, int bytes) override { return source->read (buffer, bytes); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    juce::InputStream* const source;
    bool owns = false;
    bool sawEnd = false;
};

// JUCE's MP3 decoder, read in steps that never cross a frame: every frame holds a multiple of
// 192 samples (384, 576 or 1152), so a step either continues the frame already decoded or
// starts a new one. A step in which the decoder meets the end of the bytes, or fails, holds
// no audio.
class Mp3Reader final : public juce::AudioFormatReader, public StreamEnd
{
public:
    Mp3Reader (std::unique_ptr<juce::AudioFormatReader> decoderToUse, WatchedInput& watchedInput)
        : juce::AudioFormatReader (nullptr, decoderToUse->getFormatName()),
          decoder (std::move (decoderToUse)),
          watched (watchedInput)
    {
        sampleRate = decoder->sampleRate;
        numChannels = decoder->numChannels;
        bitsPerSample = decoder->bitsPerSample;
        usesFloatingPointData = decoder->usesFloatingPointData;
        // The decoder's length is a guess from the first frame and the file's size, or a VBR
        // header's count: the frames themselves decide.
        lengthInSamples = kUnknownLength;
    }

    juce::int64 framesDelivered() const override { return delivered; }
    bool streamEnded() const override { return ended; }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int frames) override
    {
        if (start != position)
            return false;
        while (frames > 0 && ! ended)
        {
            const int step = std::min (frames, kStep - (int) (position % kStep));
            const bool endBefore = watched.sawEnd;
            if (endBefore || ! decoder->readSamples (dest, numDest, offset, position, step) || watched.sawEnd)
            {
                ended = true;
                break;
            }
            offset += step;
            frames -= step;
            position += step;
            delivered = position;
        }
        silence (dest, numDest, offset, frames);
        position += frames;
        return true;
    }

private:
    static constexpr int kStep = 192;

    std::unique_ptr<juce::AudioFormatReader> decoder; // owns the watched stream, which owns the source
    WatchedInput& watched;
    juce::int64 position = 0, delivered = 0;
    bool ended = false;
};

// Whether an MP3 stream holds a layer III frame coded in intensity stereo. JUCE 7.0.5's decoder
// writes past its buffers on such a frame whose side information is crafted (found by the
// decode fuzz target), and encoders have not used the mode for many years: such a file is not
// read. The frames are walked as the decoder walks them (a tag skipped, each frame's header
// giving its size, byte by byte where no header follows), so the audio of a real file is
// never taken for a header.
bool holdsIntensityStereo (juce::InputStream& in)
{
    const auto start = in.getPosition();
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes);
    in.setPosition (start);
    const auto* b = static_cast<const uint8_t*> (bytes.getData());
    const size_t size = bytes.getSize();

    size_t at = 0;
    if (size >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3' && b[3] != 0xff && ((b[6] | b[7] | b[8] | b[9]) & 0x80) == 0)
        at = 10 + (((size_t) b[6] << 21) | ((size_t) b[7] << 14) | ((size_t) b[8] << 7) | (size_t) b[9]);

    // Bit rates by MPEG-1 or later, then layer, as the decoder reads them.
    static constexpr int kKbps[2][3][16] = {
        { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0 },
          { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0 },
          { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 } },
        { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0 },
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 },
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 } }
    };
    static constexpr int kRates[3] = { 44100, 48000, 32000 };
    int layer = 0; // the decoder keeps to the layer of the first frame
    while (at + 4 <= size)
    {
        const uint32_t h = ((uint32_t) b[at] << 24) | ((uint32_t) b[at + 1] << 16) | ((uint32_t) b[at + 2] << 8) | b[at + 3];
        const int thisLayer = 4 - (int) ((h >> 17) & 3);
        const bool valid = (h & 0xffe00000u) == 0xffe00000u && thisLayer != 4 && (layer == 0 || thisLayer == layer)
                           && ((h >> 12) & 15) != 15 && ((h >> 10) & 3) != 3 && (h & 3) != 2;
        if (! valid)
        {
            ++at;
            continue;
        }
        layer = thisLayer;
        const bool jointStereo = ((h >> 6) & 3) == 1, intensity = ((h >> 4) & 1) != 0;
        if (layer == 3 && jointStereo && intensity)
            return true;
        const bool mpeg25 = (h & (1u << 20)) == 0;
        const int lsf = mpeg25 ? 1 : ((h & (1u << 19)) != 0 ? 0 : 1);
        const int rate = kRates[(h >> 10) & 3] >> (lsf + (mpeg25 ? 1 : 0));
        const int kbps = kKbps[lsf][layer - 1][(h >> 12) & 15];
        const int padding = (int) ((h >> 9) & 1);
        const int frameBytes = layer == 1 ? (12000 * kbps / rate + padding) * 4
                                          : (layer == 2 || lsf == 0 ? 144000 : 72000) * kbps / rate + padding;
        at += (size_t) std::max (frameBytes, 1);
    }
    return false;
}

// JUCE's formats hand a rejected stream back to the caller unless told to delete it.
template <typename Reader>
juce::AudioFormatReader* acceptOrReject (std::unique_ptr<Reader> reader, bool deleteStreamIfOpeningFails)
{
    if (reader->opened())
        return reader.release();
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}

} // namespace

juce::AudioFormatReader* FlacFormat::createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails)
{
    return acceptOrReject (std::make_unique<FlacReader> (in), deleteStreamIfOpeningFails);
}

juce::AudioFormatReader* OggFormat::createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails)
{
    return acceptOrReject (std::make_unique<OggReader> (in), deleteStreamIfOpeningFails);
}

juce::AudioFormatReader* Mp3Format::createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails)
{
    if (holdsIntensityStereo (*in))
    {
        if (deleteStreamIfOpeningFails)
            delete in;
        return nullptr;
    }
    auto watched = std::make_unique<WatchedInput> (in);
    std::unique_ptr<juce::AudioFormatReader> decoder (juce::MP3AudioFormat::createReaderFor (watched.get(), false));
    if (decoder == nullptr)
    {
        if (deleteStreamIfOpeningFails)
            delete in;
        return nullptr;
    }
    watched->owns = true;
    auto& watchedRef = *watched.release(); // the decoder owns it now
    return new Mp3Reader (std::move (decoder), watchedRef);
}

} // namespace cv
