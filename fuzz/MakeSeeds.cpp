// Writes the seed corpora of the fuzz targets: corvane_fuzz_seeds <folder> fills <folder>/state,
// <folder>/decode and <folder>/midi. Small on purpose: the fuzzer finds the rest.
#include "fuzz/FuzzTargets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <vector>

namespace
{

// Fills each channel with a decaying sine that starts below 0.5 in level, so it never clips. The
// channel index is added to the phase, which makes the two sides of a stereo file differ. Nothing
// is random, so each run yields the same samples.
juce::AudioBuffer<float> tone (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, (float) (0.5 * std::sin (i * 0.3 + c) * std::exp (-i / 40.0)));
    return audio;
}

// Returns the complete file image, or an empty block when the format refuses this channel count or
// bit depth.
juce::MemoryBlock encode (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, int bits)
{
    juce::MemoryBlock block;
    // The block is the stream's storage, with false meaning that writing starts at its beginning.
    // It must outlive the writer, which owns the stream once created.
    auto* stream = new juce::MemoryOutputStream (block, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream, 22050.0, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
    {
        // JUCE's writer takes the stream over only when it is created, so after a refusal it is
        // still ours to delete.
        delete stream;
        return {};
    }
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset(); // flushes the stream into the block
    return block;
}

void write (const juce::File& file, const juce::MemoryBlock& data)
{
    file.getParentDirectory().createDirectory();
    // JUCE deletes the file when given zero bytes, so an empty block leaves no seed behind.
    file.replaceWithData (data.getData(), data.getSize());
    std::printf ("%s: %d bytes\n", file.getFullPathName().toRawUTF8(), (int) data.getSize());
}

void writeBytes (const juce::File& file, const std::vector<uint8_t>& bytes)
{
    write (file, juce::MemoryBlock (bytes.data(), bytes.size()));
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Must come before the Host below, whose constructor runs the message loop while the bank
    // loads. The Host's inner scope ends first, so JUCE outlives it.
    juce::ScopedJuceInitialiser_GUI juceInit;
    // A relative argument is resolved against the working directory; an absolute path is taken as
    // it is.
    const juce::File root (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    // Audio files: the smallest of each kind the decoder meets.
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    write (root.getChildFile ("decode/mono16.wav"), encode (wav, tone (1, 64), 16));
    write (root.getChildFile ("decode/stereo24.wav"), encode (wav, tone (2, 48), 24));
    write (root.getChildFile ("decode/float32.wav"), encode (wav, tone (1, 32), 32));
    write (root.getChildFile ("decode/mono16.aiff"), encode (aiff, tone (1, 64), 16));
    write (root.getChildFile ("decode/stereo16.flac"), encode (flac, tone (2, 200), 16));

    {
        cv::fuzz::Host host;
        // The state of an empty instrument, then one with a user sample embedded as FLAC and
        // a few steps, locks and scene values.
        for (int t = 0; t < cv::kNumTracks; ++t)
            host.proc.bank.clear (t);
        // Clearing may leave work queued in the bank, so wait before saving the state.
        cv::fuzz::settle (host.proc.bank);
        juce::MemoryBlock empty;
        host.proc.getStateInformation (empty);
        write (root.getChildFile ("state/empty.state"), empty);

        const auto temp = juce::File::createTempFile (".wav");
        const auto short24 = encode (wav, tone (1, 300), 24);
        temp.replaceWithData (short24.getData(), short24.getSize());
        // Loading goes on in the background, so the temporary file has to stay until settle
        // returns; only then is it deleted.
        host.proc.bank.loadFile (1, temp);
        cv::fuzz::settle (host.proc.bank);
        temp.deleteFile();
        host.proc.bank.loadFactory (2, "hats", true);
        cv::fuzz::settle (host.proc.bank);
        // Track 1 also holds the user sample, so the sample, the step and its lock meet on one
        // track in the saved state.
        auto& step = host.proc.pattern.tracks[1].steps[2];
        step.on = true;
        step.retrig = 3;
        step.writeLock (4, 0.7f);
        cv::storeSceneValue (host.proc.scenes.b[10], 0.3f);
        juce::MemoryBlock rich;
        host.proc.getStateInformation (rich);
        write (root.getChildFile ("state/user-sample.state"), rich);
    }

    // MIDI records: offset, length, bytes; 0xFF closes a block.
    writeBytes (root.getChildFile ("midi/notes"),
                { 0, 3, 0x90, 36, 100, 10, 3, 0x91, 40, 90, 20, 3, 0x92, 37, 127, 0xFF,
                  5, 3, 0x80, 36, 0, 9, 3, 0x91, 40, 0, 0xFF, 0, 3, 0xB0, 123, 0, 0xFF });
    writeBytes (root.getChildFile ("midi/other"),
                { 0, 3, 0x99, 60, 64, 1, 3, 0xE0, 0, 64, 2, 1, 0xF8, 3, 6, 0xF0, 0x7E, 0x7F, 9, 1, 0xF7,
                  4, 3, 0xBF, 120, 0, 0xFF, 255 });
    return 0;
}
