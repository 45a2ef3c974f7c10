#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace cv
{

// A reader that learns while it reads where its stream's audio really ends. A compressed file's
// header only claims a length: a cut-off or hostile file can claim hours and hold milliseconds,
// and JUCE's own readers pad whatever isn't there with silence. These readers say how many
// frames the codec really delivered and whether the stream has ended; reads past the end give
// silence, as JUCE's do. They read from the start in order, as the loader does; any other read
// fails.
class StreamEnd
{
public:
    virtual ~StreamEnd() = default;
    // Frames the codec has really decoded so far (possibly ahead of what has been read).
    virtual juce::int64 framesDelivered() const = 0;
    // No more audio will come: the end of the stream, a short read, or data that no longer
    // decodes.
    virtual bool streamEnded() const = 0;
};

// The length a StreamEnd reader reports when its header gives none: the stream decides.
constexpr juce::int64 kUnknownLength = std::numeric_limits<juce::int64>::max();

// FLAC, Ogg Vorbis and MP3 with readers that stop where the audio stops. Names, extensions and
// writers are JUCE's, and the decoded samples are the same as JUCE's readers give.
class FlacFormat : public juce::FlacAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails) override;
};

class OggFormat : public juce::OggVorbisAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails) override;
};

class Mp3Format : public juce::MP3AudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails) override;
};

} // namespace cv
