// Files whose headers claim far more audio than they hold, each loaded through the sample bank
// in a fresh copy of this program (--lying-probe=N): how long until the track can play, and how
// far the process's resident peak rises, the FLAC copy for the saved state included.
#include "BenchHelpers.h"
#include "tools/LyingFiles.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace cv::bench
{

namespace
{

constexpr double kToneRate = 44100.0;
constexpr juce::int64 kTenHours = (juce::int64) 10 * 3600 * 44100;

// A 220 Hz stereo sine; adding the channel index to the phase sets the right channel one radian
// ahead, so the two channels differ.
juce::AudioBuffer<float> tone (double seconds)
{
    const int frames = (int) (seconds * kToneRate);
    juce::AudioBuffer<float> audio (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / kToneRate + c));
    return audio;
}

// A 16-bit PCM file whose data chunk claims 4 GB.
juce::MemoryBlock wavClaiming4GB (const juce::AudioBuffer<float>& audio)
{
    juce::WavAudioFormat wav;
    auto image = lying::encodeImage (wav, audio, kToneRate, 16);
    auto* b = static_cast<uint8_t*> (image.getData());
    // Walks the RIFF chunks from byte 12, past the file header. Each step is the 8-byte chunk
    // header plus the size stored in it, and the bound keeps every header read inside the image.
    for (size_t at = 12; at + 8 <= image.getSize(); at += 8 + juce::ByteOrder::littleEndianInt (b + at + 4))
        if (std::memcmp (b + at, "data", 4) == 0)
        {
            // 4,294,967,280 bytes, or 1,073,741,820 frames at 4 bytes a stereo frame. It is
            // written low byte first, as RIFF stores sizes: F0 FF FF FF.
            const uint32_t claim = 0xFFFFFFF0u;
            for (int i = 0; i < 4; ++i)
                b[at + 4 + i] = (uint8_t) (claim >> (8 * i));
            break;
        }
    return image;
}

// The image is built only when make is called, so the parent process can read the labels without
// encoding anything.
struct Case
{
    const char* what;
    const char* extension;
    std::function<juce::MemoryBlock()> make;
};

// Parent and probe run the same program and pass a case as its index here, so both see the same
// order.
const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        { "FLAC found by the decode fuzz target, claiming 12.6 billion frames at 1 MHz", ".flac",
          []
          {
              juce::MemoryBlock image;
              // If the file can't be read the image stays empty, and the probe then reports the
              // case as not done.
              juce::File (CORVANE_SOURCE_DIR).getChildFile ("fuzz/regressions/decode/flac-claims-long-stream.flac").loadFileAsData (image);
              return image;
          } },
        { "FLAC, 1 s of audio, header claiming ten hours", ".flac",
          []
          {
              juce::FlacAudioFormat flac;
              return lying::withClaimedFlacFrames (lying::encodeImage (flac, tone (1.0), kToneRate, 24), (uint64_t) kTenHours);
          } },
        { "Ogg Vorbis, 5 s of audio, last page claiming ten hours", ".ogg",
          []
          {
              juce::OggVorbisAudioFormat ogg;
              return lying::withClaimedOggFrames (lying::encodeImage (ogg, tone (5.0), kToneRate, 32, 5), kTenHours);
          } },
        { "MP3, 3 s of variable bit rate without a tag, size-based guess 8 times too long", ".mp3",
          []
          {
              auto audio = tone (3.0);
              audio.clear (0, (int) kToneRate); // a quiet first second: small first frames
              // A fixed seed gives the same noise on every run. Noise needs far larger frames than
              // the silence before it, so a length guessed from the first frames comes out too
              // long.
              juce::Random random (7);
              for (int c = 0; c < 2; ++c)
                  for (int i = (int) kToneRate; i < audio.getNumSamples(); ++i)
                      audio.setSample (c, i, 0.8f * (random.nextFloat() * 2.0f - 1.0f));
              return lying::lameEncode (audio, kToneRate, { "-V", "0", "-t" });
          } },
        { "WAV, 1 s of audio, data chunk claiming 4 GB", ".wav", [] { return wavClaiming4GB (tone (1.0)); } },
    };
    return all;
}

// VmHWM is the highest resident size the process has reached, in kB. It doesn't fall when memory
// is freed. Returns -1 where the line can't be found.
long peakKb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::atol (line.c_str() + 6);
    return -1;
}

} // namespace

// Returns 1 only for an index out of range; a failed load still returns 0 and shows as a leading 0
// in the printed line.
int lyingProbe (int index)
{
    if (index < 0 || index >= (int) cases().size())
        return 1;
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("corvane-lying", "");
    dir.createDirectory();
    const auto& c = cases()[(size_t) index];
    const auto file = dir.getChildFile (juce::String ("lying") + c.extension);
    const auto warmUp = dir.getChildFile ("warm-up.wav");
    // Built before the baseline is read, so the encoder's own memory is already part of the
    // earlier peak.
    const auto image = c.make();
    const bool written = ! image.isEmpty() && file.replaceWithData (image.getData(), image.getSize())
                         && writeWav (warmUp, tone (1.0));

    // Declared outside the block so that the slots outlive the bank that was given them.
    TrackSampleSlot slots[SampleBank::kTracks];
    {
        SampleBank bank (slots);
        // A first load of a plain file sets up what every load shares (the decoders, the
        // analysis's plan), so that the figures are the lying file's own.
        bank.loadFile (1, warmUp);
        // Waits for the warm-up's copy too, so that its work doesn't fall into the measured load.
        // A failed write skips the waiting.
        const bool warm = written && pumpUntil ([&] { return bankIdle (bank); }) && bank.waitForCopies (60000);

        const long before = peakKb();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        bank.loadFile (0, file);
        const bool done = warm && pumpUntil ([&] { return bankIdle (bank); });
        // Taken before the wait for copies: the time ends when the bank is idle, while the peak
        // read below also covers the copy.
        const double ms = juce::Time::getMillisecondCounterHiRes() - start;
        bank.waitForCopies (60000);
        const auto* sample = slots[0].sample.load();
        // Four words, split by spaces: done, milliseconds, peak growth in kB, frames loaded (0
        // without a sample). runLyingProbes reads them by position, so change both together.
        std::printf ("%d %.2f %ld %d\n", done ? 1 : 0, ms, peakKb() - before, sample != nullptr ? sample->length : 0);
    }
    dir.deleteRecursively();
    return 0;
}

// Each case gets its own process because the peak never falls: in a shared one, a large case would
// hide the growth of smaller ones after it.
std::vector<LyingLoad> runLyingProbes (const char* self)
{
    std::vector<LyingLoad> loads;
    for (int i = 0; i < (int) cases().size(); ++i)
    {
        LyingLoad load { cases()[(size_t) i].what };
        juce::ChildProcess child;
        if (child.start (juce::StringArray { juce::File (self).getFullPathName(), "--lying-probe=" + juce::String (i) }))
        {
            // Only the last line is parsed, so anything the child printed earlier is ignored.
            const auto words = juce::StringArray::fromTokens (child.readAllProcessOutput().trim().fromLastOccurrenceOf ("\n", false, false), " ", "");
            if (words.size() == 4 && words[0] == "1")
            {
                load.measured = true;
                load.ms = words[1].getDoubleValue();
                load.peakMB = words[2].getDoubleValue() / 1024.0;
                load.frames = words[3].getLargeIntValue();
            }
        }
        // Added even when the probe failed, so the result keeps one entry per case, in order.
        loads.push_back (load);
    }
    return loads;
}

} // namespace cv::bench
